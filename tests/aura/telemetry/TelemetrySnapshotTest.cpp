/*
 * Follows telemetry from its sources to the screen: tests set engine meters, room results and
 * session state, then call buildTelemetrySnapshot, refreshLiveState or timerCallback by hand and
 * compare what comes out. Building a snapshot reads the values, a refresh also writes the
 * histories and the room twin's live fields, and a timer tick settles the session state and
 * updates the words too. Calling the tick directly makes the number of updates exact, which the
 * history and repaint counts depend on. A live correction needs a measured room, AURA mode, an
 * active filter and a playing engine, which measuredRoom and engaged(true) supply together.
 */
#include "tests/aura/support/WorkspaceHarness.h"
#include "tests/shell/support/RepaintCounter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumentide;
using Workspace = ui::AuraWorkspace;
using Points = std::array<double, 4>;

namespace
{
// Each test gets its own fixture, and with it a new harness and panel, so room results and
// histories do not carry over.
struct SnapshotFixture : testing::Test
{
    SnapshotFixture() { harness.buildWorkspaceWithoutMicrophones(); }
    ~SnapshotFixture() override
    {
        // This body runs before the harness member is destroyed, so the panel and the player are
        // taken down with the engine stopped and the filter off.
        auto& player = harness.model->player;
        player.roomFir.active = false;
        player.setRenderStateForTesting(false, 0, 0, 0);
    }
    Workspace& w() { return *harness.workspace; }
    app::WasapiDuplexEngine& player() { return harness.model->player; }

    // A measured room whose left channel carries the given (frequency, correction) curve.
    void measuredRoom(std::vector<double> hz, std::vector<double> db)
    {
        // The two vectors are parallel and need equal lengths. The right channel is left as it
        // was, so in a new fixture its corrections read zero.
        w().roomMeasured = true;
        w().roomLeft.frequency = std::move(hz);
        w().roomLeft.correctionDb = std::move(db);
    }
    // AURA with a filter in the engine; playing or not.
    void engaged(bool playing)
    {
        harness.model->setPlaybackMode(AURA);
        // Raises the flag without installing taps: these tests look at what the panel reports, not
        // at filtered sound.
        player().roomFir.active = true;
        player().setRenderStateForTesting(playing, 0, 0, 0);
    }
    test::WorkspaceHarness harness;
};
} // namespace

TEST_F(SnapshotFixture, WithoutRoomResultsTheDefaultsShow)
{
    const auto s = w().buildTelemetrySnapshot();
    // These four frequencies stand in wherever the room gives no usable cut.
    EXPECT_EQ(s.pointHz, (Points{63.0, 90.0, 160.0, 2500.0}));
    for (const auto* field : {&s.leftCorrectionDb, &s.rightCorrectionDb, &s.leftFirDb, &s.rightFirDb})
        EXPECT_EQ(*field, (Points{}));
    EXPECT_FALSE(s.profileArmed);
    EXPECT_FALSE(s.correctionLive);
    EXPECT_EQ(s.roomLock, 0.0);
    EXPECT_EQ(s.protectionText, "SAFE / MONITORING");
    EXPECT_EQ(s.stateTitle, "WAITING");
    EXPECT_EQ(s.stateMessage, "Calibrate microphone to unlock room measurement");
    EXPECT_EQ(s.peakDb, -120.0);
    EXPECT_EQ(s.liveDecayState, "BASELINE");

    // A snapshot that was only constructed has a message and floor levels of its own; the panel's
    // build step replaces the message with one for the session state.
    const Workspace::TelemetrySnapshot fresh;
    EXPECT_EQ(fresh.stateMessage, "Calibrate microphone and measure room");
    EXPECT_EQ(fresh.rmsDb, -120.0);
}

