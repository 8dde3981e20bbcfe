#pragma once

#include <cmath>

namespace lumentide
{
// The output limiter of the listening modes: transparent up to 0.985, then a tanh knee that
// approaches 0.9995 and never exceeds it.
inline float softLimit(float v)
{
    constexpr float knee = 0.985f;
    constexpr float width = 0.014499962f; // 0.9995 - 0.985 in single precision
    const float magnitude = std::fabs(v);
    if (!(magnitude > knee))
        return v;
    const float bent = knee + width * std::tanh((magnitude - knee) / width);
    return v < 0.0f ? -bent : bent;
}
} // namespace lumentide
