// The radio state file is written on a thread of its own from what the page's lists hold: the
// writes land in the order made and the file ends holding the last state, whatever the writer's
// timing; a favourite the file cannot hold is still refused at its click.
#include "platform/text/NestingDepth.h"
#include "shell/frame/KeptFilesNotice.h"
#include "tests/shell/support/CaughtWarnings.h"
#include "tests/shell/support/RadioPanelHarness.h"
#include "tests/support/ReadOnlyFolder.h"

#include <mutex>

using namespace lumentide;
using namespace lumentide::ui;
using namespace lumentide::test;

namespace
{
// The page's writes held on their thread until the test opens them; each notes what the file held
// as it began.
struct HeldStateWrite : RadioPanelHarness
{
    HeldStateWrite()
    {
        RadioPanel::stateWriteGateForTesting = [this]
        {
            {
                const std::lock_guard lock(seenLock);
                seen.push_back(bytesOf(path));
            }
            entered.signal();
            open.wait(60000);
        };
    }
    ~HeldStateWrite() override
    {
        open.signal();
        readOpen.signal();
        page.reset();
        RadioPanel::stateWriteGateForTesting = nullptr;
        RadioPanel::stateReadGateForTesting = nullptr;
    }

    void toggleFavourite(const juce::String& id)
    {
        page->listBoxItemClicked(rowOf(id), mouseAt(*page, 10, 10));
        probe().favoriteButton().triggerClick();
        settle();
    }
    std::vector<std::string> writesBegunOn()
    {
        const std::lock_guard lock(seenLock);
        return seen;
    }

    const juce::File path = home.dataFolder().getChildFile("radio-intelligence-v1.json");
    juce::WaitableEvent open{true}, entered, readOpen{true};
    std::mutex seenLock;
    std::vector<std::string> seen;
};
} // namespace

// Every change returns at once while the first write is held; the ones made meanwhile are written
// after it, as the last of them left the lists, so the file goes from the first state to the last.
TEST_F(HeldStateWrite, SavesMadeWhileAWriteIsHeldLandInOrderAndTheFileEndsWithTheLastState)
{
    openPage();
    auto p = probe();
    std::vector<std::string> made;
    toggleFavourite("jazz-320");
    made.push_back(p.stateText());
    ASSERT_TRUE(entered.wait(60000));
    const std::function<void()> changes[] = {
        [&] { doubleClick("flac-name"); },
        [&]
        {
            setNowPlaying("flac-name", "Artist", "One");
            p.recordTrackHistory();
        },
        [&] { p.qualityBox().setSelectedId(3, juce::sendNotificationSync); },
        [&] { toggleFavourite("rmc"); },
        [&] { toggleFavourite("jazz-320"); },
    };
    for (const auto& change : changes)
    {
        change();
        made.push_back(p.stateText());
    }
    EXPECT_FALSE(path.exists());
    EXPECT_TRUE(page->isSavingState());
    EXPECT_EQ(ids(page->getFavorites()), std::vector<juce::String>{"rmc"});

    open.signal();
    EXPECT_EQ(bytesOf(stateFile()), made.back());
    EXPECT_EQ(writesBegunOn(), (std::vector<std::string>{"", made.front()}));
}

// A write that fails is told once (each change after it would fail alike), the file stays as it was,
// and the next change writes the whole state, the changes whose writes failed included.
TEST_F(HeldStateWrite, AWriteThatFailsIsToldOnceAndTheNextOneWritesTheWholeState)
{
    CaughtWarnings boxes;
    open.signal();
    openPage();
    auto p = probe();
    toggleFavourite("jazz-320");
    const auto before = bytesOf(stateFile());
    {
        ScopedReadOnlyFolder readOnly(home.dataFolder());
        ASSERT_TRUE(readOnly.ok()) << readOnly.whatFailed();
        toggleFavourite("rmc");
        EXPECT_EQ(bytesOf(stateFile()), before);
        doubleClick("flac-name");
        EXPECT_EQ(bytesOf(stateFile()), before);
        EXPECT_EQ(writesBegunOn().size(), 3u);
        ASSERT_TRUE(runMessageLoopUntil([&] { return !page->isSavingState(); }));
    }
    ASSERT_EQ(boxes.titles, juce::StringArray{"Lumentide Radio"});
    EXPECT_TRUE(boxes.texts[0].contains(path.getFullPathName()) && boxes.texts[0].contains("Read-only file system"))
        << boxes.texts[0];
    EXPECT_EQ(home.dataFolder().getNumberOfChildFiles(juce::File::findFiles, "*radio-intelligence*"), 1);

    p.qualityBox().setSelectedId(2, juce::sendNotificationSync);
    const auto written = bytesOf(stateFile());
    EXPECT_EQ(written, p.stateText());
    RadioPanel again(transport, devices, fake.config(), "http://127.0.0.1:9");
    EXPECT_EQ(ids(again.getFavorites()), (std::vector<juce::String>{"rmc", "jazz-320"}));
    EXPECT_EQ(ids(again.getRecents()), std::vector<juce::String>{"flac-name"});
}

