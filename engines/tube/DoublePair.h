#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

// Two doubles (left and right channel) in one register, with the scalar code's exact semantics:
// every lane computes what the double expression computes, bit for bit, including the operand
// order of std::min and std::max.
namespace lumentide::tube
{
#if defined(__SSE2__) || defined(_M_X64)
struct DoublePair
{
    __m128d v; // left in the low lane

    DoublePair() = default;
    DoublePair(double both) : v(_mm_set1_pd(both)) {}
    explicit DoublePair(__m128d value) : v(value) {}
    DoublePair(double left, double right) : v(_mm_setr_pd(left, right)) {}

    double left() const { return _mm_cvtsd_f64(v); }
    double right() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
};

inline DoublePair operator+(DoublePair a, DoublePair b) { return DoublePair(_mm_add_pd(a.v, b.v)); }
inline DoublePair operator-(DoublePair a, DoublePair b) { return DoublePair(_mm_sub_pd(a.v, b.v)); }
inline DoublePair operator*(DoublePair a, DoublePair b) { return DoublePair(_mm_mul_pd(a.v, b.v)); }
inline DoublePair operator/(DoublePair a, DoublePair b) { return DoublePair(_mm_div_pd(a.v, b.v)); }
inline DoublePair& operator*=(DoublePair& a, DoublePair b) { return a = a * b; }
inline DoublePair operator-(DoublePair a) { return DoublePair(_mm_xor_pd(a.v, _mm_set1_pd(-0.0))); }
inline DoublePair magnitudeOf(DoublePair a) { return DoublePair(_mm_andnot_pd(_mm_set1_pd(-0.0), a.v)); }
// std::max(a, b) is (a < b) ? b : a; maxpd(x, y) is (x > y) ? x : y.
inline DoublePair maxOf(DoublePair a, DoublePair b) { return DoublePair(_mm_max_pd(b.v, a.v)); }
// std::min(a, b) is (b < a) ? b : a; minpd(x, y) is (x < y) ? x : y.
inline DoublePair minOf(DoublePair a, DoublePair b) { return DoublePair(_mm_min_pd(b.v, a.v)); }
// a > b ? whenGreater : otherwise, per lane.
// GCC's vector conditional: one blend where the caller is compiled for a processor that has it.
inline DoublePair selectGreater(DoublePair a, DoublePair b, DoublePair whenGreater, DoublePair otherwise)
{
    return DoublePair(a.v > b.v ? whenGreater.v : otherwise.v);
}
// Magnitudes below 1e-30 become 0.
inline DoublePair flushDenormal(DoublePair x)
{
    return DoublePair(magnitudeOf(x).v < _mm_set1_pd(1e-30) ? _mm_setzero_pd() : x.v);
}
#else
struct DoublePair
{
    double l = 0.0, r = 0.0;

    DoublePair() = default;
    DoublePair(double both) : l(both), r(both) {}
    DoublePair(double left, double right) : l(left), r(right) {}

