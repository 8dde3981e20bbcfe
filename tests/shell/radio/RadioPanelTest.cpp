// The RADIO page against a fake station directory on loopback, or none at all (the suite runs in its
// own network namespace): layout, filters, search, a directory that fails, and play.
#include "platform/ui/Palette.h"
#include "tests/shell/support/Desktop.h"
#include "tests/shell/support/Pixels.h"
#include "tests/shell/support/RadioPanelHarness.h"
#include "tests/support/CaughtLog.h"

#include <chrono>
#include <cstdlib>

using namespace lumentide;
using namespace lumentide::ui;
using namespace lumentide::test;
using Rect = juce::Rectangle<int>;

namespace
{
// Opens the page before the test body runs, so these tests start with the usual top stations
// loaded. A test that needs other routes or another page must build on the harness directly,
// because the routes have to be set first.
struct RadioPanelTest : RadioPanelHarness
{
    RadioPanelTest() { openPage(); }
};

// Pixels of the list drawn in the page's dim text colour (the cores of its letters).
int dimTextPixels(RadioPanel& page, juce::Rectangle<int> list)
{
    // Draws the page again on every call, so the count reflects what the page would show now.
    const auto image = test::renderComponent(page);
    // Cutting the area to the image keeps the pixel reads below inside it, even if the list
    // reaches past the page.
    const auto clipped = list.getIntersection(image.getBounds());
    const auto dim = palette::textDim();
    // Allows a difference of 24 in each colour channel. Smoothed letter edges blend further
    // towards the background and are not counted, so the result is smaller than the full area of
    // the text.
    const auto near = [](juce::uint8 a, juce::uint8 b) { return std::abs(int(a) - int(b)) <= 24; };
    int count = 0;
    for (int y = clipped.getY(); y < clipped.getBottom(); ++y)
        for (int x = clipped.getX(); x < clipped.getRight(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            // A pixel counts as 1 only if all three channels are near the dim colour.
            count += near(c.getRed(), dim.getRed()) && near(c.getGreen(), dim.getGreen())
                     && near(c.getBlue(), dim.getBlue());
        }
    return count;
}
} // namespace

TEST_F(RadioPanelTest, LayoutAtTheDesignSizeWithTheFilterRowAndNarrow)
{
    // Reads the positions afresh on each call, in the fixed order the probe gives. The indexes
    // used further down are places in that order.
    auto bounds = [this]
    {
        std::vector<Rect> all;
        for (auto* c : probe().layoutOrder())
            all.push_back(c->getBounds());
        return all;
    };
    // The six filter controls have an empty rectangle while their row is closed. They keep their
    // places, 14 to 19, so the indexes mean the same controls once it opens.
    const Rect none;
    // The search row shows how the widths add up: 20 + 1256 + 8 = 1284, 1284 + 112 + 8 = 1404 and
    // 1404 + 128 + 8 = 1540, and the last button ends at 1636, the right edge of the heading above
    // it.
    EXPECT_EQ(bounds(), (std::vector<Rect>{{20, 20, 1616, 30},
                                           {20, 50, 1616, 18},
                                           {20, 75, 1256, 36},
                                           {1284, 75, 112, 36},
                                           {1404, 75, 128, 36},
                                           {1540, 75, 96, 36},
                                           {20, 119, 100, 31},
                                           {130, 119, 104, 31},
                                           {244, 119, 78, 31},
                                           {332, 119, 90, 31},
                                           {108, 154, 68, 28},
                                           {186, 154, 92, 28},
                                           {288, 154, 96, 28},
                                           {394, 154, 68, 28},
                                           none,
                                           none,
                                           none,
                                           none,
                                           none,
                                           none,
                                           {208, 210, 1252, 32},
                                           {208, 242, 1252, 18},
                                           {208, 264, 1252, 14},
                                           {208, 278, 1252, 28},
                                           {208, 306, 1252, 18},
                                           {208, 334, 126, 32},
                                           {344, 334, 138, 32},
                                           {28, 474, 1600, 396}}));

    probe().button("FILTERS").triggerClick();
    settle();
    ASSERT_TRUE(page->areFiltersVisible());
    const auto open = bounds();
    EXPECT_EQ(open[14], Rect(20, 192, 160, 34));
    EXPECT_EQ(open[17], Rect(491, 192, 145, 34));
    EXPECT_EQ(open[19], Rect(840, 192, 92, 34));
    EXPECT_EQ(open[20], Rect(208, 254, 1252, 32)); // the hero 44 px lower
    EXPECT_EQ(open[26], Rect(344, 378, 138, 32));
    // The list gives up the 44 px the filter row needs: its top moves from 474 to 518 and its
    // height shrinks from 396 to 352, so its bottom stays at 870.
    EXPECT_EQ(open[27], Rect(28, 518, 1600, 352));
    EXPECT_TRUE(probe().country().isVisible());

    page->setSize(700, 500);
    const auto narrow = bounds();
    // The search field stops at 340 px. The two buttons after it keep their 112 and 128 px, so
    // FILTERS starts at 624 and has only 56 px up to the margin at 680.
    EXPECT_EQ(narrow[2], Rect(20, 75, 340, 36));
    EXPECT_EQ(narrow[5], Rect(624, 75, 56, 36)); // FILTERS squeezed into what is left

    // The page is now narrower than its two 20 px margins together, so a width found by plain
    // subtraction would be negative.
    page->setSize(30, 30);
    for (const auto& r : bounds())
        EXPECT_TRUE(r.getWidth() >= 0 && r.getHeight() >= 0);
}

TEST_F(RadioPanelTest, TheTracksCoverIsDrawnAtFullStrength)
{
    // The slot's outline, translucent, is drawn just before the cover.
    const juce::Colour wine(128, 48, 64);
    // A cover of one solid colour: if it were drawn translucent, or tinted by what lies beneath
    // it, the sampled pixel would no longer be equal to that colour.
    juce::Image cover(juce::Image::RGB, 120, 120, false);
    cover.clear(cover.getBounds(), wine);
    probe().setTrackArtwork(cover);
    // The cover's slot is placed from the right edge of the content, so the position is worked out
    // from the page's width and not written as a constant.
    const int x0 = std::max(0, page->getWidth() - 40) - 146, top = probe().heroTop();
    // Drawn at a scale of 1, so page coordinates can be used as pixel positions in the image.
    const auto drawn = page->createComponentSnapshot(page->getLocalBounds(), true, 1.0f);
    EXPECT_EQ(drawn.getPixelAt(x0 + 66, top + 94), wine);
}

TEST_F(RadioPanelTest, FiltersAndResetKeepTheQualityPolicy)
{
    // Counts each change of the quality box. The final value alone would not reveal a reset that
    // changed the policy and then put it back.
    struct Changes : juce::ComboBox::Listener
    {
        void comboBoxChanged(juce::ComboBox*) override { ++count; }
        int count = 0;
    } qualityChanges;
    auto p = probe();
    p.button("FILTERS").triggerClick();
    settle();
    // Set without a notification and before the listener is added, so the count starts from 0.
    p.qualityBox().setSelectedId(2, juce::dontSendNotification);
    p.qualityBox().addListener(&qualityChanges);

    p.country().setText("ital", true);
    settle();
    EXPECT_EQ(page->getVisibleStations().size(), 1u);
    // The button is looked up by its caption, which tells the user that a filter is active even
    // when the row is closed.
    EXPECT_EQ(p.button("FILTERS ON").getButtonText(), "FILTERS ON");
    p.codecBox().setSelectedId(4, juce::sendNotificationSync); // FLAC: the row's codec is MP3
    EXPECT_TRUE(page->getVisibleStations().empty());
    // With no rows left the selection must go too, as the old index would point past the end of
    // the list.
    EXPECT_EQ(page->getSelectedIndex(), -1);

    p.button("RESET").triggerClick();
    settle();
    EXPECT_EQ(p.country().getText(), "");
    EXPECT_EQ(p.codecBox().getSelectedId(), 1);
    EXPECT_EQ(p.qualityBox().getSelectedId(), 2);
    // Neither the filters nor RESET may touch this box, although it sits on the same page as the
    // boxes they do change.
    EXPECT_EQ(qualityChanges.count, 0);
    EXPECT_EQ(page->getVisibleStations().size(), 33u);
    EXPECT_EQ(p.button("FILTERS").getButtonText(), "FILTERS");
    EXPECT_FALSE(p.button("RESET").isEnabled());
    // The listener is a local of this test and ends before the page does, so it must be taken off
    // here or the box would keep a dangling pointer.
    p.qualityBox().removeListener(&qualityChanges);
}

TEST_F(RadioPanelTest, AGenreChipReplacesTheTextAndSearches)
{
    const std::vector<StationFixture> jazz{{"j1", "Smooth Jazz", "http://sj.example/a", "AAC", 128, 40, "Spain"}};
    // This one station is served only for a search for "jazz". A request that still carried the
    // typed text would not bring it, so the wait below would fail.
    fake.serveAll(test::searchTarget("name", "jazz"), test::jsonRoute(test::stationsJson(jazz)));
    auto p = probe();
    p.search().setText("whatever I typed");
    p.button("JAZZ").triggerClick();
    settle();
    EXPECT_EQ(p.search().getText(), "jazz");
    // The answer comes through the message loop. One row instead of 33 shows that the search
    // result has replaced the top stations.
    ASSERT_TRUE(test::runMessageLoopUntil([this] { return page->getVisibleStations().size() == 1; }));
    EXPECT_EQ(page->getSelectedIndex(), 0);
    EXPECT_EQ(p.stationLine(), "Smooth Jazz");
    EXPECT_EQ(p.titleLine(), "Ready to tune");
    EXPECT_EQ(p.detailLine(), "Spain");

    // An all-blank search asks for the top stations again.
    p.search().setText("   ");
    p.button("SEARCH").triggerClick();
    settle();
    ASSERT_TRUE(test::runMessageLoopUntil([this] { return page->getVisibleStations().size() == 33; }));
}

TEST_F(RadioPanelTest, AFailedDirectoryRequestSaysWhyTheListIsEmptyUntilOneSucceeds)
{
    auto p = probe();
    // The route for the top stations is switched while the test runs, so the same button fails in
    // one step and succeeds in a later one.
    const auto failingTop = [this] { fake.serveAll(test::topStationsTarget, test::statusRoute(503)); };
    const auto servingTop = [this]
    { fake.serveAll(test::topStationsTarget, test::jsonRoute(test::stationsJson(topStations()))); };
    const auto search = [&](const char* text)
    {
        p.search().setText(text);
        p.button("SEARCH").triggerClick();
    };
    const std::vector<StationFixture> oneJazz{{"j1", "Smooth Jazz", "http://sj.example/a", "AAC", 128, 40, "Spain"}};
    // The request itself succeeds but the body is not JSON. This is a second kind of failure with
    // its own message, told apart from the 503 below.
    fake.serveAll(test::searchTarget("name", "jazz"), test::jsonRoute("not a station list"));
    fake.serveAll(test::searchTarget("name", "smooth"), test::jsonRoute(test::stationsJson(oneJazz)));

    // Each step states both the number of rows and the message expected after it, since an empty
    // list can mean a failure or simply nothing found.
    struct Step
    {
        const char* what;
        std::function<void()> act;
        size_t rows;
        juce::String message;
    };
    const juce::String busy = "Radio Browser HTTP 503", invalid = "Radio directory returned invalid JSON";
    // The steps build on each other and must keep their order. The message belongs to the
    // directory's list: filters leave it alone, the favourites hide it, DISCOVER brings it back,
    // and only a new answer replaces it.
    const Step steps[] = {
        {"top stations fail",
         [&]
         {
             failingTop();
             p.button("TOP STATIONS").triggerClick();
         },
         0, busy},
        {"a genre search fails", [&] { p.button("JAZZ").triggerClick(); }, 0, invalid},
        {"a filter on the failed list", [&] { p.country().setText("ital", true); }, 0, invalid},
        {"the filter cleared", [&] { p.country().setText("", true); }, 0, invalid},
        {"the favourites are no directory list", [&] { p.button("FAVORITES").triggerClick(); }, 0, ""},
        {"back to the directory's list", [&] { p.button("DISCOVER").triggerClick(); }, 0, invalid},
        {"a search that finds nothing", [&] { search("nothing here"); }, 0, ""},
        {"top stations fail again", [&] { p.button("TOP STATIONS").triggerClick(); }, 0, busy},
        {"top stations come back",
         [&]
         {
             servingTop();
             p.button("TOP STATIONS").triggerClick();
         },
         33, ""},
        {"a failure already on its way when a search replaces it",
         [&]
         {
             failingTop();
             // Starts a request that will fail, so that its result is still waiting to be
             // delivered when the next search begins.
             page->refreshTopStations();
             // Its result posted, and not yet delivered: the message loop does not run meanwhile.
             const auto deadline = juce::Time::getMillisecondCounter() + 10000;
             // Sleeps instead of running the message loop, because the loop would deliver the
             // failure at once. The deadline of ten seconds keeps a job that never ends from
             // hanging the test.
             while (p.directoryJobAtWork() && juce::Time::getMillisecondCounter() < deadline)
                 juce::Thread::sleep(5);
             // Leaves only this lambda when it fails. The search is then not started and the
             // checks of the step report the rest.
             ASSERT_FALSE(p.directoryJobAtWork());
             search("smooth");
         },
         1, ""},
    };
    for (const auto& step : steps)
    {
        step.act();
        EXPECT_TRUE(test::runMessageLoopUntil(
            [&] { return page->getVisibleStations().size() == step.rows && page->getListMessage() == step.message; }))
            << step.what;
        // Checks again after the page has settled: a late result from a replaced request would
        // show up only now and overwrite the right list or message.
        settle();
        EXPECT_EQ(page->getVisibleStations().size(), step.rows) << step.what;
        EXPECT_EQ(page->getListMessage(), step.message) << step.what;
        // An empty list without a message shows nothing at all; rows bring dim text of their own.
        const int dim = dimTextPixels(*page, p.list().getBounds());
        if (step.message.isNotEmpty())
        {
            // The message must really be drawn and not merely stored. More than 40 dim pixels in a
            // list without rows can only come from its text.
            EXPECT_GT(dim, 40) << step.what;
        }
        else if (step.rows == 0)
        {
            EXPECT_EQ(dim, 0) << step.what;
        }
    }
}

TEST_F(RadioPanelHarness, OfflineTheListSaysWhatTheDirectoryClientSays)
{
    // Stops here if another network can be reached, because the page might then get real stations
    // and the list would have no message to check.
    ASSERT_TRUE(test::onlyLoopbackNetwork()) << "run inside a private network namespace (scripts/test.sh)";
    // Built without the fake directory's settings, so the page uses its own defaults and fails as
    // it would on a machine that is offline.
    page = std::make_unique<RadioPanel>(transport, devices);
    page->setSize(1656, 892);
    ASSERT_TRUE(test::runMessageLoopUntil([this] { return page->getListMessage().isNotEmpty(); }));
    EXPECT_TRUE(page->getVisibleStations().empty());
    // A separate client asks for the same address and gives the reason it failed. The expected
    // text comes from there, so the test does not depend on the exact wording.
    RadioDirectory client;
    juce::String expected;
    client.fetchJson(client.topStationsUrl(), expected);
    EXPECT_EQ(page->getListMessage(), expected);
    EXPECT_GT(dimTextPixels(*page, probe().list().getBounds()), 40);
}

TEST_F(RadioPanelTest, DoubleClickPlaysWithTheAlternatesAsCandidates)
{
    // The page is not told of this change, yet the request below carries the matching policy, so
    // the policy is read from the box at the moment of playing.
    probe().qualityBox().setSelectedId(3, juce::dontSendNotification);
    doubleClick("jazz-320");
    ASSERT_EQ(played.size(), 1u);
    const auto& request = played[0];
    EXPECT_EQ(request.stationId, "jazz-320");
    EXPECT_EQ(request.url, "http://jazz.example/320");
    EXPECT_EQ(request.codec, "MP3");
    EXPECT_EQ(request.bitrateKbps, 320);
    EXPECT_EQ(request.country, "United States");
    EXPECT_EQ(request.policy, TransportModel::Compatibility);
    // The merged streams are handed on as fallbacks in the order they have in the station, each
    // with its own codec and bitrate.
    ASSERT_EQ(request.candidates.size(), 2u);
    EXPECT_EQ(request.candidates[0].url, "http://jazz.example/aac");
    EXPECT_EQ(request.candidates[0].codec, "AAC");
    EXPECT_EQ(request.candidates[0].bitrateKbps, 64);
    EXPECT_EQ(request.candidates[1].url, "http://jazz.example/ogg");
    // Playing a station also puts it at the front of the recents.
    EXPECT_EQ(page->getRecents().front().id, "jazz-320");

    doubleClick("rmc"); // played from the built-in stream
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[1].url, fake.config().redirectStreamUrl);
    EXPECT_EQ(played[1].codec, "MP3");
    EXPECT_EQ(played[1].bitrateKbps, 128);
    EXPECT_TRUE(played[1].candidates.empty());
}

