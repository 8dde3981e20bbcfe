#include "platform/files/KeepAside.h"
#include "platform/system/Clock.h"
#include "platform/ui/UiNotifier.h"
#include "playback/model/TransportModel.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/SizeBound.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using lumentide::ui::TransportModel;
namespace platform = lumentide::platform;
namespace test = lumentide::test;

namespace
{
double counterMs = 1000.0;
int64_t wallMs = 1700000000123;

struct HistoryFixture : testing::Test
{
    HistoryFixture()
    {
        counterMs = 1000.0;
        wallMs = 1733000000000;
        platform::setMillisecondCounterForTesting([] { return counterMs; });
        platform::setWallClockForTesting([] { return wallMs; });
        album = home.home().getChildFile("Music/Album");
        other = home.home().getChildFile("Music/Other");
        for (auto name : {"a.wav", "b.wav"})
        {
            album.getChildFile(name).create();
            other.getChildFile(name).create();
        }
        model = start();
    }
    ~HistoryFixture() override
    {
        model.reset();
        TransportModel::historyReadGateForTesting = nullptr;
        platform::setMillisecondCounterForTesting(nullptr);
        platform::setWallClockForTesting(nullptr);
    }

    // A model as the player starts it, its queue the two albums' tracks, its ticks driven by the test.
    std::unique_ptr<TransportModel> start() const
    {
        auto started = std::make_unique<TransportModel>();
        started->queue.add(album.getChildFile("a.wav").getFullPathName());
        started->queue.add(album.getChildFile("b.wav").getFullPathName());
        started->queue.add(other.getChildFile("a.wav").getFullPathName());
        started->stopTimer();
        return started;
    }

    // Plays queue entry `index` for `ticks` ticks of `stepMs` each.
    void play(int index, int ticks, double stepMs = 50.0)
    {
        model->currentIndex = index;
        for (int i = 0; i < ticks; ++i)
        {
            counterMs += stepMs;
            wallMs += static_cast<int64_t>(stepMs);
            model->tickListeningHistory(true);
        }
    }

    void pause(double minutes)
    {
        counterMs += minutes * 60000.0;
        wallMs += static_cast<int64_t>(minutes * 60000.0);
        model->tickListeningHistory(false);
    }

    TransportModel::AlbumListeningStats stats(const juce::File& folder)
    {
        return model->albumListeningStats(folder.getFullPathName());
    }

    test::ScopedTestHome home;
    juce::File album, other;
    std::unique_ptr<TransportModel> model;
};
} // namespace

TEST_F(HistoryFixture, SessionsAndTrackStarts)
{
    play(0, 3);
    play(1, 3);
    EXPECT_EQ(stats(album).sessions, 1);
    EXPECT_EQ(stats(album).trackStarts, 2);
    EXPECT_EQ(stats(album).lastPlayedMs, wallMs - 100);

    pause(29);
    play(0, 1);
    EXPECT_EQ(stats(album).sessions, 1) << "a 29-minute pause keeps the session";
    pause(31);
    play(1, 1);
    EXPECT_EQ(stats(album).sessions, 2) << "a 31-minute pause starts a new one";
    EXPECT_EQ(stats(album).trackStarts, 4);

    play(2, 1);
    play(0, 1);
    EXPECT_EQ(stats(other).sessions, 1);
    EXPECT_EQ(stats(album).sessions, 3) << "coming back from another album is a new session";

    // Pausing and resuming the same track is no new start.
    pause(1);
    play(0, 2);
    EXPECT_EQ(stats(album).trackStarts, 5);

    // Another letter case finds the album; a folder that is gone gives zeros.
    EXPECT_EQ(model->albumListeningStats(album.getFullPathName().toUpperCase()).sessions, 0)
        << "upper-cased path names no existing folder here";
    other.deleteRecursively();
    EXPECT_EQ(stats(other).trackStarts, 0);
}

