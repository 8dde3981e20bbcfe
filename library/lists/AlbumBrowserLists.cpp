#include "library/browser/AlbumBrowser.h"

#include "library/nas/NetworkPaths.h"
#include "platform/files/Paths.h"

namespace lumentide::ui
{
void AlbumBrowser::loadLibraryLists()
{
    lists = loadLibraryListSet(libraryIndexFolder());
    albumListsChanged();
}

bool AlbumBrowser::changeLibraryList(LibraryList list, const juce::String& entry, bool add)
{
    const bool written = changeListEntry(libraryIndexFolder(), list, entry, add, lists);
    albumListsChanged();
    return written;
}

void AlbumBrowser::albumListsChanged()
{
    favoriteLookup = ListEntrySet(lists.albumFavorites);
    referenceLookup = ListEntrySet(lists.references);
}

bool AlbumBrowser::changeNetworkSources(const NetworkSource& source, bool add)
{
    return changeNetworkSource(libraryIndexFolder(), source, add, lists);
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
