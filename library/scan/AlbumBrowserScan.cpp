#include "library/browser/AlbumBrowser.h"

#include "library/scan/AlbumCache.h"
#include "library/scan/AlbumScan.h"
#include "library/browser/LibraryWorkers.h"
#include "platform/files/KeepAside.h"
#include "platform/text/OutsideText.h"
#include "platform/system/ThreadName.h"
#include "platform/ui/UiNotifier.h"

#include <utility>

namespace lumentide::ui
{
namespace
{
// A cache up to this size is read on the message thread, where it shows at once: a few thousand
// folders to look up at most. A larger one is read on a worker, so that no step of the message
// thread grows with the library.
constexpr juce::int64 inlineCacheBytes = 256 * 1024;

juce::StringArray emptyTexts(int count)
{
    juce::StringArray texts;
    texts.strings.resize(count);
    return texts;
}

// The albums a cache file names, or none when it is past its bound; `whole` as albumsFromCacheText
// tells it. The read is noted, so that a damaged file is kept aside before the scan's list replaces it.
juce::StringArray readAlbumCache(const juce::File& file, const juce::String& root, bool network, juce::int64 maxBytes,
                                 bool& whole)
{
    whole = false;
    // Past its bound the cache is refused unread (and kept aside), and the root scanned again.
    if (!platform::withinSizeBound(file, maxBytes))
        return {};
    // Held open until noted: a scan (of this browser or another) may rename a new cache into place
    // meanwhile, and the note belongs to the file read, not to the one found there then.
    std::string bytes;
    platform::HeldFile held;
    if (!platform::readHeldFile(file, maxBytes, bytes, held))
        return {};
    auto text = platform::decodeFileText(bytes);
    std::string().swap(bytes);
    auto albums = albumsFromCacheText(text, root, network, &whole);
    // A cache cut short or holding lines of another kind is not the library: the root is scanned
    // again, and the file kept aside before the scan's list replaces it.
    platform::noteFileRead(file, held, whole);
    return albums;
}
} // namespace

// Walks one root on its own copy of the path and writes the root's album cache from what it found,
// so that neither the list's text nor the file takes the message thread's time. The weak reference
// to the browser is taken on the message thread when the scan is made; the walk touches nothing of
// the browser.
class AlbumBrowser::AlbumScanThread : public LibraryWorker
{
public:
    AlbumScanThread(AlbumBrowser& owner, juce::uint64 scanToken, std::shared_ptr<platform::ShareAsk> shareAsk,
                    juce::String rootPath, juce::File cache, bool networkRoot)
        : LibraryWorker("Lumentide Album Scan"),
          browser(&owner),
          token(scanToken),
          ask(std::move(shareAsk)),
          root(std::move(rootPath)),
          cacheFile(std::move(cache)),
          network(networkRoot),
          cacheBound(owner.albumCacheByteBound),
          walked(owner.scanWalked),
          cacheWritten(owner.scanCacheWritten)
    {
    }

    void run() override
    {
        platform::showCurrentThreadName(getThreadName().toStdString());
        juce::StringArray albums;
        {
            // A share's walk waits on the share, each folder it lists an answer, for the ask the
            // browser watches (none for a local root).
            const platform::ScopedShareAsk asking(ask);
            const platform::ShareCall waiting;
            // A share path that is no local folder here has nothing to walk.
            if (juce::File::isAbsolutePath(root)
                && !scanAlbumFolders(
                    juce::File(root), [this] { return threadShouldExit(); }, albums))
                return;
        }
        if (walked)
            walked();
        // A scan stopped (its source removed, another opened) writes no list, even one it had begun.
        if (!writeUnlessStopped([&] { writeAlbumCache(cacheFile, root, albums, network, cacheBound); }))
            return;
        if (cacheWritten)
            cacheWritten();
        // Told to stop while it wrote (a large cache takes a while): what it found is no longer asked
        // for, and would take the place of what was shown since.
        if (threadShouldExit())
            return;
        juce::Array<juce::Image> artwork;
        artwork.resize(albums.size());
        juce::MessageManager::callAsync(
            [safe = browser, answered = token, path = root, found = std::move(albums),
             covers = std::move(artwork)]() mutable
            {
                if (safe != nullptr)
                    safe->albumScanFinished(answered, std::move(path), std::move(found), std::move(covers));
            });
    }

private:
    juce::Component::SafePointer<AlbumBrowser> browser;
    const juce::uint64 token;
    const std::shared_ptr<platform::ShareAsk> ask;
    const juce::String root;
    const juce::File cacheFile;
    const bool network;
    const juce::int64 cacheBound;
    const std::function<void()> walked, cacheWritten;
};

// Reads a large album cache on its own copies and hands the albums to the message thread.
class AlbumBrowser::AlbumCacheReadThread : public juce::Thread
{
public:
    AlbumCacheReadThread(AlbumBrowser& owner, juce::uint64 readToken, juce::String rootPath, juce::File cache,
                         bool networkRoot, CacheRefused refused)
        : juce::Thread("Lumentide Album Cache"),
          browser(&owner),
          token(readToken),
          root(std::move(rootPath)),
          cacheFile(std::move(cache)),
          network(networkRoot),
          cacheBound(owner.albumCacheByteBound),
          whenRefused(refused)
    {
    }

