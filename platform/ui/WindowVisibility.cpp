/*
 * Works out whether a window is hidden from three states (mapped, iconic, covered), kept current
 * by X events on a display connection of its own. A possible change of peer leads to watchPeer(),
 * which opens a connection for the peer's window; the event loop then calls readEvents() when that
 * connection's descriptor has data. Both end in update(), which calls onChange only when the
 * answer differs from the last one.
 */
#include "platform/ui/WindowVisibility.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>

namespace lumentide::platform
{
namespace
{
constexpr long iconicState = 3; // ICCCM WM_STATE
} // namespace

struct WindowVisibility::Connection
{
    Display* display = nullptr;
    ::Window window = 0;
    Atom wmState = 0;
    // Until the server says otherwise the window counts as seen.
    bool mapped = true, iconic = false, covered = false;

    ~Connection()
    {
        // The descriptor leaves the event loop first: ConnectionNumber() needs the open display,
        // and a later callback would read from a closed one.
        if (display != nullptr)
        {
            juce::LinuxEventLoop::unregisterFdCallback(ConnectionNumber(display));
            XCloseDisplay(display);
        }
    }

    bool hidden() const { return !mapped || iconic || covered; }

    void readWmState()
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // Reset first, so a property that is missing or of another type reads as not iconic.
        iconic = false;
        if (XGetWindowProperty(display, window, wmState, 0, 2, False, wmState, &type, &format, &items, &after, &data)
                == Success
            && data != nullptr)
        {
            // Xlib hands over items of format 32 as longs, 8 bytes each on a 64-bit system, so one
            // item fills the whole of state.
            long state = 0;
            if (type == wmState && format == 32 && items > 0)
                std::memcpy(&state, data, sizeof state);
            iconic = state == iconicState;
        }
        if (data != nullptr)
            XFree(data);
    }
};

WindowVisibility::WindowVisibility() = default;

WindowVisibility::~WindowVisibility()
{
    // Cleared first: letting the window go can end in update(false), which would otherwise call
    // into an owner that may be half destroyed.
    onChange = nullptr;
    follow(nullptr);
}

void WindowVisibility::follow(juce::Component* newWindow) { window.follow(newWindow); }

void WindowVisibility::watchPeer()
{
    // A new peer may be built at the address of one deleted: its window tells them apart.
    auto* peer = window.peer();
    const auto handle = peer != nullptr ? reinterpret_cast<::Window>(peer->getNativeHandle()) : ::Window{0};
    if (handle != 0 && connection != nullptr && connection->window == handle)
        return;
    connection.reset();
    if (handle == 0)
        return update(false);
    auto next = std::make_unique<Connection>();
    next->display = XOpenDisplay(nullptr);
    if (next->display == nullptr)
        return update(false);
    next->window = handle;
    next->wmState = XInternAtom(next->display, "WM_STATE", False);
    // Events on this connection only: the framework's own connection keeps its own selection.
    XSelectInput(next->display, next->window, StructureNotifyMask | VisibilityChangeMask | PropertyChangeMask);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(next->display, next->window, &attributes) != 0)
        next->mapped = attributes.map_state != IsUnmapped;
    next->readWmState();
    XFlush(next->display);
    connection = std::move(next);
    juce::LinuxEventLoop::registerFdCallback(ConnectionNumber(connection->display), [this](int) { readEvents(); });
    // Events the round trips above read in wait in the library's queue, where the descriptor no longer
    // tells of them.
    readEvents();
}

void WindowVisibility::readEvents()
{
    if (connection == nullptr)
        return;
    auto& c = *connection;
    while (XPending(c.display) > 0)
    {
        XEvent event{};
        XNextEvent(c.display, &event);
        switch (event.type)
        {
        case MapNotify:
            c.mapped = true;
            break;
        case UnmapNotify:
            c.mapped = false;
            break;
        case VisibilityNotify:
            c.covered = event.xvisibility.state == VisibilityFullyObscured;
            break;
        case PropertyNotify:
            if (event.xproperty.atom == c.wmState)
                c.readWmState();
            break;
        case DestroyNotify:
            // The peer's window went; a new peer, if any, is watched when the window tells.
            connection.reset();
            // c now refers to a destroyed connection, so the loop must not go on.
            return update(false);
        default:
            break;
        }
    }
    // One update for the whole batch: an unmap and a map read together leave the answer as it was,
    // and onChange stays quiet.
    update(c.hidden());
}

void WindowVisibility::update(bool nowHidden)
{
    if (nowHidden == hidden)
        return;
    hidden = nowHidden;
    if (onChange)
        onChange(hidden);
}
} // namespace lumentide::platform
