// Radio in a room: the leader's station reaches its followers through the room stream. End to end
// with players in processes of their own on a bridge, the real decoder host on a loopback station
// in the leader's namespace; and the leader's side in a single model with the stand-in host.
#include "Fixtures.h"
#include "StreamServer.h"

#include "platform/asio/virtual/VirtualAsioDevice.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "playback/model/TransportModel.h"
#include "radio/session/RadioHostLauncher.h"
#include "tests/playback/model/RoomPlayer.h"
#include "tests/support/CoverFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/RoomNetwork.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using lumentide::test::RoomNetwork;
using lumentide::ui::TransportModel;
namespace test = lumentide::test;
namespace va = lumentide::platform::audio::virtualaudio;
namespace vasio = lumentide::platform::asio::virtualasio;
namespace hosttest = lumentide::radiohost::test;
using lumentide::test::ownExecutable;
using namespace lumentide::test::room;
using namespace std::chrono_literals;

namespace
{
constexpr uint32_t stationSeconds = 40;
const std::string radioChildCommand = ownExecutable() + " --gtest_filter=RoomRadioPlayerChild.Run";

// The child's radio: "radio <file>" serves the file as a station on the child's own loopback and
// tunes it; "radio-script <steps>" tunes the stand-in host with those steps and gives the station a
// 40 x 30 cover, as the radio page gives its logo; "radio-stop" stops it. Status: radio (the model's
// radio flag), stream (the ASIO engine's stream mode: 1 leading, 2 following, 0 none), cover (the
// size of the cover shown, 0x0 for none) and covers (how many pictures have been shown: each one the
// player was given counts once).
struct RadioPlayer : PlayerExtension
{
    explicit RadioPlayer(TransportModel& owner) : model(owner)
    {
        lumentide::app::radiohost::setHostProgramForTesting(RADIO_HOST_BINARY);
    }

    bool handle(const juce::String& command) override
    {
        if (command.startsWith("radio "))
        {
            // Sent at twice its pace, as a station keeps ahead of its listeners: the whole stream
            // at once would end the station as soon as it was decoded.
            hosttest::StreamRoute route;
            route.body = hosttest::readFile(command.substring(6).toStdString());
            route.bytesPerSecond = route.body.size() * 2 / stationSeconds;
            station.serve("/station.flac", route);
            model.playRadio("ramp-1", "Ramp FM", juce::String(station.url("/station.flac")), "", "FLAC", 0, {},
                            TransportModel::Compatibility);
            return true;
        }
        if (command.startsWith("radio-script "))
        {
            lumentide::app::radiohost::setHostProgramForTesting(SCRIPTED_RADIO_HOST);
            model.playRadio("script-1", "Script FM",
                            "http://127.0.0.1/script?" + command.fromFirstOccurrenceOf(" ", false, false), "", "FLAC",
                            0, {}, TransportModel::Compatibility);
            model.setRadioArtwork(test::solidImage(40, 30, juce::Colours::green));
            return true;
        }
        if (command == "radio-stop")
        {
            model.stopRadio();
            return true;
        }
        return false;
    }

    juce::String status() const override
    {
        const auto cover = model.artworkImage();
        // Held, so that no later picture can take a shown one's place in memory.
        if (cover.isValid()
            && std::none_of(coversShown.begin(), coversShown.end(),
                            [&](const juce::Image& shown) { return shown.getPixelData() == cover.getPixelData(); }))
            coversShown.add(cover);
        return "radio " + juce::String(model.isRadioActive() ? 1 : 0) + "\nstream "
               + juce::String(model.asioPcm.currentStreamMode()) + "\ncover " + juce::String(cover.getWidth()) + "x"
               + juce::String(cover.getHeight()) + "\ncovers " + juce::String(coversShown.size()) + "\n";
    }

    TransportModel& model;
    hosttest::StreamServer station;
    mutable juce::Array<juce::Image> coversShown;
};

int sessionCount(const Status& status)
{
    return juce::StringArray::fromTokens(field(status, "sessions"), ",", "").size();
}

// The station sends the ramp, losslessly: every frame a player presents names its place.
bool writeStation(const juce::File& station)
{
    const auto wav = station.withFileExtension("wav");
    if (!test::writeBytes(wav, test::pcmWav(rate, 2, 24, rampProgramme(rate * stationSeconds))))
        return false;
    const auto encode =
        "flac -s -f -o \"" + station.getFullPathName() + "\" \"" + wav.getFullPathName() + "\" 2>/dev/null";
    return std::system(encode.toRawUTF8()) == 0;
}
} // namespace

// Runs only as a child process of the room radio test: one headless player that can tune a station.
TEST(RoomRadioPlayerChild, Run)
{
    const char* folder = std::getenv(playerFolderVariable);
    if (folder == nullptr)
        GTEST_SKIP() << "started by the room radio test";
    runPlayer(juce::File(juce::String::fromUTF8(folder)),
              [](TransportModel& model) { return std::make_unique<RadioPlayer>(model); });
}