TEST_F(SnapshotFixture, CorrectionPointsTakeTheDeepestSeparateCuts)
{
    struct Case
    {
        std::vector<double> hz, db;
        Points points;
    };
    // Points are taken from the deepest cut down, and free slots keep their default. In the first
    // case 60 Hz at -5 dB wins, 55 Hz is too close to it and 400 Hz has no cut. In the second,
    // -0.05 dB is too shallow to count. In the third, 600 Hz falls to its neighbour at 500 Hz,
    // 6000 and 3000 Hz are far enough apart to both stay, and 40 Hz, the shallowest, finds no slot
    // left.
    const Case cases[] = {
        {{55.0, 60.0, 400.0}, {-3.0, -5.0, 0.0}, {60.0, 90.0, 160.0, 2500.0}},
        {{300.0, 1000.0}, {-4.0, -0.05}, {300.0, 90.0, 160.0, 2500.0}},
        {{40.0, 120.0, 500.0, 600.0, 3000.0, 6000.0},
         {-1.0, -2.0, -6.0, -5.0, -3.0, -4.0},
         {500.0, 6000.0, 3000.0, 120.0}},
        {{100.0}, {0.0}, {63.0, 90.0, 160.0, 2500.0}},
    };
    for (const auto& c : cases)
    {
        measuredRoom(c.hz, c.db);
        const auto s = w().buildTelemetrySnapshot();
        EXPECT_EQ(s.pointHz, c.points) << c.hz.size();
        // No installed filter: the FIR fields read the curve.
        EXPECT_EQ(s.leftFirDb, s.leftCorrectionDb);
        // The points come from the left curve, but the right channel has no curve to read at them.
        EXPECT_EQ(s.rightFirDb, (Points{}));
    }
    measuredRoom({55.0, 60.0, 400.0}, {-3.0, -5.0, 0.0});
    // The value belongs to the chosen point: slot 0 is 60 Hz, where the curve holds -5 dB.
    EXPECT_EQ(w().buildTelemetrySnapshot().leftCorrectionDb[0], -5.0);
}

TEST_F(SnapshotFixture, RoomFiguresAndTheErrorCounter)
{
    auto& a = w();
    measuredRoom({100.0}, {-2.0});
    a.repeatability = 0.8;
    a.measurementConfidence = 0.6;
    a.correctionAuthority = 0.7;
    a.roomLeft.snrDb = 40.0;
    a.roomRight.snrDb = 30.0;
    a.micReady = true;
    // A trust above 1 goes in so that the upper limit shows: the snapshot must report 1.0.
    a.profileTrust = 1.4;
    auto s = a.buildTelemetrySnapshot();
    // 0.496 from repeatability and 0.228 from confidence make 0.724.
    EXPECT_DOUBLE_EQ(s.roomLock, 0.62 * 0.8 + 0.38 * 0.6);
    EXPECT_EQ(s.micTrust, 1.0);
    // The mean of the two channels, 40 and 30 dB.
    EXPECT_EQ(s.snrDb, 35.0);
    EXPECT_EQ(s.correctionAuthority, 0.7);
    EXPECT_TRUE(s.profileArmed);
    EXPECT_EQ(s.protectionText, "PROFILE ARMED");

    // Three engine errors take a quarter off the room lock: 0.724 becomes 0.543.
    player().apiXruns = 3;
    // With a calibration file loaded the microphone trust is 0.95, although profileTrust is still
    // 1.4.
    a.calibrationFileLoaded = true;
    s = a.buildTelemetrySnapshot();
    player().apiXruns = 0;
    EXPECT_DOUBLE_EQ(s.roomLock, (0.62 * 0.8 + 0.38 * 0.6) * 0.75);
    EXPECT_EQ(s.micTrust, 0.95);
}