TEST_F(RadioPanelTest, ThePlayingStationTogglesOffAndAFollowerPlaysNothing)
{
    transport.radioMode = true;
    {
        // The station's id is guarded by this lock, so it is held for just the one write and
        // released before the page is used.
        const juce::ScopedLock lock(transport.radioLock);
        transport.radioStationId = "flac-name";
    }
    // A double click on the station that is already playing stops it: the radio ends up inactive,
    // no request is sent and the recents stay empty.
    doubleClick("flac-name");
    EXPECT_TRUE(played.empty());
    EXPECT_FALSE(transport.isRadioActive());
    EXPECT_TRUE(page->getRecents().empty());

    // What a click on the play button runs plays nothing either, whether or not the page's timer has
    // disabled the button (and renamed it) yet.
    transport.linkNode.joined = 1;
    doubleClick("jazz-320");
    // Calls the handler directly, past the button's enabled state, so the refusal has to come from
    // the handler itself.
    probe().playButton().onClick();
    settle();
    EXPECT_TRUE(played.empty());
    // Runs the timer's work by hand instead of waiting for it. Only after this is the button
    // expected to be disabled.
    probe().tick();
    EXPECT_FALSE(probe().playEnabled());
    transport.linkNode.joined = 0;
}

TEST_F(RadioPanelTest, RecentsMoveToTheFrontAndKeep24)
{
    // 26 different stations against a limit of 24: the two oldest, 0 and 1, fall off the end,
    // which leaves 25 at the front and 2 at the back.
    for (int k = 0; k < 26; ++k)
        doubleClick("id-Filler" + juce::String(k));
    ASSERT_EQ(page->getRecents().size(), 24u);
    EXPECT_EQ(page->getRecents().front().id, "id-Filler25");
    EXPECT_EQ(page->getRecents().back().id, "id-Filler2");
    // A station already in the list is moved and not added again, so the size stays at 24 and the
    // former first entry is now second.
    doubleClick("id-Filler10");
    ASSERT_EQ(page->getRecents().size(), 24u);
    EXPECT_EQ(page->getRecents()[0].id, "id-Filler10");
    EXPECT_EQ(page->getRecents()[1].id, "id-Filler25");
    EXPECT_EQ(played.size(), 27u);
}

