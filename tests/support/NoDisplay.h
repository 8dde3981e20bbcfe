#pragma once

namespace lumentide::test
{
// Points the framework at a display no X server can have, before it connects to any.
//
// In-process tests draw into images and need no X server. The framework connects to ":0" when
// DISPLAY is unset, and whatever answers there (a parallel test's private server, a player, the
// desktop) is no place for them. Tests that open real windows start a private server and name it
// themselves, later; the player started by the whole-program tests is given its own display.
void pointAtNoDisplay();
} // namespace lumentide::test
