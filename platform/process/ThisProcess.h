#pragma once

#include <string>

namespace lumentide::platform::process
{
// The full path of this process's own program; empty when the system cannot tell.
std::string ownProgramPath();

// This process's id.
int currentProcessId();

// True for an existing regular file this process may execute.
bool isExecutableFile(const std::string& path);
} // namespace lumentide::platform::process
