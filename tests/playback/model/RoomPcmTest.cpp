// Room PCM streams end to end: players in processes of their own, one per network namespace on a
// bridge with no uplink, each on a virtual ASIO driver paced in real time; and the refusals of a
// single model.
#include "platform/asio/virtual/VirtualAsioDevice.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "platform/system/Clock.h"
#include "playback/model/TransportModel.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/RoomNetwork.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <unistd.h>

using lumentide::test::RoomNetwork;
using lumentide::ui::TransportModel;
namespace test = lumentide::test;
namespace va = lumentide::platform::audio::virtualaudio;
namespace vasio = lumentide::platform::asio::virtualasio;
namespace distributed = lumentide::distributed;
using namespace std::chrono_literals;

namespace
{
constexpr const char* playerFolderVariable = "LUMENTIDE_ROOM_PLAYER";
constexpr uint32_t rate = 48000;
constexpr int32_t bufferFrames = 512;
constexpr uint64_t bufferNs = uint64_t(bufferFrames) * 1000000000ull / rate;

uint64_t now() { return lumentide::platform::monotonicNanoseconds(); }

// The programme: frame i holds i + 1 on the left and its negative on the right, 24 bits, so every
// frame a player presents names its place in the track.
std::vector<int32_t> rampProgramme(uint32_t frames)
{
    std::vector<int32_t> samples(2 * size_t(frames));
    for (uint32_t i = 0; i < frames; ++i)
    {
        samples[2 * size_t(i)] = static_cast<int32_t>(i + 1);
        samples[2 * size_t(i) + 1] = -static_cast<int32_t>(i + 1);
    }
    return samples;
}

// One buffer half as the device played it: the time it played and its 32-bit frames.
struct Half
{
    uint64_t playedNs = 0;
    std::vector<int32_t> left, right;
};

// Steps the virtual driver one half per buffer period of real time. The device clock is ideal: each
// half is stamped with its scheduled time, however late the thread wakes.
class Pacer
{
public:
    explicit Pacer(vasio::VirtualAsioDevice& driver) : device(driver)
    {
        thread = std::thread([this] { run(); });
    }
    ~Pacer() { stop(); }

    void stop()
    {
        quit = true;
        if (thread.joinable())
            thread.join();
    }

    std::vector<Half> halves; // read after stop

private:
    void run()
    {
        uint64_t due = now();
        while (!quit)
        {
            const uint64_t current = now();
            if (current < due)
            {
                std::this_thread::sleep_for(std::chrono::nanoseconds(due - current));
                continue;
            }
            if (current > due + 200000000ull)
                due = current; // a stall: start again from here
            if (device.isRunning())
            {
                va::VirtualClock::reset(due);
                device.step(1);
                for (auto& played : device.takePlayed())
                {
                    if (played.outputs.size() < 2)
                        continue;
                    Half half;
                    half.playedNs = due;
                    half.left.resize(played.outputs[0].size() / 4);
                    half.right.resize(half.left.size());
                    std::memcpy(half.left.data(), played.outputs[0].data(), half.left.size() * 4);
                    std::memcpy(half.right.data(), played.outputs[1].data(), half.right.size() * 4);
                    halves.push_back(std::move(half));
                }
            }
            due += bufferNs;
        }
    }

