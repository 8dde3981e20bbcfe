#include "library/browser/AlbumBrowser.h"

#include "library/scan/AlbumArtwork.h"

namespace lumentide::ui
{
bool AlbumBrowser::isNetworkPath(const juce::String& path) const
{
    return isNetworkLibraryPath(lists.networkSources, path);
}

void AlbumBrowser::stopThreadsForNetworkPlayback()
{
    bool network = isNetworkPath(currentAlbum);
    for (int i = 0; i < tracks.size() && !network; ++i)
        network = isNetworkPath(tracks.getReference(i).getFullPathName());
    if (!network)
        return;
    // Signalled only: the hand-off must not wait. The NAS connect thread keeps running.
    for (auto* worker : {&scanThread, &artworkThread, &technicalIndexThread, &networkWakeThread})
        if (*worker != nullptr)
        {
            (*worker)->signalThreadShouldExit();
            (*worker)->notify(); // the reconnect's pause between attempts ends at once
        }
}
} // namespace lumentide::ui
