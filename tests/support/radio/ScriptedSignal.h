#pragma once

#include <cmath>
#include <cstdint>

namespace lumentide::test
{
// The audio the scripted decoder host sends: frame k of its stream, the same in the host and in
// the tests that check what reached the player.
inline float scriptedLeft(uint64_t k) { return static_cast<float>(0.5 * std::sin(0.0123 * static_cast<double>(k))); }

inline float scriptedRight(uint64_t k)
{
    return static_cast<float>(0.25 * std::cos(0.0071 * static_cast<double>(k)) + 0.01 * static_cast<double>(k % 7));
}
} // namespace lumentide::test