    vasio::VirtualAsioDevice& device;
    std::atomic<bool> quit{false};
    std::thread thread;
};

std::string ownExecutable()
{
    char path[4096] = {};
    const auto length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

void writeRecording(const juce::File& file, const std::vector<Half>& halves)
{
    juce::FileOutputStream out(file);
    out.setPosition(0);
    out.truncate();
    for (const auto& half : halves)
    {
        out.writeInt64(static_cast<juce::int64>(half.playedNs));
        out.writeInt(static_cast<int>(half.left.size()));
        out.write(half.left.data(), half.left.size() * 4);
        out.write(half.right.data(), half.right.size() * 4);
    }
}

std::vector<Half> readRecording(const juce::File& file)
{
    std::vector<Half> halves;
    juce::FileInputStream in(file);
    while (in.openedOk() && !in.isExhausted())
    {
        Half half;
        half.playedNs = static_cast<uint64_t>(in.readInt64());
        const auto frames = static_cast<size_t>(in.readInt());
        half.left.resize(frames);
        half.right.resize(frames);
        in.read(half.left.data(), static_cast<int>(frames * 4));
        in.read(half.right.data(), static_cast<int>(frames * 4));
        halves.push_back(std::move(half));
    }
    return halves;
}

// A run of programme frames presented one after the other.
struct Segment
{
    int64_t first = -1, last = -1;
    uint64_t firstNs = 0; // when its first frame played
};

struct Analysis
{
    std::vector<Segment> segments;
    size_t wrongFrames = 0; // sounding frames that are no frame of the programme
};

Analysis analyse(const std::vector<Half>& halves)
{
    Analysis result;
    Segment current;
    for (const auto& half : halves)
        for (size_t j = 0; j < half.left.size(); ++j)
        {
            const int32_t left = half.left[j], right = half.right[j];
            if (left == 0 && right == 0)
            {
                if (current.first >= 0)
                    result.segments.push_back(current);
                current = {};
                continue;
            }
            if (left % 256 != 0 || right != -left || left <= 0)
            {
                ++result.wrongFrames;
                continue;
            }
            const int64_t frame = left / 256 - 1;
            if (current.first >= 0 && frame == current.last + 1)
            {
                current.last = frame;
                continue;
            }
            if (current.first >= 0)
                result.segments.push_back(current);
            current = {frame, frame, half.playedNs + j * 1000000000ull / rate};
        }
    if (current.first >= 0)
        result.segments.push_back(current);
    return result;
}

using Status = std::map<juce::String, juce::String>;

juce::String field(const Status& status, const juce::String& key)
{
    const auto found = status.find(key);
    return found == status.end() ? juce::String() : found->second;
}

Status readStatus(const juce::File& file)
{
    Status status;
    juce::StringArray lines;
    lines.addLines(file.loadFileAsString());
    for (const auto& line : lines)
        if (line.isNotEmpty())
            status[line.upToFirstOccurrenceOf(" ", false, false)] = line.fromFirstOccurrenceOf(" ", false, false);
    return status;
}

// A headless player in a process of its own, started in a network namespace; driven by lines
// appended to its command file and read back through the status file it rewrites.
class PlayerProcess
{
public:
    PlayerProcess(test::NamespaceThread& host, const juce::File& root, const juce::String& name)
        : folder(root.getChildFile(name))
    {
        folder.createDirectory();
        commands().create();
        started =
            host.shell(std::string(playerFolderVariable) + "=" + folder.getFullPathName().toStdString() + " timeout 90 "
                       + ownExecutable() + " --gtest_filter=RoomPlayerChild.Run >/dev/null 2>&1 &");
    }
    ~PlayerProcess() { send("quit"); }

    void send(const juce::String& command) const { commands().appendText(command + "\n"); }

    // The file is briefly missing while the player replaces it.
    Status status() const
    {
        auto status = readStatus(folder.getChildFile("status.txt"));
        for (int i = 0; i < 100 && status.count("sessions") == 0; ++i)
        {
            std::this_thread::sleep_for(2ms);
            status = readStatus(folder.getChildFile("status.txt"));
        }
        return status;
    }
    juce::String get(const juce::String& key) const { return field(status(), key); }
    bool waitFor(const std::function<bool(const Status&)>& condition, std::chrono::milliseconds limit = 8000ms) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition(status()))
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    bool waitForState(const juce::String& state, std::chrono::milliseconds limit = 8000ms) const
    {
        return waitFor([&](const auto& s) { return field(s, "state") == state; }, limit);
    }
    // Ends the process and reads what its driver played.
    Analysis finish() const
    {
        send("quit");
        const auto done = folder.getChildFile("done");
        for (int i = 0; i < 500 && !done.existsAsFile(); ++i)
            std::this_thread::sleep_for(20ms);
        return analyse(readRecording(folder.getChildFile("recording.bin")));
    }

    bool started = false;

private:
    juce::File commands() const { return folder.getChildFile("commands.txt"); }

    juce::File folder;
};

std::string describe(const Analysis& analysis)
{
    std::string text;
    for (const auto& s : analysis.segments)
        text += "[" + std::to_string(s.first) + ".." + std::to_string(s.last) + " @" + std::to_string(s.firstNs) + "] ";
    return text + "wrong " + std::to_string(analysis.wrongFrames);
}

// The segments of at least a tenth of a second (a restart may leave a few frames on their own).
std::vector<Segment> sessions(const Analysis& analysis)
{
    std::vector<Segment> kept;
    for (const auto& s : analysis.segments)
        if (s.last - s.first >= static_cast<int64_t>(rate / 10))
            kept.push_back(s);
    return kept;
}
} // namespace

