/*
 * Runs the microphone validation from the click to its result, with a player, a virtual room and a
 * virtual microphone. The player is suspended and switched to DIRECT, a sweep is played and
 * captured, and the capture is judged: a weak one is repeated louder, a clipped one ends the run
 * at once. The panel stays in CalibratingMic across the retries, so leaving that state marks the
 * end of the whole run. However it ends, the player's mode has to come back and the capture has to
 * be closed. Progress and timing are tested apart, on a clock set by hand.
 */
#include "platform/system/Clock.h"
#include "platform/ui/UiNotifier.h"
#include "tests/aura/support/WorkspaceHarness.h"
#include "tests/playback/output/OutputTestSupport.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

using namespace lumentide;
using ui::AuraWorkspace;

namespace
{
// AURA's clock and the virtual microphone run this many times faster than the wall clock.
constexpr double speed = 8.0;

// A room whose response is short enough for the faster clock; no mode, so levels are predictable.
test::RoomDesign validationRoom(double gainDb, double noiseDbfs)
{
    // The left side is finished before it is copied, so the two sides differ only in the right
    // one's direct delay. Changes to the left made after the copy would not reach the right.
    test::RoomDesign design;
    design.left.rt60.fill(0.25);
    design.left.modeDb = 0.0;
    design.right = design.left;
    design.right.directDelayMs = 11.0;
    design.gainDb = gainDb;
    design.noiseDbfs = noiseDbfs;
    design.latencyMs = 50.0;
    return design;
}

struct ValidationFixture : testing::Test
{
    ValidationFixture() : harness(speed)
    {
        // The factory is static and outlives the fixture, so the destructor has to clear it or
        // later tests would get the fake engine too.
        ui::TransportModel::tubeEngineFactoryForTesting = [] { return std::make_unique<app::test::FakeTube>(); };
    }
    ~ValidationFixture() override { ui::TransportModel::tubeEngineFactoryForTesting = nullptr; }

    void build(const test::RoomDesign& design) { harness.buildWorkspace({harness.roomMicrophone(design)}); }

    // Runs the validation until it leaves the calibrating state (or the time is up).
    void runValidation()
    {
        // One click covers all the attempts. When the time runs out, this returns with the state
        // still CalibratingMic, and the state checks that follow fail.
        harness.workspace->validateButtonClicked();
        test::runMessageLoopUntil([&] { return harness.workspace->state != AuraWorkspace::CalibratingMic; },
                                  test::measurementLimitMs);
    }

    test::WorkspaceHarness harness;
};
} // namespace

TEST_F(ValidationFixture, AWeakFirstAttemptRetriesLouderUntilValidAndTheListenerResumes)
{
    // Chosen so that the -30 dBFS sweep is too weak and the next one, 6 dB louder, is enough.
    build(validationRoom(-8.0, -33.5));
    auto& w = *harness.workspace;
    auto& model = *harness.model;
    const auto track = harness.toneFile("tone.wav", 60.0);
    // Gives the listener a state worth restoring: a queue entry playing in TUBE mode, 7.5 s into a
    // 60 s track.
    model.buildQueue({track.getFullPathName()});
    model.setCurrentQueueIndex(0);
    model.setPlaybackMode(TUBE);
    ASSERT_TRUE(model.loadFile(track.getFullPathName(), true));
    model.player.seekSeconds(7.5);

    std::vector<double> levels;
    juce::StringArray messages;
    w.validateButtonClicked();
    EXPECT_EQ(w.workflowMessage(), "VALIDATING MIC - AURA auto-level 1/4 at -30 dBFS");
    EXPECT_EQ(w.decisionLabel.getText(), "AURA is configuring Windows capture, measuring noise, checking level, "
                                         "clipping, SNR and repeatability");
    EXPECT_EQ(model.playbackMode(), DIRECT) << "the sweep plays unprocessed";
    EXPECT_FALSE(w.validateButton.isEnabled());
    EXPECT_TRUE(model.suspendedForAura);
    // Playback runs on between the seek and the click, hence the tolerance.
    EXPECT_NEAR(model.suspendedSeconds, 7.5, 0.3);
    EXPECT_TRUE(model.suspendedWasPlaying);
    // Samples the level and the message while the loop runs, because a retry replaces both. A
    // level is added only when it changes, so the list shows the order of the attempts.
    test::runMessageLoopUntil(
        [&]
        {
            if (levels.empty() || levels.back() != w.probeLevelDb)
                levels.push_back(w.probeLevelDb);
            if (!messages.contains(w.workflowMessage()))
                messages.add(w.workflowMessage());
            return w.state != AuraWorkspace::CalibratingMic;
        },
        test::measurementLimitMs);

    ASSERT_EQ(w.state, AuraWorkspace::MicProfileReady) << w.workflowMessage();
    // Exactly two levels: one retry was needed, and no third attempt followed the valid one.
    EXPECT_EQ(levels, (std::vector<double>{-30.0, -24.0})) << w.workflowMessage();
    EXPECT_TRUE(messages.contains(
        "AURA AUTO-LEVEL - signal is still weak; increasing only the test sweep and retrying automatically"));
    EXPECT_TRUE(messages.contains("VALIDATING MIC - AURA auto-level 2/4 at -24 dBFS"));
    // Both endings accept the microphone; which one appears depends on the measured quality.
    EXPECT_TRUE(w.workflowMessage().startsWith("MIC PROFILE VALIDATED - SNR ")
                || w.workflowMessage().startsWith("MIC PROFILE ACCEPTED - ASSISTED MODE - SNR "))
        << w.workflowMessage();
    EXPECT_TRUE(w.workflowMessage().endsWith(" dB - persistent AURA mic profile saved - MEASURE ROOM enabled"));
    EXPECT_TRUE(w.micReady);
    EXPECT_EQ(w.validateButton.getButtonText(), "RE-VALIDATE MIC");
    EXPECT_TRUE(w.validateButton.isEnabled());
    EXPECT_TRUE(w.measureButton.isEnabled());
    EXPECT_EQ(w.micMeasurement.measuredDb.size(), 96u);

    // The listener's track is back, at its place, in its mode.
    EXPECT_FALSE(model.suspendedForAura);
    EXPECT_EQ(model.playbackMode(), TUBE);
    EXPECT_EQ(model.currentQueueIndex(), 0);
    EXPECT_EQ(model.currentTrackPath(), track.getFullPathName());
    EXPECT_TRUE(model.isPlaying());
    // Wider than the tolerance at suspension, since the track has been playing again for a while.
    EXPECT_NEAR(model.positionSeconds(), 7.5, 1.0);
    EXPECT_FALSE(w.capturing.load());
    EXPECT_EQ(w.captureDeviceManager.getCurrentAudioDevice(), nullptr);
}

