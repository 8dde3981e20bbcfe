#include "library/browser/AlbumBrowser.h"

#include "library/scan/AlbumCache.h"
#include "library/scan/AlbumTags.h"
#include "library/lists/Playlists.h"
#include "platform/files/TextFileLines.h"
#include "platform/ui/Palette.h"

#include <set>

namespace lumentide::ui
{
namespace
{
// One artist or genre and its albums in the order met.
struct IndexGroup
{
    juce::String name;
    juce::StringArray albums;
};
} // namespace

juce::Array<juce::File> AlbumBrowser::collectIndexedAlbums() const
{
    juce::Array<juce::File> albums;
    std::set<juce::String> seen; // lower-cased paths
    const auto add = [&albums, &seen](const juce::File& folder)
    {
        const auto path = folder.getFullPathName();
        if (path.isNotEmpty() && seen.insert(path.toLowerCase()).second)
            albums.add(folder);
    };
    for (const auto& root : roots)
    {
        const auto cache = albumCacheFile(root);
        if (!cache.existsAsFile())
            continue;
        for (const auto& text : splitPlaylistLines(platform::loadTextFile(cache, albumCacheByteBound)))
        {
            // Share texts are no paths here (a File would resolve one against the current folder).
            if (const auto folder = cacheLineFolder(root, text); juce::File::isAbsolutePath(folder))
                add(juce::File(folder));
        }
    }
    for (const auto& favorite : lists.albumFavorites)
        if (favorite.isNotEmpty() && juce::File::isAbsolutePath(favorite))
            add(juce::File(favorite));
    return albums;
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
        // Tags of albums on a share are read on a worker; those albums join the index when read.
        const auto albums = collectIndexedAlbums();
        indexAlbumNames.clear();
        indexAlbumCount = albums.size();
        juce::StringArray onShares;
        for (const auto& album : albums)
        {
            const auto path = album.getFullPathName();
            if (isNetworkPath(path))
                onShares.add(path);
            else
                indexAlbumNames.emplace_back(path, artists ? albumArtistOf(album) : albumGenreOf(album));
        }
        if (!onShares.isEmpty())
            readIndexNames(kind, onShares);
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
        rootList.selectRow(0);
        rootList.scrollToEnsureRowIsOnscreen(0);
    }
}

void AlbumBrowser::showIndexGroups()
{
    const bool artists = view == 1;
    std::vector<IndexGroup> groups;
    for (const auto& [path, found] : indexAlbumNames)
    {
        auto name = found.trim();
        if (name.isEmpty())
            name = artists ? "Unknown Artist" : "Unknown Genre";
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&name](const IndexGroup& g) { return g.name.equalsIgnoreCase(name); });
        if (group == groups.end())
            groups.push_back({name, juce::StringArray(path)});
        else if (!group->albums.contains(path))
            group->albums.add(path);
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
