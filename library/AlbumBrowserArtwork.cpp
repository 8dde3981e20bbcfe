#include "library/AlbumBrowser.h"

#include "library/AlbumArtwork.h"
#include "library/LibraryWorkers.h"

namespace lumentide::ui
{
// Loads the covers of one album list on its own copies: the root, the albums, the saved shares as
// they were when it started and the question whether a network album plays. Results go back through
// the weak reference only, so a worker left late never reaches the browser.
class AlbumBrowser::ArtworkLoadThread : public juce::Thread
{
public:
    ArtworkLoadThread(AlbumBrowser& owner, juce::String rootPath, juce::StringArray albumList, bool allowed)
        : juce::Thread("Lumentide Artwork Load"),
          browser(&owner),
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
                [safe = browser, path = root, i, found = std::move(image)]
                {
                    if (safe != nullptr)
                        safe->artworkLoaded(path, i, found);
                });
        }
    }

private:
    juce::Component::SafePointer<AlbumBrowser> browser;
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

void AlbumBrowser::startArtworkLoad()
{
    stopLibraryWorker(artworkThread, workerStopLimit(1500));
    if (albumFolders.isEmpty())
        return;
    bool allowed = true;
    if (const int source = findNetworkSourceByRoot(selectedRoot); source >= 0)
        allowed = lists.networkSources.getReference(source).state == NetworkState::Online && !networkAlbumPlaying();
    artworkThread = std::make_unique<ArtworkLoadThread>(*this, selectedRoot, albumFolders, allowed);
    artworkThread->startThread(juce::Thread::Priority::low);
}

void AlbumBrowser::artworkLoaded(juce::String root, int albumIndex, juce::Image image)
{
    if (!root.equalsIgnoreCase(selectedRoot) || albumIndex < 0 || albumIndex >= albumArtwork.size())
        return;
    if (image.isValid() && albumIndex < albumFolders.size())
        writeArtworkFileOnce(artworkCacheFile(albumFolders[albumIndex]), image);
    albumArtwork.set(albumIndex, image);
    albumGrid.repaint();
    if (albumIndex == currentAlbumIndex)
        repaint();
}
} // namespace lumentide::ui
