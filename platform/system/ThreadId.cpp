/*
 * Asks the kernel for the calling thread's id by raw system call.
 */
#include "platform/system/ThreadId.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace lumentide::platform
{
uint32_t currentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }
} // namespace lumentide::platform
