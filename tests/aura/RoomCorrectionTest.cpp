/*
 * Exercises the AURA room correction from a measured response to an installed filter, and the live
 * decay watch that runs on music levels. The fixture's harness holds the model and the workspace,
 * so a test builds the workspace first and then drives it through its fields, handlers and message
 * loop. giveRoom() writes a finished measurement straight into the workspace, which lets the
 * filter tests skip the sweeps; the last test takes the full route of calibration, sweep and
 * verification. Verdicts are read from captured stderr, results from the workspace and the player.
 */
#include "aura/CorrectionDesign.h"
#include "aura/LiveDecayFit.h"
#include "tests/aura/support/WorkspaceHarness.h"
#include "tests/playback/output/OutputTestSupport.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumentide;
using ui::AuraWorkspace;

namespace
{
// A measured room with a broad resonance near 400 Hz, fully trusted.
void giveRoom(AuraWorkspace& w)
{
    ui::ChannelMeasurement r;
    for (int i = 0; i < 96; ++i)
    {
        const double f = 20.0 * std::pow(1000.0, i / 95.0);
        r.frequency.push_back(f);
        // The peak is 8 dB at 400 Hz; half an octave away, near 283 or 566 Hz, the exponent is -1
        // and about 2.9 dB remain.
        r.measuredDb.push_back(8.0 * std::exp(-std::pow(std::log2(f / 400.0) / 0.5, 2.0)));
    }
    r.confidence = 0.8;
    r.firstReflectionDelayMs = 4.0;
    r.firstReflectionStrengthDb = -6.0;
    w.roomLeft = r;
    w.roomRight = r;
    // With its delay at zero the right channel offers no first reflection, so the room geometry
    // yields one marker, from the left's 4 ms.
    w.roomRight.firstReflectionDelayMs = 0.0;
    w.micReady = true;
    w.profileTrust = 0.9;
    w.measurementConfidence = 0.8;
    w.repeatability = 0.9;
    w.roomMeasured = true;
    w.updateCorrectionAuthority();
    // Fills correctionDb in both channels, so it comes after the responses and the evidence above;
    // a test that wants another curve overwrites it afterwards.
    w.designRoomCurves();
}

struct RoomCorrection : testing::Test
{
    RoomCorrection()
    {
        // The harness member is constructed before this body runs, so the factory is in place for
        // the workspaces built in the tests, not for the harness constructor.
        ui::TransportModel::tubeEngineFactoryForTesting = [] { return std::make_unique<app::test::FakeTube>(); };
    }
    // The factory is static and would outlive the fixture, handing fake engines to later tests in
    // the same process.
    ~RoomCorrection() override { ui::TransportModel::tubeEngineFactoryForTesting = nullptr; }
    test::WorkspaceHarness harness{8.0};
};
} // namespace

