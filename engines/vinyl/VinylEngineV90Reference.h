#pragma once

#include "engines/ListeningModeEngines.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

namespace lumentide
{
// Which functions the stages call per frame: the inline forms the player runs, or the C library's
// (the engine's first form, which tests hold the fast one to).
enum class VinylMath
{
    fast,
    libm,
};

// The one VinylEngine of the player: 96000 Hz, {1.0, 0.0015, 0.16, 0 dB, off}, not prepared.
std::unique_ptr<VinylEngine> createVinylEngineV90Reference(VinylMath math = VinylMath::fast);

// What tests can see of an engine made above: its delay rings and its shared state S0..S21.
// Empty for another engine or one that was never prepared.
struct VinylEngineStateForTesting
{
    size_t delayRingFrames = 0;
    float delaySamples = 0.0f;
    std::array<float, 22> shared{};
};
std::optional<VinylEngineStateForTesting> inspectVinylEngineForTesting(const VinylEngine& engine);
} // namespace lumentide