TEST_F(ValidationFixture, AClippingMicrophoneFailsWithoutRetry)
{
    build(
        []
        {
            // The first sweep at -30 dBFS with 30 dB of gain already comes to about full scale,
            // where this design clips.
            auto design = validationRoom(30.0, -60.0);
            design.clipAtFullScale = true;
            return design;
        }());
    auto& w = *harness.workspace;
    const int mode = harness.model->playbackMode();
    runValidation();
    // Still 0: a louder sweep would only clip more, so no retry is made.
    EXPECT_EQ(w.validationAttempt, 0);
    EXPECT_EQ(w.state, AuraWorkspace::Waiting);
    EXPECT_EQ(w.workflowMessage(), "MIC VALIDATION FAILED - input clips even with protected test level; reduce "
                                   "physical microphone/interface gain if available");
    EXPECT_FALSE(w.micReady);
    EXPECT_GE(w.micMeasurement.peak, 0.995);
    EXPECT_EQ(harness.model->playbackMode(), mode) << "the mode the player had before";
}

TEST_F(ValidationFixture, FourWeakAttemptsEndWithTheSweepTooLow)
{
    // Even the loudest sweep arrives at about -12 - 60 = -72 dBFS, far below the noise at -50, so
    // every attempt is weak.
    build(validationRoom(-60.0, -50.0));
    auto& w = *harness.workspace;
    harness.model->setPlaybackMode(VINYL);
    runValidation();
    // Attempts count from 0, so 3 is the fourth and last. At 6 dB a step the level is then -30 + 3
    // x 6 = -12 dBFS.
    EXPECT_EQ(w.validationAttempt, 3);
    EXPECT_EQ(w.probeLevelDb, -12.0);
    EXPECT_EQ(w.state, AuraWorkspace::Waiting);
    EXPECT_EQ(w.workflowMessage(), "MIC VALIDATION NEEDS HELP - sweep still too low; raise amplifier/speaker volume "
                                   "slightly and press VALIDATE MIC again");
    EXPECT_TRUE(w.statusLabel.getText().contains("NEEDS HELP")) << "the message stays readable";
    EXPECT_TRUE(w.statusLabel.getText().endsWith("AURA STATE  |  WAITING"));
    EXPECT_EQ(harness.model->playbackMode(), VINYL);
    EXPECT_EQ(w.validateButton.getButtonText(), "VALIDATE MIC");
    EXPECT_FALSE(w.measureButton.isEnabled());

    // A tick outside a measurement keeps the message and refreshes the state line.
    w.timerCallback();
    EXPECT_TRUE(w.statusLabel.getText().startsWith("MIC VALIDATION NEEDS HELP"));
}

namespace
{
// Kept outside the function because the clock hook takes a plain function, which cannot carry a
// value of its own.
double fakeNow = 1000.0;
double fakeClock() { return fakeNow; }
} // namespace

