#include "aura/analysis/CorrectionDesign.h"
#include "aura/profiles/AuraProfiles.h"
#include "aura/popups/DetailPopupContent.h"
#include "aura/telemetry/LiveDecayFit.h"
#include "aura/analysis/MeasurementSweeps.h"
#include "platform/asio/virtual/VirtualAsioDevice.h"
#include "tests/aura/support/WorkspaceHarness.h"
#include "tests/playback/output/OutputTestSupport.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <array>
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
        r.measuredDb.push_back(8.0 * std::exp(-std::pow(std::log2(f / 400.0) / 0.5, 2.0)));
    }
    r.confidence = 0.8;
    r.firstReflectionDelayMs = 4.0;
    r.firstReflectionStrengthDb = -6.0;
    w.roomLeft = r;
    w.roomRight = r;
    w.roomRight.firstReflectionDelayMs = 0.0;
    w.micReady = true;
    w.profileTrust = 0.9;
    w.measurementConfidence = 0.8;
    w.repeatability = 0.9;
    w.roomMeasured = true;
    w.updateCorrectionAuthority();
    w.designRoomCurves();
}

// What the microphone of a room records of the room measurement, the capture having run for
// `leadSeconds` before the sweep file started.
std::vector<float> recordRoomMeasurement(const test::RoomDesign& design, double rate, double leadSeconds)
{
    const auto signal = ui::roomMeasurementSignal(rate);
    const int lead = static_cast<int>(leadSeconds * rate);
    juce::AudioBuffer<float> played(2, lead + signal.getNumSamples());
    played.clear();
    for (int c = 0; c < 2; ++c)
        played.copyFrom(c, lead, signal, c, 0, signal.getNumSamples());
    return test::SyntheticRoom(design).record(played, rate);
}

// Ends a room measurement on the given capture, with a validated microphone.
void finishMeasurementOn(AuraWorkspace& w, const std::vector<float>& capture, double rate)
{
    w.micReady = true;
    w.profileTrust = 0.9;
    w.micMeasurement.snrDb = 30.0;
    w.captureBuffer.assign(capture.begin(), capture.end());
    w.captureWritePosition = capture.size();
    w.captureSampleRate = rate;
    w.finishRoomMeasurement();
}

struct RoomCorrection : testing::Test
{
    RoomCorrection()
    {
        ui::TransportModel::tubeEngineFactoryForTesting = [] { return std::make_unique<app::test::FakeTube>(); };
    }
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
    EXPECT_EQ(w.installedFirLeft.size(), 512u);
    EXPECT_TRUE(harness.model->player.roomFir.active.load());
    w.updateRoomGeometry();
    ASSERT_EQ(w.reflectionMarkers.size(), 1u);

    ui::ChannelMeasurement mic;
    mic.snrDb = 30.0;
    mic.confidence = 0.5;
    mic.peak = 0.4;
    w.saveMicProfile(mic, "/tmp/sweep.wav");
    w.modeSupreme = true;
    w.saveRoomProfile();
    const auto folder = harness.home.dataFolder().getChildFile("Aura");
    const auto micFiles = folder.getChildFile("MicProfiles").findChildFiles(juce::File::findFiles, false, "*.json");
    ASSERT_EQ(micFiles.size(), 1);
    EXPECT_TRUE(micFiles[0].getFileName().endsWith("_AuraMicProfile.json"));
    const auto cal = micFiles[0].withFileExtension(".cal").loadFileAsString();
    EXPECT_TRUE(cal.contains("\r\n20.0 0.000\r\n"));
    EXPECT_TRUE(cal.endsWith("20000.0 0.000\r\n"));
    const auto roomFile = folder.getChildFile("RoomProfiles")
                              .getChildFile(micFiles[0].getFileName().replace("_AuraMicProfile", "_AuraRoomProfile"));
    ASSERT_TRUE(roomFile.existsAsFile());

    // A new panel restores the microphone, the room and the correction (the stored SUPREME mode).
    AuraWorkspace second(*harness.model);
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
    AuraWorkspace third(*harness.model);
    EXPECT_TRUE(third.micReady);
    EXPECT_FALSE(third.roomMeasured);
}