TEST_F(HistoryFixture, FoldersThatDifferInLetterCaseAreTwoAlbums)
{
    const auto lower = album.getSiblingFile("album");
    lower.getChildFile("a.wav").create();
    model->queue.add(lower.getChildFile("a.wav").getFullPathName());
    const int lowerIndex = model->queue.size() - 1;

    play(0, 3);
    play(lowerIndex, 3);
    EXPECT_EQ(stats(album).trackStarts, 1);
    EXPECT_EQ(stats(lower).trackStarts, 1) << "a.wav in album/ is another track than Album/a.wav";
    EXPECT_EQ(stats(lower).sessions, 1);
    EXPECT_NEAR(stats(lower).seconds, 0.15, 1e-9);

    play(0, 1);
    EXPECT_EQ(stats(album).sessions, 2) << "coming back from album/ to Album/ is a new session";
}

// A track in a disc folder counts for its album, the folder the library shows: going from one disc to
// the next is the same session. A record whose name only begins like a disc's is an album itself.
TEST_F(HistoryFixture, ADiscFoldersTracksCountForItsAlbum)
{
    const auto opera = home.home().getChildFile("Music/Opera");
    const auto discovery = home.home().getChildFile("Music/Nova/Discovery");
    for (const auto& track :
         {opera.getChildFile("CD1/01.wav"), opera.getChildFile("CD 2/01.wav"), discovery.getChildFile("01.wav")})
    {
        track.getParentDirectory().createDirectory();
        track.create();
        model->queue.add(track.getFullPathName());
    }
    const int first = model->queue.size() - 3;
    play(first, 2);
    play(first + 1, 2);
    play(first + 2, 2);
    EXPECT_EQ(stats(opera).sessions, 1);
    EXPECT_EQ(stats(opera).trackStarts, 2);
    EXPECT_NEAR(stats(opera).seconds, 0.15, 1e-9);
    EXPECT_EQ(stats(opera.getChildFile("CD1")).trackStarts, 0);
    EXPECT_EQ(stats(discovery).trackStarts, 1);
    EXPECT_EQ(stats(discovery.getParentDirectory()).trackStarts, 0);
}

// Plays an earlier history counted for disc folders are read as their album's, added into its entry;
// the file keeps its form and is written so at the next save.
TEST_F(HistoryFixture, AnEarlierHistorysDiscFolderEntriesAreReadAsTheirAlbums)
{
    model.reset();
    const auto music = home.home().getChildFile("Music");
    for (const char* folder : {"Opera/CD1", "Opera/CD2", "Box/Disc 1", "Nova/Discovery"})
        music.getChildFile(folder).createDirectory();
    const auto entry = [&](const char* folder, int sessions, int starts, double seconds, double last)
    {
        return "<album path=\"" + music.getChildFile(folder).getFullPathName() + "\" sessions=\""
               + juce::String(sessions) + "\" trackStarts=\"" + juce::String(starts) + "\" seconds=\""
               + juce::String(seconds) + "\" lastPlayedMs=\"" + juce::String(last) + "\"/>";
    };
    ASSERT_TRUE(TransportModel::listeningHistoryFile().replaceWithText(
        "<listeningHistory version=\"1\">" + entry("Opera/CD1", 1, 3, 10, 100) + entry("Box/Disc 1", 2, 2, 4, 300)
        + entry("Opera", 1, 1, 1, 50) + entry("Nova/Discovery", 1, 1, 2, 70) + entry("Opera/CD2", 1, 2, 5, 200)
        + "</listeningHistory>"));
    model = start();
    const auto opera = stats(music.getChildFile("Opera"));
    EXPECT_EQ(opera.sessions, 3);
    EXPECT_EQ(opera.trackStarts, 6);
    EXPECT_EQ(opera.seconds, 16.0);
    EXPECT_EQ(opera.lastPlayedMs, 200);
    EXPECT_EQ(stats(music.getChildFile("Box")).trackStarts, 2) << "an album with no entry of its own";
    EXPECT_EQ(stats(music.getChildFile("Nova/Discovery")).trackStarts, 1);
    ASSERT_EQ(model->history.size(), 3u);
    EXPECT_EQ(model->history[0].path, music.getChildFile("Box").getFullPathName()) << "in the disc's place";

    model->historyDirty = true;
    model->saveListeningHistory();
    const auto saved = TransportModel::listeningHistoryFile().loadFileAsString();
    EXPECT_FALSE(saved.contains("CD1"));
    EXPECT_TRUE(saved.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<listeningHistory version=\"1\">"));
}