TEST_F(RoomCorrection, TheVerifiedFirIsInstalledSavedAndRestoredByANewPanel)
{
    harness.buildWorkspace({harness.roomMicrophone(test::RoomDesign{})});
    auto& w = *harness.workspace;
    ASSERT_TRUE(w.selectedDeviceName.isNotEmpty());
    giveRoom(w);
    testing::internal::CaptureStderr();
    const bool installed = w.verifyAndInstallCorrection();
    const auto log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(installed) << log;
    EXPECT_NE(log.find("AURA FIR VERIFY: PASS  L="), std::string::npos) << log;
    EXPECT_TRUE(w.firVerified);
    EXPECT_EQ(w.installedFirSampleRate, 96000.0) << "no output open: designed at 96 kHz";
    // SUPREME is still off here, which means the short length.
    EXPECT_EQ(w.installedFirLeft.size(), 512u);
    EXPECT_TRUE(harness.model->player.roomFir.active.load());
    w.updateRoomGeometry();
    ASSERT_EQ(w.reflectionMarkers.size(), 1u);

    ui::ChannelMeasurement mic;
    mic.snrDb = 30.0;
    mic.confidence = 0.5;
    mic.peak = 0.4;
    w.saveMicProfile(mic, "/tmp/sweep.wav");
    // Set after the 512-tap install, so the 4096 taps expected of the second panel show that the
    // restored correction follows the stored mode.
    w.modeSupreme = true;
    w.saveRoomProfile();
    const auto folder = harness.home.dataFolder().getChildFile("Aura");
    const auto micFiles = folder.getChildFile("MicProfiles").findChildFiles(juce::File::findFiles, false, "*.json");
    ASSERT_EQ(micFiles.size(), 1);
    EXPECT_TRUE(micFiles[0].getFileName().endsWith("_AuraMicProfile.json"));
    const auto cal = micFiles[0].withFileExtension(".cal").loadFileAsString();
    EXPECT_TRUE(cal.contains("\r\n20.0 0.000\r\n"));
    EXPECT_TRUE(cal.endsWith("20000.0 0.000\r\n"));
    // The two profiles differ only in the suffix of their names, which ties a room to the
    // microphone it was measured with.
    const auto roomFile = folder.getChildFile("RoomProfiles")
                              .getChildFile(micFiles[0].getFileName().replace("_AuraMicProfile", "_AuraRoomProfile"));
    ASSERT_TRUE(roomFile.existsAsFile());

    // A new panel restores the microphone, the room and the correction (the stored SUPREME mode).
    AuraWorkspace second(*harness.model);
    // Nothing is called on the new panel before these checks: the constructor alone has to find
    // and load the profiles.
    EXPECT_TRUE(second.micReady);
    EXPECT_TRUE(second.roomMeasured);
    EXPECT_TRUE(second.modeSupreme);
    EXPECT_TRUE(second.supremeButton.getToggleState());
    EXPECT_EQ(second.installedFirLeft.size(), 4096u);
    EXPECT_EQ(second.state, AuraWorkspace::CorrectionAuthorized);
    EXPECT_EQ(second.workflowMessage(), "ROOM PROFILE RESTORED - persistent measurement active - press RE-MEASURE "
                                        "ROOM only when the room changes");

    // A schema in other case is not restored.
    roomFile.replaceWithText(roomFile.loadFileAsString().replace("room-profile.v1", "Room-Profile.v1"));
    // The microphone's file is untouched, so rejecting the room must not take the microphone with
    // it.
    AuraWorkspace third(*harness.model);
    EXPECT_TRUE(third.micReady);
    EXPECT_FALSE(third.roomMeasured);
}

TEST_F(RoomCorrection, AFailedVerificationLeavesTheEngineAndIsNotRetriedEveryTick)
{
    harness.buildWorkspaceWithoutMicrophones();
    auto& w = *harness.workspace;
    giveRoom(w);
    // A comb no 512-tap filter can follow.
    for (size_t i = 40; i < 60; ++i)
        w.roomLeft.correctionDb[i] = i % 2 == 0 ? -12.0 : 0.0;
    testing::internal::CaptureStderr();
    // The altered points lie about 28 to 102 Hz apart, while 512 taps at 96 kHz resolve roughly
    // 96000 / 512 = 188 Hz. The filter blurs the alternating -12 and 0 dB, and one failing channel
    // is enough to refuse the pair.
    EXPECT_FALSE(w.verifyAndInstallCorrection());
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("AURA FIR VERIFY: FAIL  L="), std::string::npos) << log;
    EXPECT_FALSE(harness.model->player.roomFir.active.load());
    EXPECT_EQ(w.installedFirSampleRate, 0.0);

    auto& model = *harness.model;
    const auto track = harness.toneFile("tone.wav", 30.0);
    model.buildQueue({track.getFullPathName()});
    model.setCurrentQueueIndex(0);
    model.setPlaybackMode(AURA);
    ASSERT_TRUE(model.loadFile(track.getFullPathName(), true));
    test::runMessageLoopUntil([&] { return model.outputSampleRate() > 1000.0; }, 5000);
    ASSERT_GT(model.outputSampleRate(), 1000.0);
    // From here the calls below are the only ticks, so the attempts can be counted.
    w.stopTimer();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        w.timerCallback();
    const auto ticks = testing::internal::GetCapturedStderr();
    size_t failures = 0;
    for (auto at = ticks.find("AURA FIR VERIFY"); at != std::string::npos; at = ticks.find("AURA FIR VERIFY", at + 1))
        ++failures;
    // Three would mean that each tick designs and verifies the same failing curve again.
    EXPECT_EQ(failures, 1u) << ticks;

    // Another mode tries again, and a curve the filter can follow is installed at the output's rate.
    w.designRoomCurves();
    // Written directly, without setCorrectionMode(), so the tick itself has to notice the change.
    // The comb must already be gone, or the retry would face it again.
    w.modeSupreme = true;
    w.timerCallback();
    EXPECT_EQ(w.installedFirSampleRate, model.outputSampleRate());
    EXPECT_EQ(w.installedFirLeft.size(), 4096u);
}

