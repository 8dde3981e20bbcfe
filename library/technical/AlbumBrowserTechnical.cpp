#include "library/browser/AlbumBrowser.h"

#include "library/technical/LibraryFilters.h"
#include "library/browser/LibraryWorkers.h"
#include "library/scan/AlbumScan.h"
#include "library/technical/TechnicalIndex.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/FileStatus.h"
#include "platform/files/PathKey.h"
#include "playback/model/TransportModel.h"
#include "platform/system/ThreadName.h"

#include <vector>

namespace lumentide::ui
{
namespace
{
juce::File technicalIndexFileFor(const juce::String& album)
{
    const auto folder = libraryIndexFolder().getChildFile("TechnicalIndex");
    folder.createDirectory();
    return folder.getChildFile(platform::pathKey(album) + ".xml");
}

// Without the lock: every write replaces the file by a rename, so no read meets half a file, and a
// read of a large index on a worker must not hold the message thread's reads.
bool readIndex(juce::CriticalSection&, const juce::String& album, juce::Array<TechnicalTrackInfo>& records,
               juce::String* key = nullptr)
{
    return readTechnicalIndexFile(technicalIndexFileFor(album), records, maxTechnicalIndexBytes, key);
}

// The records of the album's tracks, in their order, from its index when that stands for them.
bool readFittingIndex(juce::CriticalSection& lock, const juce::String& album, const juce::Array<juce::File>& tracks,
                      juce::Array<TechnicalTrackInfo>& records)
{
    juce::String key;
    return readIndex(lock, album, records, &key) && technicalIndexFits(records, key, album, tracks);
}

// On a worker (`thread`), nothing is written once it is asked to exit.
void writeIndex(juce::CriticalSection& lock, const juce::String& album, const juce::Array<TechnicalTrackInfo>& records,
                const juce::Array<juce::File>& tracks, const juce::Thread* thread = nullptr)
{
    // Looked up before the lock: on a share that hangs this waits, and the message thread writes
    // under the same lock. The text of a large album takes seconds: it is made before it too.
    if (records.isEmpty() || !juce::File(album).isDirectory())
        return;
    const auto text = technicalIndexText(album, records, trackListKey(album, tracks));
    const auto write = [&]
    {
        const juce::ScopedLock held(lock);
        // A failed write leaves the old file whole; the next pass probes again.
        platform::replaceCacheText(technicalIndexFileFor(album), text, platform::LineEnds::crlf,
                                   maxTechnicalIndexBytes);
    };
    if (thread != nullptr)
        writeUnlessStopped(*thread, write);
    else
        write();
}
} // namespace

// Indexes every album of one source on its own copies. It shares the index lock rather than
// pointing at the browser, so a worker left late by stopLibraryWorker never reaches a browser that
// is gone; results go back through the weak reference only.
class AlbumBrowser::TechnicalIndexThread : public LibraryWorker
{
public:
    TechnicalIndexThread(AlbumBrowser& owner, juce::String sourcePath, juce::StringArray albumList)
        : LibraryWorker("Lumentide Technical Index"),
          browser(&owner),
          lock(owner.technicalIndexLock),
          source(std::move(sourcePath)),
          albums(std::move(albumList))
    {
    }

    void run() override
    {
        platform::showCurrentThreadName(getThreadName().toStdString());
        const platform::StringSet listed(albums.begin(), albums.end());
        bool earlierRuleTold = false;
        for (int i = 0; i < albums.size() && !threadShouldExit(); ++i)
        {
            const auto& album = albums[i];
            const auto files = albumTrackFiles(juce::File(album));
            // A list of an earlier disc rule is scanned again; the pass goes on until it starts.
            if (!earlierRuleTold && missesAlbumOfEarlierDiscRule(album, files, listed))
            {
                earlierRuleTold = true;
                juce::MessageManager::callAsync(
                    [safe = browser, path = source]
                    {
                        if (safe != nullptr)
                            safe->rescanListOfEarlierDiscRule(path);
                    });
            }
            juce::StringArray names;
            for (const auto& file : files)
                names.add(file.getFileNameWithoutExtension());
            currentTechnicalRecords(*lock, album, files, *this);
            indexed.push_back({i, album, names.joinIntoString("\n")});
            if (indexed.size() >= albumsPerMessage
                || juce::Time::getMillisecondCounterHiRes() - lastPostMs >= messageIntervalMs)
                post();
        }
        post();
    }

private:
    struct IndexedAlbum
    {
        int index;
        juce::String album, names;
    };