// Whether a favourite fits is known at its click, while a write is under way: refused with its box
// at each click, and nothing of it is written.
TEST_F(HeldStateWrite, AFavouriteTheFileCannotHoldIsRefusedAtEachClickWhileAWriteIsUnderWay)
{
    CaughtWarnings boxes;
    openPage();
    auto p = probe();
    toggleFavourite("jazz-320");
    const auto first = p.stateText();
    ASSERT_TRUE(entered.wait(60000));
    p.setStateBound(static_cast<juce::int64>(p.stateBytes(false)));
    for (int click = 1; click <= 2; ++click)
    {
        toggleFavourite("rmc");
        ASSERT_EQ(boxes.titles.size(), click);
        EXPECT_EQ(boxes.titles[click - 1], "Radio favourites");
        EXPECT_EQ(boxes.texts[click - 1],
                  "Lumentide could not add RMC to your favourites: they already fill what the radio keeps.");
    }
    EXPECT_EQ(ids(page->getFavorites()), std::vector<juce::String>{"jazz-320"});
    EXPECT_EQ(p.favoriteButton().getButtonText(), "FAVORITE");
    EXPECT_FALSE(path.exists());
    open.signal();
    EXPECT_EQ(bytesOf(stateFile()), first);
    EXPECT_EQ(writesBegunOn().size(), 1u);
}

// The page going with a save waiting behind a write under way: it waits for that write, then writes
// the last state itself; what the finished write posted for it is dropped.
TEST_F(HeldStateWrite, QuitWithASaveWaitingLeavesTheLastStateInTheFile)
{
    openPage();
    auto p = probe();
    toggleFavourite("jazz-320");
    ASSERT_TRUE(entered.wait(60000));
    toggleFavourite("rmc");
    doubleClick("flac-name");
    const auto last = p.stateText();
    open.signal();
    page.reset(); // no message loop in between: the wait and the last write are the page's own
    EXPECT_EQ(bytesOf(path), last);
    settle();
    EXPECT_EQ(bytesOf(path), last);
}

// The last save, made as the page goes with the window at a quit, fails: nothing would show a box
// then, so none is raised; the quit goes on, and the next start tells it, once.
TEST_F(HeldStateWrite, ALastSaveThatFailsAtAQuitIsToldAtTheNextStart)
{
    CaughtWarnings boxes;
    openPage();
    open.reset();
    toggleFavourite("jazz-320");
    ASSERT_TRUE(entered.wait(60000));
    toggleFavourite("rmc"); // saved by the page as it goes, after the write under way
    const auto written = bytesOf(path);
    {
        ScopedReadOnlyFolder readOnly(home.dataFolder());
        ASSERT_TRUE(readOnly.ok()) << readOnly.whatFailed();
        open.signal();
        page.reset();
    }
    EXPECT_TRUE(boxes.titles.isEmpty());
    EXPECT_NE(bytesOf(path), written); // the write under way landed, the last one did not
    settle();
    EXPECT_TRUE(boxes.titles.isEmpty());

    openPage();
    for (int start = 0; start < 2; ++start)
    {
        KeptFilesNotice notice(transport, *page);
        settle();
    }
    ASSERT_EQ(boxes.titles, juce::StringArray{"Lumentide Radio"});
    EXPECT_TRUE(boxes.texts[0].startsWith("Lumentide could not save the radio's favourites, recent stations and "
                                          "track history as it closed"))
        << boxes.texts[0];
    EXPECT_TRUE(boxes.texts[0].contains(path.getFullPathName() + "\nRead-only file system")) << boxes.texts[0];
    EXPECT_EQ(ids(page->getFavorites()), std::vector<juce::String>{"jazz-320"});
}