TEST_F(HistoryFixture, SecondsPerTickAreCappedAndRadioCountsNothing)
{
    play(0, 1);
    const double before = stats(album).seconds;
    play(0, 1, 2000.0); // a two-second stall
    EXPECT_DOUBLE_EQ(stats(album).seconds - before, 0.25);
    play(0, 4, 50.0);
    EXPECT_NEAR(stats(album).seconds - before, 0.45, 1e-9);

    model->radioMode = true;
    const auto starts = stats(album).trackStarts;
    play(1, 5);
    EXPECT_EQ(stats(album).trackStarts, starts);
    model->radioMode = false;
}

TEST_F(HistoryFixture, ATrackCountsOnlyWhileItsFileIsThereAndIntoTheHistoryAsItStands)
{
    const auto track = album.getChildFile("a.wav");
    play(0, 2);
    const auto counted = stats(album);

    track.deleteFile();
    play(0, 3);
    EXPECT_EQ(stats(album).seconds, counted.seconds) << "gone: the very next tick counts nothing";
    track.createDirectory();
    play(0, 2);
    EXPECT_EQ(stats(album).seconds, counted.seconds) << "a folder in its place";
    track.deleteRecursively();
    track.create();
    play(0, 2);
    EXPECT_NEAR(stats(album).seconds - counted.seconds, 0.1, 1e-9) << "back: counted from its first tick";
    EXPECT_EQ(stats(album).trackStarts, counted.trackStarts) << "the same track, no new start";

    // A history read again while the track plays: the next tick counts into the entries as read.
    TransportModel::listeningHistoryFile().replaceWithText("<listeningHistory version=\"1\"/>");
    model->loadListeningHistory();
    play(0, 1);
    ASSERT_EQ(model->history.size(), 1u);
    EXPECT_NEAR(stats(album).seconds, 0.05, 1e-9);
    EXPECT_EQ(stats(album).trackStarts, 0);
}

TEST_F(HistoryFixture, SavedFileIsExactAndReadsBack)
{
    play(0, 2, 62.5); // steps that are exact in binary, so the seconds print exactly
    play(1, 1, 62.5);
    model->saveListeningHistory();
    const auto file = TransportModel::listeningHistoryFile();
    const auto path = album.getFullPathName();
    const juce::String expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
        "<listeningHistory version=\"1\">\r\n"
        "  <album path=\""
        + path
        + "\" sessions=\"1\" trackStarts=\"2\" seconds=\"0.125\" lastPlayedMs=\"1.733000000186e12\"/>\r\n"
          "</listeningHistory>\r\n";
    // Exact but for where the framework wraps the element's attributes (a line break and the
    // element's indent), which moves with the length of the temporary folder's path.
    EXPECT_EQ(file.loadFileAsString().replace("\r\n        ", ""), expected);

    auto reloaded = std::make_unique<TransportModel>();
    reloaded->stopTimer();
    const auto s = reloaded->albumListeningStats(path);
    EXPECT_EQ(s.sessions, 1);
    EXPECT_EQ(s.trackStarts, 2);
    EXPECT_EQ(s.seconds, 0.125);
    EXPECT_EQ(s.lastPlayedMs, 1733000000186);
}