TEST(RadioPanelRows, CodecLabels)
{
    // A lossless format in the station's name wins over the codec the directory reports, in any
    // case, and WAV is shown as PCM. Otherwise the label is the codec, trimmed and in capitals: "
    // aac+ " becomes "AAC+". With neither, it stays empty.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"Deep flac Radio", "MP3", "FLAC"},
        {"Alac Lounge", "AAC", "ALAC"},
        {"WAV Archive", "MP3", "PCM"},
        {"Plain", " aac+ ", "AAC+"},
        {"Plain", "", ""},
    };
    for (const auto& [name, codec, label] : cases)
    {
        RadioStation s;
        s.name = name;
        s.codec = codec;
        EXPECT_EQ(stationCodecLabel(s), label) << name;
    }
}

TEST(RadioPanelLifetime, DestroyingThePageWhileAMirrorHangsReturnsQuickly)
{
    // Declared first and so destroyed last: the page and the models live entirely within the
    // temporary home.
    test::ScopedTestHome home;
    TransportModel transport;
    transport.stopTimer();
    AudioDeviceModel devices;
    test::FakeDirectory fake;
    fake.serveAll(test::topStationsTarget, test::hangingRoute());
    auto page = std::make_unique<RadioPanel>(transport, devices, fake.config());
    // Waits until the request has reached the server. Destroying the page earlier could end the
    // job before it hung, and the test would prove nothing.
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return fake.mirrors[0]->requests().size() == 1; }));
    // The page waits a while for its directory job and leaves one that has not ended then, saying
    // so: the hanging request is cut, so the job ends while the page waits for it.
    test::CaughtLog log;
    // Destroys the page while its request is still open. An empty log afterwards means the job
    // ended in time and was not left behind.
    page.reset();
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.joinIntoString("\n");
    // Lets messages still queued for the destroyed page be delivered now, so that one which
    // reaches into it would fail in this test and not in a later one.
    test::runMessageLoop(100);
}

