#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The transcendental functions the vinyl stages call per frame, in two interchangeable sets.
namespace lumentide
{
// A pair of doubles in one register: the two channels of a frame, or two frames.
using VinylDouble2 = double __attribute__((vector_size(16)));

// The C library's functions: the engine's first form, kept to hold the fast set to.
struct VinylLibmMath
{
    static float sin(float x) { return std::sin(x); }
    static double sin(double x) { return std::sin(x); }
    // In place over count values.
    static void sin(float* values, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            values[i] = std::sin(values[i]);
    }
    static double tanh(double x) { return std::tanh(x); }
    static VinylDouble2 tanh(VinylDouble2 x) { return VinylDouble2{std::tanh(x[0]), std::tanh(x[1])}; }
    static float log(float x) { return std::log(x); }
    static double exp(double x) { return std::exp(x); }
};

// What the engine runs: the library where it is quick, an inline form where it is not.
struct VinylFastMath
{
    // The stages' phases stay within a few turns of zero: for |x| <= 64 the argument is reduced to
    // -pi/2..pi/2 and the odd Taylor series to x^19 summed (within 3e-15 of the library, most of
    // it the reduction's); beyond that the library.
    static double sin(double x)
    {
        if (!(std::fabs(x) <= 64.0))
            return std::sin(x);
        return series(quarterTurnReduced(x));
    }
    static float sin(float x) { return std::sin(x); }

    // In place over count values (a multiple of four), two at a time in double as above, then
    // rounded to float: the correctly rounded sine, which is the library's float in all but the
    // rarest case. Values beyond +-64 (or not finite) send the whole call to the library.
    static void sin(float* values, size_t count)
    {
        float largest = 0.0f;
        for (size_t i = 0; i < count; ++i)
            largest = std::max(largest, std::fabs(values[i]));
        if (!(largest <= 64.0f))
        {
            VinylLibmMath::sin(values, count);
            return;
        }
        for (size_t i = 0; i < count; i += 2)
        {
            const Double2 result = series(quarterTurnReduced(Double2{values[i], values[i + 1]}));
            values[i] = static_cast<float>(result[0]);
            values[i + 1] = static_cast<float>(result[1]);
        }
    }
    static float log(float x) { return std::log(x); }

    // For |x| <= 1/64 (the rumble's poles, retuned as the arm resonance wanders) the Taylor series
    // to x^6, whose first dropped term is below 2^-53; beyond that the library.
    static double exp(double x)
    {
        if (!(std::fabs(x) <= 0.015625))
            return std::exp(x);
        return 1.0 + x * (1.0 + x * (1.0 / 2 + x * (1.0 / 6 + x * (1.0 / 24 + x * (1.0 / 120 + x * (1.0 / 720))))));
    }

    // Up to |x| = 2.5 the continued fraction x / (1 + x^2 / (3 + x^2 / (5 + ... / 17))) as one
    // rational function (integer coefficients, within 6e-11); beyond that the library.
    static double tanh(double x)
    {
        if (!(std::fabs(x) <= 2.5))
            return std::tanh(x);
        const double y = x * x;
        const double p = 34459425.0 + y * (4729725.0 + y * (135135.0 + y * (990.0 + y)));
        const double q = 34459425.0 + y * (16216200.0 + y * (945945.0 + y * (13860.0 + y * 45.0)));
        return x * p / q;
    }
    // Lane by lane the same values as above, both lanes at once when both are in the range.
    static VinylDouble2 tanh(VinylDouble2 x)
    {
        if (!(std::fabs(x[0]) <= 2.5 && std::fabs(x[1]) <= 2.5))
            return VinylDouble2{tanh(x[0]), tanh(x[1])};
        const VinylDouble2 y = x * x;
        const VinylDouble2 p = 34459425.0 + y * (4729725.0 + y * (135135.0 + y * (990.0 + y)));
        const VinylDouble2 q = 34459425.0 + y * (16216200.0 + y * (945945.0 + y * (13860.0 + y * 45.0)));
        return x * p / q;
    }

private:
    using Double2 = VinylDouble2;
    using Long2 = int64_t __attribute__((vector_size(16)));
    static Long2 bitsOf(Double2 v)
    {
        Long2 bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits;
    }
    static Double2 withBits(Long2 bits)
    {
        Double2 v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

    // sin r for |r| <= pi/2: the odd Taylor series to r^19, (-1)^k r^(2k+1) / (2k+1)!, whose
    // first dropped term is below 3e-16; for a double or a pair of them.
    template <typename T>
    static T series(T r)
    {
        constexpr double s3 = -1.0 / 6.0, s5 = 1.0 / 120.0, s7 = -1.0 / 5040.0, s9 = 1.0 / 362880.0,
                         s11 = -1.0 / 39916800.0, s13 = 1.0 / 6227020800.0, s15 = -1.0 / 1307674368000.0,
                         s17 = 1.0 / 355687428096000.0, s19 = -1.0 / 121645100408832000.0;
        const T y = r * r;
        const T tail = s11 + y * (s13 + y * (s15 + y * (s17 + y * s19)));
        return r + r * y * (s3 + y * (s5 + y * (s7 + y * (s9 + y * tail))));
    }

    // x less its nearest whole number of turns, folded onto -pi/2..pi/2 (sin(pi - r) = sin r),
    // for |x| <= 64: adding 1.5 x 2^52 rounds to a whole number.
    static constexpr double turn = 0.15915494309189535, twoPi = 6.283185307179586;
    static constexpr double pi = 3.141592653589793, halfPi = 1.5707963267948966, rounding = 6755399441055744.0;
    static double quarterTurnReduced(double x)
    {
        const double r = x - ((x * turn + rounding) - rounding) * twoPi;
        const double a = std::fabs(r);
        return std::copysign(a > halfPi ? pi - a : a, r);
    }
    static Double2 quarterTurnReduced(Double2 x)
    {
        const Long2 signBit = Long2{} + static_cast<int64_t>(0x8000000000000000ull);
        const Double2 r = x - ((x * turn + rounding) - rounding) * twoPi;
        const Double2 a = withBits(bitsOf(r) & ~signBit);
        const Double2 folded = a > halfPi ? pi - a : a;
        return withBits(bitsOf(folded) | (bitsOf(r) & signBit));
    }
};
} // namespace lumentide