TEST_F(RoomCorrection, MusicPausesStartDecayEventsAndLoudMusicVetoesThem)
{
    harness.buildWorkspaceWithoutMicrophones();
    auto& w = *harness.workspace;
    // Tick levels: a pause, a fade from -30 dB in 3 dB steps, a 5 dB drop, a pause while stopped.
    struct Case
    {
        std::vector<double> levels;
        bool playing, starts;
    };
    // The drop between two ticks decides, not the total: -20 to -50 is 30 dB at once, while the
    // fade also ends at -50 but never falls more than 3 dB per tick.
    const std::vector<Case> cases{{{-20.0, -50.0}, true, true},
                                  {{-30.0, -33.0, -36.0, -39.0, -42.0, -45.0, -48.0, -50.0}, true, false},
                                  {{-20.0, -25.0}, true, false},
                                  {{-20.0, -50.0}, false, false}};
    for (const auto& c : cases)
    {
        w.decayEventActive = false;
        // From -120 dB the first level is a rise, so only steps within the case can look like a
        // pause.
        w.lastLiveLevelDb = -120.0;
        for (const double level : c.levels)
            w.observeLiveLevel(level, c.playing, 0.0);
        EXPECT_EQ(w.decayEventActive, c.starts) << c.levels.front();
    }
    w.observeLiveLevel(-20.0, true, 0.0);
    w.observeLiveLevel(-50.0, true, 100.0);
    EXPECT_EQ(w.liveDecayLabel, "OBSERVING DECAY");

    // The music comes back loud: nothing fits, the verdict is a veto and the times stay.
    w.liveDecayMidSec = 0.5;
    w.midBandRms = 0.1;
    // The event has to end by itself as time advances; the mid band stays at 0.1, or -20 dB, and
    // so offers no slope to fit.
    for (double t = 100.0; w.decayEventActive; t += 100.0)
        w.observeLiveLevel(-10.0, true, t + 100.0);
    EXPECT_EQ(w.liveDecayLabel, "MUSIC / AMBIENCE VETO");
    EXPECT_EQ(w.liveDecayMidSec, 0.5);

    // A clean 60 dB/s decay in every band after a real pause.
    w.liveDecayMidSec = 0.0;
    w.observeLiveLevel(-20.0, true, 0.0);
    w.observeLiveLevel(-60.0, true, 0.0);
    for (double t = 100.0; w.decayEventActive; t += 100.0)
    {
        // The bands start at -20 dB and lose 60 dB per second: at 500 ms they stand at -50 dB, an
        // RMS of about 0.0032. A fall of 60 dB thus takes the 1.0 s expected below.
        const double rms = std::pow(10.0, (-20.0 - 60.0 * t / 1000.0) / 20.0);
        w.lowBandRms = w.midBandRms = w.highBandRms = rms;
        // The overall level stays low and steady, so the music does not seem to return while the
        // bands decay.
        w.observeLiveLevel(-70.0, true, t);
    }
    EXPECT_EQ(w.liveDecayLabel, "LIVE VERIFIED");
    EXPECT_NEAR(w.liveDecayMidSec, 1.0, 0.1);
}

