// Room PCM streams end to end: players in processes of their own, one per network namespace on a
// bridge with no uplink, each on a virtual ASIO driver paced in real time; and the refusals of a
// single model.
#include "platform/asio/virtual/VirtualAsioDevice.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "platform/net/Socket.h"
#include "platform/system/Clock.h"
#include "playback/model/TransportModel.h"
#include "tests/playback/model/PlayPast.h"
#include "tests/playback/model/RoomPlayer.h"
#include "tests/support/RoomNetwork.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using lumentide::test::RoomNetwork;
using lumentide::ui::TransportModel;
namespace test = lumentide::test;
namespace va = lumentide::platform::audio::virtualaudio;
namespace vasio = lumentide::platform::asio::virtualasio;
namespace distributed = lumentide::distributed;
using lumentide::test::ownExecutable;
using namespace lumentide::test::room;
using namespace std::chrono_literals;

namespace
{
const std::string childCommand = ownExecutable() + " --gtest_filter=RoomPlayerChild.Run";
} // namespace

// Runs only as a child process of the room tests: one headless player.
TEST(RoomPlayerChild, Run)
{
    const char* folder = std::getenv(playerFolderVariable);
    if (folder == nullptr)
        GTEST_SKIP() << "started by the room tests";
    runPlayer(juce::File(juce::String::fromUTF8(folder)));
}

