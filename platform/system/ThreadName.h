#pragma once

#include <string>

namespace lumentide::platform
{
// Gives the calling thread the name the system's tools show. The kernel keeps 15 bytes of it, and the
// framework's own naming gives up on a longer name, leaving the program's name; so the name is cut
// there, before any character it would split. Best effort.
void showCurrentThreadName(const std::string& name);

// The part of `name` the system keeps.
std::string systemThreadName(const std::string& name);
} // namespace lumentide::platform
