/*
 * Finds the decoder host program and starts it on a fresh pipe. hostProgram gives its path, from
 * the test override or the folders near the player; launch creates the pipe, names it on the
 * command line and hands both objects to the caller. The shared state is the override, behind a
 * lock, and the atomic name counter.
 */
#include "radio/session/RadioHostLauncher.h"

#include "platform/process/ThisProcess.h"
#include "platform/system/Clock.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

namespace lumentide::app::radiohost
{
namespace
{
std::mutex overrideLock;
std::string overrideProgram;
} // namespace

std::string findHostProgram(const std::string& playerPath)
{
    const auto slash = playerPath.find_last_of('/');
    // The slash is kept, so for "/a/b/player" the search begins in "/a/b/" and goes on in
    // "/a/b/../../Release/". Without a slash the places are relative to the working directory.
    const std::string folder = slash == std::string::npos ? std::string() : playerPath.substr(0, slash + 1);
    for (const char* place : {"", "../../Release/", "../../../Release/"})
    {
        const std::string candidate = folder + place + programName;
        if (platform::process::isExecutableFile(candidate))
            return candidate;
    }
    return {};
}

std::string hostProgram(bool& ownPathUnknown)
{
    ownPathUnknown = false;
    {
        // The lock is released before the file checks below. An override is returned without a
        // check that the file exists.
        std::lock_guard<std::mutex> guard(overrideLock);
        if (!overrideProgram.empty())
            return overrideProgram;
    }
    const std::string player = platform::process::ownProgramPath();
    ownPathUnknown = player.empty();
    return ownPathUnknown ? std::string() : findHostProgram(player);
}

void setHostProgramForTesting(const std::string& path)
{
    std::lock_guard<std::mutex> guard(overrideLock);
    overrideProgram = path;
}

std::string nextPipeName(const std::string& prefix)
{
    static std::atomic<uint64_t> sequence{0};
    return prefix + std::to_string(platform::process::currentProcessId()) + "_"
           + std::to_string(platform::monotonicNanoseconds() / 1000000) + "_" + std::to_string(sequence++);
}

std::string pipeArgument(const std::string& pipeName) { return "\\\\.\\pipe\\" + pipeName; }

std::string toUtf8(const std::wstring& text) { return juce::String(text.c_str()).toStdString(); }

bool launch(const std::string& program, const std::string& pipePrefix, int pipeBufferBytes,
            const std::vector<std::string>& arguments, Launch& started)
{
    auto pipe = std::make_shared<platform::ipc::InboundPipe>();
    const std::string pipeName = nextPipeName(pipePrefix);
    // The pipe is created before the host starts, because its name goes on the host's command
    // line. started is assigned after both steps, so a failure leaves it untouched.
    if (!pipe->create(pipeName, pipeBufferBytes))
        return false;
    std::vector<std::string> argv{program, "--pipe", pipeArgument(pipeName)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto process = std::make_shared<platform::process::ChildProcess>();
    if (!process->start(program, argv))
        return false; // the pipe closes and its path goes with the last reference
    started = {std::move(pipe), std::move(process)};
    return true;
}
} // namespace lumentide::app::radiohost