TEST_F(SnapshotFixture, LatencyAddsTheFilterDelayAndOneEngineBlock)
{
    auto& fir = player().roomFir;
    // Without a filter one block of 256 frames at 96 kHz remains, about 2.67 ms.
    EXPECT_NEAR(w().buildTelemetrySnapshot().latencyMs, 256.0 / 96000.0 * 1000.0, 1e-9);

    std::vector<float> taps(1025, 0.0f);
    // The impulse sits in the middle of 1025 taps, so the filter delays by 512 samples.
    taps[512] = 1.0f;
    ASSERT_TRUE(fir.install(taps, taps));
    fir.prepare(48000.0);
    fir.active = true;
    player().outputRate = 44100.0;
    // The filter delay is counted at the output rate and the block at the rate the filter was
    // prepared for: 11.61 ms plus 5.33 ms.
    EXPECT_NEAR(w().buildTelemetrySnapshot().latencyMs, (512.0 / 44100.0 + 256.0 / 48000.0) * 1000.0, 1e-9);
    // At 1000 Hz the 512 samples would add 512 ms; a rate that low is ignored and the block alone
    // is left.
    player().outputRate = 1000.0;
    EXPECT_NEAR(w().buildTelemetrySnapshot().latencyMs, 256.0 / 48000.0 * 1000.0, 1e-9);
    player().outputRate = 0.0;
}

TEST_F(SnapshotFixture, MetersAreReadByName)
{
    // The meters get different values, so two of them read in each other's place would fail the
    // test.
    auto& p = player();
    p.peak = 0.5f;
    p.rms = 0.0f;
    p.crestDb = 12.5f;
    p.airEnergy = 0.25f;
    // A ramp from -72 dB in band 0 up to -22.5 dB in band 11, so each band can be told from its
    // level.
    for (size_t b = 0; b < 12; ++b)
        p.bands[b] = -72.0f + 4.5f * static_cast<float>(b);
    const auto s = w().buildTelemetrySnapshot();
    // The snapshot has its own copies, so the engine can be cleared before they are compared.
    p.peak = p.crestDb = p.airEnergy = 0.0f;
    p.bands = {};
    EXPECT_NEAR(s.peakDb, 20.0 * std::log10(0.5), 1e-6);
    EXPECT_EQ(s.rmsDb, -120.0);
    EXPECT_EQ(s.transientCrest, 12.5);
    EXPECT_EQ(s.airRatio, 0.25);
    // 63 Hz lies nearest band 2, 90 Hz band 2, 160 Hz band 3, 2500 Hz band 8.
    const std::array<int, 4> bands{2, 2, 3, 8};
    // An energy of 0 stands at -72 dB and 1 at -18 dB. Band 2 holds -63 dB, which gives 9 / 54,
    // and band 8 holds -36 dB, which gives 36 / 54.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(s.pointEnergy[i], 4.5 * bands[i] / 54.0, 1e-6) << i;
}

TEST_F(SnapshotFixture, ProtectionTextsAtTheirThresholds)
{
    measuredRoom({100.0}, {-2.0});
    // These words need a live correction; with the room measured but nothing playing the text
    // would be PROFILE ARMED.
    engaged(true);
    struct Case
    {
        float crest, air;
        const char* text;
    };
    // The meters are floats: 0.36f lies above 0.36, so the case below the threshold uses 0.359.
    const Case cases[] = {{10.0f, 0.359f, "MUSIC PROTECTED"},
                          {10.01f, 0.9f, "TRANSIENTS PRESERVED"},
                          {10.0f, 0.37f, "AIR / EXTENSION PRESERVED"}};
    for (const auto& c : cases)
    {
        player().crestDb = c.crest;
        player().airEnergy = c.air;
        const auto s = w().buildTelemetrySnapshot();
        EXPECT_TRUE(s.correctionLive);
        EXPECT_EQ(s.protectionText, c.text) << c.crest << " " << c.air;
    }
    player().crestDb = player().airEnergy = 0.0f;
}

