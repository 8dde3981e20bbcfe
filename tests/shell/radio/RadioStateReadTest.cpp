// A large radio state file is read on a thread of its own while the page is built and used: what the
// listener does meanwhile lands on what was read, once and in order, and nothing is written before.
#include "tests/shell/support/CaughtWarnings.h"
#include "tests/shell/support/RadioPanelHarness.h"
#include "tests/support/SizeBound.h"

using namespace lumentide;
using namespace lumentide::ui;
using namespace lumentide::test;

namespace
{
// The page's read held on its thread until the test opens it.
struct HeldStateRead : RadioPanelHarness
{
    HeldStateRead()
    {
        RadioPanel::stateReadGateForTesting = [this] { open.wait(60000); };
    }
    ~HeldStateRead() override
    {
        open.signal();
        page.reset();
        RadioPanel::stateReadGateForTesting = nullptr;
    }

    // A document padded with blanks past what the page reads while it is built.
    void writeLargeState(const std::string& head, const std::string& tail)
    {
        const auto text = head + std::string(static_cast<size_t>(RadioPanel::inlineStateReadBytes), ' ') + tail;
        ASSERT_TRUE(stateFile().getParentDirectory().createDirectory());
        ASSERT_TRUE(stateFile().replaceWithData(text.data(), text.size()));
    }

    void select(const juce::String& id) { page->listBoxItemClicked(rowOf(id), mouseAt(*page, 10, 10)); }
    void toggleFavourite(const juce::String& id)
    {
        select(id);
        probe().favoriteButton().triggerClick();
        settle();
    }
    void landRead()
    {
        open.signal();
        ASSERT_TRUE(runMessageLoopUntil([this] { return !page->isReadingState() && !page->isSavingState(); }, 30000));
    }

    juce::WaitableEvent open{true};
};

std::string stationObject(const std::string& id)
{
    return R"({"id": ")" + id + R"(", "name": "Kept )" + id + R"(", "url": "http://kept.example/)" + id + "\"}";
}
} // namespace

// Favourites added and removed, a station played, a track recorded and the policy chosen while the
// file is read: each shows at once where it can, lands on what was read in the order made, exactly
// once, and the file is written only then. The play waits for the file's policy.
TEST_F(HeldStateRead, ChangesMadeMeanwhileLandOnWhatWasReadOnceAndInOrder)
{
    writeLargeState(R"({"version": 2, "qualityPolicy": 2, "favorites": [)" + stationObject("flac-name") + ", "
                        + stationObject("f1") + R"(], "recent": [)" + stationObject("r1")
                        + R"(], "tracks": [{"stationId": "r1", "title": "Old", "time": 5}]})",
                    "");
    const auto original = bytesOf(stateFile());
    openPage();
    ASSERT_TRUE(page->isReadingState());
    auto p = probe();
    EXPECT_TRUE(page->getFavorites().empty());

    toggleFavourite("jazz-320");
    EXPECT_EQ(p.favoriteButton().getButtonText(), "FAVORITED") << "shown at once";
    toggleFavourite("flac-name"); // a favourite in the file, added as the page showed it: kept once
    toggleFavourite("rmc");
    toggleFavourite("rmc");
    doubleClick("id-Filler1");
    EXPECT_TRUE(played.empty()) << "the play waits for the file's policy";
    p.qualityBox().setSelectedId(3, juce::sendNotificationSync);
    setNowPlaying("id-Filler1", "Artist", "New");
    p.recordTrackHistory();
    EXPECT_EQ(page->getTrackHistory().size(), 1u);
    EXPECT_EQ(bytesOf(stateFile()), original) << "nothing written before the file is read";

    landRead();
    EXPECT_EQ(ids(page->getFavorites()), (std::vector<juce::String>{"jazz-320", "flac-name", "f1"}));
    EXPECT_EQ(ids(page->getRecents()), (std::vector<juce::String>{"id-Filler1", "r1"}));
    ASSERT_EQ(page->getTrackHistory().size(), 2u);
    EXPECT_EQ(page->getTrackHistory()[0].title, "New");
    EXPECT_EQ(page->getTrackHistory()[1].title, "Old");
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].stationId, "id-Filler1");
    EXPECT_EQ(played[0].policy, TransportModel::LosslessNative) << "the file's, chosen before the later change";
    EXPECT_EQ(p.qualityBox().getSelectedId(), 3);
    select("flac-name");
    EXPECT_EQ(p.favoriteButton().getButtonText(), "FAVORITED");

    // What was written is what the page holds, each entry once.
    RadioPanel again(transport, devices, fake.config(), "http://127.0.0.1:9");
    ASSERT_FALSE(again.isReadingState());
    EXPECT_EQ(ids(again.getFavorites()), ids(page->getFavorites()));
    EXPECT_EQ(ids(again.getRecents()), ids(page->getRecents()));
    EXPECT_EQ(again.getTrackHistory().size(), 2u);
    EXPECT_EQ(RadioPanelProbe{again}.qualityBox().getSelectedId(), 3);
}

