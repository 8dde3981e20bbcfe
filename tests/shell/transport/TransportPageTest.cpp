/*
 * Tests the transport page and its parts against real models: layout in exact pixels, colours in
 * rendered images, seeking on the waveform strip, the mode cards, and what is shown when a track
 * or its output fails. Input goes in as mouse events, button clicks or direct writes to the model;
 * the result is read from component state, recorded repaint areas or pixels. Button clicks are
 * carried out by the message loop, so a test runs the loop before it looks. Where a virtual audio
 * system is used, it must exist before the model is built and outlive it, and the page must go
 * before the model.
 */
#include "playback/catalogue/AudioDeviceModel.h"
#include "playback/model/TransportModel.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "platform/system/Clock.h"
#include "platform/ui/UiNotifier.h"
#include "tests/support/MessageLoop.h"
#include "shell/transport/ArtworkCard.h"
#include "shell/transport/ModeSelector.h"
#include "shell/transport/WaveformTransport.h"
#include "shell/transport/Workspace.h"
#include "tests/shell/support/Pixels.h"
#include "tests/playback/model/PlayPast.h"
#include "tests/shell/support/RepaintCounter.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
using Rect = juce::Rectangle<int>;

// The home is declared first and so destroyed last: the models, which may have files in it loaded,
// are gone by then. Tests that need a virtual output replace the model built here with one created
// after that output.
struct PageFixture : ::testing::Test
{
    PageFixture()
    {
        model = std::make_unique<TransportModel>();
        model->stopTimer();
        devices = std::make_unique<AudioDeviceModel>();
    }

    // A 44.1 kHz stereo WAV of these samples at the path, loaded (not started) as the only track.
    bool loadWav(const juce::String& relativePath, const std::vector<int32_t>& samples)
    {
        const auto file = home.home().getChildFile(relativePath);
        test::writeBytes(file, test::pcmWav(44100, 2, 16, samples));
        // The queue and index are written directly, since loadFile() is called here without going
        // through the queue's own commands. Samples are interleaved, so a four second track takes
        // 44100 * 4 * 2 values.
        model->queue = {file.getFullPathName()};
        model->currentIndex = 0;
        return model->loadFile(file.getFullPathName(), false);
    }

    test::ScopedTestHome home;
    std::unique_ptr<TransportModel> model;
    std::unique_ptr<AudioDeviceModel> devices;
};

// A plain global, because the clock hook takes a function without captures. Its value stays from
// one test to the next, so a test sets it before the step whose time matters.
double fakeNow = 0.0;
double fakeClock() { return fakeNow; }

// Replaces the process-wide millisecond counter for a scope, so that a hold of eight seconds can
// be tested without waiting. The destructor removes the hook; left in place, it would freeze time
// for the tests that follow.
struct FakeClock
{
    FakeClock() { platform::setMillisecondCounterForTesting(fakeClock); }
    ~FakeClock() { platform::setMillisecondCounterForTesting(nullptr); }
};

// Catches the model's warning boxes for the scope.
struct Alerts : platform::UiNotifier
{
    Alerts() { platform::setUiNotifierForTesting(this); }
    ~Alerts() override { platform::setUiNotifierForTesting(nullptr); }
    void showWarning(const juce::String& title, const juce::String&) override { titles.add(title); }
    juce::StringArray titles;
};

// The page over a new model on a machine with no sound card at all, so that a track that loads is
// shown with its output failed; the model's boxes are caught.
struct PageWithoutOutput
{
    explicit PageWithoutOutput(PageFixture& owner) : fixture(owner)
    {
        // Built in the body, after the members, so the model comes to life with the virtual audio
        // system already in place and the notifier already set. The fixture's first model is
        // replaced here, before the page takes its reference.
        fixture.model = std::make_unique<TransportModel>();
        fixture.model->stopTimer();
        page = std::make_unique<Workspace>(*fixture.model, *fixture.devices);
        page->setSize(1656, 892);
    }
    ~PageWithoutOutput()
    {
        // The page refers to the model and has to be destroyed before it. The members, with the
        // audio system among them, go only after this body has run.
        page.reset();
        fixture.model.reset(); // before the virtual output goes
    }

    platform::audio::virtualaudio::ScopedVirtualAudio audio;
    Alerts alerts;
    PageFixture& fixture;
    std::unique_ptr<Workspace> page;
};

juce::MouseEvent mouseAt(juce::Component& c, float x, float y)
{
    const juce::Point<float> position(x, y);
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &c, &c, juce::Time(), position, juce::Time(), 1, false);
}

// The page over a new model with a virtual output that plays; the model's boxes are kept as
// "title: text".
struct PageWithOutput : platform::UiNotifier
{
    explicit PageWithOutput(PageFixture& owner) : fixture(owner)
    {
        platform::audio::virtualaudio::EndpointConfig config;
        // The endpoint offers one exclusive format, stereo at 44.1 kHz, which is also the rate of
        // the WAV files played through it.
        config.exclusiveFormats.push_back(platform::audio::virtualaudio::stereoFormat(44100, 16, 16, false));
        endpoint = audio->addEndpoint(config);
        audio->setDefaultEndpoint(endpoint->config().id);
        // Set before the model exists and cleared after it is gone, so a box raised while the
        // model starts or shuts down still reaches a live object.
        platform::setUiNotifierForTesting(this);
        fixture.model = std::make_unique<TransportModel>();
        fixture.model->stopTimer();
        page = std::make_unique<Workspace>(*fixture.model, *fixture.devices);
        page->setSize(1656, 892);
    }
    ~PageWithOutput() override
    {
        page.reset();
        fixture.model.reset(); // before the virtual output goes
        platform::setUiNotifierForTesting(nullptr);
    }
    void showWarning(const juce::String& title, const juce::String& text) override { boxes.add(title + ": " + text); }

    platform::audio::virtualaudio::ScopedVirtualAudio audio;
    std::shared_ptr<platform::audio::virtualaudio::VirtualEndpoint> endpoint;
    PageFixture& fixture;
    std::unique_ptr<Workspace> page;
    juce::StringArray boxes;
};

// A double-click on a row of the track list as the window delivers it: the list opens from the
// artwork, and the presses and releases go to it while it shows (the first release plays the row and
// closes it).
void doubleClickTrackListRow(Workspace& page, int row)
{
    // Rows start at y 104 and are 31 high, so row 1 is pressed at 104 + 31 + 10 = 145. The
    // visibility test in the loop matters: once the first release has closed the list, a second
    // click sent to it would count as another attempt to play.
    page.artworkCard.mouseUp(mouseAt(page.artworkCard, 10, 10));
    auto& list = page.tracklistOverlayComponent();
    const auto y = static_cast<float>(104 + 31 * row + 10);
    for (int click = 0; click < 2 && list.isVisible(); ++click)
    {
        list.mouseDown(mouseAt(list, 100, y));
        list.mouseUp(mouseAt(list, 100, y));
    }
}
} // namespace