TEST(RoomPcm, ALeaderAndTwoFollowersPlayOneProgrammeThroughJoinsAndLeaves)
{
    RoomNetwork network(3);
    ASSERT_TRUE(network.ok());
    test::TempFolder temp;
    const auto track = temp.file("Album/ramp.wav");
    ASSERT_TRUE(writeRampTrack(track, 20));

    PlayerProcess leader(network.host(0), temp.folder(), "leader", childCommand);
    PlayerProcess first(network.host(1), temp.folder(), "first", childCommand);
    ASSERT_TRUE(leader.started && first.started);
    ASSERT_TRUE(first.waitFor([](const Status& s) { return field(s, "available") == "1"; }));
    first.send("join");
    ASSERT_TRUE(leader.waitForState("ROOM / 1 SLAVE"))
        << leader.get("state") << " / " << first.get("state") << " " << first.get("message");
    // Started once the first has joined, so the leader is the only available peer it hears.
    PlayerProcess second(network.host(2), temp.folder(), "second", childCommand);
    ASSERT_TRUE(second.started);

    leader.send("play " + track.getFullPathName());
    ASSERT_TRUE(leader.waitForState("SYNCED")) << leader.get("state") << " " << leader.get("message");
    ASSERT_TRUE(first.waitForState("SYNCED")) << first.get("state") << " " << first.get("message");
    std::this_thread::sleep_for(500ms);

    // A second follower joins mid-play: the stream ends and starts again for both.
    ASSERT_TRUE(second.waitFor([](const Status& s) { return field(s, "available") == "1"; }));
    second.send("join");
    ASSERT_TRUE(leader.waitFor([](const Status& s) { return field(s, "followers") == "2"; }));
    ASSERT_TRUE(second.waitForState("SYNCED")) << second.get("state") << " " << second.get("message");
    ASSERT_TRUE(first.waitForState("SYNCED"));
    ASSERT_TRUE(leader.waitForState("SYNCED"));
    const auto firstSessions = juce::StringArray::fromTokens(first.get("sessions"), ",", "");
    ASSERT_EQ(firstSessions.size(), 2) << first.get("sessions");
    EXPECT_EQ(second.get("sessions"), firstSessions[1]);
    const double rtt = std::max(first.get("rtt").getDoubleValue(), second.get("rtt").getDoubleValue());
    std::this_thread::sleep_for(1000ms);

    // The second leaves: the first plays on alone with the leader; then the only follower leaves
    // and the leader plays on from the room's position.
    const auto leaderStarts = leader.get("starts").getLargeIntValue();
    second.send("leave");
    ASSERT_TRUE(leader.waitFor([](const Status& s) { return field(s, "followers") == "1"; }));
    // Each may still read SYNCED from the stream before (a follower does while it follows, and a
    // status line may be a loop behind the model), so the new stream is known by its sound: each
    // output starts again after the restart's silence. The first's count of starts is read with the
    // status that shows its third stream, which is silent until the common start.
    juce::int64 firstStarts = 0;
    ASSERT_TRUE(first.waitFor(
        [&](const Status& s)
        {
            firstStarts = field(s, "starts").getLargeIntValue();
            return juce::StringArray::fromTokens(field(s, "sessions"), ",", "").size() == 3;
        }))
        << first.get("sessions") << " / " << leader.get("state") << " " << leader.get("followers");
    const auto soundsAgain = [](juce::int64 startsBefore)
    {
        return [startsBefore](const Status& s)
        {
            return field(s, "starts").getLargeIntValue() > startsBefore
                   && field(s, "sounding").getLargeIntValue() >= static_cast<juce::int64>(rate / 2);
        };
    };
    ASSERT_TRUE(leader.waitFor(soundsAgain(leaderStarts))) << leader.get("state") << " " << leader.get("message");
    ASSERT_TRUE(first.waitFor(soundsAgain(firstStarts))) << first.get("state") << " " << first.get("message");
    EXPECT_EQ(leader.get("state"), "SYNCED");
    const auto startsInRoom = leader.get("starts").getLargeIntValue();
    first.send("leave");
    ASSERT_TRUE(leader.waitForState("STANDALONE"));
    // On a loaded machine the local resume may take a while to sound; it is heard once it has.
    ASSERT_TRUE(leader.waitFor(
        [&](const Status& s)
        {
            return field(s, "starts").getLargeIntValue() > startsInRoom
                   && field(s, "sounding").getLargeIntValue() >= static_cast<juce::int64>(rate / 5);
        }))
        << leader.get("starts") << " starts, " << leader.get("sounding") << " frames sounding";
    EXPECT_EQ(leader.get("playing"), "1");
    EXPECT_EQ(leader.get("message"), "");

    const auto heard = leader.finish(), one = first.finish(), two = second.finish();
    EXPECT_EQ(heard.wrongFrames, 0u);
    EXPECT_EQ(one.wrongFrames, 0u);
    EXPECT_EQ(two.wrongFrames, 0u);
    const auto l = sessions(heard), f1 = sessions(one), f2 = sessions(two);
    ASSERT_EQ(l.size(), 4u) << describe(heard);
    ASSERT_EQ(f1.size(), 3u) << describe(one);
    ASSERT_EQ(f2.size(), 1u) << describe(two);

    // Each room stream starts at the same programme frame everywhere, within one device buffer plus
    // the round trip of each other, and each follower plays what the leader plays.
    const auto skewLimit = static_cast<int64_t>(bufferNs + rtt * 1e6);
    const auto same = [&](const Segment& a, const Segment& b, const char* what)
    {
        SCOPED_TRACE(what);
        EXPECT_EQ(a.first, b.first);
        EXPECT_LE(std::llabs(static_cast<int64_t>(a.firstNs - b.firstNs)), skewLimit);
    };
    same(l[0], f1[0], "first stream");
    same(l[1], f1[1], "after the join, first follower");
    same(l[1], f2[0], "after the join, second follower");
    same(l[2], f1[2], "after the leave");
    for (size_t i = 0; i < 3; ++i)
        EXPECT_GE(f1[i].last, l[i].last - static_cast<int64_t>(rate / 10)) << i;

    // Every start picks the programme up where the last one stopped, the local resume too.
    for (size_t i = 1; i < l.size(); ++i)
        EXPECT_LE(std::llabs(l[i].first - (l[i - 1].last + 1)), static_cast<int64_t>(rate / 20)) << describe(heard);
}

