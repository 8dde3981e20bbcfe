/*
 * Turns termination signals into a callback on the JUCE message loop. The handler only writes a
 * byte to a pipe, since little else is allowed in a signal handler; the loop sees the pipe
 * readable and runs the callback there.
 */
#include "platform/system/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace lumentide::platform
{
namespace
{
constexpr int quitSignals[] = {SIGTERM, SIGINT, SIGHUP};

int pipeFds[2] = {-1, -1};
std::atomic<int> signalsReceived{0};
std::function<void()> quitCallback;

void onQuitSignal(int signal)
{
    // The interrupted code may be about to read errno, which the calls below can change.
    const int savedErrno = errno;
    if (signalsReceived.fetch_add(1) > 0)
    {
        // The quit asked for is under way: a repeat ends the process as the default would.
        struct sigaction fallback
        {
        };
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(signal, &fallback, nullptr);
        ::raise(signal); // delivered once this handler returns
    }
    else
    {
        const char byte = static_cast<char>(signal);
        [[maybe_unused]] const auto written = ::write(pipeFds[1], &byte, 1);
    }
    errno = savedErrno;
}

void readQuitRequests(int fd)
{
    char bytes[64];
    // Empties the pipe, which would otherwise stay readable and call back again; being
    // non-blocking, it ends the loop with an error once empty.
    while (::read(fd, bytes, sizeof bytes) > 0)
    {
    }
    if (quitCallback)
        quitCallback();
}
} // namespace

void routeQuitSignals(std::function<void()> onQuit)
{
    quitCallback = std::move(onQuit);
    signalsReceived = 0;
    // A later call only replaces the callback and resets the count; pipe and handlers stay.
    if (pipeFds[0] >= 0)
        return;
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        // No handler is installed yet, so the signals keep their previous effect.
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }
    juce::LinuxEventLoop::registerFdCallback(pipeFds[0], readQuitRequests);
    struct sigaction action
    {
    };
    action.sa_handler = onQuitSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // Blocks the other quit signals while one is handled, so handlers do not nest.
    for (const int signal : quitSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : quitSignals)
        ::sigaction(signal, &action, nullptr);
}
} // namespace lumentide::platform
