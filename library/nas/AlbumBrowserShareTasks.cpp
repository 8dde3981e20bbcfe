/*
 * Reads folders, tags and tracks of network shares on worker threads and brings the results back
 * to the browser on the message thread. checkShelfFolders, readIndexNames and readNetworkAlbum
 * each hand startShareTask a job for one slot; the job works on captured copies and returns a
 * function that changes the browser. Starting a slot again gives it a new token, and both a result
 * and a notice of silence must find their token in a slot before they act on it. A silent share is
 * reported by shareTaskOverdue, and one that answers again is set online by sharesAnswered.
 */
#include "library/browser/AlbumBrowser.h"

#include "library/scan/AlbumTags.h"
#include "library/browser/LibraryWorkers.h"
#include "library/nas/NetworkConnection.h"
#include "library/technical/TechnicalIndex.h"
#include "platform/files/Paths.h"
#include "platform/system/ThreadName.h"
#include "platform/ui/UiNotifier.h"

#include <algorithm>
#include <utility>

namespace lumentide::ui
{
// Runs one piece of share work on its own copies; the result goes back through the weak
// reference only, and only when the task was not superseded meanwhile. The whole task waits on its
// shares, watched for their silence; each answer it hears (a folder listed) counts. It then looks
// whether the roots of its shares are there, so that a share found answering again is online again.
class AlbumBrowser::ShareTask : public juce::Thread
{
public:
    ShareTask(AlbumBrowser& owner, juce::uint64 taskToken, std::shared_ptr<platform::ShareAsk> taskAsk,
              juce::StringArray shareRoots, std::function<ShareResult(const juce::Thread&)> job)
        : juce::Thread("Lumentide Share Reader"),
          browser(&owner),
          token(taskToken),
          ask(std::move(taskAsk)),
          roots(std::move(shareRoots)),
          work(std::move(job))
    {
    }

