/*
 * Raises priority by lowering nice values, and gives an audio thread SCHED_FIFO for the lifetime
 * of a scope object that puts the earlier scheduling back.
 */
#include "platform/system/ThreadPriority.h"

#include "platform/system/ThreadId.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

namespace lumentide::platform
{
bool raiseCurrentThreadAboveNormal()
{
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(currentThreadId()), -5) == 0;
}

void optCurrentThreadOutOfPowerThrottling() {}

bool raiseProcessAboveNormal() { return ::setpriority(PRIO_PROCESS, 0, -5) == 0; }

ProAudioScope::ProAudioScope()
{
    sched_param previous{};
    // Without the earlier policy there would be nothing to restore, so the thread is left as it
    // is.
    if (::pthread_getschedparam(::pthread_self(), &previousPolicy, &previous) != 0)
        return;
    previousPriority = previous.sched_priority;
    sched_param wanted{};
    wanted.sched_priority = ::sched_get_priority_min(SCHED_FIFO) + 10;
    isRegistered = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &wanted) == 0;
}

// Acts on the calling thread, so the scope must end on the thread that began it.
ProAudioScope::~ProAudioScope()
{
    if (!isRegistered)
        return;
    sched_param previous{};
    previous.sched_priority = previousPriority;
    ::pthread_setschedparam(::pthread_self(), previousPolicy, &previous);
}
} // namespace lumentide::platform
