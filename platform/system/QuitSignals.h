#pragma once

#include <functional>

namespace lumentide::platform
{
// SIGTERM, SIGINT and SIGHUP (a kill, Ctrl+C in a terminal, the end of a desktop session) ask the
// application to quit: the handler only writes to a pipe, and the message thread reads it and calls
// `onQuit` there, so the quit takes the same path as closing the window. A second such signal ends
// the process at once, as the default action would (a quit that hangs can still be ended). Call on
// the message thread once the message loop exists; a later call replaces the callback and
// waits for a new first signal.
void routeQuitSignals(std::function<void()> onQuit);
} // namespace lumentide::platform
