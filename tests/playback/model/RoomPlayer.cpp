/*
 * Plays a known ramp on a paced virtual driver inside a child process, and gives the parent
 * process the means to steer that player and judge what it played. Commands travel one way through
 * an appended text file, and status comes back in a small file replaced on each loop. A pacing
 * thread records every buffer half the driver plays; on quit the player saves them as its
 * recording, and the parent turns that into runs of programme frames. The recording exists only
 * once the player has ended, so the analysis has to come after the quit.
 */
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
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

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
    // Stamp of the half's first frame; frame j played j frames later.
    uint64_t playedNs = 0;
    std::vector<int32_t> left, right;
};

// Steps the virtual driver one half per buffer period of its clock, which runs `clockPpm` off the
// host's. The device clock is exact: each half is stamped with its scheduled time, however late the
// thread wakes.
class Pacer
{
public:
    // A fast clock shortens the period: 1024 frames at 48000 Hz last 21333333 ns, and at +100 ppm
    // about 21331200 ns.
    Pacer(vasio::VirtualAsioDevice& driver, double clockPpm)
        : device(driver), periodNs(double(bufferFrames) * 1e9 / (double(rate) * (1.0 + clockPpm * 1e-6)))
    {
        // Started in the body, when every member is already built, because run() uses them at
        // once.
        thread = std::thread([this] { run(); });
    }
    ~Pacer() { stop(); }

    // May be called again: the player stops the pacer before reading its halves, and the
    // destructor then finds nothing to join.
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
    // Walks the half as 32-bit samples, up to the shorter channel. A frame is silent only when
    // both channels are zero, and one such frame ends the run.
    void countSound(const std::vector<uint8_t>& left, const std::vector<uint8_t>& right)
    {
        // The run carries over from the half before, so sound that crosses a buffer edge is not
        // counted as a new start.
        int64_t run = sounding.load();
        for (size_t i = 0; i + 4 <= std::min(left.size(), right.size()); i += 4)
        {
            int32_t l = 0, r = 0;
            std::memcpy(&l, left.data() + i, 4);
            std::memcpy(&r, right.data() + i, 4);
            // Only the first frame of a run adds a start: after silence, the frames 0, 5, 6 leave
            // one more start and a run of 2.
            if (l == 0 && r == 0)
                run = 0;
            else if (run++ == 0)
                ++soundStarts;
        }
        sounding = run;
    }

