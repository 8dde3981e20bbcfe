/*
 * Launches the decoder host as a child process, plays the reading end of its pipe and reports what
 * came out. runHost prepares a private folder and a listening socket, builds the argument vector
 * and hands it to spawnHost, then accepts one connection and decodes records until the stream
 * ends, a limit is met or the deadline passes. It closes the sockets before it waits for the
 * child, so a host still writing sees the hang-up. The same deadline covers connecting, reading
 * and exiting. HostResult's methods only filter the decoded records afterwards.
 */
#include "HostRun.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace lumentide::radiohost::test
{

namespace
{
constexpr std::uint32_t magic = 0x4C545250;

// Reads a little-endian value byte by byte, so neither alignment nor the machine's byte order
// matters: 02 01 00 00 gives 258. The top byte is widened to unsigned first, because shifting a
// value of 128 or more by 24 would not fit a signed int.
std::uint32_t u32(const std::uint8_t* bytes)
{
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Owns one run's folder: created in the constructor, removed with everything in it, the socket
// file included, in the destructor. The process id and the counter together keep parallel test
// processes and repeated runs apart.
class RuntimeFolder
{
public:
    explicit RuntimeFolder(unsigned mode)
    {
        static std::atomic<int> counter{0};
        root = std::filesystem::temp_directory_path()
               / ("lt-radio-host-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // The mode goes on the inner folder through chmod, since a mode given at creation would be
        // narrowed by the umask.
        std::filesystem::create_directories(root / "lumentide");
        ::chmod((root / "lumentide").c_str(), mode);
    }
    ~RuntimeFolder()
    {
        std::error_code ignored;
        // The error_code overload is used because an exception leaving a destructor would end the
        // test process.
        std::filesystem::remove_all(root, ignored);
    }
    std::filesystem::path root;
};
} // namespace

std::vector<Record> HostResult::ofType(std::uint32_t type) const
{
    std::vector<Record> found;
    for (const auto& record : records)
        if (record.type == type)
            found.push_back(record);
    return found;
}

std::vector<std::string> HostResult::controlRecords() const
{
    std::vector<std::string> found;
    for (const auto& record : records)
        if (record.type != Audio)
            found.push_back(std::to_string(record.type) + ":" + std::to_string(record.a) + ":"
                            + std::to_string(record.b));
    return found;
}

// For Audio, field a is the frame count and b the channel count, so samples() holds frames times
// channels values.
std::size_t HostResult::audioFrames() const
{
    std::size_t frames = 0;
    for (const auto& record : records)
        if (record.type == Audio)
            frames += record.a;
    return frames;
}

std::vector<float> HostResult::samples() const
{
    std::vector<float> all;
    // Records of other types carry an empty sample vector, so they need no filter here.
    for (const auto& record : records)
        all.insert(all.end(), record.samples.begin(), record.samples.end());
    return all;
}

std::string hostBinary() { return RADIO_HOST_BINARY; }

// The caller must reap the returned pid. argv needs at least the program, given as a path, since
// posix_spawn does not search PATH.
int spawnHost(const std::vector<std::string>& argv, const std::string& runtimeDir)
{
    // No proxy from the environment: the host must talk to the loopback server and nothing else.
    const auto keep = [](const std::string& entry)
    {
        const std::string name = entry.substr(0, entry.find('='));
        // Lower-casing lets one test catch both http_proxy and HTTP_PROXY.
        std::string lower;
        for (char c : name)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The inherited XDG_RUNTIME_DIR is dropped so that the entry added below is the only one
        // the child can find.
        return name != "XDG_RUNTIME_DIR" && lower.find("proxy") == std::string::npos;
    };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (keep(*entry))
            environment.emplace_back(*entry);
    environment.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
    // The pointers are collected only after the last string is added; a later push_back could move
    // the strings and leave them dangling.
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = argv;
    std::vector<char*> args;
    for (auto& argument : arguments)
        args.push_back(argument.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0)
        return -1;
    return pid;
}

HostResult runHost(const std::vector<std::string>& arguments, const HostRunOptions& options)
{
    static std::atomic<int> pipeCounter{0};
    RuntimeFolder runtime(options.runtimeFolderMode);
    const std::string pipeName = "LumentideRadio_" + std::to_string(::getpid()) + "_" + std::to_string(pipeCounter++);
    const std::string socketPath = (runtime.root / "lumentide" / pipeName).string();

    int listener = -1;
    if (options.createPipe)
    {
        // The socket listens before the host is spawned, so the host cannot try to connect too
        // early.
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 1);
    }

    std::vector<std::string> argv;
    // prlimit sets the limit on itself and then becomes the host by exec, so the pid, exit status
    // and resource figures are still the host's.
    if (options.addressSpaceBytes != 0)
        argv = {"/usr/bin/prlimit", "--as=" + std::to_string(options.addressSpaceBytes), "--"};
    argv.push_back(hostBinary());
    bool namesPipe = false;
    for (const auto& argument : arguments)
        namesPipe = namesPipe || argument == "--pipe";
    // An empty argument list stays empty, which lets a test run the host with no arguments at all.
    if (!namesPipe && !arguments.empty())
    {
        argv.push_back("--pipe");
        argv.push_back("\\\\.\\pipe\\" + pipeName);
    }
    argv.insert(argv.end(), arguments.begin(), arguments.end());

    HostResult result;
    const pid_t pid = spawnHost(argv, runtime.root.string());
    // A failed spawn leaves the defaults in place: exit code -1 and not connected.
    if (pid < 0)
        return result;
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + options.timeLimit;

    int connection = -1;
    // Waiting in 50 ms slices lets the loop notice a host that exits before it connects. Without a
    // listener the loop is skipped and only the exit is awaited.
    while (listener >= 0 && connection < 0 && std::chrono::steady_clock::now() < deadline)
    {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 50) > 0)
            connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        else if (::waitpid(pid, &result.exitCode, WNOHANG) == pid)
        {
            // The child is reaped at this point, so the function returns instead of reaching wait4
            // below; CPU time and memory stay 0. A death by signal is reported as 128 plus its
            // number, so signal 9 gives 137.
            result.exitCode =
                WIFEXITED(result.exitCode) ? WEXITSTATUS(result.exitCode) : 128 + WTERMSIG(result.exitCode);
            ::close(listener);
            return result;
        }
    }

    if (connection >= 0)
    {
        result.connected = true;
        std::vector<std::uint8_t> bytes;
        // Index of the first byte not yet decoded.
        std::size_t offset = 0;
        std::uint8_t chunk[65536];
        // Zero until a Format record arrives; Audio before that is a protocol error.
        std::size_t currentChannels = 0;
        for (;;)
        {
            pollfd waiting{connection, POLLIN, 0};
            if (std::chrono::steady_clock::now() >= deadline || ::poll(&waiting, 1, 1000) < 0)
                break;
            // A poll that timed out leaves revents at 0 and only leads back to the deadline check.
            // A hang-up still goes on to recv, which first hands over the data already buffered.
            if ((waiting.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            // Pacing by twentieths of a second: 40000 bytes/second allows 2000 bytes per read,
            // followed by a 50 ms sleep.
            const std::size_t want = options.readBytesPerSecond == 0
                                         ? sizeof chunk
                                         : std::min(sizeof chunk, options.readBytesPerSecond / 20);
            const ssize_t got = ::recv(connection, chunk, want, 0);
            if (got <= 0)
                break;
            if (options.readBytesPerSecond != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            bytes.insert(bytes.end(), chunk, chunk + got);
            // Decode every complete record.
            bool stop = false;
            while (bytes.size() - offset >= 16)
            {
                const std::uint8_t* header = bytes.data() + offset;
                // There is no search for the next header after a mismatch; decoding ends here.
                if (u32(header) != magic)
                {
                    result.protocolError = true;
                    stop = true;
                    break;
                }
                Record record{u32(header + 4), u32(header + 8), u32(header + 12), {}};
                std::size_t payload = 0;
                if (record.type == Audio)
                {
                    // The bounds are checked before the payload is awaited, so a bad header fails
                    // at once. The largest stereo record is 65536 * 2 * 4 = 524288 bytes.
                    if (currentChannels == 0 || record.a < 1 || record.a > 65536 || record.b != currentChannels)
                    {
                        result.protocolError = true;
                        stop = true;
                        break;
                    }
                    payload = static_cast<std::size_t>(record.a) * record.b * 4;
                }
                // An incomplete record changes no state; its header is parsed again when more
                // bytes are in.
                if (bytes.size() - offset < 16 + payload)
                    break;
                if (record.type == Format)
                    currentChannels = record.b;
                if (record.type == Audio && result.secondsToFirstAudio < 0.0)
                    result.secondsToFirstAudio =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                record.samples.resize(payload / 4);
                // Copied with memcpy because the payload may start at an address not aligned for
                // float.
                std::memcpy(record.samples.data(), header + 16, payload);
                offset += 16 + payload;
                result.records.push_back(std::move(record));
                // The test runs after each record, so whatever is already buffered behind the last
                // wanted one stays undecoded. All record types count.
                if (result.records.size() >= options.closeAfterRecords
                    || (options.closeAtFirstAudio && result.records.back().type == Audio))
                {
                    stop = true;
                    break;
                }
            }
            // Decoded bytes are dropped only past 1 MiB, since each erase moves the remainder to
            // the front.
            if (offset > (1 << 20))
            {
                bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
                offset = 0;
            }
            if (stop)
                break;
        }
        ::close(connection);
    }
    if (listener >= 0)
        ::close(listener);

    int status = 0;
    rusage usage{};
    // wait4 reaps the child and fills in its resource use in one call; it returns 0 while the host
    // still runs.
    while (::wait4(pid, &status, WNOHANG, &usage) == 0)
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            result.killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto seconds = [](const timeval& time)
    { return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6; };
    result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // Linux reports ru_maxrss in KiB.
    result.peakMemoryMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace lumentide::radiohost::test
