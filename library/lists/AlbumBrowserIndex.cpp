#include "library/browser/AlbumBrowser.h"

#include "library/browser/LibraryWorkers.h"
#include "library/scan/AlbumArtwork.h"
#include "library/scan/AlbumCache.h"
#include "library/scan/AlbumTags.h"
#include "library/lists/Playlists.h"
#include "platform/files/TextFileLines.h"
#include "platform/system/ThreadName.h"
#include "platform/ui/Palette.h"

namespace lumentide::ui
{
namespace
{
// One artist or genre and its albums in the order met, each path once.
struct IndexGroup
{
    juce::String name;
    juce::StringArray albums;
    platform::StringSet paths;
};

// A root's album cache as the index reads it: the root and its file.
using IndexCache = std::pair<juce::String, juce::File>;

// The library's albums: those of every source's cache, then the favourites, each folder once, in the
// order met. Paths compare exactly: folders whose names differ only in case are two albums here.
juce::Array<juce::File> gatherIndexedAlbums(const std::vector<IndexCache>& caches, const juce::StringArray& favorites)
{
    juce::Array<juce::File> albums;
    platform::StringSet seen;
    const auto add = [&albums, &seen](const juce::File& folder)
    {
        const auto path = folder.getFullPathName();
        if (path.isNotEmpty() && seen.insert(path).second)
            albums.add(folder);
    };
    for (const auto& [root, cache] : caches)
    {
        if (!cache.existsAsFile())
            continue;
        for (const auto& text : splitPlaylistLines(platform::loadTextFile(cache, maxAlbumCacheBytes)))
        {
            // Share texts are no paths here (a File would resolve one against the current folder).
            if (const auto folder = cacheLineFolder(root, text); juce::File::isAbsolutePath(folder))
                add(juce::File(folder));
        }
    }
    for (const auto& favorite : favorites)
        if (favorite.isNotEmpty() && juce::File::isAbsolutePath(favorite))
            add(juce::File(favorite));
    return albums;
}
} // namespace

// Gathers the library's albums and reads the artist or genre of those on local disks, on its own
// copies. Albums on a share are handed back to be read by a share task, which a share that stops
// answering cannot hold; the names read come back in batches, about one a second.
class AlbumBrowser::IndexNamesThread : public juce::Thread
{
public:
    IndexNamesThread(AlbumBrowser& owner, juce::uint64 readToken, int indexKind, std::vector<IndexCache> albumCaches)
        : juce::Thread("Lumentide Library Index"),
          browser(&owner),
          token(readToken),
          kind(indexKind),
          caches(std::move(albumCaches)),
          favorites(owner.lists.albumFavorites),
          sources(owner.lists.networkSources)
    {
    }

    void run() override
    {
        platform::showCurrentThreadName(getThreadName().toStdString());
        const auto albums = gatherIndexedAlbums(caches, favorites);
        juce::StringArray onShares;
        std::vector<juce::File> local;
        auto places = std::make_shared<IndexAlbumPlaces>();
        places->reserve(static_cast<size_t>(albums.size()));
        for (const auto& album : albums)
        {
            places->emplace(album.getFullPathName(), static_cast<int>(places->size()));
            if (isNetworkLibraryPath(sources, album.getFullPathName()))
                onShares.add(album.getFullPathName());
            else
                local.push_back(album);
        }
        if (threadShouldExit())
            return;
        post([places = std::shared_ptr<const IndexAlbumPlaces>(std::move(places)), onShares](AlbumBrowser& b)
             { b.indexAlbumsGathered(places, onShares); });
        IndexNames names;
        auto lastPost = juce::Time::getMillisecondCounterHiRes();
        for (size_t i = 0; i < local.size(); ++i)
        {
            if (threadShouldExit())
                return;
            const auto& album = local[i];
            names.emplace_back(album.getFullPathName(), kind == 1 ? albumArtistOf(album) : albumGenreOf(album));
            const bool last = i + 1 == local.size();
            if (last || juce::Time::getMillisecondCounterHiRes() - lastPost >= 1000.0)
            {
                post([batch = std::move(names), last](AlbumBrowser& b) { b.indexNamesRead(batch, last); });
                names = {};
                lastPost = juce::Time::getMillisecondCounterHiRes();
            }
        }
        if (local.empty())
            post([](AlbumBrowser& b) { b.indexNamesRead({}, true); });
    }

private:
    void post(std::function<void(AlbumBrowser&)> apply)
    {
        juce::MessageManager::callAsync(
            [safe = browser, answered = token, kindAsked = kind, apply = std::move(apply)]
            {
                if (safe != nullptr && safe->indexReadToken == answered && safe->view == kindAsked)
                    apply(*safe);
            });
    }