TEST_F(PageFixture, ThePageFollowsItsLayoutTableOnTheDesign)
{
    Workspace page(*model, *devices);
    page.setSize(1656, 892);
    // The numbers fit together: the dock is 276 wide, a sixth of 1656, and ends 20 from the right
    // edge; the mode row is centred, (1656 - 1444) / 2 = 106; the card's centre line, 87 + 165 =
    // 252, is the dock's, 56 + 196. The overlay starts 12 pixels inside the card's right edge, 20
    // + 330 - 12 = 338, and is a quarter of the page wide, 414. Moving one component therefore
    // usually means changing several of these lines.
    EXPECT_EQ(page.signalRailComponent().getBounds(), Rect(0, 0, 1656, 40));
    EXPECT_EQ(page.outputDockComponent().getBounds(), Rect(1360, 56, 276, 392));
    EXPECT_EQ(page.artworkCard.getBounds(), Rect(20, 87, 330, 330));
    EXPECT_EQ(page.roomLabel.getBounds(), Rect(858, 54, 230, 30));
    EXPECT_EQ(page.joinRoomButton.getBounds(), Rect(1096, 54, 112, 30));
    EXPECT_EQ(page.openLibraryButton.getBounds(), Rect(1216, 54, 126, 30));
    EXPECT_EQ(page.trackMetadata.getBounds(), Rect(378, 88, 964, 194));
    EXPECT_EQ(page.waveformTransport.getBounds(), Rect(378, 286, 964, 164));
    EXPECT_EQ(page.modeSelector.getBounds(), Rect(106, 465, 1444, 48));
    EXPECT_EQ(page.pathTelemetryComponent().getBounds(), Rect(20, 528, 1616, 350));
    EXPECT_EQ(page.tracklistOverlayComponent().getBounds(), Rect(338, 91, 414, 370));

    EXPECT_TRUE(page.pathTelemetryComponent().isVisible());
    EXPECT_FALSE(page.auraWorkspace.isVisible());
    EXPECT_FALSE(page.tracklistOverlayComponent().isVisible());
    EXPECT_EQ(page.openLibraryButton.getButtonText(), "OPEN LIBRARY");
    EXPECT_EQ(page.joinRoomButton.getButtonText(), "JOIN ROOM");
    EXPECT_EQ(page.roomLabel.getText(), "STANDALONE");
}

TEST_F(PageFixture, TheLayoutRulesHoldAtOtherSizes)
{
    Workspace page(*model, *devices);
    struct Case
    {
        int w, h;
        Rect dock, card, overlay;
    };
    // A wide page stops the side column at 310 and the overlay at 470; a narrow one puts the overlay
    // over the card, as beside it it would reach into the dock's column.
    const Case cases[] = {
        {4000, 892, Rect(3670, 56, 310, 392), Rect(20, 87, 330, 330), Rect(338, 91, 470, 370)},
        {1000, 892, Rect(730, 56, 250, 392), Rect(20, 87, 330, 330), Rect(338, 91, 350, 370)},
        {900, 892, Rect(630, 56, 250, 392), Rect(20, 87, 330, 330), Rect(38, 91, 350, 370)},
        {1656, 1200, Rect(1360, 56, 276, 456), Rect(20, 119, 330, 330), Rect(338, 123, 414, 370)},
        {300, 200, Rect(30, 56, 250, 128), Rect(-95, 5, 230, 230), Rect(-77, 9, 350, 310)},
    };
    // One page is resized through the table, so a bound left over from the size before would also
    // show. At 900 the overlay beside the card would end at 338 + 350 = 688, past the dock's left
    // edge at 630, and so it moves to 20 + 18 = 38. The 300 by 200 case pins the minimum sizes;
    // there the card's position goes negative and is expected to.
    for (const auto& c : cases)
    {
        page.setSize(c.w, c.h);
        EXPECT_EQ(page.outputDockComponent().getBounds(), c.dock) << c.w << "x" << c.h;
        EXPECT_EQ(page.artworkCard.getBounds(), c.card) << c.w << "x" << c.h;
        EXPECT_EQ(page.tracklistOverlayComponent().getBounds(), c.overlay) << c.w << "x" << c.h;
    }
    page.setSize(1656, 1200); // top band 460 (clamped), mode row 66
    // The extra height goes mostly to the waveform: 164 becomes 220, while the metadata grows by 8
    // to 202. The gap between them stays 4, as 88 + 202 + 4 = 294.
    EXPECT_EQ(page.trackMetadata.getBounds(), Rect(378, 88, 964, 202));
    EXPECT_EQ(page.waveformTransport.getBounds(), Rect(378, 294, 964, 220));
    EXPECT_EQ(page.modeSelector.getBounds(), Rect(106, 529, 1444, 56));
}

TEST_F(PageFixture, AuraModeSwapsTheBottomPanelAndRoomStatesDriveTheButton)
{
    Workspace page(*model, *devices);
    page.setSize(1656, 892);
    // The mode is set on the player, beneath the model, so the page is told by calling its
    // listener directly.
    model->player.setMode(AURA);
    page.changeListenerCallback(model.get());
    EXPECT_TRUE(page.auraWorkspace.isVisible());
    EXPECT_FALSE(page.pathTelemetryComponent().isVisible());
    EXPECT_EQ(page.auraWorkspace.getBounds(), Rect(20, 528, 1616, 350));
    // A running measurement plays its sweep in DIRECT; its panel stays until it ends.
    page.auraWorkspace.state = AuraWorkspace::CalibratingMic;
    model->player.setMode(DIRECT);
    page.changeListenerCallback(model.get());
    EXPECT_TRUE(page.auraWorkspace.isVisible());
    EXPECT_EQ(page.auraWorkspace.getBounds(), Rect(20, 528, 1616, 350));
    // The state is put back first; while it says a measurement is running, the panel would stay in
    // VINYL as well.
    page.auraWorkspace.state = AuraWorkspace::Waiting;
    model->player.setMode(VINYL);
    page.changeListenerCallback(model.get());
    EXPECT_FALSE(page.auraWorkspace.isVisible());
    EXPECT_TRUE(page.pathTelemetryComponent().isVisible());

    struct Case
    {
        uint8_t joined;
        uint64_t followers;
        int32_t state;
        const char* caption;
        const char* label;
        juce::uint32 colour;
    };
    // Being joined comes first: the row with two followers still offers to leave, not to end.
    // Followers count only for a node that has not joined, and their number goes into the label.
    // The two joined rows show that the state picks both the text and the colour.
    const Case cases[] = {
        {1, 2, 6, "LEAVE ROOM", "SYNCED", 0xff84da45},
        {1, 0, 2, "LEAVE ROOM", "JOINED / CLOCKING", 0xff18d3da},
        {0, 1, 0, "END ROOM", "ROOM / 1 SLAVE", 0xff18d3da},
        {0, 0, 0, "JOIN ROOM", "STANDALONE", 0xff18d3da},
    };
    for (const auto& c : cases)
    {
        model->linkNode.joined = c.joined;
        model->linkNode.followerCount = c.followers;
        model->linkNode.state = c.state;
        page.updateRoomButton();
        EXPECT_EQ(page.joinRoomButton.getButtonText(), c.caption);
        EXPECT_EQ(page.roomLabel.getText(), c.label);
        EXPECT_EQ(page.roomLabel.findColour(juce::Label::textColourId).getARGB(), c.colour) << c.label;
    }
    // These fields were written by hand with no room behind them, so they are zeroed before the
    // model is destroyed.
    model->linkNode.joined = 0;
    model->linkNode.followerCount = 0;
    model->linkNode.state = 0;
}

