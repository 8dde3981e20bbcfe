#pragma once

#include <cmath>

// The transcendental functions the vinyl stages call per frame, in two interchangeable sets.
namespace lumentide
{
// The C library's functions: the engine's first form, kept to hold the fast set to.
struct VinylLibmMath
{
    static float sin(float x) { return std::sin(x); }
    static double sin(double x) { return std::sin(x); }
    static double tanh(double x) { return std::tanh(x); }
    static float log(float x) { return std::log(x); }
    static double exp(double x) { return std::exp(x); }
};

// What the engine runs: the library where it is quick, an inline form where it is not.
struct VinylFastMath
{
    static float sin(float x) { return std::sin(x); }
    static double sin(double x) { return std::sin(x); }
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
};
} // namespace lumentide
