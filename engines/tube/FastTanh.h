#pragma once

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define LUMENTIDE_TUBE_SSE2 1
#endif

// Four single-precision lanes with the scalar code's exact semantics for +, -, *, /, sqrt, min,
// max and selection, and a tanh of four values at once, within a few units in the last place of the
// standard library's tanh (an odd polynomial below 0.625, 1 - 2/(e^2|x| + 1) above). Not-a-number
// stays not-a-number, so a broken state still silences the engine as the scalar form does.
namespace lumentide::tube
{
#if LUMENTIDE_TUBE_SSE2
using Float4 = __m128;

inline Float4 float4(float a, float b, float c, float d) { return _mm_setr_ps(a, b, c, d); }

inline float lane(Float4 v, int i)
{
    alignas(16) float out[4];
    _mm_store_ps(out, v);
    return out[i];
}

// e^x for 0 <= x <= 18.04: x = n ln 2 + r with |r| <= ln 2 / 2, a degree-7 polynomial in r, 2^n
// through the exponent bits.
inline Float4 exp4Positive(Float4 x)
{
    const Float4 n = _mm_cvtepi32_ps(_mm_cvtps_epi32(_mm_mul_ps(x, _mm_set1_ps(1.44269504088896341f))));
    Float4 r = _mm_sub_ps(x, _mm_mul_ps(n, _mm_set1_ps(0.693359375f)));
    r = _mm_sub_ps(r, _mm_mul_ps(n, _mm_set1_ps(-2.12194440e-4f)));
    // The polynomial's three pairs of terms side by side, then joined with r^2 and r^4 (the tanh
    // of the harmonic stage is one long chain of these).
    const Float4 r2 = _mm_mul_ps(r, r);
    const Float4 r4 = _mm_mul_ps(r2, r2);
    const Float4 high = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1.9875691500e-4f), r), _mm_set1_ps(1.3981999507e-3f));
    const Float4 middle = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(8.3334519073e-3f), r), _mm_set1_ps(4.1665795894e-2f));
    const Float4 low = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1.6666665459e-1f), r), _mm_set1_ps(5.0000001201e-1f));
    Float4 p = _mm_add_ps(_mm_mul_ps(high, r4), _mm_add_ps(_mm_mul_ps(middle, r2), low));
    p = _mm_add_ps(_mm_add_ps(_mm_mul_ps(r2, p), r), _mm_set1_ps(1.0f));
    const __m128i scale = _mm_slli_epi32(_mm_add_epi32(_mm_cvtps_epi32(n), _mm_set1_epi32(127)), 23);
    return _mm_mul_ps(p, _mm_castsi128_ps(scale));
}

inline Float4 tanh4(Float4 x)
{
    const Float4 signMask = _mm_set1_ps(-0.0f);
    const Float4 magnitude = _mm_andnot_ps(signMask, x);

    const Float4 z = _mm_mul_ps(x, x);
    Float4 p = _mm_set1_ps(-5.70498872745e-3f);
    p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(2.06390887954e-2f));
    p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(-5.37397155531e-2f));
    p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(1.33314422036e-1f));
    p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(-3.33332819422e-1f));
    // The sign bit keeps tanh(-0) at -0.
    const Float4 small = _mm_or_ps(_mm_add_ps(x, _mm_mul_ps(_mm_mul_ps(x, z), p)), _mm_and_ps(signMask, x));

    // From 9.02 on the result rounds to 1; the limit also keeps e^2|x| finite.
    const Float4 limit = _mm_set1_ps(9.02f);
    const Float4 e = exp4Positive(_mm_mul_ps(_mm_min_ps(limit, magnitude), _mm_set1_ps(2.0f)));
    Float4 large = _mm_sub_ps(_mm_set1_ps(1.0f), _mm_div_ps(_mm_set1_ps(2.0f), _mm_add_ps(e, _mm_set1_ps(1.0f))));
    const Float4 saturated = _mm_cmpge_ps(magnitude, limit);
    large = _mm_or_ps(_mm_and_ps(saturated, _mm_set1_ps(1.0f)), _mm_andnot_ps(saturated, large));
    large = _mm_or_ps(large, _mm_and_ps(signMask, x));

    const Float4 useSmall = _mm_cmplt_ps(magnitude, _mm_set1_ps(0.625f));
    const Float4 result = _mm_or_ps(_mm_and_ps(useSmall, small), _mm_andnot_ps(useSmall, large));
    const Float4 notANumber = _mm_cmpunord_ps(x, x);
    return _mm_or_ps(_mm_and_ps(notANumber, x), _mm_andnot_ps(notANumber, result));
}

