#include "tests/support/ProcessSupervisor.h"

#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lumentide::test
{
namespace
{
using Clock = std::chrono::steady_clock;

volatile sig_atomic_t testsProcess = 0;

void passOn(int number)
{
    if (testsProcess > 0)
        ::kill(testsProcess, number);
}

std::string firstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// This process's living children: the processes the tests left, adopted when their parents ended.
std::vector<pid_t> adoptedProcesses()
{
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return found;
    while (const dirent* entry = ::readdir(proc))
    {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const auto stat = firstLine("/proc/" + std::to_string(pid) + "/stat");
        const auto nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        std::istringstream(stat.substr(nameEnd + 1)) >> state >> parent;
        if (parent == ::getpid() && state != 'Z')
            found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

void reapEnded()
{
    while (::waitpid(-1, nullptr, WNOHANG) > 0)
    {
    }
}

// Asks every process left to end (a stopped one is woken first), and kills what has not ended a few
// seconds later. Their own children come to this process as they end, and are asked in turn.
void endLeftovers()
{
    std::map<pid_t, Clock::time_point> asked;
    std::string names;
    const auto limit = Clock::now() + std::chrono::seconds(20);
    for (reapEnded(); Clock::now() < limit; reapEnded())
    {
        const auto left = adoptedProcesses();
        if (left.empty())
            break;
        for (const pid_t pid : left)
        {
            const auto found = asked.find(pid);
            if (found == asked.end())
            {
                names += " " + firstLine("/proc/" + std::to_string(pid) + "/comm") + "(" + std::to_string(pid) + ")";
                asked[pid] = Clock::now();
                ::kill(pid, SIGCONT);
                ::kill(pid, SIGTERM);
            }
            else if (Clock::now() - found->second > std::chrono::seconds(3))
                ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!names.empty())
        std::fprintf(stderr, "The tests left processes running; ended:%s\n", names.c_str());
}

// A mount point as /proc/self/mountinfo writes it, with its octal escapes (\040 for a space) undone.
std::string unescaped(const std::string& field)
{
    std::string text;
    for (size_t i = 0; i < field.size(); ++i)
    {
        if (field[i] == '\\' && i + 3 < field.size())
        {
            text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        }
        else
            text += field[i];
    }
    return text;
}

// Unmounts what the tests mounted below the folder (a share's FUSE view whose daemon was killed), so
// that removing the folder neither fails there nor reaches into a mounted file system.
void unmountBelow(const std::string& folder)
{
    std::vector<std::string> points;
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);)
    {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        point = unescaped(point);
        if (point.rfind(folder + "/", 0) == 0)
            points.push_back(point);
    }
    std::sort(points.rbegin(), points.rend()); // the deepest first
    for (const auto& point : points)
        if (::umount2(point.c_str(), MNT_DETACH) != 0)
            std::fprintf(stderr, "The tests left %s mounted\n", point.c_str());
}

[[noreturn]] void endAs(int status)
{
    if (WIFEXITED(status))
        std::_Exit(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
    {
        // The same signal ends this process, so the runner reports what ended the tests; the tests'
        // process already wrote whatever core file there is.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::signal(WTERMSIG(status), SIG_DFL);
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, WTERMSIG(status));
        ::sigprocmask(SIG_UNBLOCK, &signals, nullptr);
        ::raise(WTERMSIG(status));
    }
    std::_Exit(1);
}
} // namespace

void superviseTests()
{
    // A library that started a thread before this would leave it behind in the child: the tests then
    // run here, unsupervised.
    std::error_code error;
    if (std::distance(std::filesystem::directory_iterator("/proc/self/task", error), {}) != 1)
        return;

    const char* temp = std::getenv("TMPDIR");
    const std::string base = temp != nullptr && *temp != '\0' ? temp : "/tmp";
    std::string folder = base + "/lumentide-test-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
        return;
    ::setenv("TMPDIR", folder.c_str(), 1);

    const pid_t supervisor = ::getpid();
    const pid_t tests = ::fork();
    if (tests < 0)
    {
        ::rmdir(folder.c_str());
        if (temp != nullptr)
            ::setenv("TMPDIR", base.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        return;
    }
    if (tests == 0)
    {
        // The tests end with this process whatever ends it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != supervisor)
            std::_Exit(1);
        return;
    }

    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    testsProcess = tests;
    struct sigaction forward = {};
    forward.sa_handler = passOn;
    sigemptyset(&forward.sa_mask);
    for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        ::sigaction(number, &forward, nullptr);

    // Adopted processes that end meanwhile are reaped here too, so none lingers as a zombie.
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(-1, &status, 0)) != tests)
        if (ended < 0 && errno != EINTR)
            std::_Exit(1); // cannot happen while the tests' process is a child
    endLeftovers();
    unmountBelow(folder);
    std::filesystem::remove_all(folder, error);
    if (error)
        std::fprintf(stderr, "The tests' temporary folder %s was not removed: %s\n", folder.c_str(),
                     error.message().c_str());
    endAs(status);
}
} // namespace lumentide::test
