#include "bench/shell/frame/WindowMapClock.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

namespace lumentide::test
{
namespace
{
// A window can go before its name is read; that error must not end the benchmark.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// The raw bytes of WM_NAME, whatever its encoding (the framework stores UTF-8, which XFetchName
// does not return).
std::string windowName(Display* display, Window window)
{
    XTextProperty property{};
    if (XGetWMName(display, window, &property) == 0 || property.value == nullptr)
        return {};
    std::string text(reinterpret_cast<const char*>(property.value), property.nitems);
    XFree(property.value);
    return text;
}
} // namespace

WindowMapClock::WindowMapClock(const std::string& display)
{
    connection = XOpenDisplay(display.c_str());
    if (connection == nullptr)
        return;
    XSetErrorHandler(ignoreErrors);
    XSelectInput(connection, DefaultRootWindow(connection), SubstructureNotifyMask);
    XSync(connection, False);
}

WindowMapClock::~WindowMapClock()
{
    if (connection != nullptr)
        XCloseDisplay(connection);
}

std::optional<WindowMapClock::Clock::time_point> WindowMapClock::waitForMap(const std::string& title, int timeoutMs)
{
    if (connection == nullptr)
        return std::nullopt;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        while (XPending(connection) > 0)
        {
            XEvent event;
            XNextEvent(connection, &event);
            if (event.type != MapNotify)
                continue;
            const auto seen = Clock::now();
            if (windowName(connection, event.xmap.window) == title)
                return seen;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd p{ConnectionNumber(connection), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
}
} // namespace lumentide::test