TEST_F(PageFixture, TheArtworkOpensAndClosesTheTrackListOnlyWithAQueue)
{
    Workspace page(*model, *devices);
    page.setSize(1656, 892);
    // The queue is still empty, so this release must do nothing. The file named below need not
    // exist: an entry in the queue is enough to open the list.
    page.artworkCard.mouseUp(mouseAt(page.artworkCard, 10, 10));
    EXPECT_FALSE(page.tracklistOverlayComponent().isVisible());
    model->queue = {"/music/a.wav"};
    page.artworkCard.mouseUp(mouseAt(page.artworkCard, 10, 10));
    EXPECT_TRUE(page.tracklistOverlayComponent().isVisible());
    // The last child is painted on top and gets the mouse first, so the list must be last or its
    // neighbours would cover it where they overlap.
    EXPECT_EQ(page.getChildren().getLast(), &page.tracklistOverlayComponent());
    page.artworkCard.mouseUp(mouseAt(page.artworkCard, 10, 10));
    EXPECT_FALSE(page.tracklistOverlayComponent().isVisible());
}

TEST(TransportPageText, SampleRatesAndTrackTimesReadAsThePlayerShowsThem)
{
    // Zero and negative rates give dashes. The change to MHz goes by the rate before rounding:
    // 999999 is under a million, stays in kHz and reads 1000.0. MHz values keep four decimals,
    // which 2.8224 needs.
    const std::pair<double, const char*> rates[] = {{0.0, "--"},
                                                    {-44100.0, "--"},
                                                    {44100.0, "44.1 kHz"},
                                                    {384000.0, "384.0 kHz"},
                                                    {999999.0, "1000.0 kHz"},
                                                    {2822400.0, "2.8224 MHz"}};
    for (const auto& [rate, text] : rates)
        EXPECT_EQ(formatSampleRate(rate), text) << rate;
    // Times round to the nearest second before they are split, so 59.5 becomes 60 and reads 1:00,
    // not 0:60. Minutes run past the hour: 4503 = 75 * 60 + 3. Negative, NaN and absurdly large
    // values fall back to 0:00.
    const std::pair<double, const char*> times[] = {{0.0, "0:00"},     {59.5, "1:00"}, {59.49, "0:59"},
                                                    {4503.0, "75:03"}, {-3.0, "0:00"}, {std::nan(""), "0:00"},
                                                    {1e12, "0:00"},    {-0.4, "0:00"}};
    for (const auto& [seconds, text] : times)
        EXPECT_EQ(formatTrackTime(seconds), text) << seconds;
}

TEST_F(PageFixture, TheStripSeeksOnReleaseWithinItsWaveformArea)
{
    FakeClock clock;
    WaveformTransport strip(*model);
    strip.setSize(964, 164);
    EXPECT_EQ(strip.waveformArea(), juce::Rectangle<float>(2, 7, 960, 72));
    // Shuffle and repeat sit evenly about the play button: their centres, 324 and 640, are both
    // 158 from its centre at 482, which is the middle of the strip.
    EXPECT_EQ(strip.playPause->getBounds(), Rect(455, 98, 54, 54));
    EXPECT_EQ(strip.shuffle->getBounds(), Rect(306, 107, 36, 36));
    EXPECT_EQ(strip.repeat->getBounds(), Rect(622, 107, 36, 36));

    // The area covers x 2 to 962 and y 7 to 79. Two of the points lie one pixel before the top and
    // left edges, the others exactly on the bottom and right edges, which do not belong to it. The
    // press at (2, 7) further down is the first one inside.
    for (const auto& outside : {juce::Point<float>(500, 6), juce::Point<float>(1, 40), juce::Point<float>(500, 79),
                                juce::Point<float>(962, 40)})
    {
        strip.mouseDown(mouseAt(strip, outside.x, outside.y));
        EXPECT_FALSE(strip.dragging) << outside.toString();
    }

    fakeNow = 1000.0;
    strip.mouseDown(mouseAt(strip, 2, 7));
    EXPECT_TRUE(strip.dragging);
    // (482 - 2) / 960 = 0.5. Dragging moves the shown position only; the seek waits for the
    // release.
    strip.mouseDrag(mouseAt(strip, 482, 40));
    EXPECT_DOUBLE_EQ(strip.shownProportion(), 0.5); // shown, not yet sought
    EXPECT_FALSE(strip.seekPending);
    // Once a drag has begun the pointer may leave the strip. 5000 is limited to the end, 1.0, and
    // the later -800 to the start, 0.0. The release also notes the clock, from which the hold's
    // time is counted.
    strip.mouseUp(mouseAt(strip, 5000, 40));
    EXPECT_FALSE(strip.dragging);
    EXPECT_TRUE(strip.seekPending);
    EXPECT_DOUBLE_EQ(strip.dragProportion, 1.0);
    EXPECT_DOUBLE_EQ(strip.seekIssuedMs, 1000.0);

    strip.mouseDown(mouseAt(strip, 300, 20));
    EXPECT_FALSE(strip.seekPending); // a new press ends the hold
    strip.mouseUp(mouseAt(strip, -800, 20));
    EXPECT_DOUBLE_EQ(strip.dragProportion, 0.0);

    // Without a track the hold ends at the next change message.
    strip.mouseDown(mouseAt(strip, 242, 20));
    strip.mouseUp(mouseAt(strip, 242.5f, 20));
    // 242.5 - 2 = 240.5. Rounded to a whole pixel first, the result would be a different fraction.
    EXPECT_DOUBLE_EQ(strip.dragProportion, 240.5 / 960.0); // the exact horizontal position
    strip.changeListenerCallback(model.get());
    EXPECT_FALSE(strip.seekPending);

    // A component too short for a waveform area never starts a drag.
    strip.setSize(964, 14);
    strip.mouseDown(mouseAt(strip, 100, 7));
    EXPECT_FALSE(strip.dragging);
    strip.setSize(964, 50);
    // The area is 14 less than the strip's height until it reaches 72: 50 gives 36, and the 14
    // above gives nothing, so no press can be inside it.
    EXPECT_EQ(strip.waveformArea().getHeight(), 36.0f);
}