namespace
{
// Top stations whose countries and languages are written outside ASCII.
struct RadioFilterTextTest : RadioPanelHarness
{
    RadioFilterTextTest()
    {
        // The stored texts differ on purpose: the Spanish ones use composed letters, while the
        // Austrian country is an O followed by a combining mark. The first literal is split before
        // its last "a" because that letter is a hex digit and would be read as part of the escape.
        std::vector<test::StationFixture> list{
            {"es", "Radio Uno", "http://es.example/live", "MP3", 128, 0,
             "Espa\xc3\xb1"
             "a",
             "", "espa\xc3\xb1ol"},
            {"at", "Klassik", "http://at.example/live", "MP3", 128, 0, "O\xcc\x88sterreich", "", "deutsch"},
            {"gr", "ERT", "http://gr.example/live", "MP3", 128, 0, "\xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce\xb1",
             "", "\xce\xb5\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac"}};
        // Thirty more stations are listed after the three, so a filter that lets everything
        // through cannot pass for one that finds the right row.
        for (auto& s : test::distinctStations("Filler", 30))
            list.push_back(s);
        // The route must be in place before the page opens, since the page asks for its list at
        // that point.
        fake.serveAll(test::topStationsTarget, test::jsonRoute(test::stationsJson(list)));
        openPage();
    }
};
} // namespace

