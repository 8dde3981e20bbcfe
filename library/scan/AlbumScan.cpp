#include "library/scan/AlbumScan.h"

#include "platform/files/FolderWalk.h"
#include "platform/files/Paths.h"

#include <algorithm>
#include <vector>

namespace lumentide::ui
{
juce::StringArray audioFileExtensions() { return {".wav", ".flac", ".mp3", ".dsf", ".dff"}; }

bool folderHoldsAudio(const juce::File& folder)
{
    return platform::folderHoldsFileWithExtension(folder, audioFileExtensions());
}

void AlbumFolderList::add(const juce::File& folder)
{
    const auto squeezed = folder.getFileName().toLowerCase().removeCharacters(" _-");
    const bool disc = squeezed.startsWith("disc") || squeezed.startsWith("disk") || squeezed.startsWith("cd");
    const auto album = disc ? folder.getParentDirectory() : folder;
    const auto path = album.getFullPathName();
    if (listed.count(path) == 0 && album.isDirectory())
    {
        listed.insert(path);
        list.add(path);
    }
}

void sortAlbumFolders(juce::StringArray& albums)
{
    std::vector<std::pair<juce::String, juce::String>> named; // folder name, path
    named.reserve(static_cast<size_t>(albums.size()));
    for (const auto& album : albums)
        named.emplace_back(platform::paths::fileName(album), album);
    std::sort(named.begin(), named.end(),
              [](const auto& a, const auto& b) { return a.first.compareNatural(b.first, false) < 0; });
    albums.clearQuick();
    for (auto& entry : named)
        albums.add(std::move(entry.second));
}

bool scanAlbumFolders(const juce::File& root, const std::function<bool()>& shouldExit, juce::StringArray& albums)
{
    AlbumFolderList found;
    const bool finished = platform::walkFolders(root, audioFileExtensions(),
                                                [&](const juce::File& folder, bool holdsAudio)
                                                {
                                                    if (shouldExit())
                                                        return false;
                                                    if (holdsAudio)
                                                        found.add(folder);
                                                    return true;
                                                });
    if (!finished)
        return false;
    albums = std::move(found.albums());
    sortAlbumFolders(albums);
    return true;
}
} // namespace lumentide::ui
