#include "library/browser/AlbumBrowser.h"

#include "library/scan/AlbumArtwork.h"
#include "library/browser/LibraryWorkers.h"
#include "platform/system/ThreadName.h"

#include <algorithm>
#include <deque>

namespace lumentide::ui
{
// The covers a list still wants looked up: albums the grid shows or is about to, nearest first. The
// message thread replaces them as the grid scrolls; the artwork thread takes them from the front and
// ends when none are left, and the next request starts another.
struct AlbumBrowser::CoverRequests
{
    juce::CriticalSection lock;
    std::deque<std::pair<int, juce::String>> albums; // index in the list, folder
    bool taken = true;                               // no thread takes from it any more
};

// Loads the covers of one album list on its own copies: the root, the saved shares as they were when
// it started and the question whether a network album plays. Results go back through the weak
// reference only, so a worker left late never reaches the browser, and carry the generation of the
// list they were asked for, so a replaced list's result (even one already posted) is dropped.
class AlbumBrowser::ArtworkLoadThread : public juce::Thread
{
public:
    ArtworkLoadThread(AlbumBrowser& owner, uint64_t listGeneration, juce::String rootPath,
                      std::shared_ptr<CoverRequests> wanted, bool allowed)
        : juce::Thread("Lumentide Artwork Load"),
          browser(&owner),
          generation(listGeneration),
          root(std::move(rootPath)),
          requests(std::move(wanted)),
          resolveAllowed(allowed),
          sources(owner.lists.networkSources),
          networkAlbumPlaying(owner.networkAlbumPlaying),
          rootIsNetwork(owner.findNetworkSourceByRoot(root) >= 0)
    {
    }