// Shown while the file is read, the favourites view fills in once it is in.
TEST_F(HeldStateRead, TheFavouritesViewFillsInWhenTheReadLands)
{
    writeLargeState(R"({"favorites": [)" + stationObject("f1") + "]}", "");
    openPage();
    toggleFavourite("id-Filler2");
    probe().button("FAVORITES").triggerClick();
    settle();
    EXPECT_EQ(ids(page->getVisibleStations()), std::vector<juce::String>{"id-Filler2"});
    landRead();
    EXPECT_EQ(ids(page->getVisibleStations()), (std::vector<juce::String>{"id-Filler2", "f1"}));
    EXPECT_EQ(page->getSelectedIndex(), 0);
}

// A large file cut short reads as empty lists, as a small one does: it is kept aside whole, and the
// change made meanwhile writes a new file without anything of it.
TEST_F(HeldStateRead, ADamagedLargeFileIsKeptAsideAndNotWrittenFromItsRead)
{
    writeLargeState(R"({"version": 2, "favorites": [)" + stationObject("f1") + ", ", R"({"id": "f2", "na)");
    const auto original = bytesOf(stateFile());
    openPage();
    toggleFavourite("jazz-320");
    EXPECT_TRUE(keptAsideCopies(stateFile()).isEmpty());
    landRead();
    EXPECT_EQ(ids(page->getFavorites()), std::vector<juce::String>{"jazz-320"});
    const auto kept = keptAsideCopies(stateFile());
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(bytesOf(kept[0]), original);
    EXPECT_EQ(bytesOf(stateFile()).find("f1"), std::string::npos);
}

// A favourite added while the file is read that the file then cannot hold is refused once it is in,
// with the page's box, and the file stays as it was read.
TEST_F(HeldStateRead, AFavouriteTheReadFileCannotHoldIsRefusedOnceWithItsBox)
{
    CaughtWarnings boxes;
    writeLargeState(R"({"favorites": [)" + stationObject("f1") + "]}", "");
    openPage();
    probe().setStateBound(1);
    const auto original = bytesOf(stateFile());
    toggleFavourite("rmc");
    EXPECT_TRUE(boxes.titles.isEmpty());
    landRead();
    settle();
    EXPECT_EQ(boxes.titles.joinIntoString("|"), "Radio favourites");
    EXPECT_EQ(ids(page->getFavorites()), std::vector<juce::String>{"f1"});
    EXPECT_EQ(bytesOf(stateFile()), original);
}

// A page that goes while its file is still read (a quit) takes the read in and makes on it the
// changes it showed meanwhile: the file ends holding both the file's own and the page's, and a play
// asked meanwhile is not started by a page that is going.
TEST_F(HeldStateRead, APageThatGoesDuringTheReadKeepsEveryChangeItShowed)
{
    writeLargeState(R"({"version": 2, "qualityPolicy": 2, "favorites": [)" + stationObject("f1") + "]}", "");
    openPage();
    toggleFavourite("jazz-320");
    probe().qualityBox().setSelectedId(3, juce::sendNotificationSync);
    doubleClick("id-Filler1");
    open.signal();
    page.reset(); // the read is taken in by the page as it goes, its answer to the message loop dropped
    settle();
    EXPECT_TRUE(played.empty());

    RadioPanel again(transport, devices, fake.config(), "http://127.0.0.1:9");
    ASSERT_FALSE(again.isReadingState());
    EXPECT_EQ(ids(again.getFavorites()), (std::vector<juce::String>{"jazz-320", "f1"}));
    EXPECT_EQ(RadioPanelProbe{again}.qualityBox().getSelectedId(), 3);
    EXPECT_TRUE(again.getRecents().empty());
}
