/*
 * Checks the signal rail in three layers: the texts and colours worked out from a SignalRailState,
 * the rectangles the rail is divided into, and the state read from a live model and device list.
 * The text tests start from one playing PCM state and change only what a case is about, so no
 * audio device is needed. The last test sets the player's render state by hand, reads it back
 * through SignalRailState::read and passes the result to the same text function, which joins the
 * layers.
 */
#include "playback/catalogue/AudioDeviceModel.h"
#include "playback/model/TransportModel.h"
#include "shell/transport/WorkspaceSignalRail.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
const juce::Colour green(0xff84da45), amber(0xffee9e14), teal(0xff18d3da);

// The healthy baseline: active, with no fault counter set, so a fault word in a result comes from
// the case's own change.
SignalRailState playingPcm()
{
    SignalRailState s;
    s.mode = TUBE;
    s.active = true;
    s.sourceRate = 44100.0;
    s.engineLabel = "Lumentide Native PCM Engine";
    s.bufferFrames = 480;
    s.outputId = "hw:0";
    s.outputName = "USB DAC";
    return s;
}
} // namespace

TEST(SignalRail, StreamStateWordsAndCounters)
{
    struct Case
    {
        const char* name;
        std::function<void(SignalRailState&)> set;
        juce::String stream;
        juce::Colour colour;
    };
    // The cases also fix which word wins. A stalled share outranks starvation, and starvation
    // outranks late DSP blocks. An idle stream stays green and still shows its 2 xruns, while an
    // ASIO stream that is open but not running shows zeros although the state holds 3, 4, 5 and 6.
    const std::vector<Case> cases = {
        {"idle", [](SignalRailState& s) { s.active = false, s.xruns = 2; },
         "STREAM  |  IDLE    BUF 480    XRUN 2    DSP-LATE 0    TIMING 0    STARVE 0", green},
        {"asio opened, no callback yet",
         [](SignalRailState& s)
         { s.asioPcmOpen = true, s.xruns = 3, s.dspLate = 4, s.timingMisses = 5, s.starvation = 6; },
         "STREAM  |  STARTING    ASIO VOLUME GUARDIAN    BUF 480    XRUN 0    DSP-LATE 0    TIMING 0    STARVE 0",
         green},
        {"starved", [](SignalRailState& s) { s.starvation = 1, s.dspLate = 7; },
         "STREAM  |  STARVE    BUF 480    XRUN 0    DSP-LATE 7    TIMING 0    STARVE 1", amber},
        {"waiting on its share", [](SignalRailState& s) { s.shareStalled = true, s.starvation = 2; },
         "STREAM  |  NAS NOT ANSWERING    BUF 480    XRUN 0    DSP-LATE 0    TIMING 0    STARVE 2", amber},
        {"late", [](SignalRailState& s) { s.timingMisses = 12; },
         "STREAM  |  TIMING CHECK    BUF 480    XRUN 0    DSP-LATE 0    TIMING 12    STARVE 0", amber},
        {"asio running", [](SignalRailState& s) { s.asioPcmOpen = s.asioPcmRunning = true, s.bufferFrames = 4096; },
         "STREAM  |  STABLE    ASIO VOLUME GUARDIAN    BUF 4096    XRUN 0    DSP-LATE 0    TIMING 0    STARVE 0",
         green},
    };
    for (const auto& c : cases)
    {
        // Each case gets a fresh state, so its changes can't reach the next one.
        auto s = playingPcm();
        c.set(s);
        const auto t = signalRailTexts(s);
        EXPECT_EQ(t.stream, c.stream) << c.name;
        EXPECT_EQ(t.stateColour, c.colour) << c.name;
    }
}