    double left() const { return l; }
    double right() const { return r; }
};

inline DoublePair operator+(DoublePair a, DoublePair b) { return {a.l + b.l, a.r + b.r}; }
inline DoublePair operator-(DoublePair a, DoublePair b) { return {a.l - b.l, a.r - b.r}; }
inline DoublePair operator*(DoublePair a, DoublePair b) { return {a.l * b.l, a.r * b.r}; }
inline DoublePair operator/(DoublePair a, DoublePair b) { return {a.l / b.l, a.r / b.r}; }
inline DoublePair& operator*=(DoublePair& a, DoublePair b) { return a = a * b; }
inline DoublePair operator-(DoublePair a) { return {-a.l, -a.r}; }
inline DoublePair magnitudeOf(DoublePair a) { return {std::fabs(a.l), std::fabs(a.r)}; }
inline DoublePair maxOf(DoublePair a, DoublePair b) { return {std::max(a.l, b.l), std::max(a.r, b.r)}; }
inline DoublePair minOf(DoublePair a, DoublePair b) { return {std::min(a.l, b.l), std::min(a.r, b.r)}; }
inline DoublePair selectGreater(DoublePair a, DoublePair b, DoublePair whenGreater, DoublePair otherwise)
{
    return {a.l > b.l ? whenGreater.l : otherwise.l, a.r > b.r ? whenGreater.r : otherwise.r};
}
inline DoublePair flushDenormal(DoublePair x)
{
    return {std::fabs(x.l) < 1e-30 ? 0.0 : x.l, std::fabs(x.r) < 1e-30 ? 0.0 : x.r};
}
#endif

#if defined(__GNUC__)
// N doubles in GCC's generic vectors: four fill one register where the function is compiled for
// AVX2 and eight one where it is compiled for AVX-512, narrower registers take them in parts, every
// lane computing what the scalar expression computes. The helpers are always inlined, so the wider
// register never crosses a call (hence no ABI note).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
// The vector types by count (GCC takes no size that depends on a template argument).
template <size_t N>
struct VectorOf;
template <>
struct VectorOf<4>
{
    using Lanes = double __attribute__((vector_size(32)));
    using Bits = long long __attribute__((vector_size(32)));
};
template <>
struct VectorOf<8>
{
    using Lanes = double __attribute__((vector_size(64)));
    using Bits = long long __attribute__((vector_size(64)));
};

template <size_t N>
struct DoubleLanes
{
    using Lanes = typename VectorOf<N>::Lanes;
    Lanes v;

