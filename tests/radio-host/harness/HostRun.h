#pragma once
// Runs the real decoder host the way the player does: a private runtime folder, a listening Unix
// socket named after the pipe, the host spawned with an argument vector, and every record it
// writes decoded.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace lumentide::radiohost::test
{

enum RecordType : std::uint32_t
{
    Audio = 1,
    End = 2,
    Format = 3,
    Error = 4,
    Codec = 5,
    BitDepth = 6
};

struct Record
{
    std::uint32_t type = 0;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::vector<float> samples; // Audio only
};

struct HostResult
{
    int exitCode = -1;
    bool connected = false;
    bool protocolError = false;
    std::vector<Record> records;
    // Measurements of the host process: CPU time, peak resident memory, and the time from the
    // spawn to the first Audio record (negative when none came).
    double cpuSeconds = 0.0;
    double peakMemoryMiB = 0.0;
    double secondsToFirstAudio = -1.0;
    // The host was still running when the run's time was up, and was killed.
    bool killed = false;

    std::vector<Record> ofType(std::uint32_t type) const;
    // Every record but Audio, in order, as "type:a:b" (for compact comparisons).
    std::vector<std::string> controlRecords() const;
    std::size_t audioFrames() const;
    // All Audio samples, interleaved, concatenated.
    std::vector<float> samples() const;
};

struct HostRunOptions
{
    bool createPipe = true;
    // The reader hangs up after this many records (to break the pipe under the host).
    std::size_t closeAfterRecords = std::numeric_limits<std::size_t>::max();
    // The reader hangs up at the first Audio record.
    bool closeAtFirstAudio = false;
    // Permissions of the runtime folder the player made.
    unsigned runtimeFolderMode = 0700;
    // Bytes/second the reader accepts (0: as fast as it can).
    std::size_t readBytesPerSecond = 0;
    // The reader hangs up and a host still running is killed after this time.
    std::chrono::milliseconds timeLimit{60000};
    // Non-zero: the host starts with at most this much address space (through prlimit).
    std::size_t addressSpaceBytes = 0;
};

std::string hostBinary();
// Runs the host with these arguments after the program name; "--pipe <name>" is added first
// unless the arguments already name one.
HostResult runHost(const std::vector<std::string>& arguments, const HostRunOptions& options = {});

// Spawns the host and returns its pid (for measurements that need the child's resource use).
int spawnHost(const std::vector<std::string>& argv, const std::string& runtimeDir);

} // namespace lumentide::radiohost::test