TEST(RoomRadio, AStationTunedWhileTheRoomPlaysAFileIsHeardOnTheFollowerInStep)
{
    RoomNetwork network(2);
    ASSERT_TRUE(network.ok());
    test::TempFolder temp;
    const auto track = temp.file("Album/ramp.wav");
    ASSERT_TRUE(writeRampTrack(track, 20));
    const auto station = temp.file("station.flac");
    ASSERT_TRUE(writeStation(station));

    PlayerProcess leader(network.host(0), temp.folder(), "leader", radioChildCommand);
    PlayerProcess follower(network.host(1), temp.folder(), "follower", radioChildCommand);
    ASSERT_EQ(joinRoom(leader, follower), "");

    leader.send("play " + track.getFullPathName());
    ASSERT_TRUE(leader.waitForState("SYNCED")) << leader.get("state") << " " << leader.get("message");
    ASSERT_TRUE(follower.waitForState("SYNCED")) << follower.get("state") << " " << follower.get("message");
    std::this_thread::sleep_for(500ms);

    // The station ends the file's room stream and starts one of its own.
    leader.send("radio " + station.getFullPathName());
    ASSERT_TRUE(follower.waitFor([](const Status& s) { return sessionCount(s) == 2; }))
        << follower.get("sessions") << " " << follower.get("message") << " / " << leader.get("message");
    ASSERT_TRUE(leader.waitForState("SYNCED")) << leader.get("state") << " " << leader.get("message");
    ASSERT_TRUE(follower.waitForState("SYNCED")) << follower.get("state") << " " << follower.get("message");
    ASSERT_TRUE(follower.waitFor([](const Status& s) { return field(s, "radio") == "1"; }));
    EXPECT_EQ(leader.get("radio"), "1");
    const double rtt = follower.get("rtt").getDoubleValue();
    std::this_thread::sleep_for(2000ms);

    // Stopping the station ends the room stream on the follower too.
    leader.send("radio-stop");
    ASSERT_TRUE(follower.waitFor([](const Status& s) { return field(s, "stream") == "0"; }))
        << follower.get("state") << " " << follower.get("message");
    EXPECT_TRUE(leader.waitFor([](const Status& s) { return field(s, "stream") == "0"; }));
    EXPECT_EQ(leader.get("message"), "");
    EXPECT_EQ(follower.get("message"), "");

    const auto heard = leader.finish(), other = follower.finish();
    EXPECT_EQ(heard.wrongFrames, 0u);
    EXPECT_EQ(other.wrongFrames, 0u);
    const auto l = sessions(heard), f = sessions(other);
    ASSERT_EQ(l.size(), 2u) << describe(heard);
    ASSERT_EQ(f.size(), 2u) << describe(other);

    // The file, then the station from its first frame: the follower presents the frames the leader
    // presents, at the same time to within one device buffer and the round trip.
    const auto skewLimit = static_cast<int64_t>(bufferNs + rtt * 1e6);
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i == 0 ? "file" : "station");
        EXPECT_EQ(l[i].first, f[i].first);
        const auto skewNs = static_cast<int64_t>(l[i].firstNs - f[i].firstNs);
        EXPECT_LE(std::llabs(skewNs), skewLimit);
        EXPECT_GE(f[i].last, l[i].last - static_cast<int64_t>(rate / 10));
    }
    EXPECT_EQ(l[1].first, 0) << describe(heard);
    EXPECT_GE(l[1].last - l[1].first, static_cast<int64_t>(rate * 3 / 2)) << describe(heard);
    RecordProperty("station_skew_us",
                   static_cast<int>(std::llabs(static_cast<int64_t>(l[1].firstNs - f[1].firstNs)) / 1000));
}

TEST(RoomRadio, TheFollowerServoesTheStationOntoTheLeadersDacClock)
{
    RoomNetwork network(2);
    ASSERT_TRUE(network.ok());
    test::TempFolder temp;
    const auto station = temp.file("station.flac");
    ASSERT_TRUE(writeStation(station));
    DriftingRoom room(network.host(0), network.host(1), temp.folder(), radioChildCommand);
    ASSERT_EQ(room.join(), "");

    room.leader.send("radio " + station.getFullPathName());
    ASSERT_TRUE(room.follower.waitForState("SYNCED"))
        << room.follower.get("state") << " " << room.follower.get("message") << " / " << room.leader.get("message");
    ASSERT_TRUE(room.follower.waitFor([](const Status& s) { return field(s, "radio") == "1"; }));
    ASSERT_EQ(room.waitForServo(20000ms), "");
    EXPECT_EQ(room.leader.get("radio"), "1");

    // The station as the follower's driver plays it carries the correction.
    Analysis played;
    std::string why;
    const auto correction = room.playedCorrectionPpm(played, why);
    EXPECT_EQ(played.wrongFrames, 0u) << describe(played);
    ASSERT_TRUE(correction.has_value()) << why << "\n" << describe(played);
    EXPECT_NEAR(*correction, DriftingRoom::correctionPpm, DriftingRoom::tolerancePpm);
}

