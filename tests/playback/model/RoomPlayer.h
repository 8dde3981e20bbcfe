#pragma once

#include "tests/support/NamespaceThread.h"
#include "tests/support/Spawn.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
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
constexpr uint32_t rate = 48000;
constexpr int32_t bufferFrames = 512;
constexpr uint64_t bufferNs = uint64_t(bufferFrames) * 1000000000ull / rate;

// The programme: frame i holds i + 1 on the left and its negative on the right, 24 bits, so every
// frame a player presents names its place in the track. A follower whose clock servo runs presents
// places between frames: a run may step by one frame plus or minus this much.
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

struct Analysis
{
    std::vector<Segment> segments;
    size_t wrongFrames = 0;     // sounding frames that are no frame of the programme, nor between two in a run
    size_t resampledFrames = 0; // frames of a run between two of the programme
};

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

std::string ownExecutable();

// The parent's side of one player. Status lines: state, followers, available, message, playing,
// rtt, sessions (room streams followed, comma-separated), cpu (process seconds), starts (times the
// driver's output went from silence to sound), sounding (frames it has sounded since).
class PlayerProcess
{
public:
    // Starts `command` (the executable and its arguments) in the host's namespace. The process is
    // told to quit and waited for with the object.
    PlayerProcess(NamespaceThread& host, const juce::File& root, const juce::String& name, const std::string& command);
    ~PlayerProcess();
    PlayerProcess(const PlayerProcess&) = delete;
    PlayerProcess& operator=(const PlayerProcess&) = delete;

    // "join", "leave", "play <path>" or "quit".
    void send(const juce::String& command) const;
    Status status() const;
    juce::String get(const juce::String& key) const { return field(status(), key); }
    bool waitFor(const std::function<bool(const Status&)>& condition,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(8000)) const;
    bool waitForState(const juce::String& state,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(8000)) const;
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
} // namespace lumentide::test::room
