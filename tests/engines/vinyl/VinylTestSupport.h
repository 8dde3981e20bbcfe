#pragma once

#include "engines/vinyl/VinylStages.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumentide::vinyltest
{
// Fixed-seed stimulus source (a 32-bit LCG) so every run feeds the same samples.
class Stimulus
{
public:
    explicit Stimulus(uint32_t seed) : state(seed) {}
    // -1..1
    float noise()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) * (2.0f / 16777216.0f) - 1.0f;
    }

private:
    uint32_t state;
};

// Stages built while this lives take their seeds from the given list, in build order
// (speed modulator, tonearm, surface for an engine); past its end the last seed repeats.
class FixedSeeds
{
public:
    explicit FixedSeeds(std::vector<uint32_t> list)
    {
        seeds() = std::move(list);
        index() = 0;
        setVinylSeedSourceForTesting(&next);
    }
    ~FixedSeeds() { setVinylSeedSourceForTesting(nullptr); }
    FixedSeeds(const FixedSeeds&) = delete;
    FixedSeeds& operator=(const FixedSeeds&) = delete;

private:
    static std::vector<uint32_t>& seeds()
    {
        static std::vector<uint32_t> list;
        return list;
    }
    static size_t& index()
    {
        static size_t i = 0;
        return i;
    }
    static uint32_t next()
    {
        const auto& list = seeds();
        const size_t i = index() < list.size() ? index() : list.size() - 1;
        ++index();
        return list[i];
    }
};

inline uint64_t fnv1a(const void* data, size_t bytes, uint64_t hash = 0xcbf29ce484222325ull)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i)
    {
        hash ^= p[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

inline double rms(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, x.size());
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}
} // namespace lumentide::vinyltest