// The country and language filters read what is typed as the user reads it: capitals and letters
// composed either way find the same stations; ASCII as before.
TEST_F(RadioFilterTextTest, CountryAndLanguageMatchAsTheUserReadsThem)
{
    auto p = probe();
    p.button("FILTERS").triggerClick();
    settle();
    // The typed texts differ from the stored ones in case, in how a letter is composed, or in
    // both: a composed capital must find the O with its combining mark. The last one shows that
    // accents still count, as a plain n does not match the Spanish letter.
    const struct
    {
        juce::TextEditor& editor;
        const char* typed;
        std::vector<juce::String> found;
    } cases[] = {
        {p.language(), "ESPA\xc3\x91OL", {"es"}},
        {p.language(), "espan\xcc\x83ol", {"es"}},
        {p.country(), "\xc3\x96STERREICH", {"at"}},
        {p.country(), "\xce\x95\xce\x9b\xce\x9b\xce\x86\xce\x94\xce\x91", {"gr"}},
        {p.language(), "DEUTSCH", {"at"}},
        {p.country(), "espana", {}},
    };
    for (const auto& c : cases)
    {
        // The typed bytes are decoded explicitly, because a String built from a plain char pointer
        // expects ASCII. The second argument notifies the page, so the filter is applied.
        c.editor.setText(juce::String::fromUTF8(c.typed), true);
        settle();
        std::vector<juce::String> ids;
        for (const auto& station : page->getVisibleStations())
            ids.push_back(station.id);
        EXPECT_EQ(ids, c.found) << c.typed;
        // Both fields filter at the same time, so each is emptied before the next case. Otherwise
        // a leftover language would hide the station that the next country should find.
        c.editor.setText({}, true);
        settle();
    }
}
