/*
 * Opens an album into its detail state, fills the labels and track list, and hands the files to
 * the transport. openAlbum sets the state the other methods read (currentAlbum, currentAlbumIndex,
 * albumOpen, tracks), and showOpenAlbumTracks puts it on screen. An album on a share starts
 * without tracks, so a PLAY asked meanwhile is kept in playWhenRead. Playing ends in
 * handOffToTransport, which starts the queue after a short delay and may close the library window.
 */
#include "library/browser/AlbumBrowser.h"

#include "library/technical/TechnicalIndex.h"
#include "platform/files/Paths.h"
#include "platform/text/FoldedText.h"
#include "platform/ui/UiNotifier.h"
#include "playback/model/TransportModel.h"

namespace lumentide::ui
{
void AlbumBrowser::tellAlbumGone(const juce::String& folder)
{
    platform::showWarningBox("Album not found", folder
                                                    + "\n\nThis album's folder is no longer there. \"Refresh this "
                                                      "source\" shows the source as it is now.");
}

// Returns false with the browser's state untouched when the index is out of range or a local
// folder is gone. True means the album is current, though a share's tracks may still be missing.
bool AlbumBrowser::openAlbum(int albumIndex)
{
    if (albumIndex < 0 || albumIndex >= albumFolders.size())
        return false;
    // A folder renamed or removed since the source was read: said at each click, nothing rescanned.
    // One on a share is looked for on a worker (readNetworkAlbum).
    if (const auto& folder = albumFolders.getReference(albumIndex); !isNetworkPath(folder) && !folderExists(folder))
    {
        tellAlbumGone(folder);
        return false;
    }
    // Runs while currentAlbum still names the album being left; loadAlbumNote follows once it
    // names the new one.
    saveAlbumNote();
    // With an album already open, the position saved on leaving the grid is kept for
    // closeAlbumDetail.
    if (view != 3 && !albumOpen)
    {
        savedGridScrollX = albumViewport.getViewPositionX();
        savedGridScrollY = albumViewport.getViewPositionY();
        savedGridScrollValid = true;
    }
    currentAlbumIndex = albumIndex;
    // Compared before currentAlbum is overwritten: opening the same album again keeps a PLAY that
    // still waits for its tracks, another album drops it.
    if (currentAlbum != albumFolders[albumIndex])
        playWhenRead = false;
    currentAlbum = albumFolders[albumIndex];
    albumOpen = view != 3;
    // An album on a share is listed and probed on a worker; until then the detail shows what the
    // index already knows.
    const bool network = isNetworkPath(currentAlbum);
    tracks = network ? juce::Array<juce::File>() : albumTrackFiles(juce::File(currentAlbum));
    albumTitleLabel.setText(platform::paths::fileName(currentAlbum), juce::dontSendNotification);
    ensureSelectedAlbumTechnical();
    loadDnaRoles();
    loadMoments();
    loadAlbumNote();
    // After its moments and roles are read: the moments button counts this album's.
    updateAlbumActionButtons();
    // An index past the end reads as an invalid image, but set() would append there, under the
    // wrong index; hence the size test.
    if (!albumArtwork[albumIndex].isValid() && albumIndex < albumArtwork.size())
        if (auto cached = loadCachedArtwork(currentAlbum); cached.isValid())
            albumArtwork.set(albumIndex, cached);
    playButton.setButtonText("PLAY");
    // Started before showOpenAlbumTracks, which looks at albumRead to choose its text.
    if (network)
        readNetworkAlbum(currentAlbum);
    showOpenAlbumTracks();
    albumGrid.repaint();
    return true;
}

// A local folder without tracks gives false, so it is summarised as it is and not announced as
// being read.
bool AlbumBrowser::albumTracksAwaited() const
{
    return albumOpen && tracks.isEmpty() && albumRead.token != 0 && isNetworkPath(currentAlbum);
}

void AlbumBrowser::showOpenAlbumTracks()
{
    // An album whose share has not given its tracks yet says so, rather than count none.
    const bool awaited = albumTracksAwaited();
    const auto summary = !awaited           ? technicalSummary()
                         : albumRead.silent ? juce::String(platform::shareNotAnsweringText)
                                            : juce::String("Reading the album from the network...");
    albumInfoLabel.setText(summary, juce::dontSendNotification);
    albumDetailLabel.setText(summary, juce::dontSendNotification);
    summaryLabel.setText(awaited ? juce::String() : referenceDnaLine(), juce::dontSendNotification);
    trackList.updateContent();
    if (!tracks.isEmpty())
    {
        // Selected before the scroll, which asks the list for its selected row.
        trackList.selectRow(preferredTrackRow());
        trackList.scrollToEnsureRowIsOnscreen(trackList.getSelectedRow());
    }
    // PLAY stays enabled while tracks are awaited, since playSelectedAlbum can note the wish for
    // later.
    playButton.setEnabled(!tracks.isEmpty() || awaited);
    resized();
    repaint();
}

// The playing track wins, then the first track that matches the search, then row 0. Row 0 is also
// the answer for an empty list, so the caller checks for tracks first.
int AlbumBrowser::preferredTrackRow() const
{
    const auto playing = transport.currentTrackPath();
    if (playing.isNotEmpty())
        for (int i = 0; i < tracks.size(); ++i)
            if (tracks.getReference(i).getFullPathName() == playing)
                return i;
    const auto search = platform::foldedText(searchEditor.getText().trim());
    // A search that the album's own name meets points at no single track. For "blue", the folder
    // "Live" with "01 Intro" and "02 Blue Sky" gives row 1; the folder "Blue Nights" gives row 0.
    if (search.isNotEmpty() && !platform::textHoldsFolded(platform::paths::fileName(currentAlbum), search))
        for (int i = 0; i < tracks.size(); ++i)
            if (platform::textHoldsFolded(tracks.getReference(i).getFileNameWithoutExtension(), search))
                return i;
    return 0;
}

void AlbumBrowser::closeAlbumDetail()
{
    if (!albumOpen)
        return;
    saveAlbumNote();
    // currentAlbum, currentAlbumIndex and tracks keep their values, so the grid still marks this
    // album's tile.
    albumOpen = false;
    playWhenRead = false; // PLAY was asked of the album left
    momentsShown = false;
    momentsButton.setButtonText("MOMENTS + NOTES");
    playButton.setButtonText(view == 3 ? "PLAY PLAYLIST" : "PLAY ALBUM");
    // Laid out first, because a viewport limits a requested position to what its size and content
    // allow at that moment.
    resized();
    if (savedGridScrollValid)
        albumViewport.setViewPosition(savedGridScrollX, savedGridScrollY);
    albumGrid.repaint();
    repaint();
}

// Queues the whole list and starts at the given row, so the other tracks stay in the queue. A row
// outside the list does nothing.
void AlbumBrowser::playTrack(int row)
{
    if (row < 0 || row >= tracks.size())
        return;
    juce::StringArray files;
    for (const auto& track : tracks)
        files.add(track.getFullPathName());
    const bool playlists = view == 3;
    // A playlist's tracks can lie in different folders, so the folder and the network flag come
    // from the chosen row.
    const auto folder = playlists ? tracks.getReference(row).getParentDirectory().getFullPathName() : currentAlbum;
    const bool network = isNetworkPath(playlists ? files[row] : currentAlbum);
    juce::Image artwork;
    if (!playlists)
    {
        artwork = albumArtwork[currentAlbumIndex];
        if (!artwork.isValid())
            artwork = loadCachedArtwork(currentAlbum);
        // The last resort after the image in memory and the cached one; skipped for a share, so
        // this click does not search a network folder.
        if (!artwork.isValid() && !isNetworkPath(currentAlbum))
            artwork = resolveAlbumCover(currentAlbum);
    }
    stopThreadsForNetworkPlayback();
    // The files, folder and artwork are held in locals by now, so closing the detail cannot change
    // what is handed on.
    if (!playlists && albumOpen)
        closeAlbumDetail();
    handOffToTransport(files, row, folder, artwork, network, true);
}

// Tries the selected row first, then the wait for a share's tracks, then the list from its top.
// With no tracks and nothing awaited it does nothing.
void AlbumBrowser::playSelectedAlbum()
{
    const int selected = trackList.getSelectedRow();
    if (selected >= 0 && selected < tracks.size())
    {
        playTrack(selected);
        return;
    }
    // An album whose tracks its share has not given yet plays once it has, or says why it cannot.
    if (tracks.isEmpty() && albumTracksAwaited())
    {
        // A share marked silent gets the message box at once and no pending PLAY.
        playWhenRead = !albumRead.silent;
        if (albumRead.silent)
            platform::showWarningBox(librarySaveFailureTitle, juce::String(platform::shareNotAnsweringText) + "\n\n"
                                                                  + platform::paths::fileName(currentAlbum));
        return;
    }
    if (tracks.isEmpty())
        return;
    if (view != 3)
    {
        playTrack(0);
        return;
    }
    juce::StringArray files;
    for (const auto& track : tracks)
        files.add(track.getFullPathName());
    // A playlist started from its top passes setContext as false, so the empty folder and image
    // never reach setAlbumContext.
    handOffToTransport(files, 0, {}, {}, false, false);
}

// Calls onPlaybackStarted at once, while the queue itself starts 40 ms later. The lambda copies
// its arguments but refers to the transport, which must outlive the delay.
void AlbumBrowser::handOffToTransport(const juce::StringArray& files, int row, const juce::String& folder,
                                      const juce::Image& artwork, bool network, bool setContext)
{
    if (onPlaybackStarted)
        onPlaybackStarted();
    // The call holds no reference to the browser: closing the library window deletes it first.
    juce::Timer::callAfterDelay(40,
                                [&model = transport, files, row, folder, artwork, network, setContext]
                                {
                                    if (setContext)
                                        model.setAlbumContext(folder, artwork, network);
                                    model.playQueue(files, row);
                                });
    // Kept last, since the browser may be deleted by it: neither this method nor its callers may
    // touch a member afterwards.
    if (!embedded)
        closeLibraryWindow();
}
} // namespace lumentide::ui
