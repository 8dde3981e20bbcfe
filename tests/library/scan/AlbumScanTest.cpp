#include "library/scan/AlbumCache.h"
#include "library/scan/AlbumScan.h"
#include "library/browser/LibraryWorkers.h"
#include "library/reference/ReferenceMoment.h"
#include "tests/library/support/LibraryTree.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

using namespace lumentide;
using namespace lumentide::ui;

TEST(AlbumScan, TheGeneratedTreeGivesItsAlbumsInNaturalOrder)
{
    test::TempFolder temp;
    const auto root = test::makeLibraryTree(temp.folder());
    ASSERT_TRUE(root.getChildFile("Artist/Album/CD1/back to the root").isSymbolicLink());
    juce::StringArray albums;
    ASSERT_TRUE(scanAlbumFolders(
        root, [] { return false; }, albums));
    EXPECT_EQ(albums, test::libraryTreeAlbums(root));
}

TEST(AlbumScan, DiscFolderRule)
{
    test::TempFolder temp;
    const auto base = temp.folder();
    const struct
    {
        const char* folder;
        bool parent;
    } cases[] = {{"CD 2", true},  {"disc_03", true}, {"Disk-1", true},  {"Discography", true}, {"cdx", true},
                 {"Disco", true}, {"Album", false},  {"The CD", false}, {"C D", true},         {"Vol 1", false}};
    for (const auto& c : cases)
    {
        const auto folder = base.getChildFile("Artist").getChildFile(c.folder);
        ASSERT_TRUE(folder.createDirectory());
        juce::StringArray albums;
        addAlbumFolder(albums, folder);
        addAlbumFolder(albums, folder); // an album is listed once
        EXPECT_EQ(albums, juce::StringArray((c.parent ? folder.getParentDirectory() : folder).getFullPathName()))
            << c.folder;
    }
    juce::StringArray albums;
    addAlbumFolder(albums, base.getChildFile("gone"));
    EXPECT_TRUE(albums.isEmpty());
}

TEST(AlbumScan, AudioExtensionsMatchInAnyLetterCase)
{
    test::TempFolder temp;
    const struct
    {
        const char* file;
        bool audio;
    } cases[] = {{"a.wav", true},   {"b.FLAC", true},      {"c.Mp3", true}, {"d.DSF", true}, {"e.dff", true},
                 {"f.aiff", false}, {"g.flac.txt", false}, {"flac", false}, {".flac", true}, {"h.ogg", false}};
    for (const auto& c : cases)
    {
        const auto folder = temp.file(juce::String("only ") + c.file);
        ASSERT_TRUE(folder.createDirectory());
        ASSERT_TRUE(folder.getChildFile(c.file).create());
        EXPECT_EQ(folderHoldsAudio(folder), c.audio) << c.file;
    }
    // A folder inside does not count.
    ASSERT_TRUE(temp.file("outer/inner").createDirectory());
    ASSERT_TRUE(temp.file("outer/inner/x.flac").create());
    EXPECT_FALSE(folderHoldsAudio(temp.file("outer")));
}

TEST(AlbumScan, AnExitRequestEndsTheWalkWithoutAResult)
{
    test::TempFolder temp;
    const auto root = test::makeLibraryTree(temp.folder());
    int asked = 0;
    juce::StringArray albums;
    EXPECT_FALSE(scanAlbumFolders(
        root, [&] { return ++asked > 3; }, albums));
    EXPECT_EQ(asked, 4); // asked once per folder, before it
}

TEST(AlbumCache, LinesOfLocalAndNetworkRoots)
{
    const juce::StringArray albums{"/mnt/nas/music", "/mnt/nas/music/Artist/Album", "/mnt/nas/music/Artist/Album",
                                   "/mnt/nas/music/Jazz"};
    EXPECT_EQ(albumCacheText("/mnt/nas/music", albums, true), "REL\t.\r\nREL\tArtist/Album\r\nREL\tJazz");
    EXPECT_EQ(albumCacheText("/mnt/nas/music", albums, false),
              "/mnt/nas/music\r\n/mnt/nas/music/Artist/Album\r\n/mnt/nas/music/Jazz");
    EXPECT_EQ(albumCacheText("\\\\nas\\music", {"\\\\nas\\music", "\\\\nas\\music\\A\\B"}, true), "REL\t.\r\nREL\tA/B");
    EXPECT_EQ(albumCacheText("/x", {}, false), "");
}