TEST_F(PageFixture, AnotherLetterCaseNamesAnotherTrackForTheStrip)
{
    WaveformTransport strip(*model);
    strip.setSize(964, 164);
    model->queue = {"/music/Abba/1.wav", "/music/ABBA/1.wav"};
    // The paths differ only in case, and the index goes there and back. A comparison that ignored
    // case would take the second for the track already shown and keep the old path.
    for (const int index : {0, 1, 0})
    {
        model->currentIndex = index;
        strip.changeListenerCallback(model.get());
        EXPECT_EQ(strip.currentPath, model->queue[index]);
    }
}

TEST_F(PageFixture, TheReleasedPositionHoldsUntilTheModelCatchesUpOrEightSecondsPass)
{
    FakeClock clock;
    namespace va = platform::audio::virtualaudio;
    // This local is destroyed before the fixture's model would be, which is why the test ends by
    // resetting the strip and then the model by hand.
    va::ScopedVirtualAudio audio;
    va::EndpointConfig config;
    config.exclusiveFormats.push_back(va::stereoFormat(8000, 16, 16, false));
    auto endpoint = audio->addEndpoint(config);
    audio->setDefaultEndpoint(endpoint->config().id);
    model = std::make_unique<TransportModel>(); // one that sees the virtual output
    model->stopTimer();
    // A 300 s track (tolerance 0.005).
    const auto file = home.home().getChildFile("Music/long.wav");
    // One channel at 8000 samples a second, so 8000 * 300 values last 300 s, and the tolerance of
    // 0.005 is worth 1.5 s.
    test::writeBytes(file, test::pcmWav(8000, 1, 16, std::vector<int32_t>(8000 * 300, 1000)));
    model->queue = {file.getFullPathName()};
    model->currentIndex = 0;
    ASSERT_TRUE(model->loadFile(file.getFullPathName(), false));
    ASSERT_NEAR(model->lengthSeconds(), 300.0, 1e-9);

    // Held by pointer so that it can be destroyed before the model it listens to.
    auto stripOwner = std::make_unique<WaveformTransport>(*model);
    auto& strip = *stripOwner;
    strip.setSize(1004, 164); // 1000 px wide area: x = 2 + 1000 p
    const auto release = [&](float x)
    {
        strip.mouseDown(mouseAt(strip, x, 20));
        strip.mouseUp(mouseAt(strip, x, 20));
    };
    const auto setProgress = [&](double fraction) { model->seek(fraction); };

    fakeNow = 0.0;
    // With a 1000 pixel area starting at 2, x 502 is (502 - 2) / 1000 = 0.5. The seek after it
    // puts the model on either side of the tolerance, as if playback had not caught up yet.
    release(502); // 0.5
    setProgress(0.494);
    strip.changeListenerCallback(model.get());
    EXPECT_TRUE(strip.seekPending) << "0.006 away is outside the tolerance";
    EXPECT_DOUBLE_EQ(strip.shownProportion(), 0.5);
    setProgress(0.4951);
    strip.changeListenerCallback(model.get());
    EXPECT_FALSE(strip.seekPending) << "0.0049 away is inside it";

    release(202); // 0.2, and the model never gets there
    setProgress(0.9);
    // The release happened at 0, so exactly 8000 ms still holds and 8000.5 does not: the limit has
    // to be passed, not just reached. Then the strip gives up on 0.2 and shows the model's 0.9.
    fakeNow = 8000.0;
    strip.changeListenerCallback(model.get());
    EXPECT_TRUE(strip.seekPending);
    fakeNow = 8000.5;
    strip.changeListenerCallback(model.get());
    EXPECT_FALSE(strip.seekPending);
    EXPECT_NEAR(strip.shownProportion(), 0.9, 1e-3);

    // Another track ends a drag at once.
    strip.mouseDown(mouseAt(strip, 300, 20));
    // Only the queue and index change, with nothing loaded, so it is the new path that ends the
    // drag.
    model->queue.add("/music/other.wav");
    model->currentIndex = 1;
    strip.changeListenerCallback(model.get());
    EXPECT_FALSE(strip.dragging);
    stripOwner.reset();
    model.reset(); // before the virtual output goes
}

TEST_F(PageFixture, ModeCardsFollowTheModelAndKeepTheirGeometry)
{
    ModeSelector selector(*model);
    const auto widths = [&selector]
    {
        std::vector<Rect> r;
        for (auto& card : selector.cards)
            r.push_back(card->getBounds());
        return r;
    };
    selector.setSize(1444, 48);
    // Cards are 10 apart in a row of at most 1040: (1040 - 30) / 4 = 252.5, cut to 252, and the
    // last takes the 2 left over. The row is centred, (1444 - 1040) / 2 = 202. At 600 wide the
    // whole width is used, 142.5 is cut to 142 and the last is 144; the height stops at 48,
    // leaving 6 above and below.
    EXPECT_EQ(widths(), (std::vector<Rect>{Rect(202, 0, 252, 48), Rect(464, 0, 252, 48), Rect(726, 0, 252, 48),
                                           Rect(988, 0, 254, 48)}));
    selector.setSize(600, 60);
    EXPECT_EQ(widths(), (std::vector<Rect>{Rect(0, 6, 142, 48), Rect(152, 6, 142, 48), Rect(304, 6, 142, 48),
                                           Rect(456, 6, 144, 48)}));

    // Gives the index of the lit card, or -1 when none or several are lit, so one comparison also
    // checks that exactly one is. Card positions and mode numbers are the same, which lets the
    // tests compare them directly.
    const auto lit = [&selector]
    {
        int count = 0, index = -1;
        for (size_t i = 0; i < 4; ++i)
            if (selector.cards[i]->getToggleState())
            {
                ++count;
                index = static_cast<int>(i);
            }
        return count == 1 ? index : -1;
    };
    EXPECT_EQ(lit(), model->playbackMode()); // the model's mode at start
    selector.cards[0]->triggerClick();
    test::runMessageLoopUntil([&] { return lit() == 0; });
    EXPECT_EQ(model->playbackMode(), lumentide::DIRECT);
    EXPECT_EQ(lit(), 0);

    // A DSD source whose processing view cannot be built keeps DIRECT: the DIRECT card stays lit.
    Alerts alerts;
    auto broken = std::make_shared<app::WasapiDuplexEngine::AudioFileData>();
    broken->hasDsdPayload = true; // no payload to decimate
    model->player.publishSourceForTesting(broken);
    selector.cards[1]->triggerClick();
    // A fixed wait, because a refused mode gives no state change to wait for: the DIRECT card is
    // lit before and after.
    test::runMessageLoop(100);
    EXPECT_EQ(alerts.titles, juce::StringArray("Lumentide DSD processing view"));
    EXPECT_EQ(model->playbackMode(), lumentide::DIRECT);
    EXPECT_EQ(lit(), 0);
    EXPECT_FALSE(selector.cards[1]->getToggleState());
    // The source without a payload is taken away again before the model is destroyed.
    model->player.publishSourceForTesting(nullptr);
}