    void run() override
    {
        platform::showCurrentThreadName(getThreadName().toStdString());
        bool whole = false;
        auto albums = readAlbumCache(cacheFile, root, network, cacheBound, whole);
        if (threadShouldExit())
            return;
        juce::MessageManager::callAsync(
            [safe = browser, answered = token, path = root, read = whole, found = std::move(albums),
             refused = whenRefused]() mutable
            {
                if (safe != nullptr)
                    safe->albumCacheRead(answered, path, std::move(found), read, refused);
            });
    }

private:
    juce::Component::SafePointer<AlbumBrowser> browser;
    const juce::uint64 token;
    const juce::String root;
    const juce::File cacheFile;
    const bool network;
    const juce::int64 cacheBound;
    const CacheRefused whenRefused;
};

void AlbumBrowser::stopScanAndArtwork()
{
    scanToken = 0; // whatever the stopped scan still posts is dropped
    stopLibraryWorker(scanThread, workerStopLimit(1500));
    stopArtworkLoad();
}

void AlbumBrowser::scanRoot(const juce::String& root, bool refresh)
{
    saveAlbumNote();
    const bool network = findNetworkSourceByRoot(root) >= 0;
    if (!network && !folderExists(root))
        return;
    const bool shown = root == selectedRoot && !albumFolders.isEmpty();
    favoritesView = referenceView = albumOpen = false;
    selectedRoot = lastRoot = root;
    updateNavChipStates();
    if (!refresh && loadAlbumCache(root, CacheRefused::scan, shown) != CacheLoad::refused)
    {
        resized();
        return;
    }
    // A share's refresh scans with its albums in view: while its cache is still being read, the scan
    // is set up now and started once the read has shown them, as after a cache shown at once.
    if (refresh && network && cacheReadToken != 0 && cacheReadRoot == root)
    {
        prepareScan(root, refresh);
        refreshAfterCacheRead = true;
        return;
    }
    startScan(root, refresh);
}

void AlbumBrowser::dropCacheRead()
{
    cacheReadToken = 0;
    cacheReadRoot = {};
    refreshAfterCacheRead = false;
}

void AlbumBrowser::clearAlbumView()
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
    // The grid of a large list would stay as tall, scrolled far past what the empty one says.
    sizeAlbumGrid(176);
    trackList.updateContent();
    playButton.setEnabled(false);
    albumTitleLabel.setText("Reading albums...", juce::dontSendNotification);
    albumInfoLabel.setText("Building the local library index in the background.", juce::dontSendNotification);
}

void AlbumBrowser::startScan(const juce::String& root, bool refresh)
{
    // A cache still being read is older than what the scan finds, and shows nothing while it runs.
    dropCacheRead();
    prepareScan(root, refresh);
    scanToken = ++lastScanToken;
    const bool network = findNetworkSourceByRoot(root) >= 0;
    auto ask = network ? std::make_shared<platform::ShareAsk>() : nullptr;
    scanThread = std::make_unique<AlbumScanThread>(*this, scanToken, ask, root, albumCacheFile(root), network);
    scanThread->startThread();
    // A share that leaves the walk unanswered is taken as offline, as a reconnect that failed leaves
    // it, and a refresh the user asked for is told so; its cached albums stay in view.
    if (ask != nullptr)
        platform::watchShareSilence(ask,
                                    [safe = juce::Component::SafePointer<AlbumBrowser>(this), token = scanToken, root,
                                     told = std::exchange(scanTellsSilence, false)]
                                    {
                                        if (safe != nullptr && safe->scanToken == token)
                                            safe->scanUnanswered(root, told);
                                    });
}

void AlbumBrowser::scanUnanswered(const juce::String& root, bool told)
{
    stopScanAndArtwork();
    if (const int source = findNetworkSourceByRoot(root); source >= 0)
        networkWakeFinished(lists.networkSources.getReference(source).sharePath, {}, false,
                            platform::shareNotAnsweringText);
    if (told)
        platform::showWarningBox("NAS connection failed", platform::shareNotAnsweringText);
}

void AlbumBrowser::prepareScan(const juce::String& root, bool refresh)
{
    stopScanAndArtwork();
    stopLibraryWorker(technicalIndexThread, workerStopLimit(2500));
    const bool network = findNetworkSourceByRoot(root) >= 0;
    const bool keepView = std::exchange(scanKeepsView, false) || network;
    if (refresh && keepView && !albumFolders.isEmpty())
    {
        albumInfoLabel.setText(juce::String(albumFolders.size()) + " albums ready  |  updating in background",
                               juce::dontSendNotification);
    }
    else
        clearAlbumView();
    subtitleLabel.setText(network ? sourceDisplayName(root) + "  |  ONLINE  |  updating library..."
                                  : "Scanning in background: " + root,
                          juce::dontSendNotification);
}

