#pragma once

#include "engines/ListeningModeEngines.h"

#include <memory>

namespace lumentide
{
// How the engine evaluates its tanh stages: fast (vectorised, within a few units in the last place)
// or reference (the standard library's scalar tanh, one call at a time), which tests hold the fast
// form to.
enum class TubeArithmetic
{
    fast,
    reference
};

// The one TubeEngine of the player (parameters {0 dB, 1, 1, 0 dB, off, off}, no model loaded yet).
std::unique_ptr<TubeEngine> createLegacyContinuumTubeEngine(TubeArithmetic arithmetic = TubeArithmetic::fast);
} // namespace lumentide
