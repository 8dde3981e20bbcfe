#pragma once

namespace lumentide::platform
{
// A write to a socket whose peer has gone must fail with an error, not end the program.
void ignoreBrokenPipeSignal();
} // namespace lumentide::platform
