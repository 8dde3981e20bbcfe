#include "library/AlbumBrowser.h"

#include "platform/files/Paths.h"

namespace lumentide::ui
{
bool AlbumBrowser::isNetworkPath(const juce::String& path) const
{
    if (path.isEmpty())
        return false;
    if (path.startsWithChar('\\'))
        return true;
    for (const auto& source : lists.networkSources)
    {
        const auto& root = source.root;
        if (root.isEmpty())
            continue;
        if (path.equalsIgnoreCase(root)
            || (path.startsWithIgnoreCase(root) && platform::paths::isSeparator(path[root.length()])))
            return true;
    }
    // A share mounted outside any source's root is read over the network all the same.
    return platform::paths::isNetworkPath(path);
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