TEST_F(SnapshotFixture, RegionRt60WeighsBothChannelsByConfidence)
{
    auto& a = w();
    // A time of 0 means the channel has no reading in that band. Band 6 on the left is such a
    // case, though it carries a confidence of 0.05.
    a.roomLeft.rt60Sec = {0.6, 0.4, 0.0, 0.0, 0.0, 0.0, 0.0};
    a.roomRight.rt60Sec = {0.4, 0.0, 0.0, 0.0, 0.0, 0.0, 0.5};
    a.roomLeft.decayConfidence = {0.9, 0.5, 0.0, 0.0, 0.0, 0.0, 0.05};
    a.roomRight.decayConfidence = {0.3, 0.0, 0.0, 0.0, 0.0, 0.0, 0.06};
    // Band 0: mean 0.5, weight 0.3; band 1: 0.4 alone, weight 0.45 x 0.5.
    EXPECT_NEAR(a.regionRt60(0, 1), (0.3 * 0.5 + 0.225 * 0.4) / 0.525, 1e-12);
    // Band 6 alone at weight 0.027 is skipped.
    EXPECT_EQ(a.regionRt60(5, 6), 0.0);
    // No band from 2 to 4 has a reading, so the result is 0 instead of a division by a zero
    // weight.
    EXPECT_EQ(a.regionRt60(2, 4), 0.0);
}

TEST_F(SnapshotFixture, StateTitlesAndMessages)
{
    struct Case
    {
        Workspace::SessionState state;
        const char* title;
        const char* message;
    };
    // The last entry, 42, names no state and has to fall back to the words of Waiting.
    const Case cases[] = {
        {Workspace::CalibratingMic, "CALIBRATING MIC", "Capturing sweep / validating measurement chain"},
        {Workspace::MeasuringRoom, "MEASURING ROOM", "5-pass stereo consensus / rejecting acoustic outliers"},
        {Workspace::MicProfileReady, "MIC READY", "Microphone profile accepted - MEASURE ROOM is available"},
        {Workspace::RoomMeasurementFailed, "MEASUREMENT FAILED", "Check microphone level and repeat room measurement"},
        {Workspace::Watching, "WATCHING", "Room profile ready - AURA not in signal path"},
        {Workspace::CorrectionAuthorized, "ARMED / READY", "Validated FIR ready - press play in AURA"},
        {Workspace::AuraLive, "LIVE / CORRECTING", "Measured stereo FIR is processing the live music stream"},
        {Workspace::Waiting, "WAITING", "Calibrate microphone to unlock room measurement"},
        {static_cast<Workspace::SessionState>(42), "WAITING", "Calibrate microphone to unlock room measurement"},
    };
    for (const auto& c : cases)
    {
        // The state is written directly and no tick is run, because a tick works the state out
        // again.
        w().state = c.state;
        const auto s = w().buildTelemetrySnapshot();
        EXPECT_EQ(s.stateTitle, c.title);
        EXPECT_EQ(s.stateMessage, c.message);
    }
    // The loop ended on 42, so Waiting is restored first; its message is the one that changes once
    // the microphone is ready.
    w().state = Workspace::Waiting;
    w().micReady = true;
    EXPECT_EQ(w().buildTelemetrySnapshot().stateMessage, "Microphone ready - run room measurement");
}

TEST_F(SnapshotFixture, PlaybackTurnsAnArmedCorrectionLiveWithinOneTick)
{
    auto& a = w();
    measuredRoom({100.0}, {-2.0});
    engaged(false);
    // With the engine stopped the filter counts as engaged but the correction is not live.
    a.timerCallback();
    EXPECT_EQ(a.state, Workspace::CorrectionAuthorized);
    EXPECT_FALSE(a.telemetryView.snapshot.correctionLive);
    EXPECT_TRUE(a.telemetryView.snapshot.firEngaged);
    EXPECT_EQ(a.telemetryView.snapshot.stateTitle, "ARMED / READY");
    EXPECT_FALSE(a.roomTwin.liveField);

    player().setRenderStateForTesting(true, 0, 0, 0);
    // One tick has to change both the state and the words, so the state must be settled before the
    // snapshot is built from it.
    a.timerCallback();
    EXPECT_EQ(a.state, Workspace::AuraLive);
    EXPECT_TRUE(a.telemetryView.snapshot.correctionLive);
    EXPECT_EQ(a.telemetryView.snapshot.stateTitle, "LIVE / CORRECTING");
    EXPECT_TRUE(a.roomTwin.liveField);
    EXPECT_EQ(a.decisionLabel.getText(), "LIVE DECISION  |  Measured stereo FIR is processing the live music stream");
}