// A follower lets the cover go as each room stream is prepared: the leader sends the station's cover
// again with every room stream the station starts, the one for a new format report included.
TEST(RoomRadio, TheFollowerGetsTheStationsCoverAgainWithEveryRoomStream)
{
    RoomNetwork network(2);
    ASSERT_TRUE(network.ok());
    test::TempFolder temp;
    PlayerProcess leader(network.host(0), temp.folder(), "leader", radioChildCommand);
    PlayerProcess follower(network.host(1), temp.folder(), "follower", radioChildCommand);
    ASSERT_EQ(joinRoom(leader, follower), "");

    // The station reports its format, plays a second, and three seconds later reports the same
    // format again: the room stream starts twice at the room's rate.
    leader.send("radio-script format=48000,2;bits=24;audio=48000;sleep=3000;format=48000,2;stream=480");
    ASSERT_TRUE(follower.waitFor([](const Status& s) { return sessionCount(s) == 1; }))
        << follower.get("message") << " / " << leader.get("message");
    EXPECT_TRUE(follower.waitFor([](const Status& s) { return field(s, "cover") == "40x30"; }))
        << follower.get("cover");
    ASSERT_TRUE(follower.waitFor([](const Status& s) { return sessionCount(s) == 2; }))
        << follower.get("sessions") << " " << follower.get("message") << " / " << leader.get("message");
    // The follower lets the cover go as it prepares the new stream, and takes covers in the order they
    // come after that: a second picture shown is the station's cover sent again, after the let-go. (A
    // busy machine may see the room's membership change, for which the leader sends the cover again.)
    EXPECT_TRUE(follower.waitFor([](const Status& s)
                                 { return field(s, "covers").getIntValue() >= 2 && field(s, "cover") == "40x30"; }))
        << follower.get("covers") << " " << follower.get("cover") << " " << follower.get("sessions");
    EXPECT_EQ(follower.get("radio"), "1");
    leader.send("radio-stop");
}

// ---- the leader's side in one model --------------------------------------------------------------

namespace
{
bool waitFor(const std::function<bool()>& condition) { return test::runMessageLoopUntil(condition); }

std::string scripted(const std::string& steps) { return "http://127.0.0.1/script?" + steps; }

struct RoomRadioLeader : testing::Test
{
    RoomRadioLeader()
    {
        va::EndpointConfig config;
        config.exclusiveFormats.push_back(va::stereoFormat(rate, 32, 32, true));
        audio->setDefaultEndpoint(audio->addEndpoint(config)->config().id);
        model = std::make_unique<TransportModel>();
        model->stopTimer();
        model->player.setMode(lumentide::DIRECT);
        track = home.home().getChildFile("Music/Album/ramp.wav");
        test::writeBytes(track, test::pcmWav(rate, 2, 24, rampProgramme(rate)));
        lumentide::app::radiohost::setHostProgramForTesting(SCRIPTED_RADIO_HOST);
        // A follower in the room, as the node counts it.
        model->linkNode.followerCount = 1;
    }
    ~RoomRadioLeader() override
    {
        model->linkNode.followerCount = 0;
        model.reset();
        lumentide::app::radiohost::setHostProgramForTesting({});
    }

    bool play(const std::string& steps)
    {
        return model->playRadio("st-1", "Jazz FM", juce::String(scripted(steps)), "", "FLAC", 900, {},
                                TransportModel::Compatibility);
    }

    test::ScopedTestHome home;
    va::ScopedVirtualAudio audio;
    std::unique_ptr<TransportModel> model;
    juce::File track;
};
} // namespace

