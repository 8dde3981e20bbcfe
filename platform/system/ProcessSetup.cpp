/*
 * Ignores SIGPIPE for the whole process, so such writes report EPIPE.
 */
#include "platform/system/ProcessSetup.h"

#include <csignal>

namespace lumentide::platform
{
void ignoreBrokenPipeSignal() { std::signal(SIGPIPE, SIG_IGN); }
} // namespace lumentide::platform
