/*
 * Turns chosen files and folders into the play queue, starts playback from it, and finds the cover
 * and the next track to preload. Paths are checked and listed, sorted where several are gathered,
 * and put in queue with currentIndex before loadTrack is called, since loading asks which entry is
 * current. Listing never touches the model's members, so for a share it runs on a worker thread
 * through askShareWork, and only its result comes back to change the model. loadToken and
 * listingAsk, shared with the loading code, let a newer request cancel an older one.
 */
#include "playback/model/TransportModel.h"

#include "platform/files/FileStatus.h"
#include "platform/files/FolderListing.h"
#include "platform/files/Paths.h"
#include "platform/images/ImageDecoder.h"
#include "platform/nas/ShareAsk.h"
#include "platform/shell/ShellThumbnail.h"
#include "platform/ui/UiNotifier.h"

#include <algorithm>
#include <unordered_set>

namespace lumentide::ui
{
namespace
{
// Kept in lower case with the dot: isPlayableExtension lowers the path's extension and then
// compares exactly.
const juce::StringArray playableExtensions{".wav", ".flac", ".mp3", ".dsf", ".dff"};
const juce::StringArray artworkExtensions{".jpg", ".jpeg", ".png", ".webp"};

// The absolute check comes first because juce::File expects an absolute path; an empty or relative
// one counts as not existing.
bool existingFile(const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath(path) && juce::File(path).existsAsFile();
}

bool existingDirectory(const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath(path) && juce::File(path).isDirectory();
}

struct StringHash
{
    size_t operator()(const juce::String& s) const noexcept { return static_cast<size_t>(s.hashCode64()); }
};
} // namespace

bool TransportModel::isPlayableExtension(const juce::String& path)
{
    return playableExtensions.contains(platform::paths::lowerExtension(path));
}

// Appends to out rather than replacing it. The set starts from what out already holds, so
// overlapping folders gathered by successive calls still give each file once.
void TransportModel::collectPlayableFiles(const juce::String& folder, bool recursive, juce::StringArray& out)
{
    if (!existingDirectory(folder))
        return;
    // The same file is queued once. Names that differ in letter case are different files here.
    std::unordered_set<juce::String, StringHash> present(out.begin(), out.end());
    for (const auto& file : platform::listFilesWithExtensions(juce::File(folder), playableExtensions, recursive))
        if (auto path = file.getFullPathName(); present.insert(path).second)
            out.add(std::move(path));
}

// The queue is emptied before paths is read, so paths must not be the queue itself. currentIndex
// becomes -1 when nothing playable was found.
void TransportModel::buildQueue(const juce::StringArray& paths)
{
    queue.clearQuick();
    queue.minimiseStorageOverheads();
    currentIndex = queueOf(paths, queue);
}

// Returns the index to start at. One existing file brings in its folder's playable files, without
// subfolders, and the index points at that file: picking b.flac where the listing gives a, b, c
// returns 1. Any other choice is gathered, folders recursively, and starts at 0, or gives -1 when
// empty.
int TransportModel::queueOf(const juce::StringArray& paths, juce::StringArray& out)
{
    if (paths.size() == 1 && existingFile(paths[0]))
    {
        collectPlayableFiles(platform::paths::parentPath(paths[0]), false, out);
        // A file whose extension is not playable is missing from the listing; adding it keeps
        // indexOf from returning -1, and the load then reports why it is refused.
        out.addIfNotAlreadyThere(paths[0]);
        return out.indexOf(paths[0]);
    }

    for (const auto& path : paths)
    {
        if (existingDirectory(path))
            collectPlayableFiles(path, true, out);
        else if (existingFile(path) && isPlayableExtension(path) && !out.contains(path))
            out.add(path);
    }
    sortQueueOrder(out);
    return out.isEmpty() ? -1 : 0;
}

// Each entry carries its full path beside the two sort keys, so the path goes back exactly as it
// came instead of being rebuilt from folder and name.
void TransportModel::sortQueueOrder(juce::StringArray& paths)
{
    std::vector<platform::TrackEntry> entries;
    entries.reserve(static_cast<size_t>(paths.size()));
    for (const auto& path : paths)
        entries.push_back({platform::paths::parentPath(path), platform::paths::fileName(path), path});
    platform::sortTrackEntries(entries, platform::TrackNameOrder::upperCase);
    paths.clearQuick();
    for (auto& entry : entries)
        paths.add(std::move(entry.path));
}

juce::StringArray TransportModel::folderQueue(const juce::String& folder)
{
    juce::StringArray paths;
    collectPlayableFiles(folder, true, paths);
    sortQueueOrder(paths);
    return paths;
}

bool TransportModel::playFolder(const juce::String& folder, int index)
{
    if (!existingDirectory(folder))
        return false;
    return playFolderQueue(folder, index, [&folder] { return folderQueue(folder); });
}

// A queue already kept for this folder is reused and listing is not called; otherwise listing runs
// once, before this returns. A refused index calls done with false at once. On a share, true means
// only that the load was accepted, and done is not called if a newer load replaces it.
bool TransportModel::playFolderQueue(const juce::String& folder, int index,
                                     const std::function<juce::StringArray()>& listing, LoadDone done)
{
    const auto refused = [&done]
    {
        if (done)
            done(false);
        return false;
    };
    if (index < 0)
        return refused();
    // Exact: folders whose names differ in letter case are different folders here.
    if (queue.isEmpty() || queueFolder != folder)
    {
        queue = listing();
        queueFolder = folder;
        currentIndex = queue.isEmpty() ? -1 : 0;
    }
    if (index >= queue.size())
        return refused();
    currentIndex = index;
    return loadTrack(queue[index], true, std::move(done));
}

void TransportModel::playFolderFrom(const juce::String& folder, const juce::String& track, double seconds,
                                    std::function<void(FolderPlay)> done)
{
    const auto told = [done = std::move(done)](FolderPlay how)
    {
        if (done)
            done(how);
    };
    const auto list = [folder, track]
    {
        FolderListing listing;
        // A missing track counts the same as a missing folder: both end as FolderPlay::offline.
        listing.there = existingDirectory(folder) && (track.isEmpty() || existingFile(track));
        if (listing.there)
            listing.queue = folderQueue(folder);
        return listing;
    };
    // A folder on a share is looked for and listed on a worker; a local one here, as playFolder does.
    if (!platform::paths::isNetworkPath(folder) && !platform::paths::isNetworkPath(track))
    {
        playListedFolder(folder, track, seconds, list(), told);
        return;
    }
    askShareWork(
        [folder, track, seconds, told, list]() -> std::function<void(TransportModel&)>
        {
            // The capture calls list() while this closure is being built, so the share is read on
            // the worker and the closure that runs on the model carries a finished listing.
            return [folder, track, seconds, told, listing = list()](TransportModel& model)
            { model.playListedFolder(folder, track, seconds, listing, told); };
        },
        [name = platform::paths::fileName(track.isNotEmpty() ? track : folder), told](TransportModel& model)
        {
            model.tellShareSilent(name);
            told(FolderPlay::silent);
        });
}

// work runs on the worker and returns a second function, which is posted back and runs on the
// model. What is playing goes on meanwhile; only the load that follows stops it. If the worker
// cannot start, silent runs before this returns.
void TransportModel::askShareWork(std::function<std::function<void(TransportModel&)>()> work,
                                  std::function<void(TransportModel&)> silent)
{
    // The newest request wins: the load waiting on a share goes, and any later load drops this.
    const bool waited = waitsOnShare();
    dropShareLoad();
    if (waited)
        sendChangeMessage();
    // Read after dropShareLoad, which raises loadToken; a token taken earlier would make this
    // request look outdated from the start.
    const uint64_t token = loadToken;
    auto ask = std::make_shared<platform::ShareAsk>();
    listingAsk = ask;
    const auto alive = aliveWeak;
    const bool started =
        platform::runUnwaited("Lumentide Share Reader", ask,
                              [alive, model = this, token, ask, work = std::move(work)]
                              {
                                  std::function<void(TransportModel&)> then;
                                  {
                                      const platform::ShareCall asking;
                                      then = work();
                                  }
                                  if (ask->dropped())
                                      return;
                                  postWhileAlive(alive, model,
                                                 [token, ask, then = std::move(then)](TransportModel& transport)
                                                 {
                                                     // The answer and the silence watch race. Whichever
                                                     // comes first drops the ask, so the other finds it
                                                     // dropped and does nothing; a changed token means a
                                                     // newer request has taken over.
                                                     if (token != transport.loadToken || ask->dropped())
                                                         return;
                                                     ask->drop();
                                                     transport.listingAsk.reset();
                                                     then(transport);
                                                 });
                              });
    auto unanswered = [alive, model = this, token, ask, silent = std::move(silent)]
    {
        // alive is tested first because model may be gone by now, and the other tests read through
        // it.
        if (alive.lock() == nullptr || token != model->loadToken || ask->dropped())
            return;
        ask->drop();
        model->listingAsk.reset();
        silent(*model);
    };
    if (!started)
    {
        unanswered();
        return;
    }
    platform::watchShareSilence(ask, std::move(unanswered));
}

void TransportModel::tellShareSilent(const juce::String& name)
{
    // Told as a track that did not load is.
    statusMessage = juce::String(platform::shareNotAnsweringText);
    platform::showWarningBox("Lumentide Codec Core", juce::String(platform::shareNotAnsweringText) + "\n\n" + name);
    sendChangeMessage();
}

// playFolderQueue decides by the same test whether to keep the queue, so an index found in order
// stays valid there.
void TransportModel::playListedFolder(const juce::String& folder, const juce::String& track, double seconds,
                                      const FolderListing& listing, const std::function<void(FolderPlay)>& told)
{
    if (!listing.there)
    {
        told(FolderPlay::offline);
        return;
    }
    // The queue kept for this folder, else the one listed: playFolder's index counts in it.
    const auto& order = queue.isEmpty() || queueFolder != folder ? listing.queue : queue;
    const int index = track.isEmpty() ? 0 : order.indexOf(track);
    if (index < 0 || index >= order.size())
    {
        told(FolderPlay::notFound);
        return;
    }
    // The moment's place rides the load, however late the track loads: a proportion of its length.
    playFolderQueue(
        folder, index, [&listing] { return listing.queue; },
        [this, seconds, told](bool loaded)
        {
            // seek takes a fraction: 90 seconds into a 360 second track gives 0.25, and a place
            // beyond the end is held at 1.0. With no known length the track plays from its start.
            if (loaded && seconds > 0.0 && lengthSeconds() > 0.0)
                seek(std::clamp(seconds / lengthSeconds(), 0.0, 1.0));
            told(loaded ? FolderPlay::played : FolderPlay::failed);
        });
}

// index counts in the playable files that remain, not in files: with a.flac, notes.txt and b.flac,
// index 1 plays b.flac.
bool TransportModel::playQueue(const juce::StringArray& files, int index)
{
    if (files.isEmpty())
        return false;
    queue.clear();
    for (const auto& path : files)
        if (isPlayableExtension(path))
            queue.add(path);
    // This queue belongs to no folder, so the next playFolder must list its folder afresh.
    queueFolder.clear();
    if (index < 0 || index >= queue.size())
        return false;
    currentIndex = index;
    return loadFile(queue[index], true);
}

// Takes effect at the next load: tracks inside folder then prefer this cover when it is valid, and
// isNetwork makes them load as share tracks whatever their path looks like.
void TransportModel::setAlbumContext(const juce::String& folder, const juce::Image& cover, bool isNetwork)
{
    albumFolder = folder;
    albumArtwork = cover;
    albumIsNetwork = isNetwork;
}

juce::StringArray TransportModel::artworkFileStems(const juce::String& stem)
{
    return {stem, "cover", "folder", "front", "album", "artwork"};
}

// Tries the shell's thumbnail, then images with known names, then any image in the folder,
// stopping at the first that decodes. For a share path the artwork is cleared without asking the
// share.
void TransportModel::findFolderArtwork(const juce::String& trackPath)
{
    artwork = {};
    if (platform::paths::isNetworkPath(trackPath))
        return;
    if (auto thumbnail = platform::shellThumbnailForFile(trackPath, 1200); thumbnail.isValid())
    {
        artwork = thumbnail;
        return;
    }
    const auto folder = platform::paths::parentPath(trackPath);
    if (!existingDirectory(folder))
        return;
    // Writes artwork even when decoding fails, so after the last failure it is left invalid and no
    // earlier cover stays.
    const auto shows = [this](const juce::File& file)
    {
        artwork = platform::decodeImageFile(file);
        return artwork.isValid();
    };
    // Names are matched in any letter case; among names equal but for case, the exact one first.
    const auto images = platform::listFilesWithExtensions(juce::File(folder), artworkExtensions, false);
    const auto showsNamed = [&images, &shows](const juce::String& name)
    {
        const auto candidates = platform::filesNamedIgnoringCase(images, name);
        return std::any_of(candidates.begin(), candidates.end(), shows);
    };
    // The stem outranks the extension: cover.png is tried before folder.jpg.
    for (const auto& stem : artworkFileStems(platform::paths::fileStem(trackPath)))
        for (const auto& ext : artworkExtensions)
            if (showsNamed(stem + ext))
                return;
    for (const auto& file : images)
        if (shows(file))
            return;
}

void TransportModel::queueNextForPrefetch()
{
    if (queue.isEmpty())
        return;
    int next = currentIndex + 1;
    // In a queue of three at index 2, repeatMode 1 gives 0 and other modes give -1. A single track
    // that wraps onto itself is not preloaded.
    if (next >= queue.size())
        next = repeatMode == 1 ? 0 : -1;
    if (next < 0 || next == currentIndex)
        return;
    // Preloading needs both the current and the next track to be local; otherwise the preloader is
    // emptied and -1 marks that nothing is prefetched.
    if (!trackIsNetwork && !platform::paths::isNetworkPath(queue[next]))
    {
        prefetchIndex = next;
        preloader.enqueue(queue[next]);
    }
    else
    {
        prefetchIndex = -1;
        preloader.clear();
    }
}
} // namespace lumentide::ui
