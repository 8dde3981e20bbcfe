#include "tests/support/NoDisplay.h"

#include <cstdlib>

namespace lumentide::test
{
void pointAtNoDisplay()
{
    // Without a colon the name is no display at all: Xlib refuses it before it looks for a server.
    ::setenv("DISPLAY", "no-display", 1);
    ::unsetenv("WAYLAND_DISPLAY");
}
} // namespace lumentide::test