TEST(RoomPcm, AFollowerCutOffMidPlayIsDroppedAndTheOthersPlayOnWithoutAGap)
{
    RoomNetwork network(3);
    ASSERT_TRUE(network.ok());
    test::TempFolder temp;
    const auto track = temp.file("Album/ramp.wav");
    ASSERT_TRUE(writeRampTrack(track, 30));

    PlayerProcess leader(network.host(0), temp.folder(), "leader", childCommand);
    PlayerProcess first(network.host(1), temp.folder(), "first", childCommand);
    ASSERT_TRUE(leader.started && first.started);
    ASSERT_TRUE(first.waitFor([](const Status& s) { return field(s, "available") == "1"; }));
    first.send("join");
    ASSERT_TRUE(leader.waitForState("ROOM / 1 SLAVE"));
    PlayerProcess second(network.host(2), temp.folder(), "second", childCommand);
    ASSERT_TRUE(second.started);
    ASSERT_TRUE(second.waitFor([](const Status& s) { return field(s, "available") == "1"; }));
    second.send("join");
    ASSERT_TRUE(leader.waitFor([](const Status& s) { return field(s, "followers") == "2"; }));

    leader.send("play " + track.getFullPathName());
    ASSERT_TRUE(leader.waitForState("SYNCED")) << leader.get("state") << " " << leader.get("message");
    ASSERT_TRUE(first.waitForState("SYNCED"));
    ASSERT_TRUE(second.waitForState("SYNCED"));
    std::this_thread::sleep_for(500ms);

    // The second vanishes from the network: dropped once its stream stalls or it falls silent,
    // without restarting the room. The players stamp what they play on this host's clock.
    const uint64_t cutNs = lumentide::platform::monotonicNanoseconds();
    ASSERT_TRUE(network.setConnected(2, false));
    ASSERT_TRUE(leader.waitFor([](const Status& s) { return field(s, "followers") == "1"; }));
    const uint64_t droppedNs = lumentide::platform::monotonicNanoseconds();
    std::this_thread::sleep_for(2000ms);
    EXPECT_EQ(leader.get("state"), "SYNCED");
    EXPECT_EQ(first.get("state"), "SYNCED");
    EXPECT_EQ(leader.get("playing"), "1");
    const double rtt = first.get("rtt").getDoubleValue();

    const auto heard = leader.finish(), one = first.finish();
    EXPECT_EQ(heard.wrongFrames, 0u);
    EXPECT_EQ(one.wrongFrames, 0u);
    const auto l = sessions(heard), f = sessions(one);
    // One unbroken run each: any gap or restart would split it.
    ASSERT_EQ(l.size(), 1u) << describe(heard);
    ASSERT_EQ(f.size(), 1u) << describe(one);
    EXPECT_EQ(l[0].first, f[0].first);
    const auto skewNs = std::llabs(static_cast<int64_t>(l[0].firstNs - f[0].firstNs));
    EXPECT_LE(skewNs, static_cast<int64_t>(bufferNs + rtt * 1e6));
    RecordProperty("skew_us", static_cast<int>(skewNs / 1000));
    RecordProperty("dropped_after_ms", static_cast<int>((droppedNs - cutNs) / 1000000));
    // The run spans the cut and the drop and goes on to the end of the test, the follower's with it.
    const auto endNs = [](const Segment& s)
    { return s.firstNs + static_cast<uint64_t>(s.last - s.first) * 1000000000ull / rate; };
    EXPECT_LT(l[0].firstNs, cutNs);
    EXPECT_GE(endNs(l[0]), droppedNs + 1900000000ull)
        << "cut after " << (cutNs - l[0].firstNs) / 1000000 << " ms, dropped " << (droppedNs - cutNs) / 1000000
        << " ms later; " << describe(heard);
    EXPECT_GE(f[0].last, l[0].last - static_cast<int64_t>(rate / 10));
}

TEST(RoomPcm, ForgedJoinsFromAHostThatIsNoPlayerChangeNothing)
{
    RoomNetwork network(2);
    ASSERT_TRUE(network.ok());
    test::TempFolder temp;
    const auto track = temp.file("Album/ramp.wav");
    ASSERT_TRUE(writeRampTrack(track, 5));
    PlayerProcess leader(network.host(0), temp.folder(), "leader", childCommand);
    ASSERT_TRUE(leader.started);
    ASSERT_TRUE(leader.waitForState("STANDALONE"));

    lumentide::platform::net::Socket forger;
    network.host(1).run([&] { forger.open(lumentide::platform::net::Socket::Kind::udp); });
    lumentide::platform::net::Ipv4Endpoint target;
    ASSERT_TRUE(lumentide::platform::net::Ipv4Endpoint::parse(network.address(0), distributed::LinkNode::discoveryPort,
                                                              target));
    std::mt19937_64 random(55);
    for (int i = 0; i < 2000; ++i)
    {
        distributed::NodeMessage join;
        join.header = distributed::makeHeader(distributed::Join, sizeof(join), 2);
        join.nodeId = random();
        forger.sendTo(&join, sizeof(join), target);
    }
    // Then it announces itself: once the leader lists it, the joins sent before have been handled
    // (the leader takes the host's datagrams in order; one the queue dropped is sent again).
    distributed::AnnounceMessage marker;
    marker.header = distributed::makeHeader(distributed::Announce, sizeof(marker), 0);
    marker.nodeId = 4242;
    marker.available = 1;
    ASSERT_TRUE(leader.waitFor(
        [&](const Status& s)
        {
            forger.sendTo(&marker, sizeof(marker), target);
            return field(s, "available") == "1";
        }));
    EXPECT_EQ(leader.get("followers"), "0");
    EXPECT_EQ(leader.get("state"), "STANDALONE");

    // Play starts at once, on its own: it sounds half a second with no room formed.
    leader.send("play " + track.getFullPathName());
    ASSERT_TRUE(leader.waitFor([](const Status& s) { return field(s, "sounding").getLargeIntValue() >= rate / 2; }));
    EXPECT_EQ(leader.get("state"), "STANDALONE");
    const auto heard = leader.finish();
    const auto played = sessions(heard);
    ASSERT_EQ(played.size(), 1u) << describe(heard);
    EXPECT_EQ(played[0].first, 0);
}