    void run() override
    {
        platform::showCurrentThreadName(getThreadName().toStdString());
        // Nothing here needs a COM apartment: the thumbnails come from FFmpeg and the file system.
        while (!threadShouldExit())
        {
            std::pair<int, juce::String> next;
            {
                const juce::ScopedLock held(requests->lock);
                if (requests->albums.empty())
                {
                    requests->taken = true;
                    return;
                }
                next = std::move(requests->albums.front());
                requests->albums.pop_front();
            }
            const auto& album = next.second;
            auto image = loadArtworkFile(artworkCacheFileFor(artworkKeyFor(sources, album)));
            // Told to end, the thread asks the model nothing more: one left late may outlive it.
            if (!image.isValid() && resolveAllowed && !threadShouldExit() && !(rootIsNetwork && networkAlbumPlaying()))
                image = resolveCover(
                    album, [this, &album]
                    { return threadShouldExit() || (isNetworkLibraryPath(sources, album) && networkAlbumPlaying()); });
            if (threadShouldExit())
                break; // a search cut short says nothing about the album
            juce::MessageManager::callAsync(
                [safe = browser, result = ArtworkResult{generation, root, next.first, album, std::move(image)}]
                {
                    if (safe != nullptr)
                        safe->artworkLoaded(result);
                });
        }
        const juce::ScopedLock held(requests->lock);
        requests->taken = true;
    }

private:
    juce::Component::SafePointer<AlbumBrowser> browser;
    const uint64_t generation;
    const juce::String root;
    const std::shared_ptr<CoverRequests> requests;
    const bool resolveAllowed;
    const juce::Array<NetworkSource> sources;
    const std::function<bool()> networkAlbumPlaying;
    const bool rootIsNetwork;
};

juce::Image AlbumBrowser::resolveAlbumCover(const juce::String& folder)
{
    return resolveCover(folder, [this, &folder] { return isNetworkPath(folder) && networkAlbumPlaying(); });
}

juce::String AlbumBrowser::artworkKey(const juce::String& albumFolder) const
{
    return artworkKeyFor(lists.networkSources, albumFolder);
}

juce::File AlbumBrowser::artworkCacheFile(const juce::String& albumFolder) const
{
    return artworkCacheFileFor(artworkKey(albumFolder));
}

juce::Image AlbumBrowser::loadCachedArtwork(const juce::String& albumFolder) const
{
    return loadArtworkFile(artworkCacheFile(albumFolder));
}

void AlbumBrowser::stopArtworkLoad()
{
    stopLibraryWorker(artworkThread, workerStopLimit(1500));
    ++artworkGeneration;
    coverRequests.reset();
}

void AlbumBrowser::startArtworkLoad()
{
    stopArtworkLoad();
    if (albumFolders.isEmpty())
        return;
    coverResolveAllowed = true;
    if (const int source = findNetworkSourceByRoot(selectedRoot); source >= 0)
        coverResolveAllowed =
            lists.networkSources.getReference(source).state == NetworkState::Online && !networkAlbumPlaying();
    coverRequests = std::make_shared<CoverRequests>();
    coverStates.assign(static_cast<size_t>(albumFolders.size()), CoverState::none);
    heldCovers.clear();
    requestVisibleCovers();
}

juce::Range<int> AlbumBrowser::gridRowsAround(int extraRows) const
{
    const auto area = albumViewport.getViewArea();
    const int first = std::max(0, area.getY() / AlbumGrid::cellHeight - extraRows);
    return {first, std::max(first, area.getBottom() / AlbumGrid::cellHeight + 1 + extraRows)};
}

bool AlbumBrowser::albumInRows(int album, juce::Range<int> rows) const
{
    const auto* at = std::lower_bound(visibleAlbums.begin(), visibleAlbums.end(), album);
    if (at == visibleAlbums.end() || *at != album)
        return false;
    return rows.contains(static_cast<int>(at - visibleAlbums.begin()) / AlbumGrid::columnsFor(albumGrid.getWidth()));
}

void AlbumBrowser::requestVisibleCovers()
{
    if (coverRequests == nullptr || coverStates.size() != static_cast<size_t>(albumFolders.size()))
        return;
    // Covers far from what the grid shows are let go (the open album's stays): memory follows the
    // screen, not the library. They come back from the cache when the grid returns to them.
    const auto kept = gridRowsAround(coverRowsKept);
    for (auto it = heldCovers.begin(); it != heldCovers.end();)
    {
        if (*it == currentAlbumIndex || albumInRows(*it, kept))
        {
            ++it;
            continue;
        }
        albumArtwork.set(*it, {});
        coverStates[static_cast<size_t>(*it)] = CoverState::none;
        it = heldCovers.erase(it);
    }

    const int columns = AlbumGrid::columnsFor(albumGrid.getWidth());
    const auto rows = gridRowsAround(coverRowsAhead);
    const int end = std::min(visibleAlbums.size(), rows.getEnd() * columns);
    {
        const juce::ScopedLock held(coverRequests->lock);
        // What no thread has taken yet is asked again only when it is still in view.
        for (const auto& [album, folder] : coverRequests->albums)
            coverStates[static_cast<size_t>(album)] = CoverState::none;
        coverRequests->albums.clear();
        for (int position = rows.getStart() * columns; position < end; ++position)
        {
            const int album = visibleAlbums[position];
            if (coverStates[static_cast<size_t>(album)] != CoverState::none)
                continue;
            coverStates[static_cast<size_t>(album)] = CoverState::asked;
            coverRequests->albums.emplace_back(album, albumFolders[album]);
        }
        if (coverRequests->albums.empty() || !coverRequests->taken)
            return;
        coverRequests->taken = false;
    }
    // The thread before this one took its last request and is ending.
    stopLibraryWorker(artworkThread, workerStopLimit(1500));
    artworkThread =
        std::make_unique<ArtworkLoadThread>(*this, artworkGeneration, selectedRoot, coverRequests, coverResolveAllowed);
    artworkThread->startThread(juce::Thread::Priority::low);
}

void AlbumBrowser::artworkLoaded(const ArtworkResult& result)
{
    // A stale result is neither shown nor written: shelves and index entries share an empty root, so
    // only the generation and the album itself tell lists apart.
    const int albumIndex = result.albumIndex;
    if (result.generation != artworkGeneration || result.root != selectedRoot || albumIndex < 0
        || albumIndex >= albumArtwork.size() || albumIndex >= albumFolders.size()
        || albumFolders[albumIndex] != result.album || static_cast<size_t>(albumIndex) >= coverStates.size())
        return;
    const auto& image = result.image;
    if (image.isValid())
    {
        writeArtworkFileOnce(artworkCacheFile(result.album), image);
        if (!albumArtwork[albumIndex].isValid())
            heldCovers.push_back(albumIndex);
    }
    coverStates[static_cast<size_t>(albumIndex)] = CoverState::found;
    albumArtwork.set(albumIndex, image);
    albumGrid.repaint();
    if (albumIndex == currentAlbumIndex)
        repaint();
}
} // namespace lumentide::ui