// Runs only as a child process of the room tests: one headless player.
TEST(RoomPlayerChild, Run)
{
    const char* folderPath = std::getenv(playerFolderVariable);
    if (folderPath == nullptr)
        GTEST_SKIP() << "started by the room tests";
    const juce::File folder(juce::String::fromUTF8(folderPath));
    test::ScopedTestHome home;
    va::ScopedVirtualAudio audio;
    va::EndpointConfig endpoint;
    endpoint.exclusiveFormats.push_back(va::stereoFormat(rate, 32, 32, true));
    audio->setDefaultEndpoint(audio->addEndpoint(endpoint)->config().id);
    // Peers keep time on the host's clock; only the driver's stamps come from the virtual one.
    lumentide::platform::setMonotonicClockForTesting(nullptr);
    vasio::DriverConfig driver;
    driver.preferredSize = bufferFrames;
    driver.initialRate = rate;
    auto device = vasio::VirtualAsioDevice::install(driver);
    Pacer pacer(*device);

    auto model = std::make_unique<TransportModel>();
    model->player.setMode(lumentide::DIRECT);
    model->selectOutputDevice("asio:Virtual ASIO");

    const auto commandFile = folder.getChildFile("commands.txt");
    const auto statusFile = folder.getChildFile("status.txt");
    int done = 0;
    juce::StringArray sessionsSeen;
    bool quit = false;
    const uint64_t end = now() + 80000000000ull;
    while (!quit && now() < end)
    {
        test::runMessageLoop(10);
        juce::StringArray lines; // whole lines only
        lines.addTokens(commandFile.loadFileAsString().upToLastOccurrenceOf("\n", false, false), "\n", "");
        for (; done < lines.size(); ++done)
        {
            const auto line = lines[done].trim();
            if (line == "quit")
                quit = true;
            else if (line == "join" && !model->isLinkFollower())
                model->toggleRoom();
            else if (line == "leave")
                model->leaveRoom();
            else if (line.startsWith("play "))
                model->playQueue({line.substring(5)}, 0);
        }
        if (model->isLinkFollower() && model->asioPcm.currentStreamMode() == 2)
        {
            const auto session = juce::String(static_cast<juce::uint64>(model->linkNode.sessionCounter.load()));
            if (!sessionsSeen.contains(session))
                sessionsSeen.add(session);
        }
        int available = 0;
        for (const auto& peer : model->linkNode.peers())
            available += peer.available ? 1 : 0;
        juce::String status;
        status << "state " << model->roomStateText() << "\n"
               << "followers " << juce::String(static_cast<juce::uint64>(model->linkFollowerCount())) << "\n"
               << "available " << available << "\n"
               << "message " << model->getStatusMessage() << "\n"
               << "playing " << (model->isPlaying() ? 1 : 0) << "\n"
               << "rtt " << model->roomRoundTripMs() << "\n"
               << "sessions " << sessionsSeen.joinIntoString(",") << "\n";
        const auto temporary = folder.getChildFile("status.tmp");
        if (temporary.replaceWithText(status))
            temporary.moveFileTo(statusFile);
    }
    pacer.stop();
    model.reset();
    writeRecording(folder.getChildFile("recording.bin"), pacer.halves);
    folder.getChildFile("done").create();
}

TEST(RoomPcm, ALeaderAndTwoFollowersPlayOneProgrammeThroughJoinsAndLeaves)
{
    RoomNetwork network(3);
    ASSERT_TRUE(network.ok());
    test::TempFolder temp;
    const auto track = temp.file("Album/ramp.wav");
    ASSERT_TRUE(track.getParentDirectory().createDirectory());
    ASSERT_TRUE(test::writeBytes(track, test::pcmWav(rate, 2, 24, rampProgramme(rate * 20))));

    PlayerProcess leader(network.host(0), temp.folder(), "leader");
    PlayerProcess first(network.host(1), temp.folder(), "first");
    ASSERT_TRUE(leader.started && first.started);
    ASSERT_TRUE(first.waitFor([](const Status& s) { return field(s, "available") == "1"; }));
    first.send("join");
    ASSERT_TRUE(leader.waitForState("ROOM / 1 SLAVE"))
        << leader.get("state") << " / " << first.get("state") << " " << first.get("message");
    // Started once the first has joined, so the leader is the only available peer it hears.
    PlayerProcess second(network.host(2), temp.folder(), "second");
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
    second.send("leave");
    ASSERT_TRUE(leader.waitFor([](const Status& s) { return field(s, "followers") == "1"; }));
    ASSERT_TRUE(first.waitFor([](const Status& s)
                              { return juce::StringArray::fromTokens(field(s, "sessions"), ",", "").size() == 3; }));
    ASSERT_TRUE(leader.waitForState("SYNCED"));
    ASSERT_TRUE(first.waitForState("SYNCED"));
    std::this_thread::sleep_for(500ms);
    first.send("leave");
    ASSERT_TRUE(leader.waitForState("STANDALONE"));
    std::this_thread::sleep_for(600ms);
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
    model->onDistributedMembershipChanged();
    EXPECT_EQ(model->getStatusMessage(), "Multiroom requires a native hardware output on every room.");
    EXPECT_TRUE(model->isPlaying());
    EXPECT_NEAR(model->positionSeconds(), position, 0.05);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(endpoint->signalPeriod());
    EXPECT_GT(model->positionSeconds(), position);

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
