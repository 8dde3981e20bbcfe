#pragma once

#include <array>
#include <cstdint>

namespace lumentide
{
// The listening mode, applied by the audio thread per block.
enum PlaybackMode : int32_t
{
    DIRECT = 0,
    TUBE = 1,
    VINYL = 2,
    AURA = 3
};

// Levels of the playing path: twelve analyzer bands in dB, then rms and peak (linear) of the mid
// signal, the crest factor in dB and the air energy.
struct MeterSnapshot
{
    std::array<float, 12> bands{};
    float rms = 0.0f;
    float peak = 0.0f;
    float crestDb = 0.0f;
    float airEnergy = 0.0f;

    bool operator==(const MeterSnapshot&) const = default;
};
static_assert(sizeof(MeterSnapshot) == 16 * sizeof(float));
} // namespace lumentide
