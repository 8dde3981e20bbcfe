#include "library/scan/AlbumCache.h"
#include "library/scan/AlbumScan.h"
#include "library/browser/LibraryWorkers.h"
#include "library/reference/ReferenceMoment.h"
#include "library/technical/TechnicalIndex.h"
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

// The scan asks the one disc rule: the names of both kinds (platform::isDiscFolderName has them all)
// as a walk meets them, a disc folder giving its parent, any other folder itself.
TEST(AlbumScan, DiscFolderRule)
{
    test::TempFolder temp;
    const auto base = temp.folder();
    const struct
    {
        const char* folder;
        bool parent;
    } cases[] = {{"CD1", true},           {"CD 2", true},          {"disc_03", true},      {"Disk-1", true},
                 {"Disc 1 - Live", true}, {"cd01 (bonus)", true},  {"Disc Two", true},     {"Discovery", false},
                 {"Discipline", false},   {"Disco Nights", false}, {"Discography", false}, {"Diskonnected", false},
                 {"CDQ", false},          {"Album", false},        {"The CD", false},      {"Vol 1", false}};
    for (const auto& c : cases)
    {
        const auto folder = base.getChildFile("Artist").getChildFile(c.folder);
        ASSERT_TRUE(folder.createDirectory());
        AlbumFolderList albums;
        albums.add(folder);
        albums.add(folder); // an album is listed once
        EXPECT_EQ(albums.albums(),
                  juce::StringArray((c.parent ? folder.getParentDirectory() : folder).getFullPathName()))
            << c.folder;
    }
    AlbumFolderList albums;
    albums.add(base.getChildFile("gone"));
    EXPECT_TRUE(albums.albums().isEmpty());
}

// A whole walk: records whose names begin like a disc's are albums of their own, beside the album
// their parent is when it holds tracks itself; real disc folders fold into their album. A list the
// earlier rule made ("Nova" for Discovery and Homework, "Grey" for Discipline) misses albums this
// walk finds, and is told from one this walk made.
TEST(AlbumScan, RecordsNamedLikeDiscsAreAlbumsAndListsOfTheEarlierRuleAreTold)
{
    test::TempFolder temp;
    const auto root = temp.file("Music");
    for (const char* track :
         {"Nova/Discovery/01.flac", "Nova/Homework/01.flac", "Grey/Discipline/01.flac", "Grey/02.flac",
          "Opera/CD1/01.flac", "Opera/CD 2/01.flac", "Box/Disc 1 - Live/01.flac", "Box/Disc 1 - Live/Bonus/01.flac"})
        ASSERT_TRUE(test::writeBytes(root.getChildFile(track), {1}));
    juce::StringArray albums;
    ASSERT_TRUE(scanAlbumFolders(
        root, [] { return false; }, albums));
    const auto path = [&](const char* folder) { return root.getChildFile(folder).getFullPathName(); };
    EXPECT_EQ(albums, (juce::StringArray{path("Box/Disc 1 - Live/Bonus"), path("Box"), path("Grey/Discipline"),
                                         path("Nova/Discovery"), path("Grey"), path("Nova/Homework"), path("Opera")}));

    const platform::StringSet now(albums.begin(), albums.end());
    const juce::StringArray earlier{path("Box"), path("Grey"), path("Nova"), path("Opera")};
    const platform::StringSet then(earlier.begin(), earlier.end());
    for (const auto& album : earlier)
    {
        const auto tracks = albumTrackFiles(juce::File(album));
        const bool misses = album == path("Grey") || album == path("Nova");
        EXPECT_EQ(missesAlbumOfEarlierDiscRule(album, tracks, then), misses) << album;
        EXPECT_FALSE(missesAlbumOfEarlierDiscRule(album, tracks, now)) << album;
    }
}

