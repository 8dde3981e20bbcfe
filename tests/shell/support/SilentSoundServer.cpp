/*
 * Runs a private sound server and a recorder as child processes and turns their output into values
 * a test can check. The server's constructor blocks until the script prints the client variables,
 * which then serve as the sign that it runs and as the environment for every client started here.
 * A MonitorRecording therefore needs a server that is already running, and its samples are read
 * back from the file the recorder writes. Both classes stop their child on request and in the
 * destructor.
 */
#include "tests/shell/support/SilentSoundServer.h"

#include "tests/shell/support/Desktop.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumentide::test
{
bool SilentSoundServer::available()
{
    const auto pid = spawn({"pulseaudio", "--version"}, {});
    int status = 0;
    // The order matters: waitpid is called only for a real pid, and status is read only once it
    // has been filled. A program ended by a signal counts as unavailable.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

SilentSoundServer::SilentSoundServer(bool withMicrophone)
{
    int fds[2];
    // O_CLOEXEC keeps the pipe out of unrelated children; a write end left open in one of them
    // would hold back the end of output.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    // The script's messages go to the same pipe, so a failure can be shown; its first line is the
    // client's environment once the server accepts clients.
    process = spawn({"bash", "-c", "exec bash \"$0\" \"$@\" 2>&1", LUMENTIDE_SOUND_SERVER_SCRIPT,
                     withMicrophone ? "--with-microphone" : ""},
                    {}, fds[1]);
    ::close(fds[1]);
    // The parent's write end is closed by now, so a script that exits early brings the end of
    // output.
    const auto line =
        process > 0 ? readFrom(fds[0], static_cast<int>(loadedMachineLimit.count()) + 10000, true) : std::nullopt;
    if (line && juce::String(*line).startsWith("PULSE_SERVER="))
    {
        // A line such as PULSE_SERVER=unix:/tmp/x/native PULSE_COOKIE=/tmp/x/cookie is split at
        // spaces, then each part at its first equals sign. Values may hold further equals signs
        // but no spaces.
        for (const auto& pair : juce::StringArray::fromTokens(juce::String(*line).trim(), " ", ""))
            variables[pair.upToFirstOccurrenceOf("=", false, false).toStdString()] =
                pair.fromFirstOccurrenceOf("=", false, false).toStdString();
    }
    else
    {
        // The rest of what it said, up to its end.
        const auto rest = process > 0 ? readFrom(fds[0], 5000) : std::nullopt;
        // The line already read goes back in front, so the message is complete. variables stays
        // empty, which makes isRunning() false.
        problem = line.value_or("") + rest.value_or("");
        stop();
    }
    ::close(fds[0]);
}

SilentSoundServer::~SilentSoundServer() { stop(); }

bool SilentSoundServer::allStreamsCorkWithin(int seconds) const
{
    // env puts the variables into pactl's environment, so that it asks this server and not the
    // user's own.
    juce::StringArray argv{"env"};
    for (const auto& [key, value] : variables)
        argv.add(juce::String(key) + "=" + juce::String(value));
    argv.addArray({"pactl", "list", "sink-inputs"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // With seconds at 0 the loop is not entered and the answer is false.
    while (std::chrono::steady_clock::now() < deadline)
    {
        juce::ChildProcess pactl;
        if (pactl.start(argv))
        {
            const auto listing = pactl.readAllProcessOutput();
            // At least one stream must be corked and none running. A server without streams lists
            // neither text, so the wait goes on.
            if (listing.contains("Corked: yes") && !listing.contains("Corked: no"))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
}

// For example, unix:/tmp/x/native gives /tmp/x. It still answers after stop(), which keeps the
// variables, and is empty if the server never started.
std::string SilentSoundServer::runtimeFolder() const
{
    const auto found = variables.find("PULSE_SERVER");
    if (found == variables.end())
        return {};
    return juce::String(found->second)
        .fromFirstOccurrenceOf("unix:", false, false)
        .upToLastOccurrenceOf("/", false, false)
        .toStdString();
}

void SilentSoundServer::stop()
{
    stopProcess(process);
    // Forgets the pid, which the system may give to another process, before the destructor calls
    // stop() again.
    process = -1;
}

MonitorRecording::MonitorRecording(const SilentSoundServer& server, const std::string& file) : path(file)
{
    // O_TRUNC drops an earlier recording in the same file. If the file cannot be opened, process
    // stays -1 and isRunning() is false.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // A short latency, so that what was played reaches the file promptly.
    process = spawn({"parec", "--device=silent.monitor", "--format=s16le", "--rate=44100", "--channels=2", "--raw",
                     "--latency-msec=20"},
                    server.environment(), fd);
    ::close(fd);
}

MonitorRecording::~MonitorRecording() { stop(); }

std::vector<int16_t> MonitorRecording::samples() const
{
    juce::MemoryBlock bytes;
    juce::File(path).loadFileAsData(bytes);
    // Halving drops an odd last byte, which a read during recording can meet. A missing file gives
    // no samples.
    std::vector<int16_t> result(bytes.getSize() / 2);
    for (size_t i = 0; i < result.size(); ++i)
    {
        const auto* b = static_cast<const uint8_t*>(bytes.getData()) + 2 * i;
        // The low byte comes first: 0x34 0x12 gives 0x1234, or 4660, and 0xff 0xff gives 65535,
        // which the cast turns into -1.
        result[i] = static_cast<int16_t>(b[0] | (b[1] << 8));
    }
    return result;
}

void MonitorRecording::stop()
{
    stopProcess(process);
    process = -1;
}
} // namespace lumentide::test
