#include "library/lists/Playlists.h"
#include "library/reference/ReferenceConsole.h"
#include "library/scan/AlbumArtwork.h"
#include "library/scan/AlbumCache.h"
#include "library/technical/TechnicalIndex.h"
#include "tests/library/support/AlbumBrowserProbe.h"
#include "tests/library/support/BrowserFixture.h"
#include "tests/library/support/LibraryTree.h"
#include "tests/library/support/ReferenceConsoleProbe.h"
#include "tests/support/SizeBound.h"

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
std::string utf8(const juce::String& text) { return text.toStdString(); }

std::string pngOfFourPixels()
{
    juce::Image image(juce::Image::ARGB, 2, 2, true);
    image.setPixelAt(0, 0, juce::Colours::orange);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream(image, png);
    return {static_cast<const char*>(png.getData()), png.getDataSize()};
}
} // namespace

using LibraryFileBounds = test::BrowserFixture;

// Every file the library reads of its own, just within its bound and one byte past it: the lists,
// an album cache, a technical index, an album's note, roles and moments, the compare queue, a
// playlist and a cached cover.
TEST_F(LibraryFileBounds, TheLibrarysOwnFilesAreReadWithinTheirBoundsOnly)
{
    const auto root = music.file("Music");
    const auto album = root.getChildFile("Album"), other = root.getChildFile("Other");
    for (const auto& folder : {album, other})
        ASSERT_TRUE(test::writeTone(folder.getChildFile("1.wav"), 1));
    const auto albumPath = album.getFullPathName();
    ASSERT_TRUE(index.getChildFile("sources.txt").replaceWithText(root.getFullPathName()));
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    ASSERT_TRUE(
        test::runMessageLoopUntil([&] { return probe.albumFolders().size() == 2 && !probe.technicalRunning(); }));
    // Opened anew, the album reads its note, roles and moments again.
    const auto reopen = [&]
    {
        probe.openAlbumAt(probe.albumFolders().indexOf(other.getFullPathName()));
        probe.openAlbumAt(probe.albumFolders().indexOf(albumPath));
    };
    const auto lists = [&] { return loadLibraryListSet(index); };

    TechnicalTrackInfo record;
    record.codec = "WAV";
    record.sampleRate = 8000;
    record.valid = true;
    const ReferenceMoment moment{album.getChildFile("1.wav").getFullPathName(), 12.0, "VOCALS", "chorus"};
    juce::StringPairArray version;
    version.set("version", "1");
    const auto compareQueue = index.getChildFile("reference-compare.xml");
    const auto playlist = playlistsFolder().getChildFile("Mix.m3u8");
    const auto track = album.getChildFile("1.wav").getFullPathName();
    // The bounds of the album cache and the technical index are tens of megabytes or more: the readers
    // keep whatever bound they are given.
    constexpr juce::int64 cacheBound = 64 * 1024, technicalBound = 64 * 1024;
    const AlbumBrowserProbe::ScopedAlbumCacheBound smallCaches(cacheBound);

    test::expectSizeBoundsHold({
        {"a technical index", AlbumBrowserProbe::technicalIndexFile(albumPath), technicalBound,
         utf8(technicalIndexText(albumPath, {record})), "",
         [&]
         {
             juce::Array<TechnicalTrackInfo> records;
             return readTechnicalIndexFile(AlbumBrowserProbe::technicalIndexFile(albumPath), records, technicalBound)
                    && records.size() == 1 && records[0].sampleRate == 8000;
         }},
        {"an album note", AlbumBrowserProbe::notesFile(albumPath), maxAlbumNoteBytes, "A warm record.", "",
         [&]
         {
             reopen();
             return probe.notes().getText().startsWith("A warm record.");
         }},
        {"album roles", AlbumBrowserProbe::dnaFile(albumPath), maxRolesFileBytes, "BASS\r\n", "",
         [&]
         {
             reopen();
             return probe.roleButton(1).getToggleState();
         }},
        {"album moments", AlbumBrowserProbe::momentsFile(albumPath), maxMomentsFileBytes,
         utf8(referenceMomentsXml({moment})), "",
         [&]
         {
             reopen();
             return probe.moments().size() == 1;
         }},
        // Last of the browser's own: a cache read replaces the albums shown.
        {"an album cache", probe.cacheFile(root.getFullPathName()), cacheBound,
         utf8(albumCacheText(root.getFullPathName(), {albumPath}, false)) + "\r\n", "",
         [&]
         { return probe.loadCache(root.getFullPathName()) && probe.albumFolders() == juce::StringArray(albumPath); }},
        {"the compare queue", compareQueue, maxMomentsFileBytes,
         utf8(referenceMomentsXml({moment}, "referenceCompare", "item", version)), "",
         [&]
         {
             ReferenceConsole console(*model);
             return ReferenceConsoleProbe(console).queueSize() == 1;
         }},
        // A playlist past its bound names no tracks; neither it nor one at its bound takes another.
        {"a playlist", playlist, maxPlaylistBytes, "#EXTM3U\r\n" + utf8(track) + "\r\n", "",
         [&]
         {
             const bool read = readPlaylist(playlist).size() == 1;
             return !appendToPlaylist(other.getChildFile("1.wav"), playlist) && read;
         }},
        {"a cached cover", probe.artworkCacheFile(albumPath), maxArtworkCacheBytes, pngOfFourPixels(), "",
         [&] { return loadArtworkFile(probe.artworkCacheFile(albumPath)).isValid(); }},
        {"references", index.getChildFile("references.txt"), maxAlbumListBytes, utf8(albumPath) + "\r\n", "",
         [&] { return lists().references == juce::StringArray(albumPath); }},
        {"favourite albums", index.getChildFile("album_favorites.txt"), maxAlbumListBytes, utf8(albumPath) + "\r\n", "",
         [&] { return lists().albumFavorites == juce::StringArray(albumPath); }},
        {"network sources", index.getChildFile("network-sources.txt"), maxSourceListBytes,
         "\\\\nas\\music\t/mnt/nas/music\r\n", "", [&] { return lists().networkSources.size() == 1; }},
        {"sources", index.getChildFile("sources.txt"), maxSourceListBytes, utf8(root.getFullPathName()) + "\r\n", "",
         [&] { return lists().localSources.contains(root.getFullPathName()); }},
    });
}

// A list past its bound reads as empty, and a change to it is written only once the original is
// kept aside.
TEST_F(LibraryFileBounds, AChangeToAListPastItsBoundKeepsTheOriginalAside)
{
    const auto file = index.getChildFile("album_favorites.txt");
    const std::string big = "/Albums/Kept\r\n" + std::string(static_cast<size_t>(maxAlbumListBytes), ' ');
    ASSERT_TRUE(file.replaceWithData(big.data(), big.size()));
    auto lists = loadLibraryListSet(index);
    EXPECT_TRUE(lists.albumFavorites.isEmpty());
    ASSERT_TRUE(changeListEntry(index, LibraryList::albumFavorites, "/Albums/New", true, lists));
    EXPECT_EQ(lists.albumFavorites, juce::StringArray("/Albums/New"));
    EXPECT_EQ(file.loadFileAsString(), "/Albums/New");
    const auto kept = test::keptAsideCopies(file);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].getSize(), static_cast<juce::int64>(big.size()));
}
