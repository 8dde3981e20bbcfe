/*
 * Starts a program with posix_spawn and follows it by its process id until its exit status is
 * collected. The system hands that status out once, so it is kept in ended and code, and later
 * questions are answered from there. Collecting and killing happen under the lock; waiting for the
 * end does not, so other threads can still query or terminate the child meanwhile. The id is never
 * reset, which makes an object good for one successful start.
 */
#include "platform/process/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace lumentide::platform::process
{
namespace
{
// Gives -1 on failure, for instance on a kernel without this call; waitForExit() then sleeps
// instead of polling.
int openExitWatch(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

void closeHandle(int& handle)
{
    if (handle >= 0)
        ::close(handle);
    handle = -1;
}
} // namespace

ChildProcess::~ChildProcess()
{
    std::lock_guard<std::mutex> guard(lock);
    if (pid > 0 && !reapLocked(false))
    {
        // Still running: someone must collect its status once it ends, or it stays a zombie.
        const int orphan = pid;
        // The id is captured by value because the thread outlives this object.
        std::thread(
            [orphan]
            {
                int status = 0;
                while (::waitpid(orphan, &status, 0) < 0 && errno == EINTR)
                {
                }
            })
            .detach();
    }
    closeHandle(watchHandle);
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments)
{
    std::lock_guard<std::mutex> guard(lock);
    if (pid > 0 || arguments.empty())
        return false;

    // argv needs writable, NUL-terminated strings. The vector must not grow once their addresses
    // are taken, since a short string stores its text inside the object itself.
    std::vector<std::string> copies(arguments);
    std::vector<char*> argv;
    argv.reserve(copies.size() + 1);
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The actions run in the order added: output is opened before error is made a copy of it, and
    // closing from 3 upwards comes last.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The child starts with default signal handling and nothing blocked, whatever this thread has.
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags the signal set and mask above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t child = -1;
    const int result = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The object stays unstarted, so start() may be tried again.
    if (result != 0)
        return false;

    pid = child;
    ended = false;
    code = stillActive;
    // A crashing child leaves no core file behind (best effort: the limit lands right after exec).
    const rlimit noCore{0, 0};
    ::prlimit(child, RLIMIT_CORE, &noCore, nullptr);
    watchHandle = openExitWatch(child);
    return true;
}

// True means there is nothing left to wait for, which includes a child that was never started.
bool ChildProcess::reapLocked(bool blocking)
{
    // Once collected, the id may belong to another process, so it must not be waited for again.
    if (pid <= 0 || ended)
        return true;
    int status = 0;
    for (;;)
    {
        const pid_t done = ::waitpid(pid, &status, blocking ? 0 : WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno == EINTR)
            continue;
        // With WNOHANG, 0 means the child is still running.
        if (done == 0)
            return false;
        // Collected elsewhere (nothing in this program does): treat as ended with no code.
        ended = true;
        code = 0;
        return true;
    }
    ended = true;
    code = exitCodeForStatus(status);
    return true;
}

bool ChildProcess::isRunning()
{
    std::lock_guard<std::mutex> guard(lock);
    return pid > 0 && !reapLocked(false);
}

uint32_t ChildProcess::exitCode()
{
    std::lock_guard<std::mutex> guard(lock);
    // An object that was never started also reads as 259, so the code alone does not prove that a
    // child runs.
    if (pid <= 0)
        return stillActive;
    reapLocked(false);
    return code;
}

bool ChildProcess::waitForExit(int timeoutMs)
{
    // The lock is not taken here: isRunning() takes it, and a std::mutex cannot be locked twice by
    // one thread.
    if (!isStarted())
        return true;
    if (!isRunning())
        return true;
    if (timeoutMs > 0)
    {
        if (watchHandle >= 0)
        {
            pollfd watch{watchHandle, POLLIN, 0};
            while (::poll(&watch, 1, timeoutMs) < 0 && errno == EINTR)
            {
            }
        }
        else
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        }
    }
    // The poll only waits; this call collects the status and decides the answer.
    return !isRunning();
}

void ChildProcess::terminate(uint32_t terminationCode)
{
    std::lock_guard<std::mutex> guard(lock);
    // Checking under the lock first ensures the kill cannot hit a process that has since been
    // given a collected id.
    if (pid <= 0 || reapLocked(false))
        return;
    ::kill(pid, SIGKILL);
    int status = 0;
    pid_t done = -1;
    while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR)
    {
    }
    ended = true;
    // A child that ended by itself just before the kill keeps its own code.
    const bool killedHere = done == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    // After terminate(19540) a killed child reads 19540, but one that had just exited with 3 reads
    // 3.
    code = killedHere ? terminationCode : (done == pid ? exitCodeForStatus(status) : terminationCode);
}

// Exit codes stop at 255, so they never meet 259 or a signal's code.
uint32_t ChildProcess::exitCodeForStatus(int status)
{
    if (WIFEXITED(status))
        return static_cast<uint32_t>(WEXITSTATUS(status));
    if (!WIFSIGNALED(status))
        return 0;
    switch (const int signal = WTERMSIG(status))
    {
    case SIGSEGV:
    case SIGBUS:
        return 0xC0000005u;
    case SIGILL:
        return 0xC000001Du;
    case SIGFPE:
        return 0xC0000094u;
    case SIGABRT:
        return 0xC0000409u;
    case SIGKILL:
        return 0xC0000017u;
    default:
        // SIGTERM, 15, gives 0xC000000F.
        return 0xC0000000u + static_cast<uint32_t>(signal);
    }
}
} // namespace lumentide::platform::process