TEST_F(PageFixture, AModeChangeRepaintsTheTwoCardsItRelitAndOtherMessagesNone)
{
    ModeSelector selector(*model);
    selector.setSize(1444, 48);
    selector.setVisible(true);
    auto& recorder = test::RepaintCounter::installOn(selector);
    model->setPlaybackMode(lumentide::DIRECT);
    // Tells the listeners at once instead of through the message loop, so the cards have settled
    // on DIRECT before the first round, which sets DIRECT again and must repaint nothing.
    model->sendSynchronousChangeMessage();

    for (const int mode : {lumentide::DIRECT, lumentide::VINYL, lumentide::AURA})
    {
        const int was = model->playbackMode();
        const auto before = test::renderComponent(selector);
        // Cleared after the picture is taken and before the mode changes, so what is recorded
        // belongs to this change alone.
        recorder.areas.clear();
        model->setPlaybackMode(mode);
        model->sendSynchronousChangeMessage();
        ASSERT_EQ(model->playbackMode(), mode);
        // The recorded areas repainted over the old picture must equal a full new one. A card that
        // changed without asking for a repaint would leave differing pixels here, which the area
        // check below cannot see.
        EXPECT_EQ(test::differingPixels(recorder.repaintedOver(before), test::renderComponent(selector)), 0) << mode;
        // Exactly the cards that went dark and lit, or nothing.
        juce::int64 relitArea = 0;
        if (mode != was)
            for (const int card : {was, mode})
            {
                const auto bounds = selector.cards[static_cast<size_t>(card)]->getBounds();
                EXPECT_TRUE(recorder.areas.containsRectangle(bounds)) << mode;
                relitArea += bounds.getWidth() * bounds.getHeight();
            }
        // The total must match exactly, so repainting the gaps or the whole selector fails: two
        // cards of 252 by 48 come to 24192 pixels.
        EXPECT_EQ(recorder.area(), relitArea) << mode;
    }
}

TEST_F(PageFixture, ALoadedWavFillsTheStripAmberUpToThePlayheadAndAuraTurnsThePlayRingTeal)
{
    namespace va = platform::audio::virtualaudio;
    va::ScopedVirtualAudio audio;
    va::EndpointConfig config;
    config.exclusiveFormats.push_back(va::stereoFormat(44100, 16, 16, false));
    auto endpoint = audio->addEndpoint(config);
    audio->setDefaultEndpoint(endpoint->config().id);
    model = std::make_unique<TransportModel>();
    model->stopTimer();

    // Four seconds of stereo; i / 2 gives both channels of a frame the same value. The slow factor
    // does not drop below 0.3, so no part is silent, and a missing stretch of amber cannot be
    // blamed on the samples.
    std::vector<int32_t> samples(44100 * 4 * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int32_t>(14000.0 * std::sin(static_cast<double>(i / 2) * 0.05)
                                          * (0.3 + 0.7 * std::abs(std::sin(static_cast<double>(i) * 1e-5))));
    ASSERT_TRUE(loadWav("Music/Album/Reference Take.wav", samples));

    auto page = std::make_unique<Workspace>(*model, *devices);
    page->setSize(1656, 892);
    model->seek(0.5);
    model->sendSynchronousChangeMessage();
    test::runMessageLoop(1500); // the thumbnail reads the file in the background

    const auto amberIn = [](const juce::Image& image, Rect area)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt(x, y).getARGB() == 0xffee9e14)
                    ++count;
        return count;
    };
    auto image = test::renderComponent(*page);
    const auto strip = page->waveformTransport.getBounds();
    // The playhead is at 2 + 960 * 0.5 = 482 within the strip. The two areas span 10 to 470 and
    // 500 to 950, clear of it on both sides, so its own pixels count for neither.
    const Rect playedHalf(strip.getX() + 10, strip.getY() + 10, 460, 64);
    const Rect unplayedHalf(strip.getX() + 500, strip.getY() + 10, 450, 64);
    EXPECT_GT(amberIn(image, playedHalf), 2000);
    EXPECT_EQ(amberIn(image, unplayedHalf), 0);

    const auto playButton = page->waveformTransport.playPause->getBounds() + strip.getPosition();
    // Counted before the switch as well, so the teal found afterwards must come from it. The three
    // extra pixels take in the ring's outer edge.
    EXPECT_EQ(test::countAccentPixels(image, playButton.expanded(3)), 0);
    page->modeSelector.cards[3]->triggerClick();
    test::runMessageLoop(200);
    image = test::renderComponent(*page);
    EXPECT_GT(test::countAccentPixels(image, playButton.expanded(3)), 20);

    // With this variable set to a path, the picture is also written there for a person to look at.
    // JUCE opens an existing file at its end, so the stream goes back to the start and cuts off
    // the old content first.
    if (const char* out = std::getenv("LUMENTIDE_TRANSPORT_SNAPSHOT"))
    {
        juce::FileOutputStream stream{juce::File(juce::String(out))};
        if (stream.openedOk())
        {
            stream.setPosition(0);
            stream.truncate();
            juce::PNGImageFormat().writeImageToStream(image, stream);
        }
    }
    page.reset();
    model.reset(); // before the virtual output goes
}

