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
    lists = loadLibraryListSet(libraryIndexFolder());
    albumListsChanged();
}

bool AlbumBrowser::changeLibraryList(LibraryList list, const juce::String& entry, bool add)
{
    juce::String failure;
    const bool written = changeListEntry(libraryIndexFolder(), list, entry, add, lists, &failure);
    albumListsChanged();
    if (!written)
        tellLibrarySaveFailure(listChangeText(list, add), failure);
    return written;
}

void AlbumBrowser::albumListsChanged()
{
    favoriteLookup = ListEntrySet(lists.albumFavorites);
    referenceLookup = ListEntrySet(lists.references);
}

bool AlbumBrowser::changeNetworkSources(const NetworkSource& source, bool add)
{
    juce::String failure;
    if (changeNetworkSource(libraryIndexFolder(), source, add, lists, &failure))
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