    void run() override
    {
        platform::showCurrentThreadName(getThreadName().toStdString());
        const platform::ScopedShareAsk asking(ask);
        ShareResult result;
        juce::StringArray reached;
        {
            // The inner braces end this ShareCall once the work and the root checks are done, so
            // posting the result does not count as waiting on a share.
            const platform::ShareCall waiting;
            result = work(*this);
            for (const auto& root : roots)
                if (!threadShouldExit() && folderExists(root))
                    reached.add(root);
        }
        // An empty result with a reached root is still posted, since the root alone can bring its
        // share back online.
        if (threadShouldExit() || (!result && reached.isEmpty()))
            return;
        juce::MessageManager::callAsync(
            [safe = browser, answered = token, apply = std::move(result), reached]
            {
                if (safe == nullptr)
                    return;
                // Comes before the token test: if the task is superseded after posting, its result
                // is stale, but the roots it reached still count.
                safe->sharesAnswered(reached);
                for (auto* slot : safe->shareSlots())
                    if (slot->token == answered)
                    {
                        // Cleared before apply runs: if apply starts a new task in this slot,
                        // clearing afterwards would wipe the new token and that task's answer
                        // would find no slot.
                        slot->token = 0;
                        slot->ask->drop();
                        // Empty when only the roots answered, and calling an empty std::function
                        // throws.
                        if (apply)
                            apply(*safe);
                    }
            });
    }

private:
    // The worker only copies this reference; it is tested and followed on the message thread,
    // where the browser may be gone by then.
    juce::Component::SafePointer<AlbumBrowser> browser;
    const juce::uint64 token;
    const std::shared_ptr<platform::ShareAsk> ask;
    const juce::StringArray roots;
    const std::function<ShareResult(const juce::Thread&)> work;
};

namespace
{
// Tokens start at 1, so 0 stays free for a slot whose answer has been taken.
juce::uint64 nextShareToken()
{
    static juce::uint64 last = 0; // message thread only
    return ++last;
}
} // namespace

// Supersedes whatever the slot was doing, then fills its fields before the new thread starts. Call
// it on the message thread, where tokens are given out. The work must use only its captures and
// the thread it is given, as the browser may be destroyed while it runs.
void AlbumBrowser::startShareTask(ShareSlot& slot, const juce::StringArray& paths,
                                  std::function<ShareResult(const juce::Thread&)> work)
{
    if (slot.ask != nullptr)
        slot.ask->drop();
    stopLibraryWorker(slot.thread, 0);
    slot.token = nextShareToken();
    slot.silent = false;
    slot.shares.clear();
    juce::StringArray roots;
    for (const auto& path : paths)
        if (const int source = networkSourceForPath(path); source >= 0)
        {
            const auto& found = lists.networkSources.getReference(source);
            // Three albums on one share add one share path and one root, so the root is looked at
            // once. A path that belongs to no source adds nothing here, though the work still
            // handles it.
            if (!slot.shares.contains(found.sharePath))
            {
                slot.shares.add(found.sharePath);
                roots.add(found.root);
            }
        }
    slot.ask = std::make_shared<platform::ShareAsk>();
    slot.thread = std::make_unique<ShareTask>(*this, slot.token, slot.ask, roots, std::move(work));
    slot.thread->startThread(juce::Thread::Priority::low);
    // The token is captured by value, so a late notice for an older task matches no slot after a
    // restart.
    platform::watchShareSilence(slot.ask,
                                [safe = juce::Component::SafePointer<AlbumBrowser>(this), token = slot.token]
                                {
                                    if (safe != nullptr)
                                        safe->shareTaskOverdue(token);
                                });
}

void AlbumBrowser::shareTaskOverdue(juce::uint64 token)
{
    for (auto* slot : shareSlots())
    {
        // Answered slots hold 0, so a zero token would match them all.
        if (token == 0 || slot->token != token)
            continue;
        // Its result is still taken when it comes: the share may only be slow to come back.
        slot->silent = true;
        // A restart of the slot clears slot->shares, so the loop walks a copy.
        const auto shares = slot->shares;
        for (const auto& share : shares)
        {
            const int source = findNetworkSourceByShare(share);
            if (source >= 0 && lists.networkSources.getReference(source).state != NetworkState::Offline)
                networkWakeFinished(share, {}, false, "The network or NAS is currently unreachable.");
        }
        if (!shares.isEmpty() && slot == &shelfCheck && shelfShown())
            showShelf(referenceView, false);
        // The open album says why it shows no tracks, and plays nothing that was asked of it.
        if (slot == &albumRead && albumOpen)
        {
            showOpenAlbumTracks();
            // Taking the request back here also means that a late result shows the tracks without
            // suddenly playing them.
            if (std::exchange(playWhenRead, false))
                platform::showWarningBox(librarySaveFailureTitle, juce::String(platform::shareNotAnsweringText) + "\n\n"
                                                                      + platform::paths::fileName(currentAlbum));
        }
    }
}

void AlbumBrowser::sharesAnswered(const juce::StringArray& roots)
{
    // A share found answering is online again, as a reconnect that succeeded leaves it; what the
    // browser shows of it stays as it is.
    bool changed = false;
    // A root whose source has left the list gives -1 and is skipped. The roots are rebuilt once
    // after the loop, however many shares came back.
    for (const auto& root : roots)
        if (const int source = findNetworkSourceByRoot(root);
            source >= 0 && lists.networkSources.getReference(source).state == NetworkState::Offline)
        {
            setNetworkState(lists.networkSources.getReference(source).sharePath, NetworkState::Online);
            changed = true;
            if (root.equalsIgnoreCase(selectedRoot))
                subtitleLabel.setText(sourceDisplayName(root) + "  |  ONLINE", juce::dontSendNotification);
        }
    if (changed)
        rebuildRoots();
}

int AlbumBrowser::networkSourceForPath(const juce::String& path) const
{
    for (int i = 0; i < lists.networkSources.size(); ++i)
    {
        const auto& root = lists.networkSources.getReference(i).root;
        // The character after the root must be a separator: root "/mnt/music" has length 10, so
        // "/mnt/music/a" matches at index 10, while "/mnt/music2/a" has '2' there and does not.
        if (root.isNotEmpty()
            && (path.equalsIgnoreCase(root)
                || (path.startsWithIgnoreCase(root) && platform::paths::isSeparator(path[root.length()]))))
            return i;
    }
    return -1;
}

// For a network path this answers from remembered state and never asks the share, so it cannot
// block the caller. The missing folders it consults are kept up to date by checkShelfFolders.
bool AlbumBrowser::folderAvailable(const juce::String& path) const
{
    if (path.isEmpty())
        return false;
    if (!isNetworkPath(path))
        return folderExists(path);
    if (missingShareFolders.contains(path))
        return false;
    const int source = networkSourceForPath(path);
    return source < 0 || lists.networkSources.getReference(source).state != NetworkState::Offline;
}

// With any network source saved the wait becomes 0, because a worker may be stuck on a share: a
// limit of 2000 stays 2000 without sources and gives 0 with one.
int AlbumBrowser::workerStopLimit(int limitMs) const { return lists.networkSources.isEmpty() ? limitMs : 0; }

void AlbumBrowser::checkShelfFolders(bool reference, const juce::StringArray& folders)
{
    startShareTask(shelfCheck, folders,
                   [folders, reference](const juce::Thread& thread) -> ShareResult
                   {
                       juce::StringArray missing;
                       for (const auto& folder : folders)
                       {
                           // A stopped check returns no result, so a half-read list never marks
                           // folders.
                           if (thread.threadShouldExit())
                               return {};
                           if (!folderExists(folder))
                               missing.add(folder);
                       }
                       return [folders, missing, reference](AlbumBrowser& browser)
                       {
                           bool changed = false;
                           for (const auto& folder : folders)
                           {
                               const bool gone = missing.contains(folder);
                               // Only differences count: if A was missing and now only B is, A is
                               // removed, B is added and the shelf is redrawn; the same answer
                               // twice redraws nothing.
                               if (gone != browser.missingShareFolders.contains(folder))
                               {
                                   changed = true;
                                   if (gone)
                                       browser.missingShareFolders.add(folder);
                                   else
                                       browser.missingShareFolders.removeString(folder);
                               }
                           }
                           if (changed && browser.shelfShown() && browser.referenceView == reference)
                               browser.showShelf(reference, false);
                       };
                   });
}

void AlbumBrowser::readIndexNames(int kind, const juce::StringArray& albums)
{
    startShareTask(indexTags, albums,
                   [albums, kind](const juce::Thread& thread) -> ShareResult
                   {
                       IndexNames names;
                       for (const auto& album : albums)
                       {
                           if (thread.threadShouldExit())
                               return {};
                           const juce::File folder(album);
                           names.emplace_back(album, kind == 1 ? albumArtistOf(folder) : albumGenreOf(folder));
                       }
                       return [kind, names](AlbumBrowser& browser)
                       {
                           // Names read for a view the user has since left are discarded.
                           if (browser.view == kind)
                               browser.addIndexNames(names);
                       };
                   });
}

void AlbumBrowser::readNetworkAlbum(const juce::String& album)
{
    const int source = networkSourceForPath(album);
    const auto root = source >= 0 ? lists.networkSources.getReference(source).root : juce::String();
    startShareTask(albumRead, juce::StringArray(album),
                   [album, root, lock = technicalIndexLock](const juce::Thread& thread) -> ShareResult
                   {
                       // The share answers while the album's folder is gone: renamed or removed there.
                       if (!folderExists(album) && folderExists(root))
                           return [album](AlbumBrowser& browser)
                           {
                               // The user may have moved to another album during the read; that
                               // one must stay open.
                               if (browser.currentAlbum != album)
                                   return;
                               browser.closeAlbumDetail();
                               tellAlbumGone(album);
                           };
                       const auto files = albumTrackFiles(juce::File(album));
                       auto read = currentTechnicalRecords(*lock, album, files, thread);
                       if (!read)
                           return {};
                       return [album, files, records = std::move(*read)](AlbumBrowser& browser)
                       {
                           if (!browser.albumOpen || browser.currentAlbum != album)
                               return;
                           // Tracks and records come from the same read and are replaced together,
                           // before the view is shown and before a pending PLAY uses them.
                           browser.tracks = files;
                           browser.currentTechnical = records;
                           browser.showOpenAlbumTracks();
                           // PLAY asked while the tracks were being read.
                           if (std::exchange(browser.playWhenRead, false))
                               browser.playSelectedAlbum();
                       };
                   });
}
} // namespace lumentide::ui
