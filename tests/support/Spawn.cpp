/*
 * Starts child processes with a composed environment and redirected descriptors, then waits for
 * them by polling or ends them by signal. A process id comes out of spawn and goes to waitForExit
 * or stopProcess, directly or through ScopedChild, which sets its own id to -1 once it is done
 * with it. An id of zero or below means that there is no child.
 */
#include "tests/support/Spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace lumentide::test
{
std::string ownExecutable()
{
    char path[4096] = {};
    const auto length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    // readlink adds no terminator, so its length decides where the path ends; a failure gives an
    // empty string.
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

bool waitForExit(pid_t pid, int timeoutMs, int* status)
{
    if (pid <= 0)
        return true; // never -1: that would reap any child
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int local = 0;
    while (std::chrono::steady_clock::now() < deadline)
    {
        const auto r = ::waitpid(pid, &local, WNOHANG);
        // A failing waitpid, as for a child already reaped, also counts as ended, and status then
        // gets 0.
        if (r == pid || r < 0)
        {
            if (status != nullptr)
                *status = local;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment, int stdoutFd,
            int extraFd, const std::string& workingFolder)
{
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry(*e);
        const auto equals = entry.find('=');
        if (equals != std::string::npos)
            merged[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    for (const auto& [key, value] : environment)
    {
        if (value.empty())
            merged.erase(key);
        else
            merged[key] = value;
    }
    std::vector<std::string> envText;
    for (const auto& [key, value] : merged)
        envText.push_back(key + "=" + value);

    // These hold pointers into argv and envText, so envText is complete before the first is taken:
    // a later push_back could move its strings.
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : envText)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (extraFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
    // The folder changes before the program is executed, so a relative program path with a slash
    // in it is looked up from workingFolder.
    if (!workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());

    pid_t pid = -1;
    const int result = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

void stopProcess(pid_t pid)
{
    // kill would take 0 as the caller's process group and -1 as every process it may signal.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    if (!waitForExit(pid, 5000))
    {
        ::kill(pid, SIGKILL);
        waitForExit(pid, 5000);
    }
}

bool ScopedChild::waitForExit(int timeoutMs)
{
    if (!test::waitForExit(pid, timeoutMs))
        return false;
    // Once the child is reaped its number may go to another process, which a later stop must not
    // signal.
    pid = -1;
    return true;
}

void ScopedChild::stop()
{
    stopProcess(pid);
    pid = -1;
}
} // namespace lumentide::test
