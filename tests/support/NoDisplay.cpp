#include <cstdlib>

namespace
{
// In-process tests draw into images and need no X server. The framework connects to ":0" when
// DISPLAY is unset, and that may be the private server of a parallel whole-program test (or any
// other X server on this machine), which goes away under it. So every test program points it, before
// main, at a display that never exists. Tests that open real windows start a private server and name
// it themselves; the player started by the whole-program tests gets its own display explicitly.
const bool inProcessWithoutDisplay = []
{
    ::setenv("DISPLAY", ":65000", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    return true;
}();
} // namespace
