#include "library/browser/AlbumBrowser.h"

#include "library/scan/AlbumArtwork.h"
#include "library/browser/LibraryWorkers.h"
#include "platform/system/ThreadName.h"

namespace lumentide::ui
{
// Loads the covers of one album list on its own copies: the root, the albums, the saved shares as
// they were when it started and the question whether a network album plays. Results go back through
// the weak reference only, so a worker left late never reaches the browser, and carry the generation
// of the list they were asked for, so a replaced list's result (even one already posted) is dropped.
class AlbumBrowser::ArtworkLoadThread : public juce::Thread
{
public:
    ArtworkLoadThread(AlbumBrowser& owner, uint64_t listGeneration, juce::String rootPath, juce::StringArray albumList,
                      bool allowed)
        : juce::Thread("Lumentide Artwork Load"),
          browser(&owner),
          generation(listGeneration),
          root(std::move(rootPath)),
          albums(std::move(albumList)),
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
        for (int i = 0; i < albums.size() && !threadShouldExit(); ++i)
        {
            const auto album = albums[i];
            auto image = loadArtworkFile(artworkCacheFileFor(artworkKeyFor(sources, album)));
            if (!image.isValid() && resolveAllowed && !(rootIsNetwork && networkAlbumPlaying()))
                image = resolveCover(album, [this, &album]
                                     { return isNetworkLibraryPath(sources, album) && networkAlbumPlaying(); });
            if (threadShouldExit())
                break; // a search cut short says nothing about the album
            juce::MessageManager::callAsync(
                [safe = browser, result = ArtworkResult{generation, root, i, album, std::move(image)}]
                {
                    if (safe != nullptr)
                        safe->artworkLoaded(result);
                });
        }
    }

private:
    juce::Component::SafePointer<AlbumBrowser> browser;
    const uint64_t generation;
    const juce::String root;
    const juce::StringArray albums;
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
}

void AlbumBrowser::startArtworkLoad()
{
    stopArtworkLoad();
    if (albumFolders.isEmpty())
        return;
    bool allowed = true;
    if (const int source = findNetworkSourceByRoot(selectedRoot); source >= 0)
        allowed = lists.networkSources.getReference(source).state == NetworkState::Online && !networkAlbumPlaying();
    artworkThread = std::make_unique<ArtworkLoadThread>(*this, artworkGeneration, selectedRoot, albumFolders, allowed);
    artworkThread->startThread(juce::Thread::Priority::low);
}

void AlbumBrowser::artworkLoaded(const ArtworkResult& result)
{
    // A stale result is neither shown nor written: shelves and index entries share an empty root, so
    // only the generation and the album itself tell lists apart.
    const int albumIndex = result.albumIndex;
    if (result.generation != artworkGeneration || result.root != selectedRoot || albumIndex < 0
        || albumIndex >= albumArtwork.size() || albumIndex >= albumFolders.size()
        || albumFolders[albumIndex] != result.album)
        return;
    const auto& image = result.image;
    if (image.isValid())
        writeArtworkFileOnce(artworkCacheFile(result.album), image);
    albumArtwork.set(albumIndex, image);
    albumGrid.repaint();
    if (albumIndex == currentAlbumIndex)
        repaint();
}
} // namespace lumentide::ui