TEST(SignalRail, SignalAndOutputBoxes)
{
    auto s = playingPcm();
    s.sourceRate = 352800.0;
    auto t = signalRailTexts(s);
    EXPECT_EQ(t.signal, "SIGNAL  |  Lumentide Native PCM Engine / 352.8 kHz");
    EXPECT_EQ(t.signalColour, amber) << "TUBE";
    EXPECT_EQ(t.dacOut, "DAC OUT  |  USB DAC  [WASAPI ACTIVE]");

    s.mode = DIRECT;
    s.dsdSource = s.nativeDop = true;
    // 64 * 44100 = 2822400 Hz, which the fallback below shows as 2.8224 MHz; the DoP line shows no
    // rate at all.
    s.sourceRate = 64 * 44100.0;
    s.engineLabel = "Lumentide Raw ASIO DoP Engine";
    t = signalRailTexts(s);
    EXPECT_EQ(t.signal, "SIGNAL  |  BIT-PERFECT Lumentide Raw ASIO DoP Engine");
    EXPECT_EQ(t.signalColour, teal);
    EXPECT_EQ(t.dacOut, "DAC OUT  |  USB DAC  [ASIO ACTIVE]");

    // dsdSource stays set: without native DoP the line loses its BIT-PERFECT prefix and gains the
    // rate.
    s.nativeDop = false;
    s.mode = AURA;
    s.engineLabel = "Lumentide DSD -> PCM Direct fallback";
    t = signalRailTexts(s);
    EXPECT_EQ(t.signal, "SIGNAL  |  Lumentide DSD -> PCM Direct fallback / 2.8224 MHz");

    // With a rate of 0 the signal line drops its " / rate" part.
    s.outputId = s.outputName = {};
    s.sourceRate = 0.0;
    s.engineLabel = "--";
    t = signalRailTexts(s);
    EXPECT_EQ(t.dacOut, "DAC OUT  |  No output selected");
    EXPECT_EQ(t.signal, "SIGNAL  |  --");
}

TEST(SignalRail, BoxesOnTheDesignAndOnNarrowRails)
{
    // The boxes adjoin and leave 16 pixels at both ends: 16 + 430 = 446, 446 + 560 = 1006, 1006 +
    // 634 = 1640 = 1656 - 16.
    auto boxes = signalRailBoxes(1656, 40);
    EXPECT_EQ(boxes[0], juce::Rectangle<int>(16, 0, 430, 40));
    EXPECT_EQ(boxes[1], juce::Rectangle<int>(446, 0, 560, 40));
    EXPECT_EQ(boxes[2], juce::Rectangle<int>(1006, 0, 634, 40));
    // The two margins alone need 32 pixels, so at 20 the widths must stop at zero instead of going
    // negative.
    boxes = signalRailBoxes(20, 40);
    for (const auto& box : boxes)
        EXPECT_EQ(box.getWidth(), 0);
}

TEST(SignalRail, ReadsTheModelsCountersAndState)
{
    // Declared before the model, so it is destroyed after it.
    test::ScopedTestHome home;
    TransportModel model;
    model.stopTimer();
    AudioDeviceModel devices;
    // The render thread's counters, as the engine keeps them.
    model.player.setRenderStateForTesting(false, 960, 1, 0);
    auto s = SignalRailState::read(model, devices);
    EXPECT_FALSE(s.active);
    EXPECT_EQ(s.engineLabel, "--");
    // The starvation is counted, but an inactive stream still reads IDLE.
    EXPECT_EQ(signalRailTexts(s).stream, "STREAM  |  IDLE    BUF 960    XRUN 0    DSP-LATE 0    TIMING 0    STARVE 1");
    model.player.setRenderStateForTesting(true, 960, 1, 0);
    s = SignalRailState::read(model, devices);
    EXPECT_TRUE(s.active);
    EXPECT_TRUE(signalRailTexts(s).stream.startsWith("STREAM  |  STARVE"));
    model.player.setRenderStateForTesting(true, 960, 0, 2);
    EXPECT_TRUE(signalRailTexts(SignalRailState::read(model, devices)).stream.startsWith("STREAM  |  TIMING CHECK"));
    model.player.setRenderStateForTesting(true, 960, 0, 0);
    EXPECT_TRUE(signalRailTexts(SignalRailState::read(model, devices)).stream.startsWith("STREAM  |  STABLE"));
    // Leaves the player inactive before the model is destroyed.
    model.player.setRenderStateForTesting(false, 960, 0, 0);
}