void AlbumBrowser::albumScanFinished(juce::uint64 token, juce::String root, juce::StringArray albums,
                                     juce::Array<juce::Image> artwork)
{
    // Roots are told apart exactly: folders whose names differ only in case are two.
    if (token != scanToken || root != selectedRoot)
        return; // a scan stopped since, or the user has opened another root meanwhile
    dropCacheRead();
    albumFolders = std::move(albums);
    albumArtwork = std::move(artwork);
    albumSearchTexts = emptyTexts(albumFolders.size());
    currentAlbumIndex = albumFolders.indexOf(currentAlbum); // an album open through the scan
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

AlbumBrowser::CacheLoad AlbumBrowser::loadAlbumCache(const juce::String& root, CacheRefused whenRefused, bool rootShown)
{
    const auto file = albumCacheFile(root);
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return CacheLoad::refused;
    const bool network = findNetworkSourceByRoot(root) >= 0;
    if (file.getSize() > inlineCacheBytes)
    {
        // Read on a worker; meanwhile the root shows as being read (its own albums stay in view when
        // they are shown), and what it shows then is the worker's to decide (albumCacheRead).
        stopScanAndArtwork();
        stopLibraryWorker(technicalIndexThread, workerStopLimit(2500));
        stopLibraryWorker(cacheReadThread, workerStopLimit(1500));
        selectedRoot = root;
        if (!rootShown)
        {
            clearAlbumView();
            subtitleLabel.setText(cachedLibraryText(root), juce::dontSendNotification);
        }
        dropCacheRead();
        cacheReadToken = ++lastCacheReadToken;
        cacheReadRoot = root;
        cacheReadThread =
            std::make_unique<AlbumCacheReadThread>(*this, cacheReadToken, root, file, network, whenRefused);
        cacheReadThread->startThread();
        return CacheLoad::reading;
    }
    bool whole = false;
    auto loaded = readAlbumCache(file, root, network, albumCacheByteBound, whole);
    if (!whole || loaded.isEmpty())
        return CacheLoad::refused;
    stopScanAndArtwork();
    showCachedAlbums(root, std::move(loaded));
    return CacheLoad::shown;
}

void AlbumBrowser::albumCacheRead(juce::uint64 token, const juce::String& root, juce::StringArray albums, bool whole,
                                  CacheRefused whenRefused)
{
    // Only the last read counts, and only while its root is open and nothing else was shown or
    // scanned since it started (each of those drops it).
    if (token != cacheReadToken || root != selectedRoot)
        return;
    const bool thenRefresh = refreshAfterCacheRead;
    dropCacheRead();
    if (whole && !albums.isEmpty())
    {
        // The covers and the index wait for the refresh's list, as the scan stops them at once.
        showCachedAlbums(root, std::move(albums), !thenRefresh);
        resized();
    }
    else if (whenRefused == CacheRefused::scan)
    {
        startScan(root, false);
        return;
    }
    else if (whenRefused == CacheRefused::wait)
        showNetworkRootWaiting(root);
    if (thenRefresh)
        startScan(root, true);
}

juce::String AlbumBrowser::cachedLibraryText(const juce::String& root) const
{
    const int source = findNetworkSourceByRoot(root);
    if (source < 0)
        return root + "  |  cached library";
    return sourceDisplayName(root) + "  |  " + networkStateWord(lists.networkSources.getReference(source).state)
           + "  |  cached library ready";
}

// The artwork thread's results index into the list this replaces and are dropped, as is a cache read
// still running for any root.
void AlbumBrowser::showCachedAlbums(const juce::String& root, juce::StringArray albums, bool startWorkers)
{
    dropCacheRead();
    selectedRoot = root;
    albumFolders = std::move(albums);
    // Reset before filtering, so that no search text of the previous list decides this one.
    albumArtwork.clearQuick();
    albumArtwork.resize(albumFolders.size());
    albumSearchTexts = emptyTexts(albumFolders.size());
    applyFilters();
    currentAlbum = {};
    currentAlbumIndex = -1;
    tracks.clear();

    const auto count = juce::String(albumFolders.size());
    subtitleLabel.setText(cachedLibraryText(root), juce::dontSendNotification);
    albumInfoLabel.setText(count
                               + (findNetworkSourceByRoot(root) >= 0 ? " albums loaded instantly from local cache"
                                                                     : " albums loaded instantly"),
                           juce::dontSendNotification);
    albumTitleLabel.setText("Select an album", juce::dontSendNotification);
    sizeAlbumGrid(176);
    trackList.updateContent();
    playButton.setEnabled(false);
    if (!startWorkers)
        return;
    startArtworkLoad();
    startTechnicalIndex();
}
} // namespace lumentide::ui