    // The albums indexed since the last message, in one message: an index already current goes
    // through thousands of albums a second, and a message each would flood the message thread, which
    // handles every queued message before it reads the window's input again.
    void post()
    {
        if (indexed.empty())
            return;
        juce::MessageManager::callAsync(
            [safe = browser, path = source, done = std::move(indexed), total = albums.size()]
            {
                if (safe == nullptr)
                    return;
                for (const auto& [index, album, names] : done)
                    safe->onTechnicalIndexAlbum(path, index, album, names);
                safe->onTechnicalIndexProgress(path, done.back().index + 1, total);
            });
        indexed = {};
        lastPostMs = juce::Time::getMillisecondCounterHiRes();
    }

    static constexpr size_t albumsPerMessage = 256;
    static constexpr double messageIntervalMs = 50.0;
    std::vector<IndexedAlbum> indexed;
    double lastPostMs = 0.0;
    juce::Component::SafePointer<AlbumBrowser> browser;
    const std::shared_ptr<juce::CriticalSection> lock;
    const juce::String source;
    const juce::StringArray albums;
};

juce::File AlbumBrowser::technicalIndexFile(const juce::String& album) { return technicalIndexFileFor(album); }

bool AlbumBrowser::readTechnicalIndex(const juce::String& album, juce::Array<TechnicalTrackInfo>& records) const
{
    return readIndex(*technicalIndexLock, album, records);
}

std::optional<juce::Array<TechnicalTrackInfo>>
AlbumBrowser::currentTechnicalRecords(juce::CriticalSection& lock, const juce::String& album,
                                      const juce::Array<juce::File>& files, const juce::Thread& thread)
{
    juce::Array<TechnicalTrackInfo> records;
    if (files.isEmpty() || readFittingIndex(lock, album, files, records))
        return records;
    records.clearQuick();
    for (const auto& file : files)
    {
        if (thread.threadShouldExit())
            return std::nullopt;
        records.add(probeTechnicalInfo(file.getFullPathName()));
    }
    if (thread.threadShouldExit())
        return std::nullopt;
    writeIndex(lock, album, records, files, &thread);
    return records;
}

void AlbumBrowser::startTechnicalIndex()
{
    stopLibraryWorker(technicalIndexThread, workerStopLimit(2500));
    technicalIndexDone = 0;
    technicalIndexQueued = albumFolders.size();
    const int source = findNetworkSourceByRoot(selectedRoot);
    const bool available =
        source >= 0 ? networkStateForRoot(selectedRoot) == NetworkState::Online : folderExists(selectedRoot);
    if (albumFolders.isEmpty() || !available)
    {
        technicalStatusLabel.setText(source >= 0 ? "TECH INDEX | CACHED" : "TECH INDEX | READY",
                                     juce::dontSendNotification);
        return;
    }
    technicalStatusLabel.setText("TECH INDEX | 0/" + juce::String(technicalIndexQueued), juce::dontSendNotification);
    technicalIndexThread = std::make_unique<TechnicalIndexThread>(*this, selectedRoot, albumFolders);
    technicalIndexThread->startThread(juce::Thread::Priority::low);
}

void AlbumBrowser::onTechnicalIndexAlbum(const juce::String& source, int index, const juce::String& album,
                                         const juce::String& names)
{
    // The worker lists the albums in the order it was given them: the same index names the same
    // album as long as the list is the one it was given.
    if (source != selectedRoot || index < 0 || index >= albumFolders.size() || index >= albumSearchTexts.size()
        || albumFolders[index] != album)
        return;
    albumSearchTexts.set(index, names);
    // Only this album's search text and records changed: it alone is decided again. Filters that
    // read a share's albums through their records show each album once it is in.
    if (filterSearch.isNotEmpty() || formatFilter != 0 || collectionFilter == 3 || collectionFilter == 4)
        refilterAlbum(index);
}

void AlbumBrowser::rescanListOfEarlierDiscRule(const juce::String& source)
{
    // Once per source in a browser: a list its own scan made holds every album, whatever a link
    // makes of a folder.
    if (source != selectedRoot || view != 0 || shelfShown() || !earlierRuleRescans.insert(source).second)
        return;
    // Its albums stay in view, an open album too, until the new list is in; nothing saved is
    // touched (favourites, references, notes and moments keep the folders they name).
    scanKeepsView = true;
    startScan(source, true);
}

void AlbumBrowser::onTechnicalIndexProgress(const juce::String& source, int done, int total)
{
    if (source != selectedRoot) // another root's progress, whose name may differ only in case
        return;
    technicalIndexDone = done;
    technicalIndexQueued = total;
    // The label repaints itself; the rest of the browser shows nothing of the index's progress, and
    // repainting it all for each of a large library's albums would keep the window busy painting.
    technicalStatusLabel.setText(done < total ? "TECH INDEX | " + juce::String(done) + "/" + juce::String(total)
                                              : "TECH INDEX | READY | " + juce::String(total) + " ALBUMS",
                                 juce::dontSendNotification);
}

void AlbumBrowser::ensureSelectedAlbumTechnical()
{
    currentTechnical.clearQuick();
    platform::PathStatus index;
    const bool large = platform::pathStatus(technicalIndexFileFor(currentAlbum).getFullPathName(), index)
                       && index.size > inlineTechnicalIndexBytes;
    if (isNetworkPath(currentAlbum))
    {
        // What the index already holds shows at once; the share is read on a worker, which reads a
        // large index there too.
        if (!large)
            readTechnicalIndex(currentAlbum, currentTechnical);
        return;
    }
    if (!juce::File(currentAlbum).isDirectory())
        return;
    if (large)
    {
        readOpenAlbumTechnical();
        return;
    }
    if (readFittingIndex(*technicalIndexLock, currentAlbum, tracks, currentTechnical))
        return;
    currentTechnical.clearQuick();
    for (const auto& track : tracks)
        currentTechnical.add(probeTechnicalInfo(track.getFullPathName()));
    writeIndex(*technicalIndexLock, currentAlbum, currentTechnical, tracks);
}

void AlbumBrowser::readOpenAlbumTechnical()
{
    // The same steps as at once, on the worker; what they give is shown if the album is still open
    // with the same tracks.
    startShareTask(
        albumRead, {},
        [album = currentAlbum, files = tracks, lock = technicalIndexLock](const juce::Thread& thread) -> ShareResult
        {
            auto read = currentTechnicalRecords(*lock, album, files, thread);
            if (!read)
                return {};
            return [album, files, records = std::move(*read)](AlbumBrowser& browser)
            {
                if (browser.currentAlbum != album || browser.tracks != files)
                    return;
                browser.currentTechnical = records;
                const auto summary = browser.technicalSummary();
                browser.albumInfoLabel.setText(summary, juce::dontSendNotification);
                browser.albumDetailLabel.setText(summary, juce::dontSendNotification);
                browser.trackList.repaint();
            };
        });
}

void AlbumBrowser::refilterIndexedAlbum(const juce::String& album)
{
    auto found = albumPlaces.find(album);
    if (found == albumPlaces.end() || found->second >= albumFolders.size() || albumFolders[found->second] != album)
    {
        albumPlaces.clear();
        for (int i = 0; i < albumFolders.size(); ++i)
            albumPlaces.emplace(albumFolders[i], i); // the first of a path counts
        found = albumPlaces.find(album);
    }
    if (found != albumPlaces.end())
        refilterAlbum(found->second);
}

juce::String AlbumBrowser::technicalSummary() const { return ui::technicalSummary(currentTechnical, tracks); }

bool AlbumBrowser::matchesCollectionFilter(const juce::String& folder) const
{
    switch (collectionFilter)
    {
    case 0:
        return true;
    case 1:
        return isFavoriteAlbum(folder);
    case 2:
        return isReferenceAlbum(folder);
    case 3:
    case 4:
    {
        // A share's albums are judged by their records, never read here: the index thread fills
        // them in and filters again.
        if (isNetworkPath(folder)
            || (findNetworkSourceByRoot(selectedRoot) >= 0
                && networkStateForRoot(selectedRoot) != NetworkState::Online))
            return indexReads.passes(folder, technicalIndexFileFor(folder), TechnicalIndexReads::Filter::collection,
                                     collectionFilter);
        return filesPassCollectionFilter(albumTrackFiles(juce::File(folder)), collectionFilter);
    }
    case 5:
    case 6:
    {
        const auto stats = transport.albumListeningStats(folder);
        return listeningPassesCollectionFilter(stats.lastPlayedMs, stats.sessions, clock(), collectionFilter);
    }
    default:
        return false;
    }
}

AlbumBrowser::HistoryWatch::HistoryWatch(AlbumBrowser& owner) : browser(owner)
{
    browser.transport.historyTakenIn.addChangeListener(this);
}

AlbumBrowser::HistoryWatch::~HistoryWatch() { browser.transport.historyTakenIn.removeChangeListener(this); }

void AlbumBrowser::HistoryWatch::changeListenerCallback(juce::ChangeBroadcaster*)
{
    if (browser.collectionFilter == 5 || browser.collectionFilter == 6)
        browser.applyFilters();
    if (browser.currentAlbum.isNotEmpty())
        browser.updateAlbumActionButtons();
}

bool AlbumBrowser::matchesFormatFilter(const juce::String& folder) const
{
    if (formatFilter == 0)
        return true;
    return indexReads.passes(folder, technicalIndexFileFor(folder), TechnicalIndexReads::Filter::format, formatFilter);
}
} // namespace lumentide::ui