TEST_F(RoomRadioLeader, AStationEndsTheFilesRoomStreamAndLeadsItsOwnAtTheStreamRate)
{
    auto device = vasio::VirtualAsioDevice::install({});
    model->selectOutputDevice("asio:Virtual ASIO");
    ASSERT_TRUE(model->playQueue({track.getFullPathName()}, 0));
    ASSERT_EQ(model->asioPcm.currentStreamMode(), 1) << model->getStatusMessage();
    ASSERT_TRUE(model->roomWorker.joinable());
    const uint64_t fileStream = model->linkNode.sessionCounter.load();
    model->roomSessionActive = true; // as once the start went out
    model->roomReadySent = true;
    model->linkNode.state = lumentide::distributed::LinkNode::Synced; // as once the room played it

    // A station that has not reported its format yet: the file's stream is over, its worker gone
    // before the output closed, and no room stream runs.
    ASSERT_TRUE(play("stall"));
    EXPECT_FALSE(model->roomWorker.joinable());
    EXPECT_FALSE(model->roomSessionActive.load());
    EXPECT_FALSE(model->roomReadySent.load());
    EXPECT_EQ(model->asioPcm.currentStreamMode(), 0);
    EXPECT_FALSE(model->asioPcm.isOpen);
    EXPECT_EQ(model->linkNode.sessionCounter.load(), fileStream);
    // The room shows no stream synced until the station's own is.
    EXPECT_EQ(model->roomStateText().toStdString(), "ROOM / 1 SLAVE");

    // Its format opens the native output at the stream's own rate and starts the room stream there;
    // a new rate later reopens the output and starts the room stream again. The session is stopped,
    // not radio, to read what its format lock left once it is through.
    ASSERT_TRUE(play("format=96000,2;bits=24;audio=9600;format=44100,2;stream=441"));
    ASSERT_TRUE(waitFor(
        [&]
        { return model->linkNode.sessionCounter.load() == fileStream + 2 && model->asioPcm.currentStreamMode() == 1; }))
        << model->getStatusMessage();
    model->radioSession.stop();
    EXPECT_EQ(model->asioPcm.sampleRate.load(), 44100.0);
    EXPECT_EQ(model->roomSessionId.load(), model->linkNode.sessionCounter.load());
    EXPECT_TRUE(model->roomWorker.joinable());
    EXPECT_EQ(model->getStatusMessage(), "");

    model->stopRadio();
    EXPECT_FALSE(model->isRadioActive());
    EXPECT_FALSE(model->roomWorker.joinable());
    EXPECT_EQ(model->asioPcm.currentStreamMode(), 0);
    EXPECT_FALSE(model->asioPcm.isOpen);
    EXPECT_FALSE(model->roomSessionActive.load());
}

TEST_F(RoomRadioLeader, AFollowerJoiningAStationPlayedAloneIsLedThroughItsNextFormat)
{
    auto device = vasio::VirtualAsioDevice::install({});
    model->selectOutputDevice("asio:Virtual ASIO");
    model->linkNode.followerCount = 0;
    ASSERT_TRUE(play("format=96000,2;bits=24;audio=9600;sleep=1000;format=44100,2;stream=441"));
    ASSERT_TRUE(waitFor([&] { return model->asioPcm.isOpen.load(); })) << model->getStatusMessage();
    const uint64_t alone = model->linkNode.sessionCounter.load();
    EXPECT_EQ(model->asioPcm.currentStreamMode(), 0);

    // The follower joins while it plays: the room starts on the open output.
    model->linkNode.followerCount = 1;
    ++model->linkNode.membershipEpoch; // as the node counts a join
    model->onDistributedMembershipChanged();
    ASSERT_EQ(model->asioPcm.currentStreamMode(), 1) << model->getStatusMessage();
    EXPECT_EQ(model->linkNode.sessionCounter.load(), alone + 1);

    // The station's next format reopens the output under the room: the room starts again there.
    ASSERT_TRUE(waitFor(
        [&] { return model->linkNode.sessionCounter.load() == alone + 2 && model->asioPcm.currentStreamMode() == 1; }))
        << model->getStatusMessage();
    model->radioSession.stop();
    EXPECT_EQ(model->asioPcm.sampleRate.load(), 44100.0);
    EXPECT_EQ(model->roomSessionId.load(), alone + 2);
    EXPECT_TRUE(model->roomWorker.joinable());

    // A follower's STOP stops the station with its room stream.
    lumentide::distributed::RemoteCommand stop;
    stop.action = 4;
    model->onDistributedRemoteCommand(stop);
    EXPECT_FALSE(model->isRadioActive());
    EXPECT_FALSE(model->isPlaying());
    EXPECT_FALSE(model->roomWorker.joinable());
    EXPECT_EQ(model->asioPcm.currentStreamMode(), 0);
}

TEST_F(RoomRadioLeader, ALeaderOnASharedOutputRefusesTheStationsRoom)
{
    // Kept as the station's failure, so the session's later end gives this reason and no other.
    const juce::String refusal = "Multiroom requires a native hardware output on every room.";
    ASSERT_TRUE(play("format=48000,2;bits=16;stall"));
    ASSERT_TRUE(waitFor([&] { return model->getStatusMessage() == refusal; })) << model->getStatusMessage();
    EXPECT_EQ(model->getRadioFailure(), refusal);
    EXPECT_FALSE(model->player.running.load());
    EXPECT_FALSE(model->asioPcm.isOpen);
    EXPECT_FALSE(model->roomWorker.joinable());
    model->stopRadio();
}
