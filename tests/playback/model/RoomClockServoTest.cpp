// A follower's timer steers its ASIO PCM room stream onto the leader's clock.
#include "playback/model/TransportModel.h"
#include "tests/playback/model/RoomFollowerRig.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

using lumentide::ui::TransportModel;
namespace test = lumentide::test;
namespace va = lumentide::platform::audio::virtualaudio;
namespace distributed = lumentide::distributed;

namespace
{
constexpr uint32_t rate = 44100;

struct Case
{
    const char* name;
    double devicePpm = 40.0;    // the follower's DAC against its host clock
    double observed = 3.2;      // seconds the follower's driver has run
    float leaderPpm = 12.0f;    // the leader's programme clock
    bool leaderLocked = true;   //
    double linkDriftPpm = 25.0; // the leader's host clock against the follower's
    int exchanges = 64;         // clock exchanges heard
    uint64_t roundTripNs = 1000000;
    bool follower = true;
    bool prepared = true; // the engine runs the room stream
    bool engaged = true;
    double target = 12.0 + 25.0 - 40.0;
};

// Exchanges every 100 ms, with the leader's clock 5 s ahead and drifting by `driftPpm`.
void feedExchanges(distributed::LinkNode& node, int count, double driftPpm, uint64_t roundTripNs)
{
    const uint64_t base = 1000000000;
    for (int i = 0; i < count; ++i)
    {
        const uint64_t t1 = base + static_cast<uint64_t>(i) * 100000000ull;
        const auto offset = 5000000000.0 + driftPpm * 1e-6 * static_cast<double>(t1 - base);
        const uint64_t t2 = t1 + roundTripNs / 2 + static_cast<uint64_t>(std::llround(offset));
        node.addClockExchangeForTesting(t1, t2, t2, t1 + roundTripNs);
    }
}
} // namespace

TEST(RoomClockServo, EngagesOnlyWithThreeValidClocksOnAFollowersRemoteStream)
{
    const Case cases[] = {
        {.name = "all clocks valid"},
        {.name = "clamped above", .devicePpm = -40.0, .leaderPpm = 700.0f, .target = 500.0},
        {.name = "clamped below", .leaderPpm = -900.0f, .linkDriftPpm = -25.0, .target = -500.0},
        {.name = "leader's clock not locked", .leaderLocked = false, .engaged = false},
        {.name = "local estimate too young", .observed = 2.5, .engaged = false},
        {.name = "local estimate off by 1000 ppm", .devicePpm = 1000.5, .engaged = false},
        {.name = "link clock locked but not precise", .roundTripNs = 12000000, .engaged = false},
        {.name = "link clock with too few exchanges", .exchanges = 47, .engaged = false},
        {.name = "not a follower", .follower = false, .engaged = false},
        {.name = "no room stream", .prepared = false, .engaged = false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::ScopedTestHome home;
        va::ScopedVirtualAudio audio;
        auto device = test::installFollowerOutputs(audio);
        device->config().clockPpm = c.devicePpm;
        auto model = test::makeFollowerModel();
        if (c.prepared)
        {
            distributed::PreparePcm prepare;
            prepare.sampleRate = rate;
            model->linkCallbacksForTesting().onPreparePcm(prepare);
            ASSERT_EQ(model->asioPcm.currentStreamMode(), 2) << model->getStatusMessage();
            device->step(static_cast<int>(std::ceil(c.observed * rate / 1024.0)) + 1);
        }
        distributed::ProgrammeState state;
        state.clockPpm = c.leaderPpm;
        state.clockLocked = c.leaderLocked ? 1 : 0;
        model->linkCallbacksForTesting().onProgrammeState(state);
        feedExchanges(model->linkNode, c.exchanges, c.linkDriftPpm, c.roundTripNs);
        model->linkNode.joined = c.follower ? 1 : 0;
        // A servo left on from before must not survive a tick that finds a clock invalid.
        model->asioPcm.setServo(true, 123.0);

        model->timerCallback();
        const auto& reader = model->asioPcm.remoteReader;
        EXPECT_EQ(reader.servoEnabled.load(), c.engaged);
        if (c.engaged)
        {
            // The figures the tick used, to the last bit, and what they were set up to be.
            const double local = model->asioPcm.clockSnapshot().deviationPpm;
            double drift = 0.0;
            {
                const std::lock_guard lock(model->linkNode.clockMutex);
                drift = model->linkNode.clockModel().driftPpm();
            }
            EXPECT_NEAR(local, c.devicePpm, 0.05);
            EXPECT_NEAR(drift, c.linkDriftPpm, 0.05);
            EXPECT_DOUBLE_EQ(reader.servoTargetPpm.load(),
                             std::clamp(double(c.leaderPpm) + drift - local, -500.0, 500.0));
            EXPECT_NEAR(reader.servoTargetPpm.load(), c.target, 0.1);
        }
        else
            EXPECT_EQ(reader.servoTargetPpm.load(), 0.0);
        model->linkNode.joined = 0;
        model.reset();
        device.reset();
        lumentide::platform::registry::store().clear();
    }
}