TEST(ValidationProgress, TheTimerShowsProgressAndFinishesAfterTwelveSixtyFive)
{
    test::WorkspaceHarness harness;
    harness.buildWorkspaceWithoutMicrophones();
    platform::setMillisecondCounterForTesting(fakeClock);
    auto& w = *harness.workspace;
    // Only the ticks made by hand may count; a real one in between would change the tick rate and
    // could finish the run early.
    w.stopTimer();
    w.state = AuraWorkspace::CalibratingMic;
    w.captureStartMs = 1000.0;
    struct Step
    {
        double at;
        const char* text;
    };
    // The percentage is the elapsed time over 12 s: at 8400 it is 7400 / 12000 = 61.6667%. At
    // 13640 the elapsed 12.64 s would give more than 100, so the value is capped, and the finish
    // is still 10 ms away.
    for (const auto& s : {Step{1000.0, "MIC CALIBRATION LIVE  0%"}, Step{4000.0, "MIC CALIBRATION LIVE  25%"},
                          Step{7000.0, "MIC CALIBRATION LIVE  50%"}, Step{8400.0, "MIC CALIBRATION LIVE  61.6667%"},
                          Step{13640.0, "MIC CALIBRATION LIVE  100%"}})
    {
        fakeNow = s.at;
        w.timerCallback();
        EXPECT_EQ(w.statusLabel.getText(), s.text);
        EXPECT_EQ(w.validationAttempt, 0);
    }
    // 12.65 s: the finish runs (the empty capture is weak, so it schedules the next attempt).
    fakeNow = 13650.0;
    w.timerCallback();
    EXPECT_EQ(w.validationAttempt, 1);
    EXPECT_EQ(w.workflowMessage(),
              "AURA AUTO-LEVEL - signal is still weak; increasing only the test sweep and retrying automatically");
    // Until the next attempt starts, later ticks do not finish again.
    fakeNow = 13750.0;
    // 12.75 s have passed, beyond the finishing time, so only the pending retry keeps the attempt
    // from being counted twice.
    w.timerCallback();
    EXPECT_EQ(w.validationAttempt, 1);

    // The tick rate follows the ticks' spacing.
    w.state = AuraWorkspace::Waiting;
    // The new rate is 85% of the old one plus 15% of the current one: a 50 ms tick means 20 Hz, so
    // 0.85 x 10 + 0.15 x 20 = 11.5.
    w.lastTimerTickMs = 20000.0;
    w.timerRateHz = 10.0;
    fakeNow = 20050.0;
    w.timerCallback();
    EXPECT_NEAR(w.timerRateHz, 0.15 / 0.05 + 8.5, 1e-9);
    fakeNow = 23050.0; // a 3 s gap is ignored
    w.timerCallback();
    EXPECT_NEAR(w.timerRateHz, 11.5, 1e-9);
    // The long gap does not enter the rate, but its time is stored, so the next tick is measured
    // from here.
    EXPECT_EQ(w.lastTimerTickMs, 23050.0);
}

TEST_F(ValidationFixture, ASweepThatCannotStartRestoresTheModeAndClosesTheCapture)
{
    build(validationRoom(0.0, -60.0));
    auto& w = *harness.workspace;
    auto& model = *harness.model;
    model.setPlaybackMode(VINYL);

    // The Aura folder (made by the profile look-up at start) is a file: no sweep can be written.
    const auto aura = harness.home.dataFolder().getChildFile("Aura");
    // The folder has to go first, since a file cannot be written over it.
    aura.deleteRecursively();
    aura.replaceWithText("in the way");
    w.validateButtonClicked();
    EXPECT_EQ(w.workflowMessage(), "AURA could not start the microphone validation sweep");
    EXPECT_EQ(w.state, AuraWorkspace::Waiting);
    EXPECT_FALSE(w.capturing.load());
    EXPECT_EQ(w.captureDeviceManager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(model.playbackMode(), VINYL);
    EXPECT_FALSE(model.suspendedForAura);

    // The output cannot open: the sweep does not load, and the mode comes back.
    struct Warnings : platform::UiNotifier
    {
        Warnings() { platform::setUiNotifierForTesting(this); }
        ~Warnings() override { platform::setUiNotifierForTesting(nullptr); }
        void showWarning(const juce::String& title, const juce::String&) override { titles.add(title); }
        juce::StringArray titles;
    } warnings;
    // Clears the first obstacle, so that the second failure comes from the output alone.
    aura.deleteFile();
    harness.endpoint->failNext(test::va::Call::activate, platform::audio::E_FAIL, -1);
    w.validateButtonClicked();
    EXPECT_EQ(w.workflowMessage(), "AURA could not start the microphone validation sweep");
    EXPECT_EQ(w.state, AuraWorkspace::Waiting);
    EXPECT_FALSE(w.capturing.load());
    EXPECT_EQ(model.playbackMode(), VINYL);
    EXPECT_FALSE(warnings.titles.isEmpty()) << "the player reports its output";
    // Takes the planned failure back before the harness is torn down.
    harness.endpoint->clearFailures();
}