TEST(LiveDecayFit, ShortOrFlatDecaysGiveNothing)
{
    std::vector<double> t, flat, steep;
    for (int i = 0; i < 13; ++i)
    {
        t.push_back(0.1 * i);
        flat.push_back(-40.0 - 1.0 * 0.1 * i);
        steep.push_back(-40.0 - 30.0 * 0.1 * i);
    }
    // A fall of 1 dB per second loses just 1.2 dB over the 13 points, too little for a fit; a pair
    // of zeros reports that.
    EXPECT_EQ(ui::fitLiveDecay(flat, t), std::make_pair(0.0, 0.0));
    const auto [time, quality] = ui::fitLiveDecay(steep, t);
    // 60 dB at 30 dB per second gives 2 s.
    EXPECT_NEAR(time, 2.0, 1e-9);
    EXPECT_NEAR(quality, 1.0, 1e-9);
    // Six points on the same steep line are too few, even though they fall 15 dB; the longer time
    // vector does not make up for them.
    EXPECT_EQ(ui::fitLiveDecay(std::vector<double>(steep.begin(), steep.begin() + 6), t), std::make_pair(0.0, 0.0));
}

TEST_F(RoomCorrection, MeasureRoomInTheVirtualRoomReachesConsensusAndRestoresTheMode)
{
    test::RoomDesign design;
    design.left.rt60.fill(0.25);
    design.left.modeDb = 3.0;
    design.right = design.left;
    design.right.directDelayMs = design.left.directDelayMs + 1.0;
    design.gainDb = -6.0;
    design.noiseDbfs = -70.0;
    design.latencyMs = 50.0;
    harness.buildWorkspace({harness.roomMicrophone(design)});
    auto& w = *harness.workspace;
    auto& model = *harness.model;
    // A mode other than the sweep's DIRECT, so that its return at the end can be told apart.
    model.setPlaybackMode(AURA);
    w.validateButtonClicked();
    test::runMessageLoopUntil([&] { return w.state != AuraWorkspace::CalibratingMic; }, 30000);
    ASSERT_TRUE(w.micReady) << w.workflowMessage();

    // The synthetic room's low mode needs SUPREME's 4096 taps to stay within 2 dB.
    w.setCorrectionMode(true);
    testing::internal::CaptureStderr();
    w.measureButton.triggerClick();
    // triggerClick() only posts the click, so the start must be awaited first; waiting straight
    // for the end would succeed before the sweep had begun.
    test::runMessageLoopUntil([&] { return w.state == AuraWorkspace::MeasuringRoom; }, 2000);
    EXPECT_EQ(model.playbackMode(), DIRECT) << "the sweep plays unprocessed";
    test::runMessageLoopUntil([&] { return w.state != AuraWorkspace::MeasuringRoom; }, 30000);
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(w.roomMeasured) << w.workflowMessage();
    // Either verdict will do: this shows that verification ran after the measurement.
    EXPECT_NE(log.find("AURA FIR VERIFY: "), std::string::npos) << log;
    EXPECT_EQ(model.playbackMode(), AURA) << "the listener's mode comes back";
    EXPECT_EQ(w.measureButton.getButtonText(), "RE-MEASURE ROOM");
    // The right channel arrives 1 ms later, and sound covers about 0.343 m in that time; the sign
    // is left open.
    EXPECT_NEAR(std::abs(w.directPathDeltaMetres), 0.343, 0.1);
    EXPECT_EQ(w.roomLeft.measuredDb.size(), 96u);
}