    // Sleeps until a half is due, steps the driver once and keeps what it played. A thread that
    // woke a little late catches up by stepping without sleep until it is level with the schedule
    // again.
    void run()
    {
        uint64_t origin = now(), due = origin;
        uint64_t periods = 0; // since origin
        while (!quit)
        {
            const uint64_t current = now();
            if (current < due)
            {
                std::this_thread::sleep_for(std::chrono::nanoseconds(due - current));
                // Back to the loop's head, so that a stop requested during the sleep is seen
                // before another step.
                continue;
            }
            // More than 200 ms behind, catching up would play a burst of halves far faster than
            // real time, so the schedule is moved instead.
            if (current > due + 200000000ull)
            {
                origin = due = current; // a stall: start again from here
                periods = 0;
            }
            if (!device.isRunning())
                sounding = 0; // a stopped driver sounds nothing: its next sound is a new start
            else
            {
                // Set before the step, so the driver's own stamps carry the scheduled time and not
                // the moment the thread woke.
                va::VirtualClock::reset(due);
                device.step(1);
                for (auto& played : device.takePlayed())
                {
                    // The recording needs a left and a right channel; a half with fewer outputs is
                    // left out.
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
            // Counted from the origin and not added to the last due time, so rounding to whole
            // nanoseconds never builds up into a drift of the clock under test.
            due = origin + static_cast<uint64_t>(std::llround(static_cast<double>(++periods) * periodNs));
        }
    }

    // Used by the thread until stop() returns, so the driver must outlive the pacer.
    vasio::VirtualAsioDevice& device;
    const double periodNs;
    std::atomic<bool> quit{false};
    std::atomic<int64_t> soundStarts{0}, sounding{0};
    std::thread thread;
};

// Each half is its stamp, its frame count, then all left and all right samples; readRecording
// takes them back in the same order.
void writeRecording(const juce::File& file, const std::vector<Half>& halves)
{
    juce::FileOutputStream out(file);
    // A JUCE output stream opens an existing file at its end; without the rewind and truncation a
    // new recording would follow an old one.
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

// A recording that cannot be opened gives no halves, and so an analysis without segments.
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

// Turns the device's output back into places in the programme. The 24-bit ramp sits in the upper
// bits of 32-bit samples, so frame n has the left sample (n + 1) * 256: frame 0 plays as 256 and
// frame 9 as 2560. Frames that step on by about one extend the open segment; silence, a lead-in or
// a skip closes it.
Analysis analyse(const std::vector<Half>& halves)
{
    Analysis result;
    Segment current;
    double position = 0.0; // the programme position of the segment's last frame, in frames
    // Counts silent and wrong frames too, so differences between points measure device time.
    uint64_t deviceFrame = 0;
    bool afterSilence = true; // no sounding frame since the last silent one
    bool servoed = false;     // a run held places between the programme's frames
    for (const auto& half : halves)
        for (size_t j = 0; j < half.left.size(); ++j, ++deviceFrame)
        {
            const int32_t left = half.left[j], right = half.right[j];
            // A segment is open while its first frame is zero or more; resetting it here keeps the
            // next sound from being joined to the run before the silence.
            if (left == 0 && right == 0)
            {
                if (current.first >= 0)
                    result.segments.push_back(current);
                current = {};
                afterSilence = true;
                continue;
            }
            // A servo's resampler eases in from silence: places nearer the silence before the
            // programme than its first frame, below zero too, are the lead-in to a run.
            if (left > -256 && left < 128 && right == -left)
            {
                if (current.first >= 0)
                    result.segments.push_back(current);
                current = {};
                afterSilence = true;
                continue;
            }
            // Read and cleared in one step, so only the first sounding frame after silence is
            // given the freedom to start between two frames.
            const bool startsAfterSilence = std::exchange(afterSilence, false);
            // The channels mirror each other, and a resampler may round them one unit apart. The
            // sum is taken in 64 bits so that extreme samples cannot overflow it.
            if (left <= 0 || std::abs(static_cast<int64_t>(right) + left) > 1)
            {
                ++result.wrongFrames;
                // The open segment and its position stay as they were, so a good frame after this
                // one lies two frames on from the last one accepted.
                continue;
            }
            // A follower's clock servo reads the programme at a rate a little off one: its frames lie
            // between the programme's, one frame apart to within the rate error and the samples' float
            // precision, which coarsens as the ramp rises (past 2^20 frames, some 22 s, an eighth of a
            // frame; past 2^21 a quarter).
            const double at = left / 256.0 - 1.0;
            const bool between = left % 256 != 0;
            // A float holds 24 significant bits: at the value 2^20 neighbours are 2^-3, or 0.125
            // of a frame, apart. The programme is counted from one here, which keeps the logarithm
            // away from zero.
            const double floatStep = std::ldexp(1.0, std::ilogb(std::max(at, 0.0) + 1.0) - 23);
            // With a float step of 0.125 the margin is at least 0.15625 of a frame; early in the
            // ramp the fixed limit is the larger of the two.
            const double stepError = std::max(maximumStepError, 1.25 * floatStep);
            if (current.first >= 0 && std::abs(at - position - 1.0) <= stepError)
            {
                position = at;
                current.last = static_cast<int64_t>(std::llround(at));
                if (between)
                {
                    ++result.resampledFrames;
                    servoed = true;
                }
                // One point per half, taken at the frame its stamp belongs to. The open segment is
                // not stored yet, so the count of stored ones is the index it will get.
                if (j == 0)
                    result.points.push_back({half.playedNs, at, deviceFrame, result.segments.size()});
                continue;
            }
            // A run starts at a frame of the programme, or between two where a servo reads it so: from
            // the first frame after silence (it may run from the start), or after a skip of a player
            // whose runs were already resampled.
            if (right != -left || (between && !startsAfterSilence && !servoed))
            {
                ++result.wrongFrames;
                continue;
            }
            // The run before is stored first, so the point added below carries the index of the
            // new run.
            if (current.first >= 0)
                result.segments.push_back(current);
            position = at;
            // A start between frames is rounded: a left sample of 2688 lies at 9.5 and gives the
            // first frame 10.
            const auto frame = static_cast<int64_t>(std::llround(at));
            // The stamp belongs to the half's first frame, so a run that starts at frame 480 of a
            // half at 48000 Hz starts 10 ms later.
            current = {frame, frame, half.playedNs + j * 1000000000ull / rate};
            if (between)
            {
                ++result.resampledFrames;
                servoed = true;
            }
            if (j == 0)
                result.points.push_back({half.playedNs, position, deviceFrame, result.segments.size()});
        }
    // A run still sounding when the recording ends has no silence behind it to close it.
    if (current.first >= 0)
        result.segments.push_back(current);
    return result;
}

// The key ends at the first space, so a message with spaces stays whole and an empty value still
// leaves its key in the map. A missing file gives an empty map.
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
    // The folder comes first: the track cannot be written into one that does not exist.
    return track.getParentDirectory().createDirectory()
           && test::writeBytes(track, test::pcmWav(rate, 2, 24, rampProgramme(rate * seconds)));
}

// Interleaved samples, i + 1 on the left and its negative on the right. Counting from one keeps
// frame 0 apart from silence, and the opposite signs show up swapped or mixed channels. The count
// of frames must stay below 2^23, or the samples no longer fit 24 bits.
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

// A missing key reads as an empty string, which counts as zero when taken as a number, so waiting
// conditions simply do not hold yet.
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

// Interpolates between the two points around the time, which relies on the points being in time
// order. With frame 100 at 0 ns and frame 148 at 1000 ns, 250 ns gives frame 112. There is no
// answer before the first point, or at the last one and beyond.
std::optional<double> programmeFrameAt(const Analysis& analysis, uint64_t ns)
{
    const auto& points = analysis.points;
    const auto after =
        std::upper_bound(points.begin(), points.end(), ns, [](uint64_t t, const Point& point) { return t < point.ns; });
    if (after == points.begin() || after == points.end())
        return std::nullopt;
    const auto& a = *(after - 1);
    const auto& b = *after;
    // Between two runs the programme jumped or fell silent, so a line drawn across them would name
    // frames nobody heard.
    if (a.segment != b.segment || b.ns <= a.ns)
        return std::nullopt;
    const double t = static_cast<double>(ns - a.ns) / static_cast<double>(b.ns - a.ns);
    return a.frame + t * (b.frame - a.frame);
}

// Compares programme frames with the device frames that carried them, not with time, so the
// device's own clock error drops out. A programme that moves 100005 frames in 100000 device frames
// is read 50 ppm fast.
std::optional<double> presentedRateOffsetPpm(const Analysis& analysis, uint64_t fromNs, uint64_t toNs)
{
    const auto& points = analysis.points;
    const auto at = [&](uint64_t ns)
    {
        return std::lower_bound(points.begin(), points.end(), ns,
                                [](const Point& point, uint64_t t) { return point.ns < t; });
    };
    const auto from = at(fromNs), to = at(toNs);
    // Both ends must lie in one unbroken run, and at different points, or the division would have
    // no length to work with.
    if (from == points.end() || to == points.end() || from->segment != to->segment
        || to->deviceFrame <= from->deviceFrame)
        return std::nullopt;
    const double deviceFrames = static_cast<double>(to->deviceFrame - from->deviceFrame);
    return ((to->frame - from->frame) / deviceFrames - 1.0) * 1e6;
}

// Both players start here, each on a device clock with an offset of its own; the difference is
// what the follower has to correct.
DriftingRoom::DriftingRoom(NamespaceThread& leaderHost, NamespaceThread& followerHost, const juce::File& root,
                           const std::string& command)
    : leader(leaderHost, root, "leader", command, leaderPpm),
      follower(followerHost, root, "follower", command, followerPpm)
{
}

// Returns an empty string on success, else what went wrong. The join is sent only once the
// follower lists an available peer, and the leader's state confirms it.
std::string joinRoom(const PlayerProcess& leader, const PlayerProcess& follower)
{
    if (!leader.started || !follower.started)
        return "a player did not start";
    if (!follower.waitFor([](const Status& s) { return field(s, "available") == "1"; }))
        return "the follower saw no leader";
    follower.send("join");
    if (!leader.waitForState("ROOM / 1 SLAVE"))
        return (leader.get("state") + " / " + follower.get("state")).toStdString();
    return {};
}

std::string DriftingRoom::join() { return joinRoom(leader, follower); }

std::string DriftingRoom::waitForServo(std::chrono::milliseconds limit) const
{
    // Text without a number would read as 0.0 and could pass for a small expected offset, so a
    // digit is required.
    const auto near = [](const juce::String& text, double expected)
    { return text.containsAnyOf("0123456789") && std::abs(text.getDoubleValue() - expected) <= tolerancePpm; };
    const auto settled = [&](const Status& s)
    {
        // The measured leader's clock, the status line and the servo's own value must all agree
        // within one status, so a servo only passing through the right value while the clock is
        // not locked does not count.
        const auto clock = field(s, "leaderclock"), line = field(s, "line");
        return clock.startsWith("LOCK ") && near(clock.fromFirstOccurrenceOf(" ", false, false), leaderPpm)
               && line.contains("  PCM SERVO ") && line.endsWith(" ppm")
               && near(line.fromLastOccurrenceOf("PCM SERVO ", false, false), correctionPpm)
               && near(field(s, "servo"), correctionPpm);
    };
    if (follower.waitFor(settled, limit))
        return {};
    const auto s = follower.status();
    return ("state " + field(s, "state") + ", line \"" + field(s, "line") + "\", leader's clock "
            + field(s, "leaderclock") + ", servo " + field(s, "servo") + " ppm, message " + field(s, "message"))
        .toStdString();
}

// Times a stretch of at least three seconds of sound and then measures the rate from the
// recording. If the follower falls silent its count restarts from zero, so the wait covers the new
// run as well.
std::optional<double> DriftingRoom::playedCorrectionPpm(Analysis& played, std::string& why) const
{
    const uint64_t fromNs = platform::monotonicNanoseconds();
    const auto soundingThen = follower.get("sounding").getLargeIntValue();
    const bool sounded = follower.waitFor(
        [&](const Status& s) { return field(s, "sounding").getLargeIntValue() >= soundingThen + 3 * rate; });
    // Taken before the players are told to quit, so the end of play stays outside the measured
    // stretch.
    const uint64_t toNs = platform::monotonicNanoseconds();
    if (!sounded)
    {
        // What each player showed when the follower's sound fell short, taken before they finish.
        const auto shown = [](const char* name, const PlayerProcess& player)
        {
            const auto s = player.status();
            return std::string(name) + ": state " + field(s, "state").toStdString() + ", stream "
                   + field(s, "stream").toStdString() + ", sounding " + field(s, "sounding").toStdString()
                   + ", message \"" + field(s, "message").toStdString() + "\"";
        };
        why = "the follower sounded from " + std::to_string(soundingThen) + " frames, waited from @"
              + std::to_string(fromNs) + " to @" + std::to_string(toNs) + "; " + shown("follower", follower) + "; "
              + shown("leader", leader);
    }
    leader.finish();
    // Filled in on failure too, so the caller can describe what was played.
    played = follower.finish();
    if (!sounded)
        return std::nullopt;
    return presentedRateOffsetPpm(played, fromNs, toNs);
}

// Keeps runs that span at least a tenth of a second. At 48000 Hz a run from frame 0 to 4799 is
// dropped and one to 4800 is kept.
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
    const char* clockPpm = std::getenv(playerClockVariable);
    // Without the variable the device runs exactly at its nominal rate.
    driver.clockPpm = clockPpm != nullptr ? std::atof(clockPpm) : 0.0;
    auto device = vasio::VirtualAsioDevice::install(driver);
    Pacer pacer(*device, driver.clockPpm);

    auto model = std::make_unique<TransportModel>();
    model->player.setMode(lumentide::DIRECT);
    model->selectOutputDevice("asio:Virtual ASIO");
    auto extension = extend ? extend(*model) : nullptr;

    const auto commandFile = folder.getChildFile("commands.txt");
    const auto statusFile = folder.getChildFile("status.txt");
    // Index of the next command. The file only grows and is read whole each time, so this is what
    // keeps a command from being run twice.
    int done = 0;
    juce::StringArray sessionsSeen;
    bool quit = false;
    // A player that is never told to quit ends by itself after 80 seconds.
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
        // Lists the room streams this follower was seen in, each number once and in order of
        // appearance; the tests count restarts by it.
        if (model->isLinkFollower() && model->asioPcm.currentStreamMode() == 2)
        {
            const auto session = juce::String(static_cast<juce::uint64>(model->linkNode.sessionCounter.load()));
            if (!sessionsSeen.contains(session))
                sessionsSeen.add(session);
        }
        int available = 0;
        for (const auto& peer : model->linkNode.peers())
            available += peer.available ? 1 : 0;
        // One key and value to a line, split again by readStatus at the first space, so a key must
        // not contain one.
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
               << "sounding " << pacer.soundingFrames() << "\n"
               << "line " << model->roomStatusLine() << "\n"
               << "leaderclock " << (model->programmeClockLocked.load() ? "LOCK " : "NONE ")
               << juce::String(model->programmeClockPpm.load(), 2) << "\n"
               << "servo " << juce::String(model->asioPcm.remoteReader.servoPpm.load(), 2) << "\n";
        if (extension != nullptr)
            status << extension->status();
        // Written aside and moved into place, so a reader finds a complete status or no file,
        // never half of one.
        const auto temporary = folder.getChildFile("status.tmp");
        if (temporary.replaceWithText(status))
            temporary.moveFileTo(statusFile);
    }
    // The pacing thread ends first, which makes the halves free to read and keeps the teardown out
    // of the recording. The extension goes before the model it was made with.
    pacer.stop();
    extension.reset();
    model.reset();
    writeRecording(folder.getChildFile("recording.bin"), pacer.halves);
}

