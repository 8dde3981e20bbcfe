#include "tests/playback/model/RoomPlayer.h"

#include "platform/asio/virtual/VirtualAsioDevice.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "platform/system/Clock.h"
#include "playback/model/TransportModel.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace lumentide::test::room
{
namespace
{
namespace va = platform::audio::virtualaudio;
namespace vasio = platform::asio::virtualasio;
using ui::TransportModel;

uint64_t now() { return lumentide::platform::monotonicNanoseconds(); }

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

    // How many times the driver's output went from silence to sound, and for how many frames it has
    // sounded since; written by the pacing thread, read by the message thread.
    int64_t starts() const { return soundStarts.load(); }
    int64_t soundingFrames() const { return sounding.load(); }

private:
    void countSound(const std::vector<uint8_t>& left, const std::vector<uint8_t>& right)
    {
        int64_t run = sounding.load();
        for (size_t i = 0; i + 4 <= std::min(left.size(), right.size()); i += 4)
        {
            int32_t l = 0, r = 0;
            std::memcpy(&l, left.data() + i, 4);
            std::memcpy(&r, right.data() + i, 4);
            if (l == 0 && r == 0)
                run = 0;
            else if (run++ == 0)
                ++soundStarts;
        }
        sounding = run;
    }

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
            if (!device.isRunning())
                sounding = 0; // a stopped driver sounds nothing: its next sound is a new start
            else
            {
                va::VirtualClock::reset(due);
                device.step(1);
                for (auto& played : device.takePlayed())
                {
                    if (played.outputs.size() < 2)
                        continue;
                    countSound(played.outputs[0], played.outputs[1]);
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
    std::atomic<int64_t> soundStarts{0}, sounding{0};
    std::thread thread;
};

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

Analysis analyse(const std::vector<Half>& halves)
{
    Analysis result;
    Segment current;
    double position = 0.0; // the programme position of the segment's last frame, in frames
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
            if (left <= 0 || std::abs(static_cast<int64_t>(right) + left) > 1)
            {
                ++result.wrongFrames;
                continue;
            }
            // A follower's clock servo reads the programme at a rate a little off one: its frames lie
            // between the programme's, one frame apart to within the rate error and the samples' float
            // precision (a sixteenth of a frame at the lengths played here).
            const double at = left / 256.0 - 1.0;
            if (current.first >= 0 && std::abs(at - position - 1.0) <= maximumStepError)
            {
                position = at;
                current.last = static_cast<int64_t>(std::llround(at));
                if (left % 256 != 0)
                    ++result.resampledFrames;
                continue;
            }
            if (left % 256 != 0 || right != -left)
            {
                ++result.wrongFrames;
                continue;
            }
            if (current.first >= 0)
                result.segments.push_back(current);
            const int64_t frame = left / 256 - 1;
            position = static_cast<double>(frame);
            current = {frame, frame, half.playedNs + j * 1000000000ull / rate};
        }
    if (current.first >= 0)
        result.segments.push_back(current);
    return result;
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
} // namespace

bool writeRampTrack(const juce::File& track, uint32_t seconds)
{
    return track.getParentDirectory().createDirectory()
           && test::writeBytes(track, test::pcmWav(rate, 2, 24, rampProgramme(rate * seconds)));
}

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

std::string ownExecutable()
{
    char path[4096] = {};
    const auto length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

juce::String field(const Status& status, const juce::String& key)
{
    const auto found = status.find(key);
    return found == status.end() ? juce::String() : found->second;
}

std::string describe(const Analysis& analysis)
{
    std::string text;
    for (const auto& s : analysis.segments)
        text += "[" + std::to_string(s.first) + ".." + std::to_string(s.last) + " @" + std::to_string(s.firstNs) + "] ";
    return text + "wrong " + std::to_string(analysis.wrongFrames) + ", resampled "
           + std::to_string(analysis.resampledFrames);
}

std::vector<Segment> sessions(const Analysis& analysis)
{
    std::vector<Segment> kept;
    for (const auto& s : analysis.segments)
        if (s.last - s.first >= static_cast<int64_t>(rate / 10))
            kept.push_back(s);
    return kept;
}

void runPlayer(const juce::File& folder, const PlayerExtensionFactory& extend)
{
    ScopedTestHome home;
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
    auto extension = extend ? extend(*model) : nullptr;

    const auto commandFile = folder.getChildFile("commands.txt");
    const auto statusFile = folder.getChildFile("status.txt");
    int done = 0;
    juce::StringArray sessionsSeen;
    bool quit = false;
    const uint64_t end = now() + 80000000000ull;
    while (!quit && now() < end)
    {
        runMessageLoop(10);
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
            else if (extension != nullptr)
                extension->handle(line);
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
               << "sessions " << sessionsSeen.joinIntoString(",") << "\n"
               << "cpu " << static_cast<double>(std::clock()) / CLOCKS_PER_SEC << "\n"
               << "starts " << pacer.starts() << "\n"
               << "sounding " << pacer.soundingFrames() << "\n";
        if (extension != nullptr)
            status << extension->status();
        const auto temporary = folder.getChildFile("status.tmp");
        if (temporary.replaceWithText(status))
            temporary.moveFileTo(statusFile);
    }
    pacer.stop();
    extension.reset();
    model.reset();
    writeRecording(folder.getChildFile("recording.bin"), pacer.halves);
}

PlayerProcess::PlayerProcess(NamespaceThread& host, const juce::File& root, const juce::String& name,
                             const std::string& command)
    : folder(root.getChildFile(name))
{
    folder.createDirectory();
    commands().create();
    process = host.spawn({"/bin/sh", "-c", "exec " + command},
                         {{playerFolderVariable, folder.getFullPathName().toStdString()}});
    started = process.held();
}

PlayerProcess::~PlayerProcess() { end(); }

void PlayerProcess::end() const
{
    // Told to quit, a player writes its recording and ends; one that does not is ended. Either way it
    // is gone before its folder is.
    if (!process.held())
        return;
    send("quit");
    if (!process.waitForExit(quitLimitMs))
        process.stop();
}

void PlayerProcess::send(const juce::String& command) const { commands().appendText(command + "\n"); }

Status PlayerProcess::status() const
{
    // The file is briefly missing while the player replaces it.
    auto status = readStatus(folder.getChildFile("status.txt"));
    for (int i = 0; i < 100 && status.count("sessions") == 0; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        status = readStatus(folder.getChildFile("status.txt"));
    }
    return status;
}

bool PlayerProcess::waitFor(const std::function<bool(const Status&)>& condition, std::chrono::milliseconds limit) const
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition(status()))
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool PlayerProcess::waitForState(const juce::String& state, std::chrono::milliseconds limit) const
{
    return waitFor([&](const Status& s) { return field(s, "state") == state; }, limit);
}

Analysis PlayerProcess::finish() const
{
    end();
    return analyse(readRecording(folder.getChildFile("recording.bin")));
}
} // namespace lumentide::test::room
