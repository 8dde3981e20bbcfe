/*
 * Builds the album list of a library root from a folder walk. scanAlbumFolders hands each folder
 * that holds audio to an AlbumFolderList, which folds and de-duplicates, then takes over its list
 * and sorts it. missesAlbumOfEarlierDiscRule stands apart from that path: it works on path text
 * alone and tells whether an already saved list needs a new scan.
 */
#include "library/scan/AlbumScan.h"

#include "platform/files/DiscFolderName.h"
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
    // Folding comes before the look-up, so "Album/CD1" and "Album/CD2" both become "Album" and the
    // second is dropped. Only one level folds: "Album/CD1/CD2" gives "Album/CD1".
    const auto album = platform::isDiscFolderName(folder.getFileName()) ? folder.getParentDirectory() : folder;
    const auto path = album.getFullPathName();
    if (listed.count(path) == 0 && album.isDirectory())
    {
        listed.insert(path);
        list.add(path);
    }
}

bool missesAlbumOfEarlierDiscRule(const juce::String& album, const juce::Array<juce::File>& tracks,
                                  const platform::StringSet& listed)
{
    // The closing slash keeps "/music/Abba Gold" from counting as below "/music/Abba".
    const auto below = album.endsWithChar('/') ? album : album + "/";
    juce::String checked; // the tracks come folder by folder
    for (const auto& track : tracks)
    {
        const auto folder = platform::paths::parentPath(track.getFullPathName());
        // Only the last folder is remembered; one that comes up again later is merely tested
        // twice, with the same answer.
        if (folder == checked || !folder.startsWith(below))
            continue;
        checked = folder;
        const auto name = folder.substring(below.length());
        if (name.containsChar('/'))
            continue; // deeper: the earlier rule folded a folder into its parent alone
        // "Disc_overy" and "C D 1" become "discovery" and "cd1", so separators cannot hide the
        // prefix.
        const auto squeezed = name.toLowerCase().removeCharacters(" _-");
        const bool discThen = squeezed.startsWith("disc") || squeezed.startsWith("disk") || squeezed.startsWith("cd");
        if (discThen && !platform::isDiscFolderName(name) && listed.count(folder) == 0)
            return true;
    }
    return false;
}

void sortAlbumFolders(juce::StringArray& albums)
{
    std::vector<std::pair<juce::String, juce::String>> named; // folder name, path
    named.reserve(static_cast<size_t>(albums.size()));
    for (const auto& album : albums)
        named.emplace_back(platform::paths::fileName(album), album);
    // Natural order puts "Vol 2" before "Vol 10". Folders of the same name under different parents
    // have no fixed order between them, since std::sort is not stable.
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