    juce::Component::SafePointer<AlbumBrowser> browser;
    const juce::uint64 token;
    const int kind;
    const std::vector<IndexCache> caches;
    const juce::StringArray favorites;
    const juce::Array<NetworkSource> sources;
};

std::vector<std::pair<juce::String, juce::File>> AlbumBrowser::indexedAlbumCaches() const
{
    std::vector<IndexCache> caches;
    for (const auto& root : roots)
        caches.emplace_back(root, albumCacheFile(root));
    return caches;
}

juce::Array<juce::File> AlbumBrowser::collectIndexedAlbums() const
{
    return gatherIndexedAlbums(indexedAlbumCaches(), lists.albumFavorites);
}

void AlbumBrowser::showIndexView(int kind)
{
    networkMode = false;
    addSourceButton.setButtonText("+ SOURCE");
    if (selectedRoot.isNotEmpty())
        lastRoot = selectedRoot;
    // No source is open in an index: a scan or cover result still on its way is dropped.
    selectedRoot = {};
    view = kind;
    favoritesView = referenceView = false;
    indexEntryNames.clear();
    indexEntryItems.clear();
    playlistFiles.clear();
    playlistTrackLines.clear();
    playlistEntries.clear();
    playlistsRead = false;
    trackArtworkCache.clear();
    albumFolders.clear();
    visibleAlbums.clear();
    albumArtwork.clear();
    albumSearchTexts.clear();
    currentAlbum = {};
    currentAlbumIndex = -1;
    albumOpen = false;
    tracks.clear();
    playButton.setEnabled(false);
    removeButton.setEnabled(false);
    favoriteButton.setVisible(false);
    markReferenceButton.setVisible(false);
    momentsShown = false;

    const auto label = [](juce::Label& target, const juce::String& text)
    { target.setText(text, juce::dontSendNotification); };
    if (kind == 3)
    {
        label(titleLabel, "LUMENTIDE MUSIC LIBRARY");
        searchEditor.setTextToShowWhenEmpty("Search playlists...", palette::textDim());
        // Their tracks are read on a worker: a playlist may be long, or name tracks on a share.
        for (const auto& file : collectPlaylistFiles())
        {
            indexEntryNames.add(file.getFileNameWithoutExtension());
            playlistFiles.add(file);
            indexEntryItems.emplace_back();
        }
        readPlaylistTracks();
        const int n = playlistFiles.size();
        label(subtitleLabel, n > 0 ? "Your collections. Choose one to see its music."
                                   : "Your collections. Create one and add the tracks you want to keep together.");
        label(albumTitleLabel, n > 0 ? "Select a playlist" : "No playlists yet");
        label(albumInfoLabel, n > 0 ? juce::String(n) + (n == 1 ? " collection" : " collections")
                                    : juce::String("Start with a name. Add music from any album whenever you want."));
    }
    else
    {
        const bool artists = kind == 1;
        // The albums and their tags are read on workers; the index fills in as they are read.
        indexAlbumPlaces = nullptr;
        indexAlbumNames.clear();
        indexAlbumCount = 0;
        indexChosenEntry = {};
        stopLibraryWorker(indexNamesThread, workerStopLimit(1500));
        indexReadToken = ++lastIndexReadToken;
        indexNamesThread = std::make_unique<IndexNamesThread>(*this, indexReadToken, kind, indexedAlbumCaches());
        indexNamesThread->startThread(juce::Thread::Priority::low);
        label(titleLabel, artists ? "LUMENTIDE ARTISTS" : "LUMENTIDE GENRES");
        searchEditor.setTextToShowWhenEmpty(artists ? "Search artists or albums..." : "Search genres or albums...",
                                            palette::textDim());
        showIndexGroups();
    }

    rootList.deselectAllRows();
    rootList.updateContent();
    sizeAlbumGrid(176);
    trackList.updateContent();
    updateNavChipStates();
    updateTrackActionButtons();
    resized();
    repaint();
    if (!indexEntryNames.isEmpty())
    {
        const juce::ScopedValueSetter<bool> byBrowser(indexSelectingRow, true);
        rootList.selectRow(0);
        rootList.scrollToEnsureRowIsOnscreen(0);
    }
}

void AlbumBrowser::indexAlbumsGathered(std::shared_ptr<const IndexAlbumPlaces> places,
                                       const juce::StringArray& onShares)
{
    indexAlbumCount = static_cast<int>(places->size());
    indexAlbumNames.assign(places->size(), {});
    indexAlbumPlaces = std::move(places);
    if (!onShares.isEmpty())
        readIndexNames(view, onShares);
    showIndexGroups();
}

void AlbumBrowser::indexNamesRead(const IndexNames& names, bool last)
{
    if (last)
        indexReadToken = 0;
    if (names.empty())
        return;
    addIndexNames(names);
}

void AlbumBrowser::addIndexNames(const IndexNames& names)
{
    if (indexAlbumPlaces == nullptr)
        return;
    // A name for an album this index did not gather (a late answer of an earlier one) is dropped.
    bool placed = false;
    for (const auto& named : names)
        if (const auto at = indexAlbumPlaces->find(named.first); at != indexAlbumPlaces->end())
            if (auto& album = indexAlbumNames[static_cast<size_t>(at->second)]; album.first.isEmpty())
            {
                album = named;
                placed = true;
            }
    if (!placed)
        return;
    const bool wasSelected = rootList.getSelectedRow() >= 0;
    showIndexGroups();
    const juce::ScopedValueSetter<bool> byBrowser(indexSelectingRow, true);
    rootList.deselectAllRows();
    rootList.updateContent();
    if (!indexEntryNames.isEmpty())
    {
        // Groups only grow while names come in, so the chosen one is still there (its first
        // spelling may have changed).
        const int row = indexChosenEntry.isEmpty() ? 0 : std::max(0, indexEntryNames.indexOf(indexChosenEntry, true));
        rootList.selectRow(row);
        if (!wasSelected)
            rootList.scrollToEnsureRowIsOnscreen(row);
    }
    repaint();
}

void AlbumBrowser::indexEntryChosen(int row)
{
    if ((view == 1 || view == 2) && !indexSelectingRow && row >= 0 && row < indexEntryNames.size())
        indexChosenEntry = indexEntryNames[row];
}

void AlbumBrowser::showIndexGroups()
{
    const bool artists = view == 1;
    std::vector<IndexGroup> groups;
    platform::StringMap<size_t> groupNamed; // upper-cased, as equalsIgnoreCase compares
    for (const auto& [path, found] : indexAlbumNames)
    {
        if (path.isEmpty())
            continue; // not named yet
        auto name = found.trim();
        if (name.isEmpty())
            name = artists ? "Unknown Artist" : "Unknown Genre";
        const auto [at, added] = groupNamed.emplace(name.toUpperCase(), groups.size());
        if (added)
            groups.push_back({name, juce::StringArray(path), {path}});
        else if (auto& group = groups[at->second]; group.paths.insert(path).second)
            group.albums.add(path);
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const IndexGroup& a, const IndexGroup& b) { return a.name.compareIgnoreCase(b.name) < 0; });
    indexEntryNames.clear();
    indexEntryItems.clear();
    for (const auto& group : groups)
    {
        indexEntryNames.add(group.name);
        indexEntryItems.push_back(group.albums);
    }
    const int g = static_cast<int>(groups.size());
    const auto label = [](juce::Label& target, const juce::String& text)
    { target.setText(text, juce::dontSendNotification); };
    label(subtitleLabel, juce::String(artists ? "ARTIST INDEX" : "GENRE INDEX") + "  |  " + juce::String(g)
                             + (artists ? " artists" : " genres") + "  |  select an entry on the left");
    label(albumTitleLabel, g > 0 ? "Select an entry" : artists ? "No artists indexed" : "No genres indexed");
    label(albumInfoLabel, juce::String(indexAlbumCount) + " indexed albums");
}

