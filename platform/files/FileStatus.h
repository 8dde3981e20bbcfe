#pragma once

#include <cstdint>
#include <cstdio>

namespace lumentide::platform
{
// The size in bytes of an open regular file; false for anything else (a pipe, a device) or when the
// system cannot tell.
bool regularFileSize(std::FILE* file, uint64_t& bytes);
} // namespace lumentide::platform