TEST_F(PageFixture, APositionTickRepaintsOnlyThePlayheadsStripAndTheElapsedTimeAndLooksAsAWholePaint)
{
    namespace va = platform::audio::virtualaudio;
    va::ScopedVirtualAudio audio;
    va::EndpointConfig config;
    config.exclusiveFormats.push_back(va::stereoFormat(44100, 16, 16, false));
    audio->setDefaultEndpoint(audio->addEndpoint(config)->config().id);
    model = std::make_unique<TransportModel>();
    model->stopTimer();

    std::vector<int32_t> samples(44100 * 4 * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int32_t>(9000.0 * std::sin(static_cast<double>(i / 2) * 0.03));
    ASSERT_TRUE(loadWav("Music/Album/Tick.wav", samples));

    auto page = std::make_unique<Workspace>(*model, *devices);
    page->setSize(1656, 892);
    page->setVisible(true);
    auto& recorder = test::RepaintCounter::installOn(*page);
    model->seek(0.3);
    // While the strip reads its waveform, each message repaints the whole strip.
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return page->waveformTransport.thumbnailRead(); }));
    model->sendSynchronousChangeMessage();
    const auto strip = page->waveformTransport.getBounds();
    // The position painted last, kept in step by the loop, so that each tick's distance is
    // measured from where the playhead really was.
    double shown = 0.3;

    // The strip lays the page's ground under itself, so the page need not paint beneath it.
    ASSERT_TRUE(page->waveformTransport.isOpaque());
    const auto laidByTheStrip = test::renderComponent(*page);
    page->waveformTransport.setOpaque(false);
    EXPECT_EQ(test::differingPixels(laidByTheStrip, test::renderComponent(*page)), 0);
    page->waveformTransport.setOpaque(true);

    struct Tick
    {
        const char* what;
        double proportion;
        bool moves;
        bool sameSecond = false;
    };
    // Near the start the playhead passes over the elapsed time's box.
    const Tick ticks[] = {{"a step within a second", 0.305, true, true},
                          {"into the next second", 0.52, true},
                          {"back, as after a seek", 0.1, true},
                          {"back to the start, the same second", 0.01, true, true},
                          {"over the elapsed time, within the second", 0.02, true, true},
                          {"the same position again", 0.02, false}};
    const auto& waveform = page->waveformTransport;
    const auto elapsedBox = waveform.elapsedTimeArea() + strip.getPosition();
    // The total time's box has the size of the elapsed one and starts 56 pixels left of the
    // waveform's right edge.
    const auto lengthBox = elapsedBox.withX(strip.getX() + juce::roundToInt(waveform.waveformArea().getRight()) - 56);
    for (const auto& tick : ticks)
    {
        const auto before = test::renderComponent(*page);
        recorder.areas.clear();
        model->seek(tick.proportion);
        model->sendSynchronousChangeMessage();
        const auto after = test::renderComponent(*page);

        EXPECT_EQ(test::differingPixels(recorder.repaintedOver(before), after), 0) << tick.what;
        // A message without movement must cause no repaint at all, not just an identical picture.
        if (!tick.moves)
        {
            EXPECT_TRUE(recorder.areas.isEmpty()) << tick.what;
            continue;
        }
        EXPECT_GT(test::differingPixels(before, after), 0) << tick.what;
        EXPECT_TRUE(strip.contains(recorder.areas.getBounds())) << tick.what;
        if (tick.sameSecond)
        {
            // Neither time changed: no text is laid out again.
            EXPECT_FALSE(recorder.areas.intersectsRectangle(elapsedBox)) << tick.what;
            EXPECT_FALSE(recorder.areas.intersectsRectangle(lengthBox)) << tick.what;
        }
        // Of the strip's 964 by 164 pixels, only the band the playhead crossed (the played part
        // changed colour there) with the playhead's width, over the waveform's height, and the
        // elapsed time's box.
        const double crossed = std::abs(tick.proportion - shown) * strip.getWidth();
        // For the first tick the playhead crosses 0.005 * 964 = 4.82 pixels, so the limit is (4.82
        // + 17) * 84, cut to 1832, plus 60 * 22 = 1320 for the time: 3152 of the strip's 158096
        // pixels. The limit grows with the distance, so a long seek may repaint more.
        EXPECT_LE(recorder.area(), static_cast<juce::int64>((crossed + 17.0) * 84.0) + 60 * 22) << tick.what;
        shown = tick.proportion;
    }
    page.reset();
    model.reset(); // before the virtual output goes
}

TEST_F(PageFixture, NetworkTracksShowTheModelsBinsAndAnEmptyOverviewKeepsThem)
{
    WaveformTransport strip(*model);
    strip.setSize(964, 164);
    model->queue = {"//nas/share/Album/01.flac"};
    model->currentIndex = 0;
    // Set by hand, as no file is opened here; it makes the strip take its shape from liveWaveform.
    // The bins are written under the model's lock, which the inner block releases before the strip
    // is called.
    model->trackIsNetwork = true;
    {
        const juce::ScopedLock lock(model->waveformLock);
        model->liveWaveform.assign(256, 0.5f);
    }
    strip.changeListenerCallback(model.get());
    EXPECT_EQ(strip.overviewBins, std::vector<float>(256, 0.5f));
    {
        const juce::ScopedLock lock(model->waveformLock);
        model->liveWaveform.clear();
    }
    strip.changeListenerCallback(model.get());
    // The model's overview is empty now, yet the strip still has the 256 bins from before, so the
    // waveform does not vanish while there is nothing to replace it with.
    EXPECT_EQ(strip.overviewBins.size(), 256u);

    // One bin draws a flat band across the area instead of dividing by zero.
    strip.overviewBins = {0.8f};
    const auto image = test::renderComponent(strip);
    // The area's midline is y 43. The samples at y 50 are just below it and must be covered; those
    // at y 14, near the top, must not be. The three x positions take in both ends and the middle.
    for (const int x : {10, 480, 950})
    {
        EXPECT_FALSE(test::pixelNear(image, x, 50, 0xff0d151b, 10)) << x << ": the band";
        EXPECT_TRUE(test::pixelNear(image, x, 14, 0xff0d151b, 10)) << x << ": the card above it";
    }
    model->trackIsNetwork = false;
}

TEST_F(PageFixture, TheArtworkCardCropsACoverToFillItsPicture)
{
    ArtworkCard card(*model);
    card.setSize(330, 330);
    auto image = test::renderComponent(card);
    EXPECT_TRUE(test::pixelNear(image, 165, 100, 0xff0c1d25, 40)); // the placeholder's sky

    // Three stripes, each 100 pixels square. Filling a square card from a 3:1 cover leaves only
    // the middle one. Fitted whole, the cover would be at most 330 / 3 = 110 high, and y 60 would
    // miss it.
    juce::Image wide(juce::Image::RGB, 300, 100, true);
    {
        juce::Graphics g(wide);
        g.setColour(juce::Colours::red);
        g.fillRect(0, 0, 100, 100);
        g.setColour(juce::Colour(0xff00ff00));
        g.fillRect(100, 0, 100, 100);
        g.setColour(juce::Colours::blue);
        g.fillRect(200, 0, 100, 100);
    }
    model->artwork = wide;
    image = test::renderComponent(card);
    // Cropped at the sides, not letter-boxed: the middle stripe fills the width from edge to edge.
    for (const int x : {12, 165, 317})
        EXPECT_TRUE(test::pixelNear(image, x, 60, 0xff00ff00, 0)) << x;
    model->artwork = juce::Image();
}