TEST_F(RoomCorrection, AProfileLargerThanAMeasurementIsRefusedAndKeptAsideBeforeTheNextSave)
{
    harness.buildWorkspace({harness.roomMicrophone(test::RoomDesign{})});
    auto& w = *harness.workspace;
    giveRoom(w);
    ui::ChannelMeasurement mic;
    mic.snrDb = 30.0;
    mic.confidence = 0.5;
    mic.peak = 0.4;
    w.saveMicProfile(mic, "/tmp/sweep.wav");
    w.saveRoomProfile();
    const auto folder = harness.home.dataFolder().getChildFile("Aura").getChildFile("RoomProfiles");
    const auto files = folder.findChildFiles(juce::File::findFiles, false, "*.json");
    ASSERT_EQ(files.size(), 1);
    const auto roomFile = files[0];
    const auto saved = roomFile.loadFileAsString();

    // One point more than a measurement has; and a file far larger than a profile, valid JSON all
    // the same (the 200,000 points of such a file took half a minute to design from).
    auto morePoints = juce::JSON::parse(saved);
    auto left = w.roomLeft;
    left.frequency.push_back(20001.0);
    left.measuredDb.push_back(0.0);
    left.correctionDb.push_back(0.0);
    morePoints.getDynamicObject()->setProperty("roomLeft", ui::channelToVar(left));
    const std::pair<const char*, juce::String> cases[] = {
        {"97 points", ui::profileJsonText(morePoints)},
        {"300 KB", "{" + juce::String::repeatedString(" ", 300 * 1024) + saved.substring(1)},
    };
    for (const auto& [what, text] : cases)
    {
        for (const auto& kept : folder.findChildFiles(juce::File::findFiles, false, "*.unreadable-*"))
            kept.deleteFile();
        ASSERT_TRUE(roomFile.replaceWithText(text)) << what;
        AuraWorkspace second(*harness.model);
        EXPECT_TRUE(second.micReady) << what;
        EXPECT_FALSE(second.roomMeasured) << what;
        second.roomLeft = w.roomLeft;
        second.roomRight = w.roomRight;
        second.roomMeasured = true;
        second.saveRoomProfile();
        const auto kept = folder.findChildFiles(juce::File::findFiles, false, "*.unreadable-*");
        ASSERT_EQ(kept.size(), 1) << what;
        EXPECT_EQ(kept[0].loadFileAsString(), text) << what;
        EXPECT_LT(roomFile.getSize(), 64 * 1024) << what;
    }
}

