#pragma once

#include <cstdint>

namespace lumentide::tube
{
// How the tube engine runs at one output rate on this machine: the circuit's decimation and rate,
// the quality tier and starting solver depth, and the per-rate variation values.
struct TubeRatePlan
{
    double sampleRate = 48000.0;   // output rate, at least 8000 Hz
    int32_t qualityTier = 0;       // 0..3 from the hardware thread count
    int32_t circuitDecimation = 1; // the circuit runs once every D output samples
    double circuitRate = 48000.0;  // whole Hz
    float solverDepth = 8.0f;      // 4, 8 or 16
    uint32_t rateHash = 0;
    double variationBias = 0.0;   // 0.35..0.65
    double variationOffset = 0.0; // -0.0006..+0.0006
    double oscillatorPhase = 0.0; // radians
};

TubeRatePlan planForRate(double requestedRate, unsigned hardwareThreads);

int32_t qualityTierForThreads(unsigned hardwareThreads);

// The machine's hardware thread count (std::thread::hardware_concurrency), unless a test forced
// one: quality tier and solver depth follow it, so reproducible output needs a fixed count.
unsigned hardwareThreadCount();
// 0 removes the override.
void forceHardwareThreadCountForTesting(unsigned threads);
} // namespace lumentide::tube
