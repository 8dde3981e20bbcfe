/*
 * Turns an output rate and a thread count into a run plan. planForRate() depends on its two
 * arguments alone, so equal inputs give equal plans; the test override acts only through
 * hardwareThreadCount().
 */
#include "engines/tube/TubeRatePlan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace lumentide::tube
{
namespace
{
std::atomic<unsigned> forcedThreads{0};

// Nearest integer, halves away from zero.
double nearest(double x) { return std::round(x); }

float rateLimitedDepth(double sampleRate)
{
    if (sampleRate >= 176400.0)
        return 4.0f;
    if (sampleRate >= 88200.0)
        return 8.0f;
    return 16.0f;
}

float tierLimitedDepth(int32_t tier)
{
    if (tier >= 2)
        return 16.0f;
    return tier == 1 ? 8.0f : 4.0f;
}
} // namespace

int32_t qualityTierForThreads(unsigned hardwareThreads)
{
    // The standard library may report 0 when the count is unknown; that counts as one thread.
    const unsigned threads = std::max(1u, hardwareThreads);
    if (threads >= 24)
        return 3;
    if (threads >= 12)
        return 2;
    if (threads >= 8)
        return 1;
    return 0;
}

TubeRatePlan planForRate(double requestedRate, unsigned hardwareThreads)
{
    TubeRatePlan plan;
    // Not-a-number and infinite rates fall back to the floor, so no conversion below overflows.
    plan.sampleRate = std::isfinite(requestedRate) ? std::max(8000.0, requestedRate) : 8000.0;
    plan.qualityTier = qualityTierForThreads(hardwareThreads);
    // 44100 Hz rounds to 0 and is raised to 1, while 176400 Hz gives 2 and a circuit rate of 88200
    // Hz.
    plan.circuitDecimation = static_cast<int32_t>(std::max(1.0, nearest(plan.sampleRate / 96000.0)));
    plan.circuitRate = nearest(plan.sampleRate / plan.circuitDecimation);
    // The stricter limit wins: 48000 Hz allows 16, but tier 1 allows 8.
    plan.solverDepth = std::min(rateLimitedDepth(plan.sampleRate), tierLimitedDepth(plan.qualityTier));

    const auto rate = static_cast<uint32_t>(static_cast<uint64_t>(nearest(plan.sampleRate)));
    // The unsigned product wraps modulo 2^32, which is well defined.
    plan.rateHash = (rate * 0x9E3779B1u) ^ 0x9E3779B9u;
    const uint32_t h = plan.rateHash;
    plan.variationBias = static_cast<double>(h & 0xFFFFu) * 0.3 / 65535.0 + 0.35;
    plan.variationOffset = (static_cast<double>((h >> 16) & 0xFFu) / 255.0 - 0.5) * 0.0012;
    // Uses bits 8 to 23, which overlap both fields above, so the three values are not independent.
    plan.oscillatorPhase = static_cast<double>((h >> 8) & 0xFFFFu) / 65535.0 * 6.283185307179586;
    return plan;
}

unsigned hardwareThreadCount()
{
    if (const unsigned forced = forcedThreads.load(); forced != 0)
        return forced;
    return std::thread::hardware_concurrency();
}

void forceHardwareThreadCountForTesting(unsigned threads) { forcedThreads.store(threads); }
} // namespace lumentide::tube
