#pragma once

#include <cstdint>

namespace lumentide::platform
{
// The system's id of the calling thread (unique among the process's live threads).
uint32_t currentThreadId();
} // namespace lumentide::platform
