#include "library/browser/AlbumBrowser.h"

#include "library/scan/AlbumCache.h"
#include "library/scan/AlbumScan.h"
#include "library/browser/LibraryWorkers.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/KeepAside.h"
#include "platform/files/TextFileLines.h"
#include "platform/system/ThreadName.h"

namespace lumentide::ui
{
namespace
{
juce::StringArray emptyTexts(int count)
{
    juce::StringArray texts;
    texts.strings.resize(count);
    return texts;
}
} // namespace

// Walks one root on its own copy of the path. The weak reference to the browser is taken on the
// message thread when the scan is made; the walk touches nothing of the browser.
class AlbumBrowser::AlbumScanThread : public juce::Thread
{
public:
    AlbumScanThread(AlbumBrowser& owner, juce::String rootPath)
        : juce::Thread("Lumentide Album Scan"), browser(&owner), root(std::move(rootPath))
    {
    }

    void run() override
    {
        platform::showCurrentThreadName(getThreadName().toStdString());
        juce::StringArray albums;
        // A share path that is no local folder here has nothing to walk.
        if (juce::File::isAbsolutePath(root)
            && !scanAlbumFolders(
                juce::File(root), [this] { return threadShouldExit(); }, albums))
            return;
        if (threadShouldExit())
            return;
        juce::Array<juce::Image> artwork;
        artwork.resize(albums.size());
        juce::MessageManager::callAsync(
            [safe = browser, path = root, found = std::move(albums), covers = std::move(artwork)]() mutable
            {
                if (safe != nullptr)
                    safe->albumScanFinished(std::move(path), std::move(found), std::move(covers));
            });
    }

private:
    juce::Component::SafePointer<AlbumBrowser> browser;
    const juce::String root;
};

void AlbumBrowser::stopScanAndArtwork()
{
    stopLibraryWorker(scanThread, workerStopLimit(1500));
    stopArtworkLoad();
}

void AlbumBrowser::scanRoot(const juce::String& root, bool refresh)
{
    saveAlbumNote();
    const bool network = findNetworkSourceByRoot(root) >= 0;
    if (!network && !folderExists(root))
        return;
    favoritesView = referenceView = albumOpen = false;
    selectedRoot = lastRoot = root;
    updateNavChipStates();
    if (!refresh && loadAlbumCache(root))
    {
        resized();
        return;
    }

    stopScanAndArtwork();
    stopLibraryWorker(technicalIndexThread, workerStopLimit(2500));
    if (refresh && network && !albumFolders.isEmpty())
    {
        albumInfoLabel.setText(juce::String(albumFolders.size()) + " albums ready  |  updating in background",
                               juce::dontSendNotification);
    }
    else
    {
        albumFolders.clear();
        albumArtwork.clear();
        albumSearchTexts.clear();
        visibleAlbums.clear();
        currentAlbum = {};
        currentAlbumIndex = -1;
        tracks.clear();
        favoriteButton.setEnabled(false);
        markReferenceButton.setEnabled(false);
        repaint();
        albumGrid.repaint();
        trackList.updateContent();
        playButton.setEnabled(false);
        albumTitleLabel.setText("Reading albums...", juce::dontSendNotification);
        albumInfoLabel.setText("Building the local library index in the background.", juce::dontSendNotification);
    }
    subtitleLabel.setText(network ? sourceDisplayName(root) + "  |  ONLINE  |  updating library..."
                                  : "Scanning in background: " + root,
                          juce::dontSendNotification);
    scanThread = std::make_unique<AlbumScanThread>(*this, root);
    scanThread->startThread();
}

void AlbumBrowser::albumScanFinished(juce::String root, juce::StringArray albums, juce::Array<juce::Image> artwork)
{
    if (!root.equalsIgnoreCase(selectedRoot))
        return; // the user has opened another root meanwhile
    albumFolders = std::move(albums);
    albumArtwork = std::move(artwork);
    albumSearchTexts = emptyTexts(albumFolders.size());
    saveAlbumCache(root, albumFolders);
    applyFilters();

    const bool network = findNetworkSourceByRoot(root) >= 0;
    subtitleLabel.setText(network ? sourceDisplayName(root) + "  |  ONLINE" : root, juce::dontSendNotification);
    albumTitleLabel.setText(albumFolders.isEmpty() ? "No albums found" : "Select an album", juce::dontSendNotification);
    albumInfoLabel.setText(juce::String(albumFolders.size())
                               + (network ? " albums indexed  |  local cache updated" : " albums indexed"),
                           juce::dontSendNotification);
    sizeAlbumGrid(176);
    startArtworkLoad();
    startTechnicalIndex();
}

juce::File AlbumBrowser::albumCacheFile(const juce::String& root) const
{
    const auto folder = libraryIndexFolder();
    if (findNetworkSourceByRoot(root) < 0)
        return albumCacheFileIn(folder, root);
    const auto file = albumCacheFileIn(folder, sharePathForRoot(root));
    if (!file.existsAsFile())
    {
        // Caches were once named by the root rather than the share.
        const auto legacy = albumCacheFileIn(folder, root);
        if (!legacy.getFullPathName().equalsIgnoreCase(file.getFullPathName()) && legacy.existsAsFile())
            legacy.copyFileTo(file);
    }
    return file;
}

bool AlbumBrowser::loadAlbumCache(const juce::String& root)
{
    const auto file = albumCacheFile(root);
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return false;
    const int source = findNetworkSourceByRoot(root);
    // Past its bound the cache is refused unread (and kept aside), and the root scanned again.
    if (!platform::withinSizeBound(file, albumCacheByteBound))
        return false;
    bool whole = false;
    auto loaded = albumsFromCacheText(platform::loadTextFile(file), root, source >= 0, &whole);
    // A cache cut short or holding lines of another kind is not the library: the root is scanned
    // again, and the file kept aside before the scan's list replaces it.
    platform::noteFileRead(file, whole);
    if (!whole || loaded.isEmpty())
        return false;

    stopScanAndArtwork();
    selectedRoot = root;
    albumFolders = std::move(loaded);
    // Reset before filtering, so that no search text of the previous list decides this one.
    albumArtwork.clearQuick();
    albumArtwork.resize(albumFolders.size());
    albumSearchTexts = emptyTexts(albumFolders.size());
    applyFilters();
    currentAlbum = {};
    currentAlbumIndex = -1;
    tracks.clear();

    const auto count = juce::String(albumFolders.size());
    if (source >= 0)
    {
        subtitleLabel.setText(sourceDisplayName(root) + "  |  "
                                  + networkStateWord(lists.networkSources.getReference(source).state)
                                  + "  |  cached library ready",
                              juce::dontSendNotification);
        albumInfoLabel.setText(count + " albums loaded instantly from local cache", juce::dontSendNotification);
    }
    else
    {
        subtitleLabel.setText(root + "  |  cached library", juce::dontSendNotification);
        albumInfoLabel.setText(count + " albums loaded instantly", juce::dontSendNotification);
    }
    albumTitleLabel.setText("Select an album", juce::dontSendNotification);
    sizeAlbumGrid(176);
    trackList.updateContent();
    playButton.setEnabled(false);
    startArtworkLoad();
    startTechnicalIndex();
    return true;
}

void AlbumBrowser::saveAlbumCache(const juce::String& root, const juce::StringArray& albums)
{
    const bool network = findNetworkSourceByRoot(root) >= 0;
    // A failed write keeps the old file whole; the shown list does not depend on it. A list past the
    // cache's bound is not kept at all: the root is scanned at each opening rather than shown from an
    // older list or refused.
    platform::replaceCacheText(albumCacheFile(root), albumCacheText(root, albums, network), platform::LineEnds::crlf,
                               albumCacheByteBound);
}
} // namespace lumentide::ui
