#include "engines/tube/TubeModelTables.h"

namespace lumentide::tube
{
// Cap, lo, hi, the weights of transient, level, low, sustain, balance+ and balance-, and the time
// constant in seconds.
const std::array<RegulatedAmount, regulatedAmountCount> regulatedAmounts{{
    {&TubeModel::bias_living_amt, 0.5, 0.03, 0.22, 0.13, 0.16, 0.08, -0.1, -0.06, 0.05, 0.14},
    {&TubeModel::psu_recovery_amt, 0.3, 0.015, 0.12, 0.1, 0.22, 0.42, -0.08, -0.04, 0.0, 0.18},
    {&TubeModel::xfmr_bloom_amt, 0.3, 0.02, 0.12, -0.2, -0.18, -0.18, 0.14, -0.08, 0.08, 0.22},
    {&TubeModel::xfmr_life_amt, 0.4, 0.04, 0.14, -0.1, 0.06, -0.08, 0.18, -0.1, 0.1, 0.28},
    {&TubeModel::fb_breath_amt, 0.25, 0.018, 0.085, -0.18, -0.16, -0.12, 0.18, 0.0, 0.08, 0.24},
    {&TubeModel::fb_hysteresis_amt, 0.25, 0.02, 0.095, 0.14, 0.22, 0.2, -0.12, -0.06, 0.0, 0.3},
    {&TubeModel::driver_life_amt, 0.4, 0.035, 0.135, 0.2, 0.12, -0.06, -0.1, 0.05, 0.04, 0.17},
    {&TubeModel::pushpull_amt, 0.5, 0.06, 0.16, 0.08, 0.1, 0.12, -0.08, -0.04, 0.0, 0.26},
    {&TubeModel::pp_bias_shift, 0.05, 0.006, 0.02, 0.1, 0.08, 0.05, -0.05, 0.0, 0.02, 0.24},
    {&TubeModel::decay_contour_amt, 0.25, 0.028, 0.085, -0.08, 0.1, 0.06, 0.18, -0.06, 0.04, 0.32},
    {&TubeModel::body_focus_amt, 0.25, 0.024, 0.075, -0.04, 0.1, -0.1, 0.12, -0.06, 0.08, 0.23},
    {&TubeModel::center_stability_amt, 0.25, 0.024, 0.072, 0.08, 0.16, 0.12, -0.06, -0.05, 0.0, 0.26},
    {&TubeModel::touch_life_amt, 0.25, 0.026, 0.08, 0.18, -0.1, -0.08, -0.05, 0.06, 0.03, 0.12},
    {&TubeModel::harmonic_breath_amt, 0.25, 0.022, 0.08, -0.1, 0.06, -0.08, 0.14, -0.08, 0.08, 0.24},
    {&TubeModel::current_reserve_amt, 0.25, 0.004, 0.03, 0.1, 0.16, 0.2, -0.08, -0.04, 0.0, 0.3},
    {&TubeModel::reserve_b_amt, 0.25, 0.0015, 0.015, -0.05, 0.18, 0.1, 0.12, -0.08, 0.0, 0.34},
    {&TubeModel::load_settle_authority_amt, 0.25, 0.0004, 0.01, 0.14, 0.12, 0.22, -0.08, -0.05, 0.0, 0.28},
    {&TubeModel::vocal_presence_amt, 0.25, 0.024, 0.08, -0.04, 0.12, -0.1, 0.18, -0.08, 0.08, 0.18},
    {&TubeModel::breath_continuity_amt, 0.25, 0.02, 0.075, -0.08, 0.1, 0.0, 0.2, -0.06, 0.06, 0.26},
    {&TubeModel::articulation_coherence_amt, 0.25, 0.018, 0.07, 0.18, 0.06, -0.1, -0.08, 0.1, 0.0, 0.15},
    {&TubeModel::tissue_continuity_amt, 0.25, 0.016, 0.065, 0.0, 0.12, -0.06, 0.16, -0.08, 0.08, 0.22},
    {&TubeModel::load_breath_amt, 0.25, 0.002, 0.02, -0.1, 0.12, 0.2, 0.08, -0.06, 0.0, 0.24},
    {&TubeModel::load_settle_amt, 0.25, 0.0018, 0.018, -0.1, 0.14, 0.22, 0.0, -0.06, 0.08, 0.28},
    {&TubeModel::dynamic_dignity_amt, 0.25, 0.0014, 0.018, -0.1, 0.16, 0.08, 0.12, -0.05, 0.0, 0.3},
    {&TubeModel::phrase_flow_amt, 0.25, 0.0012, 0.016, -0.08, 0.1, 0.0, 0.2, -0.04, 0.06, 0.34},
    {&TubeModel::micro_release_grace_amt, 0.25, 0.001, 0.015, -0.06, 0.08, 0.0, 0.18, -0.04, 0.0, 0.26},
    {&TubeModel::harmonic_weave_amt, 0.25, 0.001, 0.014, -0.06, 0.16, 0.0, 0.12, -0.08, 0.06, 0.36},
    {&TubeModel::ensemble_coherence_amt, 0.25, 0.001, 0.014, -0.06, 0.18, 0.08, 0.14, 0.0, 0.0, 0.38},
    {&TubeModel::overtone_settle_amt, 0.25, 0.0008, 0.012, -0.05, 0.0, 0.0, 0.12, -0.08, 0.1, 0.32},
    {&TubeModel::center_gravity_amt, 0.25, 0.001, 0.014, 0.0, 0.18, 0.12, 0.08, -0.08, 0.0, 0.3},
    {&TubeModel::human_anchor_amt, 0.25, 0.0008, 0.012, 0.0, 0.12, 0.0, 0.16, -0.07, 0.06, 0.34},
    {&TubeModel::emotional_stability_amt, 0.25, 0.0008, 0.012, -0.08, 0.14, 0.08, 0.2, -0.05, 0.0, 0.42},
    {&TubeModel::silence_authority_amt, 0.25, 0.0004, 0.008, -0.12, 0.1, 0.0, 0.24, -0.08, 0.18, 0.56},
    {&TubeModel::black_continuity_step10_amt, 0.25, 0.0004, 0.008, -0.08, 0.08, 0.0, 0.2, 0.0, 0.16, 0.62},
    {&TubeModel::void_tension_amt, 0.25, 0.0003, 0.007, -0.1, 0.14, 0.1, 0.18, -0.06, 0.0, 0.7},
    {&TubeModel::human_micro_life_amt, 0.25, 0.0004, 0.008, 0.18, 0.1, -0.08, 0.16, 0.0, 0.0, 0.38},
    {&TubeModel::inflection_truth_amt, 0.25, 0.0003, 0.007, 0.14, 0.0, 0.0, 0.16, -0.06, 0.1, 0.42},
    {&TubeModel::micro_gesture_amt, 0.25, 0.0003, 0.007, 0.2, 0.08, 0.0, 0.12, -0.08, 0.0, 0.34},
    {&TubeModel::afterglow_truth_amt, 0.25, 0.0003, 0.007, -0.1, 0.16, 0.0, 0.2, 0.0, 0.1, 0.62},
    {&TubeModel::emotional_decay_amt, 0.25, 0.0003, 0.007, -0.08, 0.16, 0.08, 0.22, -0.1, 0.0, 0.7},
    {&TubeModel::release_memory_amt, 0.25, 0.0002, 0.006, -0.08, 0.18, 0.0, 0.2, 0.0, 0.08, 0.82},
}};

} // namespace lumentide::tube