void AlbumBrowser::selectIndexEntry(int row)
{
    if (row < 0 || row >= indexEntryNames.size())
        return;
    indexEntryChosen(row);
    currentAlbum = {};
    currentAlbumIndex = -1;
    tracks.clear();
    playlistTrackLines.clear();
    playButton.setEnabled(false);
    const auto entry = static_cast<size_t>(row);

    if (view == 1 || view == 2)
    {
        if (entry >= indexEntryItems.size())
            return;
        albumFolders = indexEntryItems[entry];
        selectedRoot = {};
        albumArtwork.clearQuick();
        albumArtwork.resize(albumFolders.size());
        albumSearchTexts.clear();
        albumSearchTexts.strings.resize(albumFolders.size());
        collectionFilter = formatFilter = 0;
        collectionFilterBox.setSelectedId(1, juce::dontSendNotification);
        formatFilterBox.setSelectedId(1, juce::dontSendNotification);
        applyFilters();
        albumTitleLabel.setText(indexEntryNames[row], juce::dontSendNotification);
        albumInfoLabel.setText(juce::String(albumFolders.size())
                                   + (view == 1 ? " albums by this artist" : " albums in this genre"),
                               juce::dontSendNotification);
        playButton.setButtonText("PLAY ALBUM");
        startArtworkLoad();
        resized();
        return;
    }

    if (view != 3 || row >= playlistFiles.size())
        return;
    const auto playlist = playlistFiles[row];
    const bool read = playlistsRead && entry < playlistEntries.size();
    if (read)
        for (const auto& found : playlistEntries[entry])
        {
            tracks.add(found.file);
            playlistTrackLines.add(found.line);
        }
    currentAlbum = playlist.getParentDirectory().getFullPathName();
    albumTitleLabel.setText(indexEntryNames[row], juce::dontSendNotification);
    if (read)
        showPlaylistCount();
    else
        albumInfoLabel.setText("Reading the playlist...", juce::dontSendNotification);
    playButton.setButtonText("PLAY PLAYLIST");
    playButton.setEnabled(!tracks.isEmpty());
    subtitleLabel.setText(playlist.getFullPathName(), juce::dontSendNotification);
    trackList.updateContent();
    if (!tracks.isEmpty())
    {
        trackList.selectRow(0);
        trackList.scrollToEnsureRowIsOnscreen(0);
    }
    updateTrackActionButtons();
    resized();
}
} // namespace lumentide::ui
