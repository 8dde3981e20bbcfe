#pragma once

#include "engines/ListeningModeEngines.h"

#include <memory>

namespace lumentide
{
// The one TubeEngine of the player (parameters {0 dB, 1, 1, 0 dB, off, off}, no model loaded yet).
std::unique_ptr<TubeEngine> createLegacyContinuumTubeEngine();
} // namespace lumentide
