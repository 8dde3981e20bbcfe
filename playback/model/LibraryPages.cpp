#include "playback/model/LibraryPages.h"

#include "platform/files/AppDataFolders.h"
#include "platform/files/FolderListing.h"
#include "platform/files/Paths.h"
#include "platform/files/TextFileLines.h"
#include "platform/text/EscapedLine.h"
#include "platform/text/FoldedText.h"
#include "platform/text/StringHash.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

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

namespace
{
// Every absolute path the library's album lists hold, trimmed, each text once, in list order.
void forEachListedFolder(const std::function<void(const juce::String&)>& visit)
{
    const auto index = platform::lumentideDataFolder().getChildFile("LibraryIndex");
    if (!index.isDirectory())
        return;
    platform::StringSet seen; // exact: one text, one folder
    for (const auto& list : platform::listFilesWithExtensions(index, {".txt"}, false))
    {
        const auto name = list.getFileName();
        if (name.equalsIgnoreCase("sources.txt") || name.equalsIgnoreCase("favorites.txt")
            || name.equalsIgnoreCase("network-sources.txt"))
            continue;
        const bool albumList = name.equalsIgnoreCase("references.txt") || name.equalsIgnoreCase("album_favorites.txt");
        juce::StringArray lines;
        lines.addLines(platform::loadTextFile(list, albumList ? maxLibraryPageListBytes : maxLibraryPageCacheBytes));
        for (const auto& line : lines)
        {
            // A folder whose name holds a line break is listed on one escaped line.
            const auto folder = platform::listLineEntry(line);
            if (juce::File::isAbsolutePath(folder) && seen.insert(folder).second)
                visit(folder);
        }
    }
}

// An album with its sort keys worked out once, not at every comparison.
struct SortedAlbum
{
    explicit SortedAlbum(const juce::String& folder)
        : path(folder), parent(parentName(folder)), name(folderName(folder))
    {
    }
    // Parent names in natural order, then the folders' own names.
    int compareNames(const SortedAlbum& other) const
    {
        const int parents = parent.compareNatural(other.parent);
        return parents != 0 ? parents : name.compareNatural(other.name);
    }
    // The album order made total by the exact path: albums whose names tie (a copy under a second
    // root, names differing in case) fall the same way at every request, so pages neither repeat
    // nor lose one.
    bool operator<(const SortedAlbum& other) const
    {
        const int names = compareNames(other);
        return names != 0 ? names < 0 : path.compare(other.path) < 0;
    }
    juce::String path, parent, name;
};

// Existing album folders of every list that the filter lets through, each once, in no order yet. The
// filter is matched as the library's search matches typed text (its folder and parent names lie
// within the path).
std::vector<SortedAlbum> listedAlbums(const juce::String& filter)
{
    std::vector<SortedAlbum> found;
    const auto folded = platform::foldedText(filter);
    forEachListedFolder(
        [&](const juce::String& folder)
        {
            if (folded.isNotEmpty() && !platform::textHoldsFolded(folder, folded))
                return;
            if (juce::File(folder).isDirectory())
                found.emplace_back(folder);
        });
    return found;
}
} // namespace

juce::StringArray libraryAlbumFolders(const juce::String& filter)
{
    auto found = listedAlbums(filter);
    std::sort(found.begin(), found.end());
    juce::StringArray albums;
    albums.ensureStorageAllocated(static_cast<int>(found.size()));
    for (auto& album : found)
        albums.add(std::move(album.path));
    return albums;
}

uint64_t libraryAlbumId(const juce::String& path)
{
    // The exact path: folders whose names differ only in case are different albums here.
    const auto utf8 = path.toUTF8();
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
    return SortedAlbum(a).compareNames(SortedAlbum(b)) < 0;
}

juce::String findLibraryAlbumById(uint64_t albumKey)
{
    // The first in album order of the folders with that key, found without ordering them all.
    std::optional<SortedAlbum> first;
    forEachListedFolder(
        [&](const juce::String& folder)
        {
            if (libraryAlbumId(folder) != albumKey || !juce::File(folder).isDirectory())
                return;
            SortedAlbum album(folder);
            if (!first || album < *first)
                first = std::move(album);
        });
    return first ? first->path : juce::String();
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
    auto albums = listedAlbums(filter);
    page.total = static_cast<uint32_t>(albums.size());
    choosePage(page.total, albumsPerPage, request.pageIndex, page.pageIndex, page.pageCount);
    const uint32_t first = page.pageIndex * albumsPerPage, end = std::min(first + albumsPerPage, page.total);
    // Only the page's albums are put in their places: a page costs one pass over the library, not a
    // sort of it. The order is total, so they are the albums a full sort puts there.
    if (first < end)
    {
        std::nth_element(albums.begin(), albums.begin() + first, albums.end());
        std::partial_sort(albums.begin() + first, albums.begin() + end, albums.end());
    }
    for (uint32_t i = first; i < end; ++i)
    {
        auto& entry = page.entries[page.entriesUsed++];
        const auto& folder = albums[i].path;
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
