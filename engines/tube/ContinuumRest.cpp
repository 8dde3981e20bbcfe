/*
 * Provides the starting values of the control array and the meters; restControl builds on
 * constructionControl, then replaces the solver depth and adds the variation and oscillator values
 * from the rate plan.
 */
#include "engines/tube/Continuum.h"

namespace lumentide::tube::continuum
{
namespace
{
constexpr size_t unityAtRest[] = {50, 84, 125, 126, 142, 143, 146, 152, 157, 178, 179, 180, 183};
// Many of these mirror unityAtRest through writeMeters: k[84] lands in 67, k[125] in 83, k[183] in
// 121 and 122. Change the lists together.
constexpr size_t unityMetersAtRest[] = {10,  17,  24,  30,  36,  67,  83,  84,  99,  100,
                                        103, 105, 110, 112, 114, 118, 119, 120, 121, 122};
} // namespace

void constructionControl(Control& control)
{
    control.fill(0.0f);
    control.slow = {};
    for (const size_t i : unityAtRest)
        control[i] = 1.0f;
    control[93] = 0.72f;
    control[index::solverDepth] = 8.0f;
}

void restControl(Control& control, const TubeRatePlan& plan)
{
    constructionControl(control);
    control[index::solverDepth] = plan.solverDepth;
    control[index::variationBias] = static_cast<float>(plan.variationBias);
    control[index::variationOffset] = static_cast<float>(plan.variationOffset);
    // The phase and the 0.5 are held both here and in the float slots below, so keep the two in
    // step.
    control.slow = {plan.oscillatorPhase, 0.5};
    control[index::oscillatorPhase] = static_cast<float>(plan.oscillatorPhase);
    control[index::oscillatorSmoothed] = 0.5f;
}

TubeEngine::Meters restMeters(int32_t qualityTier)
{
    TubeEngine::Meters meters;
    for (const size_t i : unityMetersAtRest)
        meters.values[i] = 1.0f;
    meters.values[74] = 0.72f;
    meters.values[11] = static_cast<float>(qualityTier);
    return meters;
}
} // namespace lumentide::tube::continuum