// tanh as a ratio of two polynomials in x^2, x held within +-7.905: within 8 units in the last
// place of the library's tanh where tanh4 keeps 2, in half of tanh4's latency. For the harmonic
// stage's feedback solves, one long chain of tanh whose values reach only the output. Not-a-number
// stays not-a-number.
inline Float4 quickTanh4(Float4 x)
{
    // minps and maxps return their second operand when one is not a number.
    const Float4 held =
        _mm_max_ps(_mm_set1_ps(-7.90531110763549805f), _mm_min_ps(_mm_set1_ps(7.90531110763549805f), x));
    const Float4 x2 = _mm_mul_ps(held, held);
    const Float4 x4 = _mm_mul_ps(x2, x2);
    const Float4 x8 = _mm_mul_ps(x4, x4);
    const auto pair = [&](float high, float low)
    { return _mm_add_ps(_mm_mul_ps(_mm_set1_ps(high), x2), _mm_set1_ps(low)); };
    const Float4 upper = _mm_add_ps(pair(2.00018790482477e-13f, -8.60467152213735e-11f),
                                    _mm_mul_ps(_mm_set1_ps(-2.76076847742355e-16f), x4));
    const Float4 p = _mm_add_ps(_mm_add_ps(pair(6.37261928875436e-04f, 4.89352455891786e-03f),
                                           _mm_mul_ps(pair(5.12229709037114e-08f, 1.48572235717979e-05f), x4)),
                                _mm_mul_ps(upper, x8));
    const Float4 q = _mm_add_ps(pair(2.26843463243900e-03f, 4.89352518554385e-03f),
                                _mm_mul_ps(pair(1.19825839466702e-06f, 1.18534705686654e-04f), x4));
    return _mm_div_ps(_mm_mul_ps(held, p), q);
}

#if defined(__GNUC__)
#define LUMENTIDE_TUBE_FLOAT8 1
// Eight lanes in GCC's generic vectors: one register where the caller is compiled for AVX2, two
// SSE2 registers otherwise. Passed by reference only, so the wide register never crosses a call.
using Float8 = float __attribute__((vector_size(32)));

// tanh4 in place on eight lanes, every lane computing what tanh4 computes: the same operations in
// the same order, with n rounded to the nearest (even) whole number by adding and removing 1.5 2^23
// where tanh4 converts (for 0 <= x log2 e <= 26.1 both give the same n).
__attribute__((always_inline)) inline void tanh8(Float8& x)
{
    using Int8 = int __attribute__((vector_size(32)));
    const Int8 signMask = Int8{} + static_cast<int>(0x80000000u);
    const Int8 bits = reinterpret_cast<Int8>(x);
    const auto magnitude = reinterpret_cast<Float8>(bits & ~signMask);

    const Float8 z = x * x;
    Float8 p = (Float8{} + -5.70498872745e-3f);
    p = p * z + 2.06390887954e-2f;
    p = p * z + -5.37397155531e-2f;
    p = p * z + 1.33314422036e-1f;
    p = p * z + -3.33332819422e-1f;
    const auto small = reinterpret_cast<Float8>(reinterpret_cast<Int8>(x + (x * z) * p) | (bits & signMask));

    const Float8 limit = (Float8{} + 9.02f);
    const Float8 twice = (limit < magnitude ? limit : magnitude) * 2.0f;
    const Float8 n = (twice * 1.44269504088896341f + 12582912.0f) - 12582912.0f;
    Float8 r = twice - n * 0.693359375f;
    r = r - n * -2.12194440e-4f;
    const Float8 r2 = r * r;
    const Float8 r4 = r2 * r2;
    const Float8 high = 1.9875691500e-4f * r + 1.3981999507e-3f;
    const Float8 middle = 8.3334519073e-3f * r + 4.1665795894e-2f;
    const Float8 low = 1.6666665459e-1f * r + 5.0000001201e-1f;
    Float8 q = high * r4 + (middle * r2 + low);
    q = (r2 * q + r) + 1.0f;
    const Int8 scale = (__builtin_convertvector(n, Int8) + 127) << 23;
    const Float8 e = q * reinterpret_cast<Float8>(scale);
    Float8 large = 1.0f - 2.0f / (e + 1.0f);
    large = magnitude >= limit ? (Float8{} + 1.0f) : large;
    large = reinterpret_cast<Float8>(reinterpret_cast<Int8>(large) | (bits & signMask));

    const Float8 result = magnitude < 0.625f ? small : large;
    x = x != x ? x : result;
}

// quickTanh4 in place on eight lanes, the same operations in the same order.
__attribute__((always_inline)) inline void quickTanh8(Float8& x)
{
    const Float8 limit = Float8{} + 7.90531110763549805f;
    const Float8 below = limit < x ? limit : x;
    const Float8 held = below < -limit ? -limit : below;
    const Float8 x2 = held * held;
    const Float8 x4 = x2 * x2;
    const Float8 x8 = x4 * x4;
    const Float8 upper = (2.00018790482477e-13f * x2 + -8.60467152213735e-11f) + -2.76076847742355e-16f * x4;
    const Float8 p = ((6.37261928875436e-04f * x2 + 4.89352455891786e-03f)
                      + (5.12229709037114e-08f * x2 + 1.48572235717979e-05f) * x4)
                     + upper * x8;
    const Float8 q = (2.26843463243900e-03f * x2 + 4.89352518554385e-03f)
                     + (1.19825839466702e-06f * x2 + 1.18534705686654e-04f) * x4;
    x = (held * p) / q;
}
#endif

