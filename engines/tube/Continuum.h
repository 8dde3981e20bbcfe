#pragma once

#include "engines/ListeningModeEngines.h"
#include "engines/tube/TubeRatePlan.h"

#include <array>
#include <cstddef>

// The Continuum processing that surrounds the valve circuit in the TUBE mode: a network of about
// 180 slowly moving control values (single precision) steered by the programme.
namespace lumentide::tube::continuum
{
inline constexpr size_t controlCount = 184;
using Control = std::array<float, controlCount>;

// Indices of the control values that other parts name.
namespace index
{
inline constexpr size_t solverDepth = 154;
inline constexpr size_t variationBias = 172;
inline constexpr size_t oscillatorSmoothed = 173;
inline constexpr size_t variationOffset = 174;
inline constexpr size_t oscillatorPhase = 176;
} // namespace index

// Rest values after clear; the per-rate entries and the solver depth come from the plan.
void restControl(Control& control, const TubeRatePlan& plan);
// What a freshly constructed engine holds before its first prepare.
void constructionControl(Control& control);

// The meter record's rest values, with the quality tier.
TubeEngine::Meters restMeters(int32_t qualityTier);
} // namespace lumentide::tube::continuum
