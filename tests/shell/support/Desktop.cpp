/*
 * Runs programs on a private X server and observes them from outside, through command-line tools
 * and /proc. VirtualDisplay starts Xvfb and its window methods go through run, which starts a tool
 * with DISPLAY set and collects its output from a pipe. PlayerProcess needs such a display first,
 * and starts its program in a temporary home that it removes after stopping it. Both pipe readers
 * share one loop with a fixed deadline. Failures mostly come back as empty values, so callers have
 * to check them.
 */
#include "tests/shell/support/Desktop.h"
#include "tests/support/TempFolder.h"

#include "platform/images/ImageDecoder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace lumentide::test
{
namespace
{
using Clock = std::chrono::steady_clock;

// Collects output until the writer closes its end, measuring against one fixed deadline so that
// interrupted or partial reads do not extend the wait.
std::optional<std::string> readUntilClosed(int fd, Clock::time_point deadline, bool stopAtNewline = false)
{
    std::string text;
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Text read so far is dropped: a caller gets a complete answer or none.
        if (left <= 0)
            return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        // Timeouts and interrupted waits both go back to the top, where the deadline decides.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[4096];
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file and a failed read both end the text here and return what has arrived.
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
        // The text may go on past the line break when more arrived in the same read.
        if (stopAtNewline && text.find('\n') != std::string::npos)
            return text;
    }
}
} // namespace

std::optional<std::string> readFrom(int fd, int timeoutMs, bool stopAtNewline)
{
    return readUntilClosed(fd, Clock::now() + std::chrono::milliseconds(timeoutMs), stopAtNewline);
}

// Any interface other than lo makes the answer false, and so does a file that gives no lines,
// because loopback must have been seen.
bool onlyLoopbackNetwork()
{
    // /proc/self/net belongs to this process's network namespace (/sys/class/net may not).
    juce::StringArray lines;
    lines.addLines(juce::File("/proc/self/net/dev").loadFileAsString());
    bool loopback = false;
    for (const auto& line : lines)
    {
        if (!line.contains(":"))
            continue; // the two header lines
        const auto name = line.upToFirstOccurrenceOf(":", false, false).trim();
        if (name != "lo")
            return false;
        loopback = true;
    }
    return loopback;
}