TEST(AlbumCache, ReadingIsTolerantAndDropsWhatIsGone)
{
    test::TempFolder temp;
    for (const char* folder : {"Root/Artist/Album", "Root/Jazz", "Root/JAZZ", "Elsewhere/Live", "Root/ Spaced "})
        ASSERT_TRUE(temp.file(folder).createDirectory());
    const auto root = temp.file("Root").getFullPathName();
    const auto at = [&](const char* relative) { return temp.file(relative).getFullPathName(); };

    const auto text = "\n  " + at("Root/Jazz") + "  \n\n" + at("Root/Artist/Album") + "\r\n" + at("Root/JAZZ")
                      + "\rREL\tArtist\\Album\nREL\t.\n" + at("Root/Gone") + "\n" + at("Root/ Spaced ")
                      + "\nnot a path\n" + at("Elsewhere/Live") + "\n" + at("Root/Jazz") + "\n   \n";
    // Local root: every folder is checked; one listed twice loads once, two differing only in case are
    // two; a folder outside the root is no album of it.
    EXPECT_EQ(albumsFromCacheText(text, root, false), (juce::StringArray{at("Root/Jazz"), at("Root/Artist/Album"),
                                                                         at("Root/JAZZ"), root, at("Root/ Spaced ")}));

    // Network root: nothing on the share is examined; REL lines with either separator.
    EXPECT_EQ(albumsFromCacheText("REL\t.\r\nREL\tA/B\r\n /mnt/share/x \r\n/abs/x\r\nREL\tA\\B\r\nrel\tc\r\nREL\ta/b",
                                  "/mnt/share", true),
              juce::StringArray({"/mnt/share", "/mnt/share/A/B", "/mnt/share/x", "/mnt/share/a/b"}));
    EXPECT_EQ(albumsFromCacheText("REL\tA/B", "\\\\nas\\music", true), juce::StringArray({"\\\\nas\\music\\A\\B"}));
    EXPECT_TRUE(albumsFromCacheText("", root, false).isEmpty());
}

namespace
{
// A worker that ignores its exit flag for a while, as one blocked in a slow listing would.
class StubbornWorker : public juce::Thread
{
public:
    explicit StubbornWorker(std::atomic<bool>& release) : juce::Thread("Lumentide test worker"), go(release) {}
    void run() override
    {
        while (!go)
            juce::Thread::sleep(5);
    }

private:
    std::atomic<bool>& go;
};
} // namespace

TEST(LibraryWorkers, ALateWorkerIsLeftToFinishNeverKilled)
{
    std::atomic<bool> release{false};
    std::unique_ptr<juce::Thread> worker = std::make_unique<StubbornWorker>(release);
    ASSERT_TRUE(worker->startThread());
    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_FALSE(stopLibraryWorker(worker, 150));
    const auto waited = juce::Time::getMillisecondCounter() - started;
    EXPECT_GE(waited, 140u);
    EXPECT_LT(waited, 1000u);
    EXPECT_EQ(worker, nullptr);
    EXPECT_EQ(lateLibraryWorkerCount(), 1);

    release = true; // it finishes on its own and is then deleted
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (lateLibraryWorkerCount() > 0 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep(10);
    EXPECT_EQ(lateLibraryWorkerCount(), 0);

    std::unique_ptr<juce::Thread> none;
    EXPECT_TRUE(stopLibraryWorker(none, 100));
}

TEST(ReferenceMoment, TimesAreMinutesAndSecondsRoundedHalfToEven)
{
    const std::pair<double, const char*> cases[] = {{75.4, "01:15"}, {3725.0, "62:05"}, {2.5, "00:02"},
                                                    {3.5, "00:04"},  {-3.0, "00:00"},   {0.0, "00:00"},
                                                    {59.6, "01:00"}, {6000.0, "100:00"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(formatMomentTime(seconds), text) << seconds;
    // Beyond any track's length the time is held to that bound; what is no number reads as 0.
    for (const double huge : {1e300, std::numeric_limits<double>::infinity(), 1e9})
        EXPECT_EQ(formatMomentTime(huge), "16666666:40") << huge;
    EXPECT_EQ(formatMomentTime(std::numeric_limits<double>::quiet_NaN()), "00:00");
}

TEST(ReferenceMoment, PositionsNoTrackHasReadAsMissing)
{
    const std::pair<const char*, double> cases[] = {{"12.5", 12.5}, {"1e9", 1e9}, {"1e300", 0.0}, {"inf", 0.0},
                                                    {"-inf", 0.0},  {"nan", 0.0}, {"-1", 0.0},    {"1000000001", 0.0},
                                                    {"abc", 0.0},   {" 7s", 7.0}};
    for (const auto& [text, seconds] : cases)
    {
        const auto moments = parseReferenceMoments(
            juce::String("<referenceMoments><moment track=\"/a.flac\" seconds=\"") + text + "\"/></referenceMoments>");
        ASSERT_EQ(moments.size(), 1) << text;
        EXPECT_EQ(moments[0].seconds, seconds) << text;
    }
}
