#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace lumentide::test
{
// Starts a program with the given environment changes (an empty value removes the variable), in the
// given folder when one is named; returns its process id, or -1. Standard input and error are
// /dev/null, standard output too unless a descriptor is given; extraFd becomes descriptor 3.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
            int stdoutFd = -1, int extraFd = -1, const std::string& workingFolder = {});
// The path of the running program, to start it again as a child (a test's own child entries).
std::string ownExecutable();
// Waits at most timeoutMs for a child to end and reaps it; true once it has (or none was started).
bool waitForExit(pid_t pid, int timeoutMs, int* status = nullptr);
// Asks a child to end (SIGTERM), kills it when it has not within five seconds, and reaps it.
void stopProcess(pid_t pid);

// A started child, stopped as stopProcess does when the object goes, unless it has ended and been
// reaped; so a test that fails half-way leaves no process behind.
class ScopedChild
{
public:
    explicit ScopedChild(pid_t started = -1) : pid(started) {}
    ~ScopedChild() { stop(); }
    ScopedChild(const ScopedChild&) = delete;
    ScopedChild& operator=(const ScopedChild&) = delete;
    ScopedChild& operator=(pid_t started)
    {
        stop();
        pid = started;
        return *this;
    }

    bool held() const { return pid > 0; } // started, and not reaped yet
    // Waits at most timeoutMs for the child to end by itself; true once it has.
    bool waitForExit(int timeoutMs);
    void stop();

private:
    pid_t pid;
};
} // namespace lumentide::test
