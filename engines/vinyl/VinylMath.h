#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

// Four-double vectors are used only in always-inlined helpers and so never cross a call: the
// ABI note GCC gives for them (at the end of each translation unit, where inlined templates are
// expanded, hence not scoped with push and pop) does not apply.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// The transcendental functions the vinyl stages call per frame, in two interchangeable sets.
namespace lumentide
{
// A pair of doubles in one register: the two channels of a frame, or two frames.
using VinylDouble2 = double __attribute__((vector_size(16)));
// Four doubles: two pairs, or four frames.
using VinylDouble4 = double __attribute__((vector_size(32)));
// Four floats.
using VinylFloat4 = float __attribute__((vector_size(16)));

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
    static void sin(double* values, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            values[i] = std::sin(values[i]);
    }
    // Four floats within +-64 at once.
    [[gnu::always_inline]] static VinylFloat4 sinWithinRange(VinylFloat4 x)
    {
        return VinylFloat4{std::sin(x[0]), std::sin(x[1]), std::sin(x[2]), std::sin(x[3])};
    }
    static double tanh(double x) { return std::tanh(x); }
    static VinylDouble2 tanh(VinylDouble2 x) { return VinylDouble2{std::tanh(x[0]), std::tanh(x[1])}; }
    [[gnu::always_inline]] static VinylDouble4 tanh(VinylDouble4 x)
    {
        return VinylDouble4{std::tanh(x[0]), std::tanh(x[1]), std::tanh(x[2]), std::tanh(x[3])};
    }
    static float log(float x) { return std::log(x); }
    static double exp(double x) { return std::exp(x); }
    // In place over count values: values[i] to the power exponent.
    static void pow(float* values, size_t count, float exponent)
    {
        for (size_t i = 0; i < count; ++i)
            values[i] = std::pow(values[i], exponent);
    }
    // Where the fast set may be a few steps of a float off, the same functions.
    static void nearSin(float* values, size_t count) { sin(values, count); }
    static void nearSin(double* values, size_t count) { sin(values, count); }
    static void nearPow(float* values, size_t count, float exponent) { pow(values, count, exponent); }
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

    // In place over count values (a multiple of four), four at a time in double as above, then
    // rounded to float: the correctly rounded sine, which is the library's float in all but the
    // rarest case. Values beyond +-64 (or not finite) send the whole call to the library.
    [[gnu::always_inline]] static void sin(float* values, size_t count) { sines(values, count); }
    // The same over doubles, with the double results.
    [[gnu::always_inline]] static void sin(double* values, size_t count) { sines(values, count); }
    // Four floats known to be within +-64 (the caller's phases stay within a turn or so): as above
    // without the test of the range.
    [[gnu::always_inline]] static VinylFloat4 sinWithinRange(VinylFloat4 x)
    {
        return __builtin_convertvector(series(quarterTurnReduced(__builtin_convertvector(x, Double4))), Float4);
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
        return rationalTanh(x);
    }
    // Lane by lane the same values as above, all lanes at once when all are in the range.
    static VinylDouble2 tanh(VinylDouble2 x)
    {
        if (!(std::fabs(x[0]) <= 2.5 && std::fabs(x[1]) <= 2.5))
            return VinylDouble2{tanh(x[0]), tanh(x[1])};
        return rationalTanh(x);
    }
    [[gnu::always_inline]] static VinylDouble4 tanh(VinylDouble4 x)
    {
        // Whether all lanes are within the range (none beyond it, none not a number), folded to
        // one lane; the magnitudes by clearing the sign bits.
        Long4 bits;
        std::memcpy(&bits, &x, sizeof bits);
        bits &= 0x7fffffffffffffffll;
        VinylDouble4 magnitude;
        std::memcpy(&magnitude, &bits, sizeof magnitude);
        const Long4 inside = magnitude <= 2.5;
        const Long4 halves = inside & __builtin_shufflevector(inside, inside, 2, 3, 0, 1);
        if ((halves & __builtin_shufflevector(halves, halves, 1, 0, 3, 2))[0] == 0)
            return VinylDouble4{tanh(x[0]), tanh(x[1]), tanh(x[2]), tanh(x[3])};
        return rationalTanh(x);
    }

