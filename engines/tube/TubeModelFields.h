#pragma once

// The valve model's parameters as data, written once; TubeModel.h expands these lists into the
// record's fields and defaults, the built-in preset and the model file's keys.

// Circuit parameters: X(section, field, default, preset value, written by the preset)
#define LUMENTIDE_TUBE_CIRCUIT_NUMBERS(X)                                                                              \
    X("tube", mu, 12.0, 11.0, true)                                                                                    \
    X("tube", Kg1, 1060.0, 1050.0, true)                                                                               \
    X("tube", Kp, 0.0005, 0.00055, true)                                                                               \
    X("tube", Ex, 1.4, 1.4, true)                                                                                      \
    X("tube", grid_bias_v, -5.0, -5.0, true)                                                                           \
    X("tube", input_sens_v, 2.0, 2.0, true)                                                                            \
    X("tube", driver_gain, 4.0, 4.0, true)                                                                             \
    X("tube", grid_cond_threshold_v, 0.7, 0.0, false)                                                                  \
    X("tube", grid_cond_knee_v, 0.15, 0.0, false)                                                                      \
    X("tube", grid_cond_gain, 0.0001, 0.0, false)                                                                      \
    X("tube", driver_r_ohm, 6800.0, 0.0, false)                                                                        \
    X("tube", primary_R_ohm, 3600.0, 3600.0, true)                                                                     \
    X("harmonics", h2, 0.07, 0.045, true)                                                                              \
    X("harmonics", h3, 0.008, 0.01, true)                                                                              \
    X(nullptr, output_level, 0.9, 0.0, false)                                                                          \
    X("transformer", hpf_hz, 8.0, 5.0, true)                                                                           \
    X("transformer", lpf_hz, 30000.0, 80000.0, true)                                                                   \
    X("transformer", turns_ratio, 20.0, 20.0, true)                                                                    \
    X("transformer", sat_knee, 0.9, 0.9, true)                                                                         \
    X("transformer", sat_soft, 2.0, 2.0, true)                                                                         \
    X("psu", B_plus, 400.0, 410.0, true)                                                                               \
    X("psu", sag_res_ohm, 80.0, 85.0, true)                                                                            \
    X("psu", cap_uF, 100.0, 120.0, true)                                                                               \
    X("psu", ripple_hz, 100.0, 100.0, true)                                                                            \
    X("psu", ripple_level, 0.008, 0.0085, true)                                                                        \
    X("feedback", global_db, 0.3, 1.2, true)