TEST_F(SnapshotFixture, RefreshWritesHistoriesAndTheTwinsLiveFields)
{
    auto& a = w();
    auto& view = a.telemetryView;
    // Close to a full turn, so this refresh has to wrap: 6.2 + 0.125 + 0.17 is 6.495, which leaves
    // about 0.212.
    a.roomTwin.phase = 6.2f;
    const int start = view.historyIndex;
    player().peak = 2.0f; // above 0 dBFS: the level history holds 0
    player().bands.fill(-72.0f);
    // -45 dB lies halfway between -72 and -18 dB, hence the activity of 0.5.
    player().bands[2] = -45.0f;
    a.correctionAuthority = 0.4;
    a.roomMeasured = true;
    a.refreshLiveState();
    player().peak = 0.0f;
    player().bands = {};
    // A refresh writes at the current index and then moves on, so the entry is at the index read
    // beforehand.
    const auto written = static_cast<size_t>(start);
    EXPECT_EQ(view.historyIndex, (start + 1) % 72);
    EXPECT_EQ(view.levelHistory[written], 0.0f);
    EXPECT_FLOAT_EQ(view.activityHistory[written], 0.5f);
    EXPECT_FLOAT_EQ(a.roomTwin.liveEnergy, 0.5f);
    EXPECT_FLOAT_EQ(a.roomTwin.liveAuthority, 0.4f);
    EXPECT_NEAR(a.roomTwin.phase, 6.2f + 0.125f + 0.17f - juce::MathConstants<float>::twoPi, 1e-5);

    // Another 72 refreshes go once round the ring: the index ends where it was and the entry from
    // above is overwritten. The peak is now zero, whose -120 dB is held at -72.
    for (int i = 0; i < 72; ++i)
        a.refreshLiveState();
    EXPECT_EQ(view.historyIndex, (start + 1) % 72);
    EXPECT_EQ(view.levelHistory[written], -72.0f);
}

