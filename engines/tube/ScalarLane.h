#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>

namespace lumentide::tube
{
// A scalar as the low lane of a register, the other lanes left as they are. The scalar-lane
// instructions (minss, cmpltss, andnps read back through the low lane) never look at them, and
// _mm_set_ss would spend two moves per value zeroing them.
#if defined(__GNUC__)
template <typename Register, typename Scalar>
inline Register inLowLane(Scalar x)
{
    // A constant is better loaded whole from the constant pool, or used as a memory operand.
    if (__builtin_constant_p(x))
        return Register{x};
    Register v;
    asm("" : "=x"(v) : "0"(x));
    return v;
}
#endif

inline __m128 lowLane(float x)
{
#if defined(__GNUC__)
    return inLowLane<__m128>(x);
#else
    return _mm_set_ss(x);
#endif
}

inline __m128d lowLane(double x)
{
#if defined(__GNUC__)
    return inLowLane<__m128d>(x);
#else
    return _mm_set_sd(x);
#endif
}
} // namespace lumentide::tube
#endif