inline Float4 add(Float4 a, Float4 b) { return _mm_add_ps(a, b); }
inline Float4 sub(Float4 a, Float4 b) { return _mm_sub_ps(a, b); }
inline Float4 mul(Float4 a, Float4 b) { return _mm_mul_ps(a, b); }
inline Float4 div(Float4 a, Float4 b) { return _mm_div_ps(a, b); }
inline Float4 broadcast(float v) { return _mm_set1_ps(v); }
inline Float4 load4(const float* p) { return _mm_loadu_ps(p); }
inline void store4(float* p, Float4 v) { _mm_storeu_ps(p, v); }
inline Float4 magnitude(Float4 a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
inline Float4 squareRoot(Float4 a) { return _mm_sqrt_ps(a); }
// std::max(a, b) is (a < b) ? b : a; maxps(x, y) is (x > y) ? x : y. Likewise for min.
inline Float4 maxOf(Float4 a, Float4 b) { return _mm_max_ps(b, a); }
inline Float4 minOf(Float4 a, Float4 b) { return _mm_min_ps(b, a); }
// a > b ? x : y per lane.
inline Float4 selectGreater(Float4 a, Float4 b, Float4 x, Float4 y)
{
    const Float4 mask = _mm_cmpgt_ps(a, b);
    return _mm_or_ps(_mm_and_ps(mask, x), _mm_andnot_ps(mask, y));
}
// Magnitudes below 1e-30 become 0.
inline Float4 flushTiny(Float4 a) { return _mm_andnot_ps(_mm_cmplt_ps(magnitude(a), _mm_set1_ps(1e-30f)), a); }
// x[A], x[B], y[C], y[D].
template <int A, int B, int C, int D>
inline Float4 pick(Float4 x, Float4 y)
{
    return _mm_shuffle_ps(x, y, _MM_SHUFFLE(D, C, B, A));
}
// 0, a[0], a[1], a[2].
inline Float4 shiftUp(Float4 a) { return _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(a), 4)); }
// a[2], b[2], a[3], b[3].
inline Float4 interleaveHigh(Float4 a, Float4 b) { return _mm_unpackhi_ps(a, b); }
#else
struct Float4
{
    float v[4];
};

inline Float4 float4(float a, float b, float c, float d) { return {{a, b, c, d}}; }

inline float lane(Float4 v, int i) { return v.v[i]; }

inline Float4 tanh4(Float4 x) { return {{std::tanh(x.v[0]), std::tanh(x.v[1]), std::tanh(x.v[2]), std::tanh(x.v[3])}}; }
inline Float4 quickTanh4(Float4 x) { return tanh4(x); }

template <typename Op>
Float4 lanewise(Float4 a, Float4 b, Op op)
{
    return {{op(a.v[0], b.v[0]), op(a.v[1], b.v[1]), op(a.v[2], b.v[2]), op(a.v[3], b.v[3])}};
}
inline Float4 add(Float4 a, Float4 b)
{
    return lanewise(a, b, [](float x, float y) { return x + y; });
}
inline Float4 sub(Float4 a, Float4 b)
{
    return lanewise(a, b, [](float x, float y) { return x - y; });
}
inline Float4 mul(Float4 a, Float4 b)
{
    return lanewise(a, b, [](float x, float y) { return x * y; });
}
inline Float4 div(Float4 a, Float4 b)
{
    return lanewise(a, b, [](float x, float y) { return x / y; });
}
inline Float4 broadcast(float v) { return {{v, v, v, v}}; }
inline Float4 load4(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline void store4(float* p, Float4 v) { std::copy(v.v, v.v + 4, p); }
inline Float4 magnitude(Float4 a)
{
    return {{std::fabs(a.v[0]), std::fabs(a.v[1]), std::fabs(a.v[2]), std::fabs(a.v[3])}};
}
inline Float4 squareRoot(Float4 a)
{
    return {{std::sqrt(a.v[0]), std::sqrt(a.v[1]), std::sqrt(a.v[2]), std::sqrt(a.v[3])}};
}
inline Float4 maxOf(Float4 a, Float4 b)
{
    return lanewise(a, b, [](float x, float y) { return std::max(x, y); });
}
inline Float4 minOf(Float4 a, Float4 b)
{
    return lanewise(a, b, [](float x, float y) { return std::min(x, y); });
}
inline Float4 selectGreater(Float4 a, Float4 b, Float4 x, Float4 y)
{
    Float4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = a.v[i] > b.v[i] ? x.v[i] : y.v[i];
    return r;
}
inline Float4 flushTiny(Float4 a)
{
    Float4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = std::fabs(a.v[i]) < 1e-30f ? 0.0f : a.v[i];
    return r;
}
template <int A, int B, int C, int D>
inline Float4 pick(Float4 x, Float4 y)
{
    return {{x.v[A], x.v[B], y.v[C], y.v[D]}};
}
inline Float4 shiftUp(Float4 a) { return {{0.0f, a.v[0], a.v[1], a.v[2]}}; }
inline Float4 interleaveHigh(Float4 a, Float4 b) { return {{a.v[2], b.v[2], a.v[3], b.v[3]}}; }
#endif
} // namespace lumentide::tube
