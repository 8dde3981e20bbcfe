#include "playback/model/LibraryPages.h"

#include "platform/files/AppDataFolders.h"
#include "platform/files/FolderListing.h"
#include "platform/files/Paths.h"
#include "platform/files/TextFileLines.h"

#include <algorithm>

namespace lumentide::ui
{
namespace
{
constexpr uint32_t albumsPerPage = 7;
constexpr uint32_t tracksPerPage = 10;

template <size_t N>
void writeField(char (&field)[N], const juce::String& text)
{
    distributed::writeTextField(field, N, text.toStdString());
}

juce::String folderName(const juce::String& path) { return platform::paths::fileName(path); }
juce::String parentName(const juce::String& path) { return folderName(platform::paths::parentPath(path)); }

// Page count and the page shown: a request past the end, or negative (read unsigned), shows the last.
void choosePage(uint32_t total, uint32_t perPage, int32_t requested, uint32_t& page, uint32_t& pageCount)
{
    pageCount = (total + perPage - 1) / perPage;
    page = pageCount == 0 ? 0 : std::min(static_cast<uint32_t>(requested), pageCount - 1);
}

template <typename Page>
Page pageHeader()
{
    Page page;
    page.header.magic = distributed::messageMagic;
    page.header.version = distributed::messageVersion;
    return page;
}
} // namespace

juce::StringArray libraryAlbumFolders(const juce::String& filter)
{
    const auto index = platform::lumentideDataFolder().getChildFile("LibraryIndex");
    juce::StringArray albums;
    if (!index.isDirectory())
        return albums;
    for (const auto& list : platform::listFilesWithExtensions(index, {".txt"}, false))
    {
        const auto name = list.getFileName();
        if (name.equalsIgnoreCase("sources.txt") || name.equalsIgnoreCase("favorites.txt")
            || name.equalsIgnoreCase("network-sources.txt"))
            continue;
        const bool albumList = name.equalsIgnoreCase("references.txt") || name.equalsIgnoreCase("album_favorites.txt");
        juce::StringArray lines;
        lines.addLines(platform::loadTextFile(list, albumList ? maxLibraryPageListBytes : maxLibraryPageCacheBytes));
        for (auto line : lines)
        {
            line = line.trim();
            if (!juce::File::isAbsolutePath(line) || !juce::File(line).isDirectory())
                continue;
            if (filter.isNotEmpty() && !folderName(line).containsIgnoreCase(filter)
                && !parentName(line).containsIgnoreCase(filter) && !line.containsIgnoreCase(filter))
                continue;
            if (!albums.contains(line))
                albums.add(line);
        }
    }
    std::sort(albums.begin(), albums.end(), compareLibraryAlbums);
    return albums;
}

uint64_t libraryAlbumId(const juce::String& path)
{
    const auto utf8 = path.toLowerCase().toUTF8();
    uint64_t hash = 1469598103934665603ull;
    for (const char* c = utf8.getAddress(); *c != 0; ++c)
    {
        hash ^= static_cast<uint8_t>(*c);
        hash *= 1099511628211ull;
    }
    return hash == 0 ? 1 : hash;
}

bool compareLibraryAlbums(const juce::String& a, const juce::String& b)
{
    const int parents = parentName(a).compareNatural(parentName(b));
    return (parents != 0 ? parents : folderName(a).compareNatural(folderName(b))) < 0;
}

juce::String findLibraryAlbumById(uint64_t albumKey)
{
    for (const auto& folder : libraryAlbumFolders({}))
        if (libraryAlbumId(folder) == albumKey)
            return folder;
    return {};
}

juce::StringArray libraryAudioFiles(const juce::String& folder)
{
    juce::StringArray files;
    if (folder.isEmpty() || !juce::File::isAbsolutePath(folder) || !juce::File(folder).isDirectory())
        return files;
    for (const auto& file :
         platform::listFilesWithExtensions(juce::File(folder), {".wav", ".flac", ".mp3", ".dsf", ".dff"}, true))
        files.add(file.getFullPathName());
    std::sort(files.begin(), files.end(),
              [](const juce::String& x, const juce::String& y)
              { return folderName(x).compareNatural(folderName(y)) < 0; });
    return files;
}

distributed::LibraryAlbumPage buildLibraryAlbumPage(const distributed::LibraryAlbumRequest& request)
{
    auto page = pageHeader<distributed::LibraryAlbumPage>();
    const auto filter = platform::decodeText(distributed::readTextField(request.filter, sizeof(request.filter))).trim();
    const auto albums = libraryAlbumFolders(filter);
    page.total = static_cast<uint32_t>(albums.size());
    choosePage(page.total, albumsPerPage, request.pageIndex, page.pageIndex, page.pageCount);
    const uint32_t first = page.pageIndex * albumsPerPage;
    for (uint32_t i = first; i < std::min(first + albumsPerPage, page.total); ++i)
    {
        auto& entry = page.entries[page.entriesUsed++];
        const auto& folder = albums[static_cast<int>(i)];
        entry.albumKey = libraryAlbumId(folder);
        entry.audioFiles = static_cast<uint16_t>(std::min(libraryAudioFiles(folder).size(), 65535));
        writeField(entry.folderName, folderName(folder));
        writeField(entry.parentName, parentName(folder));
    }
    return page;
}

distributed::LibraryTrackPage buildLibraryTrackPage(const distributed::LibraryTrackRequest& request)
{
    auto page = pageHeader<distributed::LibraryTrackPage>();
    page.albumKey = request.albumKey;
    const auto tracks = libraryAudioFiles(findLibraryAlbumById(request.albumKey));
    page.total = static_cast<uint32_t>(tracks.size());
    choosePage(page.total, tracksPerPage, request.pageIndex, page.pageIndex, page.pageCount);
    const uint32_t first = page.pageIndex * tracksPerPage;
    for (uint32_t i = first; i < std::min(first + tracksPerPage, page.total); ++i)
    {
        auto& entry = page.entries[page.entriesUsed++];
        entry.trackIndex = i;
        writeField(entry.title, platform::paths::fileStem(tracks[static_cast<int>(i)]));
    }
    return page;
}
} // namespace lumentide::ui