TEST(RoomPcm, TheFollowerServoesTheLeadersProgrammeOntoTheLeadersDacClock)
{
    RoomNetwork network(2);
    ASSERT_TRUE(network.ok());
    test::TempFolder temp;
    const auto track = temp.file("Album/ramp.wav");
    ASSERT_TRUE(writeRampTrack(track, 40));
    DriftingRoom room(network.host(0), network.host(1), temp.folder(), childCommand);
    ASSERT_EQ(room.join(), "");

    room.leader.send("play " + track.getFullPathName());
    ASSERT_TRUE(room.leader.waitForState("SYNCED")) << room.leader.get("state") << " " << room.leader.get("message");
    ASSERT_TRUE(room.follower.waitForState("SYNCED"))
        << room.follower.get("state") << " " << room.follower.get("message");
    // The servo waits for three seconds of each DAC clock, then settles in a few more.
    ASSERT_EQ(room.waitForServo(20000ms), "");
    EXPECT_EQ(room.follower.get("state"), "SYNCED");

    Analysis played;
    std::string why;
    const auto correction = room.playedCorrectionPpm(played, why);
    EXPECT_EQ(played.wrongFrames, 0u) << describe(played);
    EXPECT_GT(played.resampledFrames, 0u);
    ASSERT_TRUE(correction.has_value()) << why << "\n" << describe(played);
    EXPECT_NEAR(*correction, DriftingRoom::correctionPpm, DriftingRoom::tolerancePpm);
}

// ---- refusals of a single model ---------------------------------------------------------------------

namespace
{
struct RoomLeaderFixture : testing::Test
{
    RoomLeaderFixture()
    {
        va::EndpointConfig config;
        config.exclusiveFormats.push_back(va::stereoFormat(rate, 32, 32, true));
        endpoint = audio->addEndpoint(config);
        audio->setDefaultEndpoint(endpoint->config().id);
        model = std::make_unique<TransportModel>();
        model->stopTimer();
        model->player.setMode(lumentide::DIRECT);
        track = home.home().getChildFile("Music/Album/ramp.wav");
        test::writeBytes(track, test::pcmWav(rate, 2, 24, rampProgramme(rate)));
    }
    ~RoomLeaderFixture() override
    {
        model->linkNode.followerCount = 0;
        model->linkNode.joined = 0;
        model.reset();
    }

    test::ScopedTestHome home;
    va::ScopedVirtualAudio audio;
    std::shared_ptr<va::VirtualEndpoint> endpoint;
    std::unique_ptr<TransportModel> model;
    juce::File track;
};
} // namespace

TEST_F(RoomLeaderFixture, ALeaderOnWasapiRefusesTheRoomAndPlaysOn)
{
    // A follower in the room (the count as the node keeps it).
    model->linkNode.followerCount = 1;
    ASSERT_TRUE(model->playQueue({track.getFullPathName()}, 0));
    EXPECT_EQ(model->getStatusMessage(), "Multiroom requires a native hardware output on every room.");
    EXPECT_TRUE(model->isPlaying());
    EXPECT_FALSE(model->isAsioPcmOpen());
    ASSERT_TRUE(endpoint->waitUntilWaiting());
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(endpoint->signalPeriod());
    const double position = model->positionSeconds();
    EXPECT_GT(position, 0.0);

    // Another follower arrives while it plays: refused again, and it plays on from where it was.
    model->linkNode.followerCount = 2;
    ++model->linkNode.membershipEpoch; // as the node counts a join
    model->onDistributedMembershipChanged();
    EXPECT_EQ(model->getStatusMessage(), "Multiroom requires a native hardware output on every room.");
    EXPECT_TRUE(model->isPlaying());
    EXPECT_NEAR(model->positionSeconds(), position, 0.05);
    EXPECT_TRUE(test::playPast(*endpoint, *model, position));

    // The play button still pauses and plays it.
    model->togglePlayPause();
    EXPECT_FALSE(model->isPlaying());
    model->togglePlayPause();
    EXPECT_TRUE(model->isPlaying());
}