// Perceptual block in record order: X(field, default, read from the aura section)
#define LUMENTIDE_TUBE_PERCEPTUAL_FIELDS(X)                                                                            \
    X(cathode_memory, 0.0144, true)                                                                                    \
    X(cathode_tau_ms, 35.0, true)                                                                                      \
    X(magnetic_memory, 0.01, true)                                                                                     \
    X(stereo_link, 0.0063, true)                                                                                       \
    X(load_reactive_amt, 0.12, true)                                                                                   \
    X(load_res_hz, 72.0, true)                                                                                         \
    X(load_q, 0.78, true)                                                                                              \
    X(load_hf_tilt, 0.16, true)                                                                                        \
    X(load_coupling, 0.018, true)                                                                                      \
    X(pushpull_amt, 0.1, true)                                                                                         \
    X(pp_balance, 0.015, true)                                                                                         \
    X(pp_bias_shift, 0.012, true)                                                                                      \
    X(pp_memory_ms, 18.0, true)                                                                                        \
    X(bias_living_amt, 0.085, true)                                                                                    \
    X(bias_attack_ms, 5.5, true)                                                                                       \
    X(bias_release_ms, 62.0, true)                                                                                     \
    X(psu_recovery_amt, 0.04, true)                                                                                    \
    X(xfmr_life_amt, 0.07, true)                                                                                       \
    X(xfmr_phase_amt, 0.05, true)                                                                                      \
    X(xfmr_bloom_amt, 0.06, true)                                                                                      \
    X(driver_life_amt, 0.06, true)                                                                                     \
    X(driver_attack_ms, 2.4, true)                                                                                     \
    X(driver_release_ms, 24.0, true)                                                                                   \
    X(fb_breath_amt, 0.045, true)                                                                                      \
    X(fb_hysteresis_amt, 0.04, true)                                                                                   \
    X(fb_hyst_attack_ms, 3.2, true)                                                                                    \
    X(fb_hyst_release_ms, 34.0, true)                                                                                  \
    X(decay_contour_amt, 0.05, true)                                                                                   \
    X(touch_life_amt, 0.048, true)                                                                                     \
    X(touch_attack_ms, 0.85, true)                                                                                     \
    X(touch_release_ms, 11.0, true)                                                                                    \
    X(body_focus_amt, 0.042, true)                                                                                     \
    X(body_attack_ms, 4.6, true)                                                                                       \
    X(body_release_ms, 42.0, true)                                                                                     \
    X(center_stability_amt, 0.04, true)                                                                                \
    X(micro_contrast_amt, 0.044, true)                                                                                 \
    X(micro_attack_ms, 1.8, true)                                                                                      \
    X(micro_release_ms, 16.0, true)                                                                                    \
    X(harmonic_breath_amt, 0.038, true)                                                                                \
    X(vocal_presence_amt, 0.04, true)                                                                                  \
    X(vocal_attack_ms, 3.2, true)                                                                                      \
    X(vocal_release_ms, 36.0, true)                                                                                    \
    X(breath_continuity_amt, 0.036, true)                                                                              \
    X(ambient_presence_amt, 0.0332, true)                                                                              \
    X(ambient_attack_ms, 6.5, true)                                                                                    \
    X(ambient_release_ms, 78.0, true)                                                                                  \
    X(black_continuity_amt, 0.032, true)                                                                               \
    X(surface_realism_amt, 0.039, true)                                                                                \
    X(surface_attack_ms, 0.55, true)                                                                                   \
    X(surface_release_ms, 18.0, true)                                                                                  \
    X(filament_decay_amt, 0.034, true)                                                                                 \
    X(articulation_coherence_amt, 0.034, true)                                                                         \
    X(articulation_attack_ms, 1.4, true)                                                                               \
    X(articulation_release_ms, 21.0, true)                                                                             \
    X(tissue_continuity_amt, 0.029, true)                                                                              \
    X(global_coherence_amt, 0.026, true)                                                                               \
    X(phrase_glue_attack_ms, 7.5, true)                                                                                \
    X(phrase_glue_release_ms, 88.0, true)                                                                              \
    X(integration_polish_amt, 0.024, true)                                                                             \
    X(ensemble_weave_amt, 0.022, true)                                                                                 \
    X(hall_lock_attack_ms, 9.0, true)                                                                                  \
    X(hall_lock_release_ms, 110.0, true)                                                                               \
    X(scale_bloom_amt, 0.02, true)                                                                                     \
    X(truth_retention_amt, 0.0184, true)                                                                               \
    X(truth_attack_ms, 11.5, true)                                                                                     \
    X(truth_release_ms, 138.0, true)                                                                                   \
    X(stability_polish_amt, 0.016, true)                                                                               \
    X(human_bond_amt, 0.014, true)                                                                                     \
    X(bond_attack_ms, 13.5, true)                                                                                      \
    X(bond_release_ms, 170.0, true)                                                                                    \
    X(duet_presence_amt, 0.0126, true)                                                                                 \
    X(center_mercy_amt, 0.0096, true)                                                                                  \
    X(mercy_attack_ms, 16.0, true)                                                                                     \
    X(mercy_release_ms, 220.0, true)                                                                                   \
    X(release_civility_amt, 0.009, true)                                                                               \
    X(power_grace_amt, 0.0085, true)                                                                                   \
    X(power_attack_ms, 18.0, true)                                                                                     \
    X(power_release_ms, 260.0, true)                                                                                   \
    X(current_reserve_amt, 0.0075, true)                                                                               \
    X(phrase_memory_amt, 0.0067, true)                                                                                 \
    X(phrase_memory_attack_ms, 22.0, true)                                                                             \
    X(phrase_memory_release_ms, 320.0, true)                                                                           \
    X(temporal_weave_amt, 0.0062, true)                                                                                \
    X(transformer_grace_amt, 0.0058, true)                                                                             \
    X(transformer_attack_ms, 26.0, true)                                                                               \
    X(transformer_release_ms, 360.0, true)                                                                             \
    X(iron_bloom_amt, 0.005, true)                                                                                     \
    X(thermal_grace_amt, 0.0048, true)                                                                                 \
    X(thermal_attack_ms, 32.0, true)                                                                                   \
    X(thermal_release_ms, 520.0, true)                                                                                 \
    X(bias_grace_amt, 0.0042, true)                                                                                    \
    X(load_breath_amt, 0.0044, true)                                                                                   \
    X(load_attack_ms, 18.0, true)                                                                                      \
    X(load_release_ms, 300.0, true)                                                                                    \
    X(load_settle_amt, 0.0038, true)                                                                                   \
    X(dynamic_dignity_amt, 0.0036, true)                                                                               \
    X(phrase_flow_amt, 0.0032, true)                                                                                   \
    X(micro_release_grace_amt, 0.003, true)                                                                            \
    X(harmonic_weave_amt, 0.0028, true)                                                                                \
    X(ensemble_coherence_amt, 0.0026, true)                                                                            \
    X(overtone_settle_amt, 0.0023, true)                                                                               \
    X(center_gravity_amt, 0.0032, true)                                                                                \
    X(human_anchor_amt, 0.0024, true)                                                                                  \
    X(emotional_stability_amt, 0.0021, true)                                                                           \
    X(venue_bloom_amt, 0.00178, true)                                                                                  \
    X(air_density_amt, 0.00162, true)                                                                                  \
    X(decay_truth_amt, 0.0016, true)                                                                                   \
    X(crowd_texture_amt, 0.0015, true)                                                                                 \
    X(event_cohesion_amt, 0.0014, true)                                                                                \
    X(spatial_swarm_amt, 0.0013, true)                                                                                 \
    X(transient_authority_amt, 0.0019, true)                                                                           \
    X(impact_settle_amt, 0.0013, true)                                                                                 \
    X(stage_launch_amt, 0.0012, true)                                                                                  \
    X(silence_authority_amt, 0.00125, true)                                                                            \
    X(black_continuity_step10_amt, 0.001, true)                                                                        \
    X(void_tension_amt, 0.0009, true)                                                                                  \
    X(human_micro_life_amt, 0.001, true)                                                                               \
    X(inflection_truth_amt, 0.0009, true)                                                                              \
    X(micro_gesture_amt, 0.0008, true)                                                                                 \
    X(afterglow_truth_amt, 0.0009, true)                                                                               \
    X(emotional_decay_amt, 0.0008, true)                                                                               \
    X(release_memory_amt, 0.00074, true)                                                                               \
    X(reserve_a_amt, 0.0039, false)                                                                                    \
    X(reserve_a_settle_amt, 0.0034, false)                                                                             \
    X(reserve_b_amt, 0.0035, false)                                                                                    \
    X(reserve_b_attack_ms, 28.0, false)                                                                                \
    X(reserve_b_release_ms, 420.0, false)                                                                              \
    X(reserve_b_settle_amt, 0.003, false)                                                                              \
    X(reserve_c_amt, 0.0028, false)                                                                                    \
    X(reserve_c_attack_ms, 34.0, false)                                                                                \
    X(reserve_c_release_ms, 520.0, false)                                                                              \
    X(reserve_c_settle_amt, 0.0024, false)                                                                             \
    X(psu_breathing_amt, 0.0022, true)                                                                                 \
    X(psu_breath_attack_ms, 16.0, true)                                                                                \
    X(psu_breath_release_ms, 280.0, true)                                                                              \
    X(current_bloom_amt, 0.0019, true)                                                                                 \
    X(thermal_memory_light_amt, 0.002, true)                                                                           \
    X(thermal_memory_attack_ms, 22.0, true)                                                                            \
    X(thermal_memory_release_ms, 620.0, true)                                                                          \
    X(thermal_settle_amt, 0.0017, true)                                                                                \
    X(bias_dynamic_grace_amt, 0.0018, true)                                                                            \
    X(bias_dynamic_attack_ms, 8.0, true)                                                                               \
    X(bias_dynamic_release_ms, 240.0, true)                                                                            \
    X(bias_settle_bloom_amt, 0.0015, true)                                                                             \
    X(stage_coupling_light_amt, 0.0016, true)                                                                          \
    X(stage_coupling_attack_ms, 12.0, true)                                                                            \
    X(stage_coupling_release_ms, 300.0, true)                                                                          \
    X(coupling_settle_amt, 0.0013, true)                                                                               \
    X(transformer_perception_light_amt, 0.0014, true)                                                                  \
    X(transformer_perception_attack_ms, 18.0, true)                                                                    \
    X(transformer_perception_release_ms, 360.0, true)                                                                  \
    X(transformer_settle_grace_amt, 0.0011, true)                                                                      \
    X(decay_bloom_control_light_amt, 0.0013, true)                                                                     \
    X(decay_bloom_attack_ms, 24.0, true)                                                                               \
    X(decay_bloom_release_ms, 520.0, true)                                                                             \
    X(release_bloom_grace_amt, 0.001, true)                                                                            \
    X(microdynamics_embers_light_amt, 0.0011, true)                                                                    \
    X(microdynamics_embers_attack_ms, 6.0, true)                                                                       \
    X(microdynamics_embers_release_ms, 180.0, true)                                                                    \
    X(ember_settle_grace_amt, 0.0009, true)                                                                            \
    X(load_interaction_perceptive_light_amt, 0.001, true)                                                              \
    X(load_interaction_attack_ms, 10.0, true)                                                                          \
    X(load_interaction_release_ms, 260.0, true)                                                                        \
    X(load_settle_authority_amt, 0.0008, true)                                                                         \
    X(spatial_breath_microfield_amt, 0.00082, true)                                                                    \
    X(spatial_breath_attack_ms, 14.0, true)                                                                            \
    X(spatial_breath_release_ms, 320.0, true)                                                                          \
    X(microfield_settle_air_amt, 0.0007, true)                                                                         \
    X(harmonic_adhesion_light_amt, 0.00084, true)                                                                      \
    X(harmonic_adhesion_attack_ms, 11.0, true)                                                                         \
    X(harmonic_adhesion_release_ms, 280.0, true)                                                                       \
    X(overtone_silk_settle_amt, 0.0006, true)