TEST_F(PageFixture, ShuffleAndRepeatLightAmberWhenOn)
{
    WaveformTransport strip(*model);
    strip.setSize(964, 164);
    // Renders the whole strip and counts within the button's bounds. It accepts a range of
    // colours, not one value, so the softened edges of a thin icon count too.
    const auto amberPixels = [&](juce::Button& button)
    {
        const auto image = test::renderComponent(strip);
        int count = 0;
        const auto area = button.getBounds();
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt(x, y);
                if (c.getAlpha() > 200 && c.getRed() > 150 && c.getGreen() > 90 && c.getBlue() < 90)
                    ++count;
            }
        return count;
    };
    EXPECT_EQ(amberPixels(*strip.shuffle), 0);
    EXPECT_EQ(amberPixels(*strip.repeat), 0);
    strip.shuffle->triggerClick();
    test::runMessageLoop(50);
    EXPECT_TRUE(model->shuffle);
    EXPECT_GT(amberPixels(*strip.shuffle), 30);
    strip.repeat->triggerClick();
    test::runMessageLoop(50);
    // Kept for the comparison at the end: both repeat modes are amber, and only the added digit,
    // as extra pixels, tells them apart on screen.
    const int repeatAll = amberPixels(*strip.repeat);
    EXPECT_GT(repeatAll, 30);
    strip.repeat->triggerClick();
    test::runMessageLoop(50);
    EXPECT_EQ(model->repeatMode, 2);
    EXPECT_GT(amberPixels(*strip.repeat), repeatAll); // and the "1"
}

TEST_F(PageFixture, AFailedOutputStartStillShowsTheLoadedTrack)
{
    PageWithoutOutput shown(*this);
    const auto& alerts = shown.alerts;
    auto& strip = shown.page->waveformTransport;

    // Six seconds, loud only in the second half, so its waveform is told from the placeholder text.
    std::vector<int32_t> samples(8000 * 6, 0);
    for (size_t i = samples.size() / 2; i < samples.size(); ++i)
        samples[i] = static_cast<int32_t>(14000.0 * std::sin(static_cast<double>(i) * 0.3));
    const auto file = home.home().getChildFile("Music/Album/Second Take.wav");
    test::writeBytes(file, test::pcmWav(8000, 1, 16, samples));
    model->queue = {file.getFullPathName()};
    model->currentIndex = 0;
    // Read before loading, so the check below can ask for exactly one new build, neither none nor
    // two.
    const auto before = model->waveformGeneration.load();
    // False although the track itself loads: the result includes the start of the output. The
    // checks that follow are about the part that did succeed.
    EXPECT_FALSE(model->loadFile(file.getFullPathName(), true));
    EXPECT_EQ(alerts.titles, juce::StringArray("Lumentide output"));
    EXPECT_TRUE(model->getStatusMessage().startsWith("Nessuna uscita audio predefinita disponibile"))
        << model->getStatusMessage();

    // The page hears of the track without another control being touched.
    EXPECT_TRUE(test::runMessageLoopUntil([&] { return strip.currentPath == file.getFullPathName(); }));
    EXPECT_EQ(model->getTitle(), "Second Take");
    EXPECT_EQ(model->getSourceName(), "Album");
    EXPECT_NEAR(model->lengthSeconds(), 6.0, 1e-9);
    EXPECT_EQ(model->waveformGeneration.load(), before + 1) << "the waveform build for the track started";
    test::runMessageLoop(1500); // the thumbnail reads the file in the background

    const auto image = test::renderComponent(strip);
    // The area, 960 by 72, shrinks by 4 on each side to 952 by 64, so a quarter is 238 wide. The
    // regions stop 3 above the centre at y 43, which keeps the midline out of the count. The right
    // one has 238 * 29 = 6902 pixels, of which over 2000 must be drawn.
    const auto area = strip.waveformArea().toNearestInt().reduced(4);
    const auto marked = [&image](Rect region)
    {
        int count = 0;
        for (int y = region.getY(); y < region.getBottom(); ++y)
            for (int x = region.getX(); x < region.getRight(); ++x)
                if (!test::pixelNear(image, x, y, 0xff0d151b, 24))
                    ++count;
        return count;
    };
    const int quarter = area.getWidth() / 4;
    const int centre = area.getCentreY();
    // Above the midline: the silent first half draws nothing, the loud second half draws its levels.
    EXPECT_EQ(marked(Rect(area.getX() + 12, area.getY(), quarter, centre - 3 - area.getY())), 0);
    EXPECT_GT(marked(Rect(area.getRight() - quarter, area.getY(), quarter, centre - 3 - area.getY())), 2000);
}

// A track that does not load, made current as the queue's commands make it, is what the page names:
// the strip lets the waveform of the track before go, and PLAY tries the track again.
TEST_F(PageFixture, ATrackThatDidNotLoadIsWhatThePageNamesAndWhatPlayTries)
{
    PageWithoutOutput shown(*this);
    auto& alerts = shown.alerts;
    auto& page = shown.page;
    auto& strip = page->waveformTransport;
    const auto loud = [](size_t frames)
    {
        std::vector<int32_t> samples(frames);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int32_t>(14000.0 * std::sin(static_cast<double>(i) * 0.3));
        return samples;
    };
    const auto first = home.home().getChildFile("Music/Album/First.wav");
    test::writeBytes(first, test::pcmWav(8000, 1, 16, loud(8000 * 4)));
    const auto broken = home.home().getChildFile("Music/Album/Broken.wav");
    // The name says WAV but 512 equal bytes hold no WAV header, so the file is found and opened
    // and then fails to decode.
    test::writeBytes(broken, std::vector<uint8_t>(512, 0x5a));
    model->queue = {first.getFullPathName(), broken.getFullPathName()};
    model->currentIndex = 0;
    // The result is not checked, as it is false here for want of an output. What counts is the
    // waveform, awaited next: the path shows that the strip has the track, thumbnailRead() that
    // its picture is complete.
    model->loadFile(first.getFullPathName(), true);
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return strip.thumbnailRead() && strip.currentPath.isNotEmpty(); }));
    const auto area = strip.waveformArea().toNearestInt().reduced(4);
    const auto markedAboveMidline = [&]
    {
        const auto image = test::renderComponent(strip);
        int count = 0;
        for (int y = area.getY(); y < area.getCentreY() - 3; ++y)
            for (int x = area.getRight() - area.getWidth() / 4; x < area.getRight(); ++x)
                count += test::pixelNear(image, x, y, 0xff0d151b, 24) ? 0 : 1;
        return count;
    };
    ASSERT_GT(markedAboveMidline(), 2000);

    model->currentIndex = 1;
    // Loading the first track already gave a box for the output. Without this the comparison below
    // would include it.
    alerts.titles.clear();
    EXPECT_FALSE(model->loadFile(broken.getFullPathName(), true));
    // Delivers the change message now, and the next line runs the metadata's tick by hand, so both
    // parts of the page are up to date before they are read.
    model->dispatchPendingMessages();
    page->trackMetadata.timerCallback();
    EXPECT_EQ(alerts.titles, juce::StringArray("Lumentide Codec Core"));
    EXPECT_EQ(strip.currentPath, "");
    EXPECT_EQ(markedAboveMidline(), 0) << "no waveform, neither the track's before nor one to wait for";
    EXPECT_EQ(model->getTitle(), "Broken");
    EXPECT_EQ(page->trackMetadata.formatLine(), "WAV");

    strip.playPause->triggerClick(); // carried out through the message loop
    EXPECT_TRUE(test::runMessageLoopUntil([&] { return alerts.titles.size() == 2; }));
    // Two boxes have arrived by now; the loop runs a little longer so that a surplus third would
    // be caught.
    test::runMessageLoop(50);
    EXPECT_EQ(alerts.titles, juce::StringArray({"Lumentide Codec Core", "Lumentide Codec Core"}));
    EXPECT_TRUE(model->currentTrackFailed());

    // Mended, PLAY loads it: the page shows that track (its output fails here, as the first's did).
    test::writeBytes(broken, test::pcmWav(8000, 1, 16, loud(8000 * 2)));
    strip.playPause->triggerClick();
    EXPECT_TRUE(test::runMessageLoopUntil([&] { return strip.currentPath == broken.getFullPathName(); }));
    EXPECT_EQ(alerts.titles.size(), 3);
    EXPECT_EQ(alerts.titles[2], "Lumentide output");
    EXPECT_EQ(model->getTitle(), "Broken");
    EXPECT_NEAR(model->lengthSeconds(), 2.0, 1e-9);
}