// A failed save keeps the history to write at the next one, and is told once per run: a history that
// cannot be written fails again at every save, every 30 s of play.
TEST_F(HistoryFixture, SavesOnlyWhenNeededAndRetriesAFailedWriteToldOnce)
{
    struct Boxes : lumentide::platform::UiNotifier
    {
        Boxes() { lumentide::platform::setUiNotifierForTesting(this); }
        ~Boxes() override { lumentide::platform::setUiNotifierForTesting(nullptr); }
        void showWarning(const juce::String& title, const juce::String& text) override
        {
            shown.add(title + "|" + text);
        }
        juce::StringArray shown;
    } boxes;
    const auto file = TransportModel::listeningHistoryFile();
    model->saveListeningHistory();
    ASSERT_TRUE(file.existsAsFile()) << "a first save writes the file even without changes";
    file.setLastModificationTime(juce::Time(2000, 1, 1, 0, 0));
    model->saveListeningHistory();
    EXPECT_EQ(file.getLastModificationTime(), juce::Time(2000, 1, 1, 0, 0)) << "nothing changed, nothing written";

    play(0, 2);
    // Make the write fail: a folder in the file's place.
    file.deleteFile();
    file.createDirectory();
    for (int save = 0; save < 3; ++save)
    {
        model->saveListeningHistory();
        EXPECT_TRUE(model->historyDirty);
    }
    EXPECT_EQ(boxes.shown, juce::StringArray("Lumentide Listening History|Lumentide could not save the listening "
                                             "history.\n\n"
                                             + file.getFullPathName() + "\nIs a directory"));
    file.deleteRecursively();
    model->saveListeningHistory();
    EXPECT_FALSE(model->historyDirty);
    EXPECT_TRUE(file.loadFileAsString().contains("trackStarts=\"1\""));

    // Failing again later in the run: not told again.
    play(1, 2);
    file.deleteFile();
    file.createDirectory();
    model->saveListeningHistory();
    EXPECT_TRUE(model->historyDirty);
    EXPECT_EQ(boxes.shown.size(), 1);
    file.deleteRecursively();
}

TEST(ListeningHistoryFile, ATruncatedFileIsKeptAsideBeforeTheNextSave)
{
    test::ScopedTestHome home;
    const auto file = TransportModel::listeningHistoryFile();
    const juce::String truncated =
        "<listeningHistory version=\"1\">\r\n  <album path=\"/Music/A\" sessions=\"3\" trackSt";
    ASSERT_TRUE(file.replaceWithText(truncated));
    auto model = std::make_unique<TransportModel>();
    model->stopTimer();
    EXPECT_TRUE(model->history.empty());
    model->historyDirty = true;
    model->saveListeningHistory();

    const auto kept =
        file.getParentDirectory().findChildFiles(juce::File::findFiles, false, file.getFileName() + ".unreadable-*");
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].loadFileAsString(), truncated);
    EXPECT_TRUE(file.loadFileAsString().contains("<listeningHistory"));
    model->historyDirty = true;
    model->saveListeningHistory();
    EXPECT_EQ(file.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles, "*.unreadable-*"), 1);
}

TEST(ListeningHistoryFile, NumbersOutOfTheirFieldsRangeReadAsMissing)
{
    test::ScopedTestHome home;
    const auto file = TransportModel::listeningHistoryFile();
    const auto folder = home.home().getChildFile("A");
    folder.createDirectory();
    file.replaceWithText("<LISTENINGHISTORY><Album path=\"" + folder.getFullPathName()
                         + "\" sessions=\"99999999999\" trackStarts=\"x\" seconds=\"inf\" lastPlayedMs=\"1e300\"/>"
                           "<album path=\"\" sessions=\"4\"/><other path=\"/x\"/></LISTENINGHISTORY>");
    auto model = std::make_unique<TransportModel>();
    model->stopTimer();
    ASSERT_EQ(model->history.size(), 1u);
    const auto s = model->albumListeningStats(folder.getFullPathName());
    EXPECT_EQ(s.sessions, 0);
    EXPECT_EQ(s.trackStarts, 0);
    EXPECT_EQ(s.seconds, 0.0);
    EXPECT_EQ(s.lastPlayedMs, 0);

    struct Case
    {
        const char* sessions;
        const char* seconds;
        const char* lastPlayedMs;
        int32_t expectedSessions;
        double expectedSeconds;
        int64_t expectedMs;
    };
    const Case cases[] = {
        {"2147483647", "12.5", "1.7e12", 2147483647, 12.5, 1700000000000},
        {"2147483648", "-1", "9.3e18", 0, 0.0, 0},
        {"-1", "nan", "-1", 0, 0.0, -1},
        {" 7 plays", "1e308", "abc", 7, 1e308, 0},
    };
    for (const auto& c : cases)
    {
        file.replaceWithText("<listeningHistory><album path=\"" + folder.getFullPathName() + "\" sessions=\""
                             + c.sessions + "\" seconds=\"" + c.seconds + "\" lastPlayedMs=\"" + c.lastPlayedMs
                             + "\"/></listeningHistory>");
        model->loadListeningHistory();
        const auto read = model->albumListeningStats(folder.getFullPathName());
        EXPECT_EQ(read.sessions, c.expectedSessions) << c.sessions;
        EXPECT_EQ(read.seconds, c.expectedSeconds) << c.seconds;
        EXPECT_EQ(read.lastPlayedMs, c.expectedMs) << c.lastPlayedMs;
    }

    file.replaceWithText("<history><album path=\"/x\"/></history>");
    model->loadListeningHistory();
    EXPECT_TRUE(model->history.empty());
}