// While a large file is read, the changes start no write; once the read lands they are made on what
// was read and written after it.
TEST_F(HeldStateWrite, NothingIsWrittenBeforeAHeldReadLands)
{
    RadioPanel::stateReadGateForTesting = [this] { readOpen.wait(60000); };
    const auto original = R"({"favorites": [{"id": "f1", "name": "Kept", "url": "http://kept.example/"}]})"
                          + std::string(static_cast<size_t>(RadioPanel::inlineStateReadBytes), ' ');
    ASSERT_TRUE(path.getParentDirectory().createDirectory());
    ASSERT_TRUE(path.replaceWithData(original.data(), original.size()));
    openPage();
    ASSERT_TRUE(page->isReadingState());
    toggleFavourite("jazz-320");
    probe().qualityBox().setSelectedId(2, juce::sendNotificationSync);
    EXPECT_FALSE(page->isSavingState());
    EXPECT_TRUE(writesBegunOn().empty());
    EXPECT_EQ(bytesOf(path), original);

    readOpen.signal();
    ASSERT_TRUE(runMessageLoopUntil([this] { return !page->isReadingState(); }, 60000));
    ASSERT_TRUE(entered.wait(60000));
    EXPECT_EQ(writesBegunOn(), std::vector<std::string>{original});
    open.signal();
    EXPECT_EQ(bytesOf(stateFile()), probe().stateText());
    EXPECT_EQ(ids(page->getFavorites()), (std::vector<juce::String>{"jazz-320", "f1"}));
}

// What a write killed with the player left (its temporary file, as large as the state) goes when the
// page starts again; files of like names that are not the writer's stay.
TEST_F(HeldStateWrite, AKilledWritesTemporaryFileGoesAtTheNextStart)
{
    const auto folder = path.getParentDirectory();
    ASSERT_TRUE(folder.createDirectory());
    const juce::StringArray left{".radio-intelligence-v1_temp0a1b2c3d.json"};
    const juce::StringArray others{".radio-intelligence-v1_temp0a1b2c3.json", ".radio-intelligence-v1_temp-mine.json",
                                   "radio-intelligence-v1_temp0a1b2c3d.json", ".radio-intelligence-v1.json.a1b2c3.tmp",
                                   ".radio-intelligence-v2_temp0a1b2c3d.json"};
    for (const auto& name : left)
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText(R"({"favorites": [)"));
    for (const auto& name : others)
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText("mine"));
    openPage();
    for (const auto& name : left)
        EXPECT_FALSE(folder.getChildFile(name).exists()) << name;
    for (const auto& name : others)
        EXPECT_EQ(folder.getChildFile(name).loadFileAsString(), "mine") << name;
}

// The size of the favourites-only document, known from the favourites' own sizes, is that of the
// document written, whatever the stations hold; a read sums them as the page does.
TEST(RadioStateText, TheFavouritesOnlySizeIsThatOfTheText)
{
    RadioStation plain{"a", "A", "http://a.example/"};
    RadioStation rich{"ru", juce::String::fromUTF8("Радио \"Россия\"\\\t"), "http://ru.example/a"};
    rich.alternateUrls = {"http://ru.example/b"};
    rich.alternateStreams = {{"http://ru.example/b", "AAC", 64, 3}};
    rich.tags = juce::String::fromUTF8("€\x01") + juce::String::charToString(0x1f600);
    const std::vector<std::vector<RadioStation>> lists{{}, {plain}, {rich, plain, rich}};
    for (int policy : {1, 3})
        for (const auto& favourites : lists)
        {
            RadioStateToWrite content;
            content.qualityPolicy = policy;
            content.favorites = std::make_shared<const std::vector<RadioStation>>(favourites);
            content.recents = {rich};
            content.tracks = {{"ru", "R", "Artist", "Title", 42}};
            for (const auto& station : favourites)
                content.favoriteTextBytes += stationTextBytes(station);
            const auto text = radioStateText(content, false);
            EXPECT_EQ(favouritesOnlyStateBytes(policy, favourites.size(), content.favoriteTextBytes), text.size())
                << text;
            const auto read = readRadioState(platform::parseJsonWithinDepth(juce::String(text)));
            EXPECT_EQ(read.favoriteTextBytes, content.favoriteTextBytes);
        }
}
