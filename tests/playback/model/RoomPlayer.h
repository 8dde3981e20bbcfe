#pragma once

#include "tests/support/NamespaceThread.h"
#include "tests/support/Spawn.h"
#include "tests/support/WaitUntil.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Headless players for room tests and benchmarks: each a process of its own in a network namespace,
// playing on a virtual ASIO driver paced in real time, driven through a command file and read back
// through a status file and the recording of everything its driver played.
namespace lumentide::ui
{
class TransportModel;
}

namespace lumentide::test::room
{
// The child's folder; a process started with it set runs runPlayer instead of its own work.
constexpr const char* playerFolderVariable = "LUMENTIDE_ROOM_PLAYER";
// The child driver's clock against the host's, in ppm (0 when unset).
constexpr const char* playerClockVariable = "LUMENTIDE_ROOM_CLOCK_PPM";
constexpr uint32_t rate = 48000;
constexpr int32_t bufferFrames = 512;
constexpr uint64_t bufferNs = uint64_t(bufferFrames) * 1000000000ull / rate;

// The programme: frame i holds i + 1 on the left and its negative on the right, 24 bits, so every
// frame a player presents names its place in the track. A follower whose clock servo runs presents
// places between frames: a run may step by one frame plus or minus this much (more past 2^20 frames,
// where float samples hold places more coarsely).
std::vector<int32_t> rampProgramme(uint32_t frames);
// The ramp programme of that many seconds as a 24-bit WAV at the room's rate, its folder made first.
bool writeRampTrack(const juce::File& track, uint32_t seconds);
constexpr double maximumStepError = 0.1;

// A run of programme frames presented one after the other.
struct Segment
{
    int64_t first = -1, last = -1;
    uint64_t firstNs = 0; // when its first frame played
};

// Where the programme stood as a device buffer half began to play: the place of its first frame.
struct Point
{
    uint64_t ns = 0;
    double frame = 0.0;
    uint64_t deviceFrame = 0; // frames the driver had played before the half
    size_t segment = 0;       // index of the run it belongs to
};

struct Analysis
{
    std::vector<Segment> segments;
    std::vector<Point> points;  // one per half that begins inside a run
    size_t wrongFrames = 0;     // sounding frames that are no frame of the programme, nor between two in a run
    size_t resampledFrames = 0; // frames of a run between two of the programme
};

// The programme place a player presented at a host time, from the two points of one run around it;
// empty when no run spans that time.
std::optional<double> programmeFrameAt(const Analysis& analysis, uint64_t ns);

// The segments of at least a tenth of a second (a restart may leave a few frames on their own).
std::vector<Segment> sessions(const Analysis& analysis);
std::string describe(const Analysis& analysis);

using Status = std::map<juce::String, juce::String>;
juce::String field(const Status& status, const juce::String& key);

// A test's own additions to a child player, built over its model on the message thread: the
// commands it understands and the status lines it adds.
struct PlayerExtension
{
    virtual ~PlayerExtension() = default;
    virtual bool handle(const juce::String& command) = 0;
    virtual juce::String status() const = 0;
};
using PlayerExtensionFactory = std::function<std::unique_ptr<PlayerExtension>(ui::TransportModel&)>;

// The child's side: plays until told to quit, then writes its recording (message thread).
void runPlayer(const juce::File& folder, const PlayerExtensionFactory& extend = {});

// The parent's side of one player. Status lines: state, followers, available, message, playing,
// rtt, sessions (room streams followed, comma-separated), cpu (process seconds), starts (times the
// driver's output went from silence to sound), sounding (frames it has sounded since), line (the
// room's status line), leaderclock (the leader's DAC clock as the programme brings it: "LOCK" or
// "NONE", then its ppm) and servo (the correction the remote stream's reader applies, ppm).
class PlayerProcess
{
public:
    // Starts `command` (the executable and its arguments) in the host's namespace, its driver's
    // clock that many ppm off the host's. The process is told to quit and waited for with the object.
    PlayerProcess(NamespaceThread& host, const juce::File& root, const juce::String& name, const std::string& command,
                  double clockPpm = 0.0);
    ~PlayerProcess();
    PlayerProcess(const PlayerProcess&) = delete;
    PlayerProcess& operator=(const PlayerProcess&) = delete;

    // "join", "leave", "play <path>" or "quit".
    void send(const juce::String& command) const;
    Status status() const;
    juce::String get(const juce::String& key) const { return field(status(), key); }
    bool waitFor(const std::function<bool(const Status&)>& condition,
                 std::chrono::milliseconds limit = loadedMachineLimit) const;
    bool waitForState(const juce::String& state, std::chrono::milliseconds limit = loadedMachineLimit) const;
    // Ends the process, waits for it, and reads what its driver played.
    Analysis finish() const;

    bool started = false;

private:
    juce::File commands() const { return folder.getChildFile("commands.txt"); }
    void end() const;

    // How long a player told to quit may take to write its recording and end.
    static constexpr int quitLimitMs = 20000;
    juce::File folder;
    mutable ScopedChild process;
};

// Waits for the follower to see the leader and joins it. Empty once the leader leads it, else what
// the two showed.
std::string joinRoom(const PlayerProcess& leader, const PlayerProcess& follower);

// A leader and a follower whose drivers' clocks stand as far apart as real DACs' may: the leader's
// 30 ppm slow, the follower's 30 ppm fast against the host's.
struct DriftingRoom
{
    static constexpr double leaderPpm = -30.0, followerPpm = 30.0;
    // The follower plays the leader's frames at the leader's rate: the leader's deviation less its own.
    static constexpr double correctionPpm = leaderPpm - followerPpm;
    // The servo follows the Link clock's drift too, which moves by a few ppm from fit to fit.
    static constexpr double tolerancePpm = 8.0;

    DriftingRoom(NamespaceThread& leaderHost, NamespaceThread& followerHost, const juce::File& root,
                 const std::string& command);
    // joinRoom with the two.
    std::string join();
    // Waits until the follower's status shows the leader's clock received as locked at the leader's
    // deviation, and the servo's words in the room line with the correction (within the tolerance).
    // Empty once it does, else what the follower showed.
    std::string waitForServo(std::chrono::milliseconds limit) const;
    // The correction in what the follower's driver plays over its next three seconds of sound
    // (presentedRateOffsetPpm), both players finished then and the follower's recording in `played`.
    // Empty, with what the players showed in `why`, when the follower sounded less than that.
    std::optional<double> playedCorrectionPpm(Analysis& played, std::string& why) const;

    PlayerProcess leader, follower;
};

// The programme frames a player presented per frame its driver played between two times, less one,
// in ppm: the correction its remote stream's reader applied. Empty unless one run spans both times.
std::optional<double> presentedRateOffsetPpm(const Analysis& analysis, uint64_t fromNs, uint64_t toNs);
} // namespace lumentide::test::room