TEST_F(HistoryFixture, CountersAtTheTopOfTheirRangeStayThereOnTheNextPlay)
{
    ASSERT_TRUE(TransportModel::listeningHistoryFile().replaceWithText(
        "<listeningHistory version=\"1\"><album path=\"" + album.getFullPathName()
        + "\" sessions=\"2147483647\" trackStarts=\"2147483647\" seconds=\"1\" "
          "lastPlayedMs=\"1\"/></listeningHistory>"));
    model->loadListeningHistory();
    play(0, 3);
    play(1, 3);
    const auto s = stats(album);
    EXPECT_EQ(s.sessions, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(s.trackStarts, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(s.lastPlayedMs, wallMs - 100); // the play was counted all the same
}

TEST_F(HistoryFixture, ADeeplyNestedFileIsReadAsUnreadable)
{
    // 100,000 levels below a valid root: refused before the parser recurses.
    const auto path = album.getFullPathName();
    const juce::String deep = "<listeningHistory version=\"1\"><album path=\"" + path
                              + "\" sessions=\"3\" trackStarts=\"1\" seconds=\"1\" lastPlayedMs=\"1\"/>"
                              + juce::String::repeatedString("<a>", 100000)
                              + juce::String::repeatedString("</a>", 100000) + "</listeningHistory>";
    ASSERT_TRUE(TransportModel::listeningHistoryFile().replaceWithText(deep));
    model->loadListeningHistory();
    EXPECT_EQ(model->albumListeningStats(path).sessions, 0);
}

namespace
{
// A history file too large to read at once: the album first, then many others, then the album again
// (the first of a path counts).
std::string largeHistoryText(const juce::File& album)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<listeningHistory version=\"1\">\r\n"
                       "  <album path=\""
                       + album.getFullPathName().toStdString()
                       + "\" sessions=\"5\" trackStarts=\"9\" seconds=\"100.5\" lastPlayedMs=\"1.7e12\"/>\r\n";
    for (int i = 0; text.size() <= 2 * TransportModel::inlineHistoryReadBytes; ++i)
        text += "  <album path=\"/Music/Filler " + std::to_string(i)
                + "\" sessions=\"1\" trackStarts=\"2\" seconds=\"30\" lastPlayedMs=\"1.6e12\"/>\r\n";
    return text + "  <album path=\"" + album.getFullPathName().toStdString()
           + "\" sessions=\"77\"/>\r\n</listeningHistory>\r\n";
}

// Holds the history's reading thread until opened.
struct ReadGate
{
    ReadGate()
    {
        TransportModel::historyReadGateForTesting = [this]
        {
            entered.signal();
            open.wait(60000);
        };
    }
    ~ReadGate()
    {
        open.signal();
        TransportModel::historyReadGateForTesting = nullptr;
    }
    juce::WaitableEvent entered, open{true};
};

void expectSameHistory(const std::vector<TransportModel::HistoryEntry>& actual,
                       const std::vector<TransportModel::HistoryEntry>& expected, const char* what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i)
    {
        EXPECT_EQ(actual[i].path, expected[i].path) << what << ", entry " << i;
        EXPECT_EQ(actual[i].sessions, expected[i].sessions) << what << ", entry " << i;
        EXPECT_EQ(actual[i].trackStarts, expected[i].trackStarts) << what << ", entry " << i;
        EXPECT_EQ(actual[i].seconds, expected[i].seconds) << what << ", entry " << i;
        EXPECT_EQ(actual[i].lastPlayedMs, expected[i].lastPlayedMs) << what << ", entry " << i;
    }
}
} // namespace