    // In place over count values (a multiple of four): values[i] to the power exponent, as
    // exp(exponent log x) in double (within 1e-15 of it before the rounding to float); zero stays
    // zero. A value that is negative, infinite or not a number sends its four to the library.
    [[gnu::always_inline]] static void pow(float* values, size_t count, float exponent)
    {
        for (size_t i = 0; i < count; i += 4)
        {
            Float4 x;
            std::memcpy(&x, values + i, sizeof x);
            if (!(x[0] >= 0.0f && x[1] >= 0.0f && x[2] >= 0.0f && x[3] >= 0.0f && x[0] <= maxFloat && x[1] <= maxFloat
                  && x[2] <= maxFloat && x[3] <= maxFloat))
            {
                VinylLibmMath::pow(values + i, 4, exponent);
                continue;
            }
            const Double4 wide = widened(x);
            const Double4 raised = exponential(static_cast<double>(exponent) * logarithm(wide));
            const Float4 result = __builtin_convertvector(wide > 0.0 ? raised : wide, Float4);
            std::memcpy(values + i, &result, sizeof result);
        }
    }

    // In place over count values (a multiple of four) within two steps of the float sine, eight at a
    // time in float: the argument less its nearest whole number of half turns (pi in three parts,
    // the first two exact times any count here), the odd Taylor series to r^13 on -pi/2..pi/2,
    // whose first dropped term is below 7e-10. Values beyond +-64 (or not finite) send the whole
    // call to the library.
    [[gnu::always_inline]] static void nearSin(float* values, size_t count)
    {
        if (!withinSeriesRange(values, count))
        {
            VinylLibmMath::sin(values, count);
            return;
        }
        size_t i = 0;
        for (; i + 8 <= count; i += 8)
            nearSines<Float8>(values + i);
        if (i < count)
            nearSines<Float4>(values + i);
    }
    // The same over doubles, rounded to float and back: for sines that only a float reads.
    [[gnu::always_inline]] static void nearSin(double* values, size_t count)
    {
        if (!withinSeriesRange(values, count))
        {
            VinylLibmMath::sin(values, count);
            return;
        }
        for (size_t i = 0; i < count; i += 4)
        {
            Double4 x;
            std::memcpy(&x, values + i, sizeof x);
            const Double4 result = __builtin_convertvector(nearSine(__builtin_convertvector(x, Float4)), Double4);
            std::memcpy(values + i, &result, sizeof result);
        }
    }

    // In place over count values (a multiple of eight) in 0..1: values[i] to the power exponent
    // as exp(exponent ln x) in float, within 3 + |exponent ln x| steps of the float (the rounding of
    // the product, scaled up by the exponential); results below 2^-125 are zero. Eight values with one outside 0..1 (or
    // not a number) go to the library.
    [[gnu::always_inline]] static void nearPow(float* values, size_t count, float exponent)
    {
        for (size_t i = 0; i < count; i += 8)
        {
            Float8 x;
            std::memcpy(&x, values + i, sizeof x);
            const Int8 inside = (x >= 0.0f) & (x <= 1.0f);
            Int8 all = inside & __builtin_shufflevector(inside, inside, 4, 5, 6, 7, 0, 1, 2, 3);
            all &= __builtin_shufflevector(all, all, 2, 3, 0, 1, 6, 7, 4, 5);
            all &= __builtin_shufflevector(all, all, 1, 0, 3, 2, 5, 4, 7, 6);
            if (all[0] == 0)
            {
                VinylLibmMath::pow(values + i, 8, exponent);
                continue;
            }
            // Below 2^-125 the power is below 2^-168: zero, as is the argument of the logarithm.
            const Int8 normal = x >= 2.3509887e-38f;
            const Float8 y = exponent * logarithm(normal ? x : Float8{} + 1.0f);
            const Float8 result = normal & (y > -86.0f) ? exponential(y) : Float8{};
            std::memcpy(values + i, &result, sizeof result);
        }
    }

    // uniform(-1, 1) of each of count words (a multiple of eight).
    [[gnu::always_inline]] static void symmetricUniforms(const uint32_t* words, size_t count, float* out)
    {
        for (size_t i = 0; i < count; i += 8)
        {
            Word8 w;
            std::memcpy(&w, words + i, sizeof w);
            const Float8 u = uniformFromWords(w);
            std::memcpy(out + i, &u, sizeof u);
        }
    }