PlayerProcess::PlayerProcess(NamespaceThread& host, const juce::File& root, const juce::String& name,
                             const std::string& command, double clockPpm)
    : folder(root.getChildFile(name))
{
    folder.createDirectory();
    // The command file is there before the player starts to poll it.
    commands().create();
    // With exec the player takes the shell's place, so waiting for the process or stopping it
    // reaches the player itself.
    process = host.spawn({"/bin/sh", "-c", "exec " + command},
                         {{playerFolderVariable, folder.getFullPathName().toStdString()},
                          {playerClockVariable, juce::String(clockPpm).toStdString()}});
    started = process.held();
}

PlayerProcess::~PlayerProcess() { end(); }

void PlayerProcess::end() const
{
    // Told to quit, a player writes its recording and ends; one that does not is ended. Either way it
    // is gone before its folder is.
    if (!process.held())
        return;
    // Reached once in the usual course: finish() ends the player, and the destructor then has
    // nothing left to do.
    send("quit");
    if (!process.waitForExit(quitLimitMs))
        process.stop();
}

// The line break ends the command; the player splits the file at line breaks.
void PlayerProcess::send(const juce::String& command) const { commands().appendText(command + "\n"); }

Status PlayerProcess::status() const
{
    // The file is briefly missing while the player replaces it.
    auto status = readStatus(folder.getChildFile("status.txt"));
    // Every status has the sessions key, even with an empty value, so its absence means no file
    // was read. After 100 tries, about 200 ms, the empty map is returned and conditions fail on
    // it.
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
    // Tested before the time limit, so the condition gets at least one look however short the
    // limit is.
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

// Ends the player first, since it writes its recording on the way out. A later call reads the same
// file again; a player stopped before it wrote one gives an empty analysis.
Analysis PlayerProcess::finish() const
{
    end();
    return analyse(readRecording(folder.getChildFile("recording.bin")));
}
} // namespace lumentide::test::room