// A large history is read on a thread of its own while the window starts. What is played meanwhile is
// counted into what it read as if it had been read first: nothing lost, nothing counted twice, newly
// played albums after the file's own, whether the read is taken in by the message loop or by the
// quit; and no save writes the file before it was read.
TEST_F(HistoryFixture, PlaysCountedWhileALargeHistoryIsReadAreCountedIntoItOnce)
{
    const auto file = TransportModel::listeningHistoryFile();
    const auto text = largeHistoryText(album);
    const auto plays = [this]
    {
        counterMs = 1000.0;
        wallMs = 1733000000000;
        play(0, 3, 62.5);
        play(2, 2, 62.5);
        play(1, 2, 62.5);
    };

    // The plain path: the file read before the first tick.
    ASSERT_TRUE(file.replaceWithData(text.data(), text.size()));
    model = start();
    model->loadListeningHistory();
    plays();
    const auto expected = model->history;
    ASSERT_EQ(expected.back().path, other.getFullPathName());
    model.reset();

    for (const bool byQuit : {false, true})
    {
        const auto what = byQuit ? "taken in by the quit" : "taken in by the message loop";
        ASSERT_TRUE(file.replaceWithData(text.data(), text.size()));
        {
            ReadGate gate;
            model = start();
            ASSERT_TRUE(gate.entered.wait(30000)) << what;
            EXPECT_TRUE(model->listeningHistoryReading()) << what;
            plays();
            EXPECT_EQ(stats(album).trackStarts, 2) << what << ": meanwhile the plays show alone";
            model->saveListeningHistoryInBackground();
            EXPECT_EQ(file.getSize(), static_cast<juce::int64>(text.size())) << what << ": nothing written yet";
            gate.open.signal();
            if (!byQuit)
            {
                ASSERT_TRUE(test::runMessageLoopUntil([&] { return !model->listeningHistoryReading(); }, 30000));
                expectSameHistory(model->history, expected, what);
                model->takeListeningHistoryRead(true); // taken in once only
                expectSameHistory(model->history, expected, what);
                // The save that fell due during the read writes it, on its own thread.
                ASSERT_TRUE(test::runMessageLoopUntil(
                    [&] { return file.getSize() != static_cast<juce::int64>(text.size()); }, 30000));
            }
            model.reset();
        }
        auto reread = start();
        reread->loadListeningHistory();
        expectSameHistory(reread->history, expected, what);
        EXPECT_TRUE(test::keptAsideCopies(file).isEmpty()) << what;
    }
}

// A damaged large history read on its thread is kept aside and listed for telling as a small one is;
// what is then saved is the plays alone, the original kept whole beside it.
TEST_F(HistoryFixture, ADamagedLargeHistoryReadOnItsThreadIsKeptAsideWhole)
{
    const auto file = TransportModel::listeningHistoryFile();
    auto text = largeHistoryText(album);
    text.resize(text.size() - 40);
    ASSERT_TRUE(file.replaceWithData(text.data(), text.size()));
    const auto keptBefore = platform::keptAsideFiles().size();
    {
        ReadGate gate;
        model = start();
        ASSERT_TRUE(gate.entered.wait(30000));
        play(0, 3);
        gate.open.signal();
        ASSERT_TRUE(test::runMessageLoopUntil([&] { return !model->listeningHistoryReading(); }, 30000));
    }
    ASSERT_EQ(model->history.size(), 1u);
    EXPECT_EQ(stats(album).sessions, 1);
    const auto kept = platform::keptAsideFiles(keptBefore);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].file, file);
    model.reset();
    ASSERT_EQ(kept[0].keptAs.getSize(), static_cast<juce::int64>(text.size()));
    EXPECT_TRUE(kept[0].keptAs.loadFileAsString() == juce::String(text));
    EXPECT_TRUE(file.loadFileAsString().contains("trackStarts=\"1\""));
}