// An album is listed once however often the walk reaches it (its disc folders, a link to it or to
// one of them), and by its exact text: two folders whose names differ only in letter case are two.
TEST(AlbumScan, EachAlbumIsListedOnceByItsExactPath)
{
    test::TempFolder temp;
    const auto root = temp.file("Root");
    for (const char* file :
         {"Jazz/01.flac", "JAZZ/01.flac", "Box/Disc 1/01.flac", "Box/Disc 2/01.flac", "Box/cd3/01.flac"})
    {
        ASSERT_TRUE(root.getChildFile(file).getParentDirectory().createDirectory());
        ASSERT_TRUE(root.getChildFile(file).create());
    }
    ASSERT_TRUE(root.getChildFile("Box/Disc 1").createSymbolicLink(root.getChildFile("Again"), true));
    ASSERT_TRUE(root.getChildFile("Box").createSymbolicLink(root.getChildFile("Jazz/Box"), true));
    juce::StringArray albums;
    ASSERT_TRUE(scanAlbumFolders(
        root, [] { return false; }, albums));
    // Jazz and JAZZ compare equal in the natural order: which comes first is not defined.
    albums.sort(false);
    EXPECT_EQ(albums, (juce::StringArray{root.getChildFile("Box").getFullPathName(),
                                         root.getChildFile("JAZZ").getFullPathName(),
                                         root.getChildFile("Jazz").getFullPathName()}));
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
    EXPECT_EQ(albumCacheText("/mnt/nas/music", albums, true),
              "ALBUMS\t3\r\nREL\t.\r\nREL\tArtist/Album\r\nREL\tJazz\r\nEND");
    EXPECT_EQ(albumCacheText("/mnt/nas/music", albums, false),
              "ALBUMS\t3\r\n/mnt/nas/music\r\n/mnt/nas/music/Artist/Album\r\n/mnt/nas/music/Jazz\r\nEND");
    EXPECT_EQ(albumCacheText("\\\\nas\\music", {"\\\\nas\\music", "\\\\nas\\music\\A\\B"}, true),
              "ALBUMS\t2\r\nREL\t.\r\nREL\tA/B\r\nEND");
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

TEST(AlbumScan, EveryAlbumTheWalkFindsListsItsOwnTracksAndNoOthers)
{
    test::TempFolder temp;
    const auto root = temp.file("Root");
    for (const char* file : {"Album/01.flac", "Other/02.flac", "New\nLine/03.flac", "Odd/cover.jpg"})
    {
        ASSERT_TRUE(root.getChildFile(file).getParentDirectory().createDirectory());
        ASSERT_TRUE(root.getChildFile(file).create());
    }
    ASSERT_TRUE(root.createSymbolicLink(root.getChildFile("Album/a"), true)); // Album/a -> ..
    ASSERT_TRUE(root.getChildFile("Other").createSymbolicLink(root.getChildFile("Album/b"), true));
    const test::RawNamedFile odd(root.getChildFile("Odd"), "01 Caf\xE9.flac");
    ASSERT_TRUE(odd.made());

    juce::StringArray albums;
    ASSERT_TRUE(scanAlbumFolders(
        root, [] { return false; }, albums));
    const auto at = [&root](const char* album) { return root.getChildFile(album).getFullPathName(); };
    EXPECT_EQ(albums, (juce::StringArray{at("Album"), at("New\nLine"), at("Other")}));
    for (const auto& album : albums)
    {
        const auto tracks = albumTrackFiles(juce::File(album));
        EXPECT_FALSE(tracks.isEmpty()) << album;
        for (const auto& track : tracks)
            EXPECT_TRUE(track.isAChildOf(juce::File(album))) << track.getFullPathName();
    }
    // The album holds its own track and, through its link, the sibling's; never the whole root.
    EXPECT_EQ(albumTrackFiles(juce::File(at("Album"))).size(), 2);
}

TEST(AlbumCache, NamesHoldingLineBreaksReadBackAsTheyWere)
{
    test::TempFolder temp;
    const auto root = temp.file("Root").getFullPathName();
    juce::StringArray albums;
    for (const char* name : {"Line\nBreak", "Carriage\rReturn", "100% \r\n both ", "Plain", "50%0A"})
    {
        ASSERT_TRUE(temp.file("Root").getChildFile(name).createDirectory()) << name;
        albums.add(temp.file("Root").getChildFile(name).getFullPathName());
    }
    // Lines without a break keep their form, '%' included.
    const auto local = albumCacheText(root, albums, false);
    EXPECT_EQ(local, "ALBUMS\t5\r\nESC\t" + root + "/Line%0ABreak\r\nESC\t" + root + "/Carriage%0DReturn\r\nESC\t"
                         + root + "/100%25 %0D%0A both \r\n" + root + "/Plain\r\n" + root + "/50%0A\r\nEND");
    const auto network = albumCacheText(root, albums, true);
    EXPECT_EQ(network, "ALBUMS\t5\r\nESC\tREL\tLine%0ABreak\r\nESC\tREL\tCarriage%0DReturn\r\nESC\tREL\t100%25 "
                       "%0D%0A both \r\nREL\tPlain\r\nREL\t50%0A\r\nEND");
    for (const bool networkRoot : {false, true})
    {
        bool whole = false;
        EXPECT_EQ(albumsFromCacheText(networkRoot ? network : local, root, networkRoot, &whole).joinIntoString("|"),
                  albums.joinIntoString("|"))
            << networkRoot;
        EXPECT_TRUE(whole) << networkRoot;
    }
}

TEST(AlbumCache, ACacheCutShortOrHoldingForeignLinesIsNotWhole)
{
    test::TempFolder temp;
    for (const char* folder : {"Root/A", "Root/B", "Root/C", "Elsewhere"})
        ASSERT_TRUE(temp.file(folder).createDirectory());
    const auto root = temp.file("Root").getFullPathName();
    const auto at = [&temp](const char* folder) { return temp.file(folder).getFullPathName(); };
    const auto text = albumCacheText(root, {at("Root/A"), at("Root/B\nC"), at("Root/C")}, false);
    const auto wholeness = [&root](const juce::String& cache)
    {
        bool whole = false;
        albumsFromCacheText(cache, root, false, &whole);
        return whole;
    };
    // Cut anywhere, the file is never taken for a shorter list.
    for (int length = 1; length < text.length(); ++length)
        EXPECT_FALSE(wholeness(text.substring(0, length))) << text.substring(0, length);

    const struct
    {
        juce::String cache;
        bool whole;
    } cases[] = {
        {text, true},
        {text + "\r\n\r\n  ", true},
        // Written before the count: read as ever, blank lines and spaces included.
        {at("Root/A") + "\n\n  " + at("Root/B") + "  \r\nREL\tC", true},
        // A line naming a folder outside the root is a line of the file's form (a root that is itself a
        // disc folder has its album above it).
        {at("Root/A") + "\r\n" + at("Elsewhere"), true},
        {at("Root/A") + "\r\nnot a path", false},
        {at("Root/A") + "\r\nEND", false},
        {"ALBUMS\t2\r\n" + at("Root/A") + "\r\nEND", false},
        {"ALBUMS\t1\r\n" + at("Root/A") + "\r\nEND\r\n" + at("Root/B"), false},
        {"ALBUMS\t1\r\n" + at("Root/A") + "\r\nEND\r\nEND", false},
        {"ALBUMS\tx\r\n" + at("Root/A") + "\r\nEND", false},
        {"ALBUMS\t1\r\nESC\t" + at("Root/A") + "%0\r\nEND", false},
        {"ALBUMS\t1\r\nESC\t" + at("Root/A") + "%41\r\nEND", false},
        {"ALBUMS\t1\r\nESC\tESC\t" + at("Root/A") + "\r\nEND", false},
        {"ALBUMS\t1\r\nESC\tnot a path\r\nEND", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wholeness(c.cache), c.whole) << c.cache;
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