    // The polar method's eight candidate pairs in sixteen words: x and y from words 2k and 2k + 1
    // as uniform(-1, 1) makes them, whether the pair is taken, and x and y times sqrt(-2 ln r / r),
    // ln r in float within two ulps (the library's within one).
    [[gnu::always_inline]] static void polarPairs(const uint32_t* words, float* xs, float* ys, int32_t* taken)
    {
        Word8 low, high;
        std::memcpy(&low, words, sizeof low);
        std::memcpy(&high, words + 8, sizeof high);
        const Float8 x = uniformFromWords(__builtin_shufflevector(low, high, 0, 2, 4, 6, 8, 10, 12, 14));
        const Float8 y = uniformFromWords(__builtin_shufflevector(low, high, 1, 3, 5, 7, 9, 11, 13, 15));
        const Float8 r = x * x + y * y;
        const Int8 accepted = (r < 1.0f) & (x != 0.0f) & (y != 0.0f);
        // Lanes that are not taken get a harmless argument.
        const Float8 argument = accepted ? r : Float8{} + 0.5f;
        const Float8 factor = squareRoot(-2.0f * logarithm(argument) / argument);
        const Float8 scaledX = x * factor, scaledY = y * factor;
        std::memcpy(xs, &scaledX, sizeof scaledX);
        std::memcpy(ys, &scaledY, sizeof scaledY);
        std::memcpy(taken, &accepted, sizeof accepted);
    }

private:
    using Double2 = VinylDouble2;
    using Double4 = VinylDouble4;
    using Float4 = float __attribute__((vector_size(16)));
    using Long2 = int64_t __attribute__((vector_size(16)));
    using Long4 = int64_t __attribute__((vector_size(32)));
    static constexpr float maxFloat = 3.4028234663852886e38f;
    using Int4 = int32_t __attribute__((vector_size(16)));
    using Word8 = uint32_t __attribute__((vector_size(32)));
    using Int8 = int32_t __attribute__((vector_size(32)));
    using Float8 = float __attribute__((vector_size(32)));
    // lo + (hi - lo) u for lo = -1, hi = 1, u = (word >> 8) / 2^24, as the random's uniform draw.
    [[gnu::always_inline]] static Float8 uniformFromWords(Word8 words)
    {
        const Float8 u = __builtin_convertvector(reinterpret_cast<Int8>(words >> 8), Float8) * (1.0f / 16777216.0f);
        return -1.0f + 2.0f * u;
    }
    [[gnu::always_inline]] static Float8 squareRoot(Float8 x)
    {
#if defined(__SSE2__) || defined(_M_X64)
        // The halves are joined in registers: through memory, the eight lanes' load would wait
        // on two narrower stores it cannot be forwarded from.
        const Float4 low = _mm_sqrt_ps(__builtin_shufflevector(x, x, 0, 1, 2, 3));
        const Float4 high = _mm_sqrt_ps(__builtin_shufflevector(x, x, 4, 5, 6, 7));
        x = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
#else
        for (int k = 0; k < 8; ++k)
            x[k] = std::sqrt(x[k]);
#endif
        return x;
    }
    template <typename V>
    [[gnu::always_inline]] static void nearSines(float* values)
    {
        V x;
        std::memcpy(&x, values, sizeof x);
        x = nearSine(x);
        std::memcpy(values, &x, sizeof x);
    }
    template <typename V>
    [[gnu::always_inline]] static V nearSine(V x)
    {
        using Bits = std::conditional_t<sizeof(V) == 32, Int8, Int4>;
        // Adding 1.5 x 2^23 rounds to a whole number, whose parity is then the lowest bit.
        const V shifted = x * (1.0f / 3.14159265f) + 12582912.0f;
        const V n = shifted - 12582912.0f;
        const V r = ((x - n * 3.140625f) - n * 9.67502593994140625e-4f) - n * 1.509957990978376432e-7f;
        const V y = r * r;
        const V p =
            r
            + r * y
                  * (-1.0f / 6
                     + y
                           * (1.0f / 120
                              + y
                                    * (-1.0f / 5040
                                       + y * (1.0f / 362880 + y * (-1.0f / 39916800 + y * (1.0f / 6227020800.0f))))));
        Bits bits, shiftedBits;
        std::memcpy(&bits, &p, sizeof bits);
        std::memcpy(&shiftedBits, &shifted, sizeof shiftedBits);
        bits ^= shiftedBits << 31; // sin(r + n pi) = (-1)^n sin r
        V result;
        std::memcpy(&result, &bits, sizeof result);
        return result;
    }
    // e^y for -86 < y <= 0: y = n ln 2 + r with |r| <= ln 2 / 2, e^r by its series to r^7, scaled
    // by 2^n through the exponent bits.
    [[gnu::always_inline]] static Float8 exponential(Float8 y)
    {
        const Float8 shifted = y * 1.44269504f + 12582912.0f;
        const Float8 n = shifted - 12582912.0f;
        const Float8 r = (y - n * 0.693145751953125f) - n * 1.428606820309417e-6f;
        const Float8 er =
            1.0f
            + r
                  * (1.0f
                     + r
                           * (1.0f / 2
                              + r
                                    * (1.0f / 6
                                       + r * (1.0f / 24 + r * (1.0f / 120 + r * (1.0f / 720 + r * (1.0f / 5040)))))));
        Int8 whole;
        std::memcpy(&whole, &shifted, sizeof whole);
        const Int8 scale = ((whole - 0x4b400000) + 127) << 23;
        Float8 factor;
        std::memcpy(&factor, &scale, sizeof factor);
        return er * factor;
    }
    // ln x for positive normal floats: x = m 2^e with m in [sqrt(1/2), sqrt 2), ln m = 2 atanh s
    // with s = (m - 1) / (m + 1), |s| < 0.172, by its series to s^9 (first dropped term below 2e-9).
    [[gnu::always_inline]] static Float8 logarithm(Float8 x)
    {
        Int8 bits;
        std::memcpy(&bits, &x, sizeof bits);
        Int8 exponent = ((bits >> 23) & 0xff) - 127;
        const Int8 mantissaBits = (bits & 0x007fffff) | 0x3f800000;
        Float8 m;
        std::memcpy(&m, &mantissaBits, sizeof m);
        const Int8 high = m > 1.41421356f;
        m = high ? m * 0.5f : m;
        exponent -= high; // a true lane is -1
        const Float8 e = __builtin_convertvector(exponent, Float8);
        const Float8 s = (m - 1.0f) / (m + 1.0f);
        const Float8 z = s * s;
        const Float8 lnM = 2.0f * s * (1.0f + z * (1.0f / 3 + z * (1.0f / 5 + z * (1.0f / 7 + z * (1.0f / 9)))));
        // ln 2 in two parts, the first exact times any exponent here.
        return e * 0.693145751953125f + (e * 1.428606820309417e-6f + lnM);
    }
    static Long2 bitsOf(Double2 v)
    {
        Long2 bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits;
    }
    [[gnu::always_inline]] static Long4 bitsOf(Double4 v)
    {
        Long4 bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits;
    }
    template <typename Bits>
    [[gnu::always_inline]] static auto withBits(Bits bits)
    {
        using Value = std::conditional_t<sizeof(Bits) == 16, Double2, Double4>;
        Value v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    [[gnu::always_inline]] static Double4 widened(Float4 x) { return __builtin_convertvector(x, Double4); }

    template <typename T>
    using Four = std::conditional_t<std::is_same_v<T, float>, Float4, Double4>;

    template <typename T>
    [[gnu::always_inline]] static void sines(T* values, size_t count)
    {
        if (!withinSeriesRange(values, count))
        {
            VinylLibmMath::sin(values, count);
            return;
        }
        for (size_t i = 0; i < count; i += 4)
        {
            Four<T> x;
            std::memcpy(&x, values + i, sizeof x);
            const Four<T> result =
                __builtin_convertvector(series(quarterTurnReduced(__builtin_convertvector(x, Double4))), Four<T>);
            std::memcpy(values + i, &result, sizeof result);
        }
    }

    template <typename T>
    [[gnu::always_inline]] static T rationalTanh(T x)
    {
        const T y = x * x;
        const T p = 34459425.0 + y * (4729725.0 + y * (135135.0 + y * (990.0 + y)));
        const T q = 34459425.0 + y * (16216200.0 + y * (945945.0 + y * (13860.0 + y * 45.0)));
        return x * p / q;
    }

    template <typename T>
    [[gnu::always_inline]] static bool withinSeriesRange(const T* values, size_t count)
    {
        Four<T> largest{};
        for (size_t i = 0; i < count; i += 4)
        {
            Four<T> x;
            std::memcpy(&x, values + i, sizeof x);
            const Four<T> magnitude = x < 0 ? -x : x;
            largest = magnitude > largest ? magnitude : largest;
        }
        return largest[0] <= T(64) && largest[1] <= T(64) && largest[2] <= T(64) && largest[3] <= T(64);
    }

    // ln x for positive finite x: x = m 2^e with m in [sqrt(1/2), sqrt 2), ln m = 2 atanh s with
    // s = (m - 1) / (m + 1), |s| < 0.172, by its series to s^17 (first dropped term below 3e-16).
    [[gnu::always_inline]] static Double4 logarithm(Double4 x)
    {
        const Long4 bits = bitsOf(x);
        const Long4 mantissaBits = (bits & 0x000fffffffffffffll) | 0x3ff0000000000000ll;
        Long4 exponent = ((bits >> 52) & 0x7ff) - 1023;
        Double4 m = withBits(mantissaBits);
        const auto high = m > 1.4142135623730951;
        m = high ? m * 0.5 : m;
        exponent -= high; // a true lane is -1
        const Double4 e = withBits(exponent + bitsOf(Double4{} + rounding)) - rounding;
        const Double4 s = (m - 1.0) / (m + 1.0);
        const Double4 z = s * s;
        const Double4 tail = 1.0 / 11 + z * (1.0 / 13 + z * (1.0 / 15 + z * (1.0 / 17)));
        const Double4 lnM = 2.0 * s * (1.0 + z * (1.0 / 3 + z * (1.0 / 5 + z * (1.0 / 7 + z * (1.0 / 9 + z * tail)))));
        return e * ln2High + (e * ln2Low + lnM);
    }

    // e^y for -708 < y <= 0 (and a little above): y = n ln 2 + r with |r| <= ln 2 / 2, e^r by its
    // series to r^13, scaled by 2^n through the exponent bits.
    [[gnu::always_inline]] static Double4 exponential(Double4 y)
    {
        const Double4 shifted = y * (1.0 / ln2) + rounding;
        const Double4 n = shifted - rounding;
        const Long4 whole = bitsOf(shifted) - bitsOf(Double4{} + rounding);
        const Double4 r = (y - n * ln2High) - n * ln2Low;
        const Double4 tail =
            1.0 / 40320
            + r
                  * (1.0 / 362880
                     + r * (1.0 / 3628800 + r * (1.0 / 39916800 + r * (1.0 / 479001600 + r * (1.0 / 6227020800.0)))));
        const Double4 er =
            1.0
            + r
                  * (1.0
                     + r
                           * (1.0 / 2
                              + r
                                    * (1.0 / 6
                                       + r
                                             * (1.0 / 24
                                                + r * (1.0 / 120 + r * (1.0 / 720 + r * (1.0 / 5040 + r * tail)))))));
        return er * withBits((whole + 1023) << 52);
    }
    static constexpr double ln2 = 0.6931471805599453, ln2High = 0.6931471803691238, ln2Low = 1.9082149292705877e-10;

    // sin r for |r| <= pi/2: the odd Taylor series to r^19, (-1)^k r^(2k+1) / (2k+1)!, whose
    // first dropped term is below 3e-16; for a double or a pair of them.
    template <typename T>
    [[gnu::always_inline]] static T series(T r)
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
    template <typename T>
    [[gnu::always_inline]] static T quarterTurnReduced(T x)
    {
        const auto signBit = decltype(bitsOf(x)){} + static_cast<int64_t>(0x8000000000000000ull);
        const T r = x - ((x * turn + rounding) - rounding) * twoPi;
        const T a = withBits(bitsOf(r) & ~signBit);
        const T folded = a > halfPi ? pi - a : a;
        return withBits(bitsOf(folded) | (bitsOf(r) & signBit));
    }
};
} // namespace lumentide
