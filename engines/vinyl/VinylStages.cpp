/*
 * Sets up the stages for a sample rate, from filter poles and delay ring to the shared measures'
 * starting values, and supplies generator seeds from a replaceable process-wide source.
 */
#include "engines/vinyl/VinylStages.h"

#include <atomic>
#include <chrono>

namespace lumentide
{
namespace
{
std::atomic<VinylSeedSource> seedSource{nullptr};
} // namespace

uint32_t nextVinylSeed()
{
    // Loaded once, so the pointer tested is the one called even if another thread swaps it.
    if (auto source = seedSource.load(std::memory_order_acquire))
        return source();
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

VinylSharedState VinylSharedState::forRate(double sampleRate)
{
    const auto rounded = static_cast<uint64_t>(std::llround(sampleRate));
    const uint32_t h = (static_cast<uint32_t>(rounded) * 0x85EBCA77u) ^ 0x85EBCA6Bu;
    VinylSharedState state;
    state.s[13] = static_cast<float>((h & 0xFFFFu) * 0.28 / 65535.0 + 0.36);
    state.s[14] = static_cast<float>(((h >> 8) & 0xFFFFu) * 0.28 / 65535.0 + 0.36);
    // The top byte moves the balance within 0.9995 to 1.0005: at 48000 Hz it is 183, giving about
    // 1.00022.
    state.s[15] = static_cast<float>(((h >> 24) / 255.0 - 0.5) * 0.001 + 1.0);
    state.s[17] = static_cast<float>(((h >> 4) & 0xFFFFu) / 65535.0 * 2.0 * vinyldsp::pi);
    state.s[18] = 1.0f;
    return state;
}

void setVinylSeedSourceForTesting(VinylSeedSource source) { seedSource.store(source, std::memory_order_release); }

// The complement reads the member pole, so pole must stay declared first.
VinylOnePole::VinylOnePole(float hz, double sampleRate) : pole(vinylPole(hz, sampleRate)), complement(1.0 - pole) {}

VinylProgramAnalyzer::VinylProgramAnalyzer(double sampleRate)
    : e0(7.0f, sampleRate), e1(20.0f, sampleRate), e2(42.0f, sampleRate), e3(135.0f, sampleRate), e4(3.5f, sampleRate)
{
}

// The 2048-frame floor holds up to 81920 Hz; 96000 Hz gives 2400.
VinylDelayLine::VinylDelayLine(double fs)
    : sampleRate(static_cast<float>(fs)),
      left(static_cast<size_t>(std::max(0.025 * fs, 2048.0)), 0.0f),
      right(left.size(), 0.0f)
{
}

} // namespace lumentide