// Tries up to 20 display numbers until a server reports the one it was given. If none does, the
// display name stays empty, which is what isRunning tests.
VirtualDisplay::VirtualDisplay(int width, int height)
{
    // Display numbers well above :0, which the framework and X clients pick by default, so that no
    // other test process connects to this server by accident and loses it when this test ends.
    const auto screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // The process id spreads parallel tests over 100 to 899: id 4321 gives 421 and then tries up
    // to 440.
    const int first = 100 + static_cast<int>(::getpid() % 800);
    for (int number = first; number < first + 20 && display.empty(); ++number)
    {
        int fds[2];
        // Close-on-exec keeps the pipe ends out of unrelated children. A stray copy of the writing
        // end would hide the end of file when Xvfb exits.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        const auto name = ":" + std::to_string(number);
        // The writing end has to reach the server as descriptor 3, the one named by -displayfd.
        // The parent closes its own copy right after, so a server that exits early ends the read
        // at once instead of using up the time limit.
        server = spawn({"Xvfb", name, "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, {},
                       -1, fds[1]);
        ::close(fds[1]);
        // Xvfb writes the display number once it accepts clients, and exits when the number is taken.
        const auto written =
            server > 0 ? readUntilClosed(fds[0], Clock::now() + loadedMachineLimit, true) : std::nullopt;
        ::close(fds[0]);
        // No answer or an empty one cannot match, since the text parses to 0 and the numbers start
        // at 100.
        if (written && juce::String(*written).trim().getIntValue() == number)
            display = name;
        else
        {
            // The process is stopped before the next number overwrites its id, which would
            // otherwise be lost.
            stopProcess(server);
            server = -1;
        }
    }
}

VirtualDisplay::~VirtualDisplay() { stopProcess(server); }

// Output is read to its end before the exit is awaited; a tool that writes more than the pipe
// holds would otherwise block and never exit. Reading and waiting each get timeoutMs, so a call
// can take about twice that.
std::optional<std::string> VirtualDisplay::run(const std::vector<std::string>& argv, int timeoutMs) const
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    const auto pid = spawn(argv, {{"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}}, fds[1]);
    ::close(fds[1]);
    if (pid <= 0)
    {
        ::close(fds[0]);
        return std::nullopt;
    }
    auto text = readUntilClosed(fds[0], Clock::now() + std::chrono::milliseconds(timeoutMs));
    ::close(fds[0]);
    int status = 0;
    // After a read that ran out of time, the tool gets no further grace and is stopped.
    if (!waitForExit(pid, text ? timeoutMs : 0, &status))
    {
        stopProcess(pid);
        return std::nullopt;
    }
    // The tool may have ended just after the read gave up, so the text is checked as well as the
    // status. Death by a signal counts as failure.
    if (!text || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

std::vector<std::string> VirtualDisplay::findWindows(const std::string& titleRegex) const
{
    std::vector<std::string> windows;
    // A failed search and a search without matches both give an empty list.
    if (const auto out = run({"xdotool", "search", "--onlyvisible", "--name", titleRegex}))
    {
        juce::StringArray lines;
        lines.addLines(juce::String(*out));
        // The tool prints one window id per line.
        lines.removeEmptyStrings();
        for (const auto& line : lines)
            windows.push_back(line.trim().toStdString());
    }
    return windows;
}

// Searches at least once, even with a timeout of 0, and returns whatever it found last. Callers
// must check the size, because the list can be shorter than count. The deadline is tested between
// searches, so a slow search can overrun it.
std::vector<std::string> VirtualDisplay::waitForWindows(const std::string& titleRegex, size_t count,
                                                        int timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        auto windows = findWindows(titleRegex);
        if (windows.size() >= count || Clock::now() >= deadline)
            return windows;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

// An empty rectangle means the tool failed, for example because the window had gone.
juce::Rectangle<int> VirtualDisplay::geometry(const std::string& window) const
{
    juce::Rectangle<int> area;
    if (const auto out = run({"xdotool", "getwindowgeometry", "--shell", window}))
    {
        juce::StringArray lines;
        lines.addLines(juce::String(*out));
        for (const auto& line : lines)
        {
            // Lines have the form WIDTH=800; keys other than the four below are parsed too but not
            // used.
            const auto value = line.fromFirstOccurrenceOf("=", false, false).getIntValue();
            if (line.startsWith("X="))
                area.setX(value);
            else if (line.startsWith("Y="))
                area.setY(value);
            else if (line.startsWith("WIDTH="))
                area.setWidth(value);
            else if (line.startsWith("HEIGHT="))
                area.setHeight(value);
        }
    }
    return area;
}

juce::Image VirtualDisplay::capture(const std::string& window) const
{
    const auto file = juce::File::createTempFile(".png");
    // Stays invalid unless the capture succeeds and the file decodes.
    juce::Image image;
    // A window that went while it was captured leaves a broken file, which only this decoder
    // refuses without taking the test down.
    if (run({"import", "-window", window, "png:" + file.getFullPathName().toStdString()}))
        image = platform::decodeImageFile(file);
    // Removed on both paths, since the decoded picture no longer needs it.
    file.deleteFile();
    return image;
}

void VirtualDisplay::click(const std::string& window, int x, int y, int count, int delayMs) const
{
    // The coordinates count from the window's top left corner, not from the screen's.
    run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y)});
    // Gives the program time to handle the pointer's arrival before the button goes down.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    run({"xdotool", "click", "--repeat", std::to_string(count), "--delay", std::to_string(delayMs), "1"});
}

void VirtualDisplay::resize(const std::string& window, int width, int height) const
{
    // --sync: returns once the server reports the window at the new size.
    run({"xdotool", "windowsize", "--sync", window, std::to_string(width), std::to_string(height)});
}

// Creates the home before the start, so the program finds it from its first moment.
PlayerProcess::PlayerProcess(const VirtualDisplay& display, const std::map<std::string, std::string>& environment,
                             const std::string& workingFolder, const std::string& program,
                             const std::vector<std::string>& arguments)
    : home(juce::File::createTempFile("lumentide-home"))
{
    home.createDirectory();
    const auto path = [this](const char* child) { return home.getChildFile(child).getFullPathName().toStdString(); };
    // A sound server client keeps its runtime folder in the home too (else it makes one under /tmp
    // that outlives the test).
    std::map<std::string, std::string> all{{"DISPLAY", display.name()},
                                           {"WAYLAND_DISPLAY", ""},
                                           {"HOME", home.getFullPathName().toStdString()},
                                           {"XDG_DATA_HOME", path(".local/share")},
                                           {"XDG_STATE_HOME", path(".local/state")},
                                           {"XDG_CONFIG_HOME", path(".config")},
                                           {"XDG_CACHE_HOME", path(".cache")},
                                           {"PULSE_RUNTIME_PATH", path(".pulse")},
                                           {"LOCALAPPDATA", ""}};
    // Applied last, so a caller's value replaces a default of the same name.
    for (const auto& [key, value] : environment)
        all[key] = value;
    // The program path comes first, as argv[0], with the caller's arguments behind it.
    std::vector<std::string> argv{program.empty() ? std::string(LUMENTIDE_PLAYER_PATH) : program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process = spawn(argv, all, -1, -1, workingFolder);
}

// The process must end before its home goes, or it could still write there during the removal.
PlayerProcess::~PlayerProcess()
{
    stopProcess(process);
    removeTree(home);
}

// waitpid gives 0 while the child runs. Once it has ended, this call collects it and discards its
// status; later calls get -1 and still answer false.
bool PlayerProcess::isRunning() const { return process > 0 && ::waitpid(process, nullptr, WNOHANG) == 0; }

// Returns the raw wait status, to be read with WIFEXITED and its relatives, not an exit code.
std::optional<int> PlayerProcess::terminate(int timeoutMs)
{
    if (process <= 0)
        return std::nullopt;
    ::kill(process, SIGTERM);
    int status = 0;
    // On a timeout the id is kept, so the destructor can still stop the process.
    if (!waitForExit(process, timeoutMs, &status))
        return std::nullopt;
    // The id has been collected and the system may give it to another process, so it must not be
    // signalled again.
    process = -1;
    return status;
}

// Matches the default XDG_DATA_HOME set by the constructor and does not follow a caller who
// replaces that variable.
juce::File PlayerProcess::dataFolder() const { return home.getChildFile(".local/share").getChildFile("Lumentide"); }

namespace
{
// The fields of /proc/<pid>/stat after the command name (which may hold spaces): index 0 is the
// state, the third field of the file.
juce::StringArray statFields(pid_t pid)
{
    // The name can itself hold a closing parenthesis, so the cut is at the last one: "42 (a) b) S
    // 1" leaves S and 1.
    const auto stat = juce::File("/proc/" + juce::String(pid) + "/stat").loadFileAsString();
    auto fields = juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false), " ", "");
    // The text begins with a blank, whose empty token would shift the indices by one.
    fields.removeEmptyStrings();
    return fields;
}
} // namespace

double PlayerProcess::cpuSeconds() const { return cpuSecondsOf(process); }

// The kernel gives this figure in kB: 20480 becomes 20 MiB.
double residentMiBOf(pid_t pid)
{
    juce::StringArray lines;
    lines.addLines(juce::File("/proc/" + juce::String(pid) + "/status").loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith("VmRSS:"))
            return line.fromFirstOccurrenceOf(":", false, false).trim().getDoubleValue() / 1024.0;
    return 0.0;
}

double cpuSecondsOf(pid_t pid)
{
    const auto fields = statFields(pid);
    // Both fields up to index 12 must be there; a process that has gone leaves none.
    if (fields.size() < 13)
        return 0.0;
    const double ticks = (double)::sysconf(_SC_CLK_TCK);
    // Index 11 is the user time and 12 the system time, in clock ticks: 250 and 50 at 100 ticks
    // per second make 3 seconds.
    return (fields[11].getDoubleValue() + fields[12].getDoubleValue()) / ticks;
}

// Adds up the first number of schedstat over the thread folders. A thread that ends takes its
// share with it, so a later sum can be smaller than an earlier one.
double runSecondsOfThreads(pid_t pid)
{
    double nanoseconds = 0.0;
    for (const auto& task :
         juce::File("/proc/" + juce::String(pid) + "/task").findChildFiles(juce::File::findDirectories, false))
        nanoseconds +=
            task.getChildFile("schedstat").loadFileAsString().upToFirstOccurrenceOf(" ", false, false).getDoubleValue();
    return nanoseconds / 1e9;
}

int PlayerProcess::niceValue() const
{
    const auto fields = statFields(process);
    // Index 16 is field 19 of the file, the nice value. The 0 for a process that has gone looks
    // the same as an ordinary nice value of 0.
    return fields.size() > 16 ? fields[16].getIntValue() : 0;
}
} // namespace lumentide::test