TEST_F(RoomLeaderFixture, TheLastFollowerLeavingBeforeTheStartLetsTheLeaderPlayOn)
{
    auto device = vasio::VirtualAsioDevice::install({});
    model->selectOutputDevice("asio:Virtual ASIO");
    model->linkNode.followerCount = 1;
    ASSERT_TRUE(model->playQueue({track.getFullPathName()}, 0));
    ASSERT_EQ(model->asioPcm.currentStreamMode(), 1) << model->getStatusMessage();
    EXPECT_FALSE(model->roomSessionActive.load());

    // It leaves while the room waits for its Ready.
    model->linkNode.followerCount = 0;
    model->onDistributedMembershipChanged();
    EXPECT_EQ(model->asioPcm.currentStreamMode(), 0);
    EXPECT_TRUE(model->isPlaying());
    EXPECT_NEAR(model->positionSeconds(), 0.0, 0.05);
}

TEST_F(RoomLeaderFixture, TheRoomStartsAgainOnceForEachChangeOfMembersHoweverLateTheNodeReportsIt)
{
    auto device = vasio::VirtualAsioDevice::install({});
    model->selectOutputDevice("asio:Virtual ASIO");
    // A join the node counted before play, reported only once the room started: the stream the play
    // started goes to that follower already.
    model->linkNode.followerCount = 3;
    ++model->linkNode.membershipEpoch;
    ASSERT_TRUE(model->playQueue({track.getFullPathName()}, 0));
    ASSERT_EQ(model->asioPcm.currentStreamMode(), 1) << model->getStatusMessage();
    const uint64_t played = model->linkNode.sessionCounter.load();
    model->onDistributedMembershipChanged();
    EXPECT_EQ(model->linkNode.sessionCounter.load(), played) << "the join the room started with";

    // The node's counts as it keeps them: a follower whose stream broke as it left is dropped, and its
    // Leave then counts as a leave. The model hears of the two one by one, or of both at once.
    for (const bool together : {false, true})
    {
        SCOPED_TRACE(together ? "both at once" : "one by one");
        const uint64_t stream = model->linkNode.sessionCounter.load();
        --model->linkNode.followerCount;
        ++model->linkNode.followersDropped;
        if (!together)
        {
            model->onDistributedMembershipChanged();
            EXPECT_EQ(model->linkNode.sessionCounter.load(), stream) << "a drop alone starts nothing again";
        }
        ++model->linkNode.membershipEpoch;
        model->onDistributedMembershipChanged();
        if (together)
            model->onDistributedMembershipChanged();
        EXPECT_EQ(model->linkNode.sessionCounter.load(), stream + 1);
        EXPECT_EQ(model->asioPcm.currentStreamMode(), 1);
        EXPECT_TRUE(model->isPlaying());
    }
}

TEST_F(RoomLeaderFixture, AFollowerRefusesABlockOutOfSequenceAndEveryLaterOne)
{
    auto device = vasio::VirtualAsioDevice::install({});
    model->selectOutputDevice("asio:Virtual ASIO");
    model->linkNode.joined = 1;
    distributed::PreparePcm prepare;
    prepare.sampleRate = rate;
    model->onDistributedPreparePcm(prepare);
    ASSERT_EQ(model->getStatusMessage(), "");
    ASSERT_EQ(model->asioPcm.currentStreamMode(), 2);

    std::vector<float> frames(2 * 256, 0.25f);
    model->onDistributedPcmBlock(0, frames.data(), 256);
    model->onDistributedPcmBlock(256, frames.data(), 256);
    EXPECT_EQ(model->getStatusMessage(), "");
    EXPECT_EQ(model->asioPcm.bufferedStreamFrames(), 512u);
    model->onDistributedPcmBlock(1024, frames.data(), 256); // a gap
    EXPECT_EQ(model->getStatusMessage(), "Room PCM sequence/reservoir error - fail closed.");
    model->statusMessage = juce::String();
    // The leader's later blocks follow the one refused; none can match again.
    for (const uint64_t position : {uint64_t(1280), uint64_t(1536)})
    {
        model->onDistributedPcmBlock(position, frames.data(), 256);
        EXPECT_EQ(model->getStatusMessage(), "Room PCM sequence/reservoir error - fail closed.") << position;
        model->statusMessage = juce::String();
    }
    EXPECT_EQ(model->asioPcm.bufferedStreamFrames(), 512u);

    // The next room stream starts clean.
    model->onDistributedPreparePcm(prepare);
    model->onDistributedPcmBlock(0, frames.data(), 256);
    EXPECT_EQ(model->getStatusMessage(), "");
}
