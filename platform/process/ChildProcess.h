#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace lumentide::platform::process
{
// A program started by this process, in the shape of a Windows process handle.
//
// Exit codes, as a Windows parent would read them:
//   259 (STILL_ACTIVE)  while the child runs
//   0..255              the code the child exited with
//   the code given      when terminate() ended it (the radio uses 19540 for a stream, 0 for a probe)
//   0xC0000005          ended by SIGSEGV or SIGBUS (an access violation)
//   0xC000001D          ended by SIGILL
//   0xC0000094          ended by SIGFPE
//   0xC0000409          ended by SIGABRT
//   0xC0000017          ended by a SIGKILL this process did not send (the out-of-memory killer)
//   0xC0000000 + signal ended by any other signal
// Every code of a signal has both top bits set, like a Windows exception status.
//
// Every child is reaped: by the calls below once it has ended, or, when the object goes while the
// child still runs, by a background waiter.
class ChildProcess
{
public:
    static constexpr uint32_t stillActive = 259;

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program with these arguments (argv[0] is the program), each passed whole, no shell.
    // Standard input and output go to /dev/null, no descriptor of this process is inherited, and
    // the child writes no core file. False when the system refuses; a started object starts nothing.
    bool start(const std::string& program, const std::vector<std::string>& arguments);

    bool isStarted() const { return pid > 0; }
    int id() const { return pid; }

    // A descriptor that polls readable once the child has ended (-1 when none); owned by this object.
    int exitWatchHandle() const { return watchHandle; }

    bool isRunning();
    uint32_t exitCode();

    // Waits at most timeoutMs (0 = just look); true once the child has ended.
    bool waitForExit(int timeoutMs);

    // A running child is killed and its exit code becomes code; one that already ended keeps its own.
    void terminate(uint32_t code);

    // Maps a wait status to the table above.
    static uint32_t exitCodeForStatus(int status);

private:
    // Caller holds lock. Collects the status when the child has ended; blocking waits until it has.
    bool reapLocked(bool blocking);

    std::mutex lock;
    int pid = -1;
    int watchHandle = -1;
    bool ended = false;
    uint32_t code = stillActive;
};
} // namespace lumentide::platform::process
