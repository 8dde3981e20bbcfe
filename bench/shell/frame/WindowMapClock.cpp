/*
 * Times a window's appearance and its first bright content over an X connection of its own. The
 * constructor subscribes to the root window's child events, waitForMap reads them until a title
 * matches and remembers that window, and waitForPaint then samples its pixels, so it returns
 * nothing unless a map was found first. Both report steady-clock instants, comparable with a start
 * time the caller took.
 */
#include "bench/shell/frame/WindowMapClock.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>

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
    // The handler is process-wide and stays in place after this clock is gone; Xlib's default one
    // would exit the process.
    XSetErrorHandler(ignoreErrors);
    XSelectInput(connection, DefaultRootWindow(connection), SubstructureNotifyMask);
    // Waits until the server has handled the selection, so a program started after this cannot map
    // its window unnoticed.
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
        // Queued events are drained before polling, because those Xlib has already read no longer
        // make the socket readable.
        while (XPending(connection) > 0)
        {
            XEvent event;
            XNextEvent(connection, &event);
            if (event.type != MapNotify)
                continue;
            // Taken before the name is fetched, whose round trip would otherwise be added to the
            // figure.
            const auto seen = Clock::now();
            if (windowName(connection, event.xmap.window) == title)
            {
                mapped = event.xmap.window;
                return seen;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd p{ConnectionNumber(connection), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
}

std::optional<WindowMapClock::Clock::time_point> WindowMapClock::waitForPaint(int timeoutMs)
{
    if (connection == nullptr || mapped == 0)
        return std::nullopt;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline)
    {
        XWindowAttributes attributes{};
        XImage* image = nullptr;
        if (XGetWindowAttributes(connection, mapped, &attributes) != 0 && attributes.width > 0 && attributes.height > 0)
            image = XGetImage(connection, mapped, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(std::min(attributes.height, 160)), AllPlanes, ZPixmap);
        const auto seen = Clock::now();
        int bright = 0;
        for (int y = 0; image != nullptr && y < image->height; y += 2)
            for (int x = 0; x < image->width; x += 2)
            {
                const auto pixel = XGetPixel(image, x, y);
                // A sample counts once if one channel reaches 0x80: 0x800000 counts, 0x7f7f7f does
                // not. With every second pixel read each way, 64 samples are roughly 256 solid
                // pixels.
                bright += ((pixel >> 16) & 0xff) >= 0x80 || ((pixel >> 8) & 0xff) >= 0x80 || (pixel & 0xff) >= 0x80;
            }
        if (image != nullptr)
            XDestroyImage(image);
        if (bright >= 64)
            return seen;
        ::poll(nullptr, 0, 4);
    }
    return std::nullopt;
}
} // namespace lumentide::test