// A queued file deleted before NEXT reaches it is refused before it is decoded. Each attempt on it
// gives one box, as a file that does not decode does, and the page names it, stopped, with nothing
// to play; the steps away from it go on.
TEST_F(PageFixture, AQueuedTrackThatIsGoneIsToldAtEveryAttemptAndShownStopped)
{
    PageWithOutput shown(*this);
    auto& page = *shown.page;
    auto& strip = page.waveformTransport;
    juce::StringArray tracks;
    for (const char* name : {"First.wav", "Gone.wav", "Last.wav"})
    {
        const auto file = home.home().getChildFile("Music/Album").getChildFile(name);
        // 44100 interleaved values in two channels are half a second, long enough to play past
        // 0.05 s in endTrack.
        test::writeBytes(file, test::pcmWav(44100, 2, 16, std::vector<int32_t>(44100, 3000)));
        tracks.add(file.getFullPathName());
    }
    ASSERT_TRUE(model->playQueue(tracks, 0));
    // Deleted only after playQueue() has accepted the queue and started the first track, so the
    // loss first shows when the player gets there.
    ASSERT_TRUE(juce::File(tracks[1]).deleteFile());
    const juce::String goneBox = "Lumentide Codec Core: The file is no longer there.\n\nGone.wav";

    const auto click = [](juce::Button& button) { button.triggerClick(); }; // carried out through the loop
    // Stands in for a track running out: it plays a little through the virtual endpoint, sets the
    // flag the audio thread would set, and runs the one tick that reacts to it. A failed assertion
    // leaves just this lambda, not the test.
    const auto endTrack = [&]
    {
        ASSERT_TRUE(test::playPast(*shown.endpoint, *model, 0.05));
        model->player.ended = true; // the audio thread reached the end
        model->timerCallback();
    };
    struct Step
    {
        const char* what;
        std::function<void()> act;
        int index;
        bool plays;
        int boxes;
    };
    // The last column counts boxes since the start, not per step. An attempt on the missing file
    // adds one; PREV, the idle ticks and NEXT past it add none. The order matters, since a step
    // starts from the track the one before it left current.
    const Step steps[] = {
        {"NEXT onto the file that is gone", [&] { click(*strip.next); }, 1, false, 1},
        {"PLAY on it", [&] { click(*strip.playPause); }, 1, false, 2},
        {"PLAY once more", [&] { click(*strip.playPause); }, 1, false, 3},
        {"a double-click on it in the track list", [&] { doubleClickTrackListRow(page, 1); }, 1, false, 4},
        {"PREV", [&] { click(*strip.previous); }, 0, true, 4},
        {"the end of the track before it: auto-advance into it", endTrack, 1, false, 5},
        {"the ticks after that: it stops there",
         [&]
         {
             for (int tick = 0; tick < 5; ++tick)
                 model->timerCallback();
         },
         1, false, 5},
        {"NEXT past it", [&] { click(*strip.next); }, 2, true, 5},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        step.act();
        // Waits with at least this many boxes, while the check after it wants the exact number, so
        // a surplus box fails there instead of running into the time limit. For a repeated PLAY
        // the index and playing state already match, and only the box count shows that the click
        // was handled.
        EXPECT_TRUE(test::runMessageLoopUntil(
            [&]
            {
                return shown.boxes.size() >= step.boxes && model->currentQueueIndex() == step.index
                       && model->isPlaying() == step.plays;
            }));
        model->dispatchPendingMessages();
        page.trackMetadata.timerCallback();
        EXPECT_EQ(shown.boxes.size(), step.boxes) << shown.boxes.joinIntoString(" / ");
        EXPECT_EQ(model->currentTrackPath(), tracks[step.index]);
        EXPECT_EQ(model->getTitle(), juce::File(tracks[step.index]).getFileNameWithoutExtension());
        EXPECT_EQ(model->getSourceName(), "Album");
        // Just the first word, because the line says more for a track that is loaded. The stricter
        // check for the missing file comes further down.
        EXPECT_EQ(page.trackMetadata.formatLine().upToFirstOccurrenceOf(" ", false, false), "WAV");
        EXPECT_EQ(model->hasTrack(), step.plays);
        EXPECT_EQ(model->currentTrackFailed(), !step.plays);
        EXPECT_EQ(model->queueSize(), 3) << "the queue stays";
        if (step.plays)
            continue;
        // The newest box is the last in the list. The rest of the loop is for the missing file
        // only: no length, no armed advance, no waveform and the list closed.
        EXPECT_EQ(shown.boxes[step.boxes - 1], goneBox);
        EXPECT_EQ(model->getStatusMessage(), "The file is no longer there.");
        EXPECT_EQ(page.trackMetadata.formatLine(), "WAV") << "only the kind of file";
        EXPECT_EQ(model->lengthSeconds(), 0.0);
        EXPECT_FALSE(model->autoAdvanceArmed);
        EXPECT_EQ(strip.currentPath, "") << "no waveform: the strip says LOAD A TRACK";
        EXPECT_FALSE(page.tracklistOverlayComponent().isVisible());
    }
    // The last step left a track playing, so it is stopped before the page, the model and the
    // virtual output are torn down.
    model->stop();
}
