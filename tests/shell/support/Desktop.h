#pragma once

#include "tests/support/Spawn.h"
#include "tests/support/WaitUntil.h"

#include <juce_graphics/juce_graphics.h>

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumentide::test
{
// True when the only network interface is loopback, i.e. this process runs in a private network
// namespace and nothing the player sends can leave the machine.
bool onlyLoopbackNetwork();

// A private X server (Xvfb) on a display number it picks itself; stopped with the object.
class VirtualDisplay
{
public:
    VirtualDisplay(int width = 1920, int height = 1040);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool isRunning() const { return !display.empty(); }
    const std::string& name() const { return display; } // ":N"

    // Runs a tool (xdotool, import) against this display and returns its standard output, or
    // nothing when it fails or overruns.
    std::optional<std::string> run(const std::vector<std::string>& argv,
                                   int timeoutMs = static_cast<int>(loadedMachineLimit.count())) const;

    // Visible top-level windows whose title matches the regular expression.
    std::vector<std::string> findWindows(const std::string& titleRegex) const;
    // Polls until at least count such windows are visible.
    std::vector<std::string> waitForWindows(const std::string& titleRegex, size_t count = 1,
                                            int timeoutMs = static_cast<int>(loadedMachineLimit.count())) const;
    juce::Rectangle<int> geometry(const std::string& window) const;
    juce::Image capture(const std::string& window) const;
    // `count` clicks of the left button, `delayMs` apart.
    void click(const std::string& window, int x, int y, int count = 1, int delayMs = 80) const;
    // Returns once the window has the new size (or the tool gave up).
    void resize(const std::string& window, int width, int height) const;

private:
    pid_t server = -1;
    std::string display;
};

// The real player (or another program, started the same way) on a virtual display, with HOME and the
// XDG folders in a fresh temporary folder; more environment, the folder it starts in (its file
// chooser opens there) and its arguments may be given.
class PlayerProcess
{
public:
    explicit PlayerProcess(const VirtualDisplay& display, const std::map<std::string, std::string>& environment = {},
                           const std::string& workingFolder = {}, const std::string& program = {},
                           const std::vector<std::string>& arguments = {});
    ~PlayerProcess();
    PlayerProcess(const PlayerProcess&) = delete;
    PlayerProcess& operator=(const PlayerProcess&) = delete;

    pid_t pid() const { return process; }
    bool isRunning() const;
    // Sends SIGTERM and waits for the end; the wait status, or nothing when it did not end in time.
    std::optional<int> terminate(int timeoutMs);
    // The player's data folder in its temporary home.
    juce::File dataFolder() const;
    // The temporary home, made before the player starts.
    const juce::File& homeFolder() const { return home; }
    // The player's user and system CPU time so far, in seconds.
    double cpuSeconds() const;
    // The nice value of the player's main thread.
    int niceValue() const;

private:
    juce::File home;
    pid_t process = -1;
};

// A process's user and system CPU time so far, in seconds; 0 when it has gone.
double cpuSecondsOf(pid_t pid);
// The run time of a process's threads now alive, summed, in seconds, to the nanosecond the scheduler
// keeps; 0 when it has gone.
double runSecondsOfThreads(pid_t pid);
// A process's resident memory in MiB; 0 when it has gone.
double residentMiBOf(pid_t pid);

// Reads a file descriptor until end of file (or the first line break when asked) or the time is up;
// nothing when the time ran out first.
std::optional<std::string> readFrom(int fd, int timeoutMs, bool stopAtNewline = false);
} // namespace lumentide::test