TEST_F(RoomCorrection, AFailedVerificationLeavesTheEngineAndIsNotRetriedEveryTick)
{
    harness.buildWorkspaceWithoutMicrophones();
    auto& w = *harness.workspace;
    giveRoom(w);
    // A stop band far deeper than a windowed filter reaches (no curve the design makes cuts so deep).
    for (size_t i = 40; i < 60; ++i)
        w.roomLeft.correctionDb[i] = -120.0;
    testing::internal::CaptureStderr();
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
    test::runMessageLoopUntil([&] { return model.outputSampleRate() > 1000.0; });
    ASSERT_GT(model.outputSampleRate(), 1000.0);
    w.stopTimer();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        w.timerCallback();
    const auto ticks = testing::internal::GetCapturedStderr();
    size_t failures = 0;
    for (auto at = ticks.find("AURA FIR VERIFY"); at != std::string::npos; at = ticks.find("AURA FIR VERIFY", at + 1))
        ++failures;
    EXPECT_EQ(failures, 1u) << ticks;

    // Another mode tries again, and a curve the filter can follow is installed at the output's rate.
    w.designRoomCurves();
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
    const std::vector<Case> cases{{{-20.0, -50.0}, true, true},
                                  {{-30.0, -33.0, -36.0, -39.0, -42.0, -45.0, -48.0, -50.0}, true, false},
                                  {{-20.0, -25.0}, true, false},
                                  {{-20.0, -50.0}, false, false}};
    for (const auto& c : cases)
    {
        w.decayEventActive = false;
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
        const double rms = std::pow(10.0, (-20.0 - 60.0 * t / 1000.0) / 20.0);
        w.lowBandRms = w.midBandRms = w.highBandRms = rms;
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
    EXPECT_EQ(ui::fitLiveDecay(flat, t), std::make_pair(0.0, 0.0));
    const auto [time, quality] = ui::fitLiveDecay(steep, t);
    EXPECT_NEAR(time, 2.0, 1e-9);
    EXPECT_NEAR(quality, 1.0, 1e-9);
    EXPECT_EQ(ui::fitLiveDecay(std::vector<double>(steep.begin(), steep.begin() + 6), t), std::make_pair(0.0, 0.0));
}

TEST_F(RoomCorrection, MeasureRoomInTheVirtualRoomInstallsAVerifiedCorrection)
{
    harness.buildWorkspace({harness.roomMicrophone(test::nearFieldRoom())});
    auto& w = *harness.workspace;
    auto& model = *harness.model;
    model.setPlaybackMode(AURA);
    w.validateButtonClicked();
    test::runMessageLoopUntil([&] { return w.state != AuraWorkspace::CalibratingMic; }, test::measurementLimitMs);
    ASSERT_TRUE(w.micReady) << w.workflowMessage();

    testing::internal::CaptureStderr();
    w.measureButton.triggerClick();
    test::runMessageLoopUntil([&] { return w.state == AuraWorkspace::MeasuringRoom; });
    EXPECT_EQ(model.playbackMode(), DIRECT) << "the sweep plays unprocessed";
    test::runMessageLoopUntil([&] { return w.state != AuraWorkspace::MeasuringRoom; }, test::measurementLimitMs);
    const auto log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(w.roomMeasured) << w.workflowMessage();
    EXPECT_TRUE(w.workflowMessage().startsWith("ROOM ")) << w.workflowMessage();
    EXPECT_TRUE(w.workflowMessage().contains(" - consensus 3/5 - repeatability ")) << w.workflowMessage();
    EXPECT_NE(log.find("AURA FIR VERIFY: PASS  L="), std::string::npos) << log;
    EXPECT_TRUE(model.player.roomFir.active.load());
    EXPECT_EQ(w.installedFirSampleRate, model.outputSampleRate());
    EXPECT_EQ(model.playbackMode(), AURA) << "the listener's mode comes back";
    EXPECT_EQ(w.state, AuraWorkspace::CorrectionAuthorized);
    EXPECT_EQ(w.measureButton.getButtonText(), "RE-MEASURE ROOM");
    EXPECT_EQ(w.roomLeft.measuredDb.size(), 96u);

    // The right loudspeaker is 1 ms farther away: a positive path difference, the listener drawn
    // towards the left one; the left side-wall reflection comes first among the markers.
    EXPECT_TRUE(w.geometryResolved);
    EXPECT_NEAR(w.directPathDeltaMetres, 0.343, 0.03);
    EXPECT_LT(w.listenerX, 0.5);
    ASSERT_FALSE(w.reflectionMarkers.empty());
    EXPECT_EQ(w.reflectionMarkers[0].label, "L EARLY REFLECTION  +1.37 m PATH");
}

namespace
{
// Plays the file to its end in the model's mode, the test giving the endpoint its periods; returns
// both channels of what the endpoint received.
std::array<std::vector<float>, 2> playThrough(test::WorkspaceHarness& h, const juce::File& file)
{
    h.endpoint->clearCapture();
    EXPECT_TRUE(h.model->loadFile(file.getFullPathName(), true));
    EXPECT_TRUE(h.endpoint->waitUntilWaiting());
    for (int i = 0; i < 200 && !h.model->player.ended; ++i)
        EXPECT_TRUE(h.endpoint->signalPeriod());
    h.model->player.stop();
    std::array<std::vector<float>, 2> out;
    test::va::appendStereoFrames(h.endpoint->capture(), h.endpoint->streamFormat(), out[0], out[1]);
    return out;
}
} // namespace

TEST_F(RoomCorrection, InAuraTheCorrectionFollowsTheOutputRateAndShapesWhatPlays)
{
    harness.buildWorkspaceWithoutMicrophones();
    auto& w = *harness.workspace;
    auto& model = *harness.model;
    w.stopTimer();
    giveRoom(w);
    model.setPlaybackMode(AURA);
    ASSERT_TRUE(w.verifyAndInstallCorrection());
    w.timerCallback();
    EXPECT_EQ(w.state, AuraWorkspace::CorrectionAuthorized) << "nothing plays";

    // Playback at 44.1 kHz: one tick later the correction is live, re-installed at the output's rate.
    ASSERT_TRUE(model.loadFile(harness.noiseFile("cd.wav", 44100, 0.1).getFullPathName(), true));
    test::runMessageLoopUntil([&] { return model.outputSampleRate() == 44100.0; });
    ASSERT_EQ(model.outputSampleRate(), 44100.0);
    EXPECT_EQ(w.state, AuraWorkspace::CorrectionAuthorized);
    w.timerCallback();
    EXPECT_EQ(w.state, AuraWorkspace::AuraLive);
    EXPECT_EQ(w.installedFirSampleRate, 44100.0);

    // A 96 kHz track: the next tick re-installs at 96 kHz.
    const auto hires = harness.noiseFile("hires.wav", 96000, 0.1);
    ASSERT_TRUE(model.loadFile(hires.getFullPathName(), true));
    test::runMessageLoopUntil([&] { return model.outputSampleRate() == 96000.0; });
    ASSERT_EQ(model.outputSampleRate(), 96000.0);
    EXPECT_EQ(w.installedFirSampleRate, 44100.0);
    w.timerCallback();
    EXPECT_EQ(w.installedFirSampleRate, 96000.0);
    EXPECT_EQ(w.state, AuraWorkspace::AuraLive);
    model.stop();
    w.timerCallback();
    EXPECT_EQ(w.state, AuraWorkspace::CorrectionAuthorized);

    // What AURA plays is what DIRECT plays, through the installed taps and 256 samples later.
    model.setPlaybackMode(DIRECT);
    const auto direct = playThrough(harness, hires);
    model.setPlaybackMode(AURA);
    const auto aura = playThrough(harness, hires);
    // Each capture starts with its own run of silent periods, which varies with the machine's load:
    // both are aligned on the first sound the programme made, then AURA is compared 256 samples on.
    const auto firstSound = [](const std::array<std::vector<float>, 2>& capture)
    {
        size_t n = 0;
        while (n < capture[0].size() && capture[0][n] == 0.0f && capture[1][n] == 0.0f)
            ++n;
        return n;
    };
    const size_t first = firstSound(direct);
    const std::vector<float>* taps[] = {&w.installedFirLeft, &w.installedFirRight};
    size_t firstTap = taps[0]->size();
    for (const auto* t : taps)
        for (size_t k = 0; k < t->size() && k < firstTap; ++k)
            if ((*t)[k] != 0.0f)
                firstTap = k;
    const size_t auraSound = firstSound(aura);
    ASSERT_GE(auraSound, firstTap + 256) << "AURA sounded before its latency";
    // Silence before the programme comes in whole device periods: AURA's start is the whole number of
    // periods after DIRECT's nearest to where its first sound shows (the convolver's rounding can make
    // a sample or two before it non-zero).
    const size_t period = harness.endpoint->bufferFrames();
    ASSERT_GT(period, 0u);
    const double periods = std::round((double(auraSound - firstTap - 256) - double(first)) / double(period));
    const double start = double(first) + periods * double(period);
    ASSERT_GE(start, 0.0);
    const size_t auraFirst = size_t(start);
    const size_t length = std::min({aura[0].size() - auraFirst, direct[0].size() - first, size_t(9600)});
    ASSERT_GT(length, size_t(4096)) << "the track reached the endpoint";
    for (size_t c = 0; c < 2; ++c)
    {
        double worst = 0.0;
        for (size_t n = 0; n < length; ++n)
        {
            double expected = 0.0;
            for (size_t k = 0; k < taps[c]->size() && k + 256 <= n; ++k)
                expected += static_cast<double>((*taps[c])[k]) * direct[c][first + n - 256 - k];
            worst = std::max(worst, std::abs(expected - aura[c][auraFirst + n]));
        }
        EXPECT_LT(worst, 1e-4) << "channel " << c;
    }
}

TEST_F(RoomCorrection, AnOrdinaryRoomIsCorrectedInBothModesAtTheRatesListenersUse)
{
    harness.buildWorkspaceWithoutMicrophones();
    auto& w = *harness.workspace;
    auto& model = *harness.model;
    w.stopTimer();
    model.setPlaybackMode(AURA);
    std::printf("verification error (dB, the worse channel): capture / output rate: NATURAL, SUPREME\n");
    // Each rate once as the microphone's and once as the output's (the microphone opens at 96 kHz
    // where it can, the music sets the output).
    for (const auto& rates : std::vector<std::pair<double, int>>{{96000.0, 44100}, {48000.0, 48000}, {44100.0, 96000}})
    {
        const double captureRate = rates.first;
        const int outputRate = rates.second;
        SCOPED_TRACE(captureRate);
        w.modeSupreme = false;
        finishMeasurementOn(w, recordRoomMeasurement(test::ordinaryRoom(), captureRate, 0.0), captureRate);
        ASSERT_TRUE(w.roomMeasured) << w.workflowMessage();
        EXPECT_TRUE(w.firVerified) << w.workflowMessage();
        const auto track = harness.noiseFile("music" + juce::String(outputRate) + ".wav", outputRate, 1.0);
        ASSERT_TRUE(model.loadFile(track.getFullPathName(), true));
        test::runMessageLoopUntil([&] { return model.outputSampleRate() == outputRate; });
        ASSERT_EQ(model.outputSampleRate(), outputRate);
        std::array<double, 2> errors{};
        for (const bool supreme : {false, true})
        {
            w.setCorrectionMode(supreme);
            EXPECT_TRUE(w.firVerified) << w.workflowMessage();
            EXPECT_EQ(w.installedFirSampleRate, outputRate);
            EXPECT_EQ(w.installedFirLeft.size(), supreme ? 4096u : 512u);
            errors[supreme ? 1 : 0] = std::max(w.verifyErrorLeftDb, w.verifyErrorRightDb);
            EXPECT_LE(errors[supreme ? 1 : 0], 2.0);
        }
        std::printf("  %5.1f / %5.1f kHz: %.2f, %.2f\n", captureRate / 1000.0, outputRate / 1000.0, errors[0],
                    errors[1]);
        model.stop();
        // The room's mode is cut in either mode.
        EXPECT_LT(ui::correctionAt(w.roomLeft, 60.0), -1.0);
    }
}

TEST_F(RoomCorrection, ASweepArrivingLateGivesEachLoudspeakerItsOwnPassesOrARefusal)
{
    harness.buildWorkspaceWithoutMicrophones();
    auto& w = *harness.workspace;
    w.stopTimer();
    const double rate = 48000.0;
    // The first sweep arrives this long after the capture began; the file places it at 1 s.
    for (const double arrival : {4.5, 6.5, 11.0})
    {
        SCOPED_TRACE(arrival);
        w.roomMeasured = false;
        finishMeasurementOn(w, recordRoomMeasurement(test::nearFieldRoom(), rate, arrival - 1.0), rate);
        ASSERT_TRUE(w.roomMeasured) << w.workflowMessage();
        // The right loudspeaker is the farther one, and each keeps its own side-wall reflection.
        EXPECT_TRUE(w.geometryResolved);
        EXPECT_NEAR(w.directPathDeltaMetres, 0.343, 0.03);
        EXPECT_NEAR(w.roomLeft.firstReflectionDelayMs, 4.0, 0.3);
        EXPECT_NEAR(w.roomRight.firstReflectionDelayMs, 7.0, 0.3);
    }

    // Later than any file takes to load: no sweep is where one can start, and nothing is measured.
    w.roomMeasured = false;
    finishMeasurementOn(w, recordRoomMeasurement(test::nearFieldRoom(), rate, 14.0), rate);
    EXPECT_EQ(w.workflowMessage(),
              "ROOM MEASUREMENT FAILED - valid observations L 0/5 / R 0/5 - need at least 3/5 each");
}

TEST(RoomCorrectionMode, AModeThatCannotGoInLeavesTheToggleAndThePopupOnTheRunningFilter)
{
    // On the wall clock: the installer waits for the driver a set time.
    test::WorkspaceHarness harness;
    harness.buildWorkspaceWithoutMicrophones();
    auto& w = *harness.workspace;
    auto& model = *harness.model;
    w.stopTimer();
    giveRoom(w);
    auto device = platform::asio::virtualasio::VirtualAsioDevice::install({});
    model.selectOutputDevice("asio:Virtual ASIO");
    model.setPlaybackMode(AURA);
    ASSERT_TRUE(model.playQueue({harness.noiseFile("music.wav", 44100, 2.0).getFullPathName()}, 0));
    ASSERT_TRUE(model.asioPcm.isRunning()) << model.getStatusMessage();
    w.setCorrectionMode(false);
    ASSERT_EQ(model.player.roomFir.tapCount, 512u);

    // A multiroom follower waits and the driver has stopped calling back: the new filter finds no
    // safe moment to go in, and the engine keeps the one it runs.
    model.linkNode.followerCount = 1;
    w.supremeButton.setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(model.player.roomFir.tapCount, 512u);
    EXPECT_FALSE(w.modeSupreme);
    EXPECT_FALSE(w.supremeButton.getToggleState());
    EXPECT_TRUE(w.naturalButton.getToggleState());
    EXPECT_TRUE(w.statusLabel.getText().startsWith(
        "SUPREME NOT APPLIED - FIR could not be installed - NATURAL stays active  |  AURA STATE  |  "))
        << w.statusLabel.getText();
    EXPECT_FALSE(w.buildDetailSnapshot().supremeFir);
    // The popup names what the engine runs even where the panel's mode says otherwise.
    w.modeSupreme = true;
    EXPECT_EQ(ui::AuraWorkspace::DetailPopupContent::protectionLine(w.buildDetailSnapshot())
                  .fromFirstOccurrenceOf("|   ", false, false)
                  .upToFirstOccurrenceOf("   |", false, false),
              "NATURAL - 512 tap FIR");
    w.modeSupreme = false;

    // Once the room is alone again the switch goes through.
    model.linkNode.followerCount = 0;
    w.supremeButton.setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(model.player.roomFir.tapCount, 4096u);
    EXPECT_TRUE(w.modeSupreme);
    EXPECT_TRUE(w.buildDetailSnapshot().supremeFir);
    model.stop();
}