TEST_F(SnapshotFixture, AHiddenPanelKeepsItsTracesAndShowsCurrentWordsTheMomentItShows)
{
    auto& a = w();
    auto& view = a.telemetryView;
    measuredRoom({}, {}); // the default correction points
    engaged(false);
    a.timerCallback();
    // Taken by value, since the view's own snapshot is what the later ticks might change.
    const auto shownBefore = view.snapshot;
    const auto decisionBefore = a.decisionLabel.getText();
    const auto statusBefore = a.statusLabel.getText();

    // Hidden (another mode's panel on the page): music starts; only the traces and the twin move.
    a.setVisible(false);
    player().setRenderStateForTesting(true, 0, 0, 0);
    player().peak = 0.5f;
    player().bands.fill(-72.0f);
    player().bands[2] = -45.0f;
    const int start = view.historyIndex;
    const float phase = a.roomTwin.phase;
    for (int i = 0; i < 3; ++i)
        a.timerCallback();
    EXPECT_EQ(a.state, Workspace::AuraLive) << "the workflow goes on";
    EXPECT_EQ(view.snapshot.stateTitle, shownBefore.stateTitle) << "no snapshot while hidden";
    EXPECT_EQ(view.snapshot.peakDb, shownBefore.peakDb);
    EXPECT_EQ(a.decisionLabel.getText(), decisionBefore);
    EXPECT_EQ(a.statusLabel.getText(), statusBefore);
    EXPECT_EQ(view.historyIndex, (start + 3) % 72);
    // Three entries went to start, start + 1 and start + 2, so the newest is at start + 2.
    const auto last = static_cast<size_t>((start + 2) % 72);
    EXPECT_FLOAT_EQ(view.levelHistory[last], static_cast<float>(20.0 * std::log10(0.5)));
    EXPECT_FLOAT_EQ(view.activityHistory[last], 0.5f);
    EXPECT_NE(a.roomTwin.phase, phase);
    EXPECT_TRUE(a.roomTwin.liveField);

    // Shown: the words and the snapshot are current at once, without a trace entry of their own.
    a.setVisible(true);
    // The meters have not moved since the hidden ticks, so a snapshot built now must equal the one
    // the panel took on being shown.
    const auto fresh = a.buildTelemetrySnapshot();
    EXPECT_EQ(view.historyIndex, (start + 3) % 72);
    EXPECT_EQ(view.snapshot.stateTitle, "LIVE / CORRECTING");
    EXPECT_EQ(view.snapshot.stateMessage, fresh.stateMessage);
    EXPECT_EQ(view.snapshot.peakDb, fresh.peakDb);
    EXPECT_EQ(view.snapshot.pointEnergy, fresh.pointEnergy);
    EXPECT_EQ(a.decisionLabel.getText(), "LIVE DECISION  |  " + fresh.stateMessage);
    EXPECT_NE(a.statusLabel.getText(), statusBefore);

    // The traces a hidden panel kept are those a shown one writes.
    const auto hiddenLevels = view.levelHistory;
    const auto hiddenActivity = view.activityHistory;
    for (int i = 0; i < 3; ++i)
        a.timerCallback();
    for (int i = 0; i < 3; ++i)
    {
        // The shown ticks follow directly after the hidden ones: entry start + 3 is compared with
        // start, start + 4 with start + 1.
        const auto at = static_cast<size_t>((start + 3 + i) % 72), hiddenAt = static_cast<size_t>((start + i) % 72);
        EXPECT_EQ(view.levelHistory[at], hiddenLevels[hiddenAt]);
        EXPECT_EQ(view.activityHistory[at], hiddenActivity[hiddenAt]);
    }
}

TEST_F(SnapshotFixture, TheRoomTwinRepaintsAtATickOnlyWhileItsRingsMove)
{
    auto& a = w();
    // The component takes ownership of its cached image, so the counters are not deleted here.
    auto* twinRepaints = new test::RepaintCounter(a.roomTwin);
    a.roomTwin.setCachedComponentImage(twinRepaints);
    auto* viewRepaints = new test::RepaintCounter(a.telemetryView);
    a.telemetryView.setCachedComponentImage(viewRepaints);
    twinRepaints->count = viewRepaints->count = 0; // installing one repaints the view
    player().peak = 0.5f;
    player().bands.fill(-72.0f);
    player().bands[2] = -45.0f;

    // Music without a measured room: the rings stay hidden however the phase turns.
    const float phase = a.roomTwin.phase;
    for (int i = 0; i < 4; ++i)
    {
        // Compared tick by tick, so one tick with two repaints cannot hide another with none.
        const int before = viewRepaints->count;
        a.timerCallback();
        EXPECT_GT(viewRepaints->count, before) << "the live view follows every tick";
    }
    EXPECT_NE(a.roomTwin.phase, phase);
    EXPECT_EQ(twinRepaints->count, 0);

    // A live correction: the field's name changes, then the rings move at every tick.
    measuredRoom({100.0}, {-2.0});
    engaged(true);
    for (int i = 0; i < 3; ++i)
        a.timerCallback();
    // Fatal on purpose: the count below says nothing about moving rings if they are not shown.
    ASSERT_TRUE(a.roomTwin.ringsShown());
    // Exactly one repaint per tick, even at the first, where the name and the rings change
    // together.
    EXPECT_EQ(twinRepaints->count, 3);
}