    DoubleLanes() = default;
    __attribute__((always_inline)) DoubleLanes(double all) : v(Lanes{} + all) {}
    // From the lanes themselves (a constructor would compete with the one above: GCC converts a
    // double to a vector implicitly).
    __attribute__((always_inline)) static DoubleLanes of(const Lanes& lanes)
    {
        DoubleLanes result;
        result.v = lanes;
        return result;
    }
};
using DoubleQuad = DoubleLanes<4>;
using DoubleOctet = DoubleLanes<8>;

template <size_t N>
__attribute__((always_inline)) inline DoubleLanes<N> operator+(const DoubleLanes<N>& a, const DoubleLanes<N>& b)
{
    return DoubleLanes<N>::of(a.v + b.v);
}
template <size_t N>
__attribute__((always_inline)) inline DoubleLanes<N> operator-(const DoubleLanes<N>& a, const DoubleLanes<N>& b)
{
    return DoubleLanes<N>::of(a.v - b.v);
}
template <size_t N>
__attribute__((always_inline)) inline DoubleLanes<N> operator*(const DoubleLanes<N>& a, const DoubleLanes<N>& b)
{
    return DoubleLanes<N>::of(a.v * b.v);
}
// std::max(a, b) is (a < b) ? b : a, and std::min(a, b) is (b < a) ? b : a, lane by lane.
template <size_t N>
__attribute__((always_inline)) inline DoubleLanes<N> maxOf(const DoubleLanes<N>& a, const DoubleLanes<N>& b)
{
    return DoubleLanes<N>::of(a.v < b.v ? b.v : a.v);
}
template <size_t N>
__attribute__((always_inline)) inline DoubleLanes<N> minOf(const DoubleLanes<N>& a, const DoubleLanes<N>& b)
{
    return DoubleLanes<N>::of(b.v < a.v ? b.v : a.v);
}
// Magnitudes below 1e-30 become 0.
template <size_t N>
__attribute__((always_inline)) inline DoubleLanes<N> flushDenormal(const DoubleLanes<N>& x)
{
    using Bits = typename VectorOf<N>::Bits;
    const auto magnitude =
        reinterpret_cast<typename DoubleLanes<N>::Lanes>(reinterpret_cast<Bits>(x.v) & 0x7fffffffffffffffLL);
    return DoubleLanes<N>::of(magnitude < 1e-30 ? typename DoubleLanes<N>::Lanes{} : x.v);
}
template <size_t M, size_t N>
__attribute__((always_inline)) inline void storeAt(std::array<double, M>& values, size_t k, const DoubleLanes<N>& v)
{
    __builtin_memcpy(&values[k], &v.v, sizeof v.v);
}
#pragma GCC diagnostic pop
#endif

// Loads and stores of element k (and k + 1 for a pair) of an array.
template <typename T, size_t N>
__attribute__((always_inline)) inline T loadAt(const std::array<double, N>& values, size_t k)
{
    if constexpr (std::is_same_v<T, double>)
        return values[k];
    else if constexpr (std::is_same_v<T, DoublePair>)
        return DoublePair(values[k], values[k + 1]);
    else
    {
        T v;
        __builtin_memcpy(&v.v, &values[k], sizeof v.v);
        return v;
    }
}
template <size_t N>
void storeAt(std::array<double, N>& values, size_t k, double v)
{
    values[k] = v;
}
template <size_t N>
void storeAt(std::array<double, N>& values, size_t k, DoublePair v)
{
    values[k] = v.left();
    values[k + 1] = v.right();
}

// Two channels' arrays as one array of pairs, and back.
template <size_t N>
void interleave(const std::array<double, N>& left, const std::array<double, N>& right, std::array<DoublePair, N>& pairs)
{
    size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    for (; i + 1 < N; i += 2)
    {
        const __m128d l = _mm_loadu_pd(&left[i]);
        const __m128d r = _mm_loadu_pd(&right[i]);
        pairs[i] = DoublePair(_mm_unpacklo_pd(l, r));
        pairs[i + 1] = DoublePair(_mm_unpackhi_pd(l, r));
    }
#endif
    for (; i < N; ++i)
        pairs[i] = DoublePair(left[i], right[i]);
}
template <size_t N>
void deinterleave(const std::array<DoublePair, N>& pairs, std::array<double, N>& left, std::array<double, N>& right)
{
    size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    for (; i + 1 < N; i += 2)
    {
        _mm_storeu_pd(&left[i], _mm_unpacklo_pd(pairs[i].v, pairs[i + 1].v));
        _mm_storeu_pd(&right[i], _mm_unpackhi_pd(pairs[i].v, pairs[i + 1].v));
    }
#endif
    for (; i < N; ++i)
    {
        left[i] = pairs[i].left();
        right[i] = pairs[i].right();
    }
}

// One lane of an array of pairs (0 left, 1 right) as an array, and back for the given elements.
template <size_t N>
void laneOf(const std::array<DoublePair, N>& pairs, size_t lane, std::array<double, N>& out)
{
    size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    if (lane == 0)
        for (; i + 1 < N; i += 2)
            _mm_storeu_pd(&out[i], _mm_unpacklo_pd(pairs[i].v, pairs[i + 1].v));
    else
        for (; i + 1 < N; i += 2)
            _mm_storeu_pd(&out[i], _mm_unpackhi_pd(pairs[i].v, pairs[i + 1].v));
#endif
    for (; i < N; ++i)
        out[i] = lane == 0 ? pairs[i].left() : pairs[i].right();
}
template <size_t N, size_t K>
void setLane(std::array<DoublePair, N>& pairs, size_t lane, const std::array<double, N>& in,
             const std::array<size_t, K>& elements)
{
    for (const size_t i : elements)
        pairs[i] = lane == 0 ? DoublePair(in[i], pairs[i].right()) : DoublePair(pairs[i].left(), in[i]);
}

// The scalar forms, so one template serves both.
inline double magnitudeOf(double a) { return std::fabs(a); }
inline double maxOf(double a, double b) { return std::max(a, b); }
inline double minOf(double a, double b) { return std::min(a, b); }
inline double selectGreater(double a, double b, double whenGreater, double otherwise)
{
    return a > b ? whenGreater : otherwise;
}

} // namespace lumentide::tube
