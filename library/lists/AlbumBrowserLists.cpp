#include "library/browser/AlbumBrowser.h"

#include "library/nas/NetworkPaths.h"
#include "platform/files/Paths.h"
#include "platform/ui/UiNotifier.h"

namespace lumentide::ui
{
namespace
{
// What the user asked for, as the box that says it could not be done names it.
juce::String listChangeText(LibraryList list, bool add)
{
    switch (list)
    {
    case LibraryList::sources:
        return add ? "Lumentide could not save the new library source."
                   : "Lumentide could not remove the library source.";
    case LibraryList::references:
        return add ? "Lumentide could not mark the album as a reference."
                   : "Lumentide could not take the album off the references.";
    case LibraryList::albumFavorites:
        break;
    }
    return add ? "Lumentide could not add the album to the favorites."
               : "Lumentide could not take the album off the favorites.";
}
} // namespace

void AlbumBrowser::loadLibraryLists()
{
    sharedLists = LibraryListsOwner::forFolder(libraryIndexFolder());
    sharedLists->join(*this);
}

bool AlbumBrowser::changeLibraryList(LibraryList list, const juce::String& entry, bool add)
{
    juce::String failure;
    const bool written = sharedLists->changeEntry(*this, list, entry, add, &failure);
    if (!written)
        tellLibrarySaveFailure(listChangeText(list, add), failure);
    return written;
}

void AlbumBrowser::replaceLibraryListEntry(LibraryList list, const juce::String& entry, const juce::String& replacement)
{
    sharedLists->replaceEntry(*this, list, entry, replacement, nullptr);
}

void AlbumBrowser::libraryListsChanged(const LibraryListSet& now, bool askedHere)
{
    const auto before = askedHere ? LibraryListSet() : lists;
    // The states are this browser's: a share it has not seen yet is only saved here.
    auto states = std::move(lists.networkSources);
    lists = now;
    for (auto& source : lists.networkSources)
    {
        const int known = ui::findNetworkSourceByShare(states, source.sharePath);
        source.state = known >= 0 ? states.getReference(known).state : NetworkState::Saved;
    }
    albumListsChanged();
    if (!askedHere)
        showListsChangedElsewhere(before);
}

namespace
{
bool sameSources(const LibraryListSet& a, const LibraryListSet& b)
{
    if (a.localSources != b.localSources || a.networkSources.size() != b.networkSources.size())
        return false;
    for (int i = 0; i < a.networkSources.size(); ++i)
        if (a.networkSources.getReference(i).sharePath != b.networkSources.getReference(i).sharePath
            || a.networkSources.getReference(i).root != b.networkSources.getReference(i).root)
            return false;
    return true;
}
} // namespace

void AlbumBrowser::showListsChangedElsewhere(const LibraryListSet& before)
{
    if (!sameSources(before, lists))
    {
        // The playlists and the artist and genre indexes gather what the sources hold.
        if (view == 3)
        {
            const int row = rootList.getSelectedRow();
            const auto selected = row >= 0 && row < playlistFiles.size() ? playlistFiles[row] : juce::File();
            showIndexView(3);
            selectPlaylistRow(selected);
        }
        else if (view == 1 || view == 2)
            showIndexView(view);
        else
            rebuildRootsKeepingSelection();
    }
    // A shelf shows its list as it now is.
    if ((favoritesView && before.albumFavorites != lists.albumFavorites)
        || (referenceView && before.references != lists.references))
    {
        showShelf(referenceView);
        return;
    }
    if (currentAlbum.isNotEmpty())
        updateAlbumActionButtons();
    albumGrid.repaint();
    repaint();
}

void AlbumBrowser::albumListsChanged()
{
    favoriteLookup = ListEntrySet(lists.albumFavorites);
    referenceLookup = ListEntrySet(lists.references);
}

bool AlbumBrowser::changeNetworkSources(const NetworkSource& source, bool add)
{
    juce::String failure;
    if (sharedLists->changeNetworkSource(*this, source, add, &failure))
        return true;
    tellLibrarySaveFailure(add ? "Lumentide could not save the network source."
                               : "Lumentide could not remove the network source.",
                           failure);
    return false;
}

void tellLibrarySaveFailure(const juce::String& what, const juce::String& where)
{
    platform::showWarningBox(librarySaveFailureTitle, what + "\n\n" + where);
}

bool AlbumBrowser::isLibrarySource(const juce::String& path) const
{
    return findListEntry(lists.localSources, path) >= 0;
}

bool AlbumBrowser::isFavoriteAlbum(const juce::String& folder) const { return favoriteLookup.contains(folder); }

bool AlbumBrowser::isReferenceAlbum(const juce::String& folder) const { return referenceLookup.contains(folder); }

int AlbumBrowser::findNetworkSourceByShare(const juce::String& path) const
{
    return ui::findNetworkSourceByShare(lists.networkSources, path);
}

int AlbumBrowser::findNetworkSourceByRoot(const juce::String& root) const
{
    return ui::findNetworkSourceByRoot(lists.networkSources, root);
}

juce::String AlbumBrowser::sharePathForRoot(const juce::String& root) const
{
    const int index = findNetworkSourceByRoot(root);
    return index >= 0 ? lists.networkSources.getReference(index).sharePath : juce::String();
}

juce::String AlbumBrowser::sourceDisplayName(const juce::String& root) const
{
    const int index = findNetworkSourceByRoot(root);
    if (index < 0)
        return platform::paths::fileName(root);
    auto share = lists.networkSources.getReference(index).sharePath.replaceCharacter('\\', '/');
    while (share.endsWithChar('/'))
        share = share.dropLastCharacters(1);
    const auto last = share.fromLastOccurrenceOf("/", false, false);
    return last.isNotEmpty() ? last : share;
}

AlbumBrowser::NetworkState AlbumBrowser::networkStateForRoot(const juce::String& root) const
{
    const int index = findNetworkSourceByRoot(root);
    return index >= 0 ? lists.networkSources.getReference(index).state : NetworkState::Offline;
}

void AlbumBrowser::setNetworkState(const juce::String& sharePath, NetworkState state)
{
    if (const int index = findNetworkSourceByShare(sharePath); index >= 0)
        lists.networkSources.getReference(index).state = state;
    repaint();
}

void AlbumBrowser::rebuildRootsKeepingSelection()
{
    // Rows move when one before them goes: the selection is set again by the source, told to nobody,
    // as selecting its row would open it again.
    rootList.setSelectedRows({}, juce::dontSendNotification);
    rebuildRoots();
    const int row = shelfShown() || selectedRoot.isEmpty() ? -1 : findListEntry(roots, selectedRoot);
    if (row >= 0)
    {
        juce::SparseSet<int> rows;
        rows.addRange({row, row + 1});
        rootList.setSelectedRows(rows, juce::dontSendNotification);
    }
    removeButton.setEnabled(row >= 0 && isLibrarySource(roots[row]));
}

void AlbumBrowser::rebuildRoots()
{
    roots.clear();
    if (networkMode)
    {
        for (const auto& source : lists.networkSources)
            if (source.root.isNotEmpty() && !roots.contains(source.root))
                roots.add(source.root);
    }
    else
    {
        for (const auto& source : lists.localSources)
            if (!roots.contains(source))
                roots.add(source);
    }
    rootList.updateContent();
}
} // namespace lumentide::ui
