/*
 * Reads single values off a correction: the decibels of the stored curve at a frequency, and the
 * decibels that a set of FIR taps gives there, found by evaluating their Fourier sum at that one
 * frequency. The two calls are independent and keep no state.
 */
#include "aura/CorrectionReadings.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include <juce_core/juce_core.h>

namespace lumentide::ui
{
double correctionAt(const ChannelMeasurement& channel, double frequency)
{
    const auto& f = channel.frequency;
    const auto& c = channel.correctionDb;
    const size_t n = std::min(f.size(), c.size());
    if (n == 0)
        return 0.0;
    if (frequency <= f.front())
        return c.front();
    if (frequency >= f[n - 1])
        return c[n - 1];
    // The returns above leave a frequency strictly inside the range, so the search lands on 1..n-1
    // and upper - 1 is valid; the frequencies must ascend. Halfway is geometric: 200 Hz between
    // 100 and 400 Hz gives t = 0.5.
    const auto upper =
        static_cast<size_t>(std::lower_bound(f.begin(), f.begin() + static_cast<long>(n), frequency) - f.begin());
    const size_t lower = upper - 1;
    const double a = std::log(std::max(f[lower], 1.0));
    const double b = std::log(std::max(f[upper], 1.0));
    const double t = (std::log(std::max(frequency, 1.0)) - a) / std::max(b - a, 1e-9);
    return c[lower] + (c[upper] - c[lower]) * t;
}

double firResponseDb(const std::vector<float>& taps, double frequency, double sampleRate)
{
    if (taps.empty() || sampleRate <= 1000.0)
        return 0.0;
    const double omega =
        std::clamp(frequency, 0.0, sampleRate / 2.0) * 2.0 * juce::MathConstants<double>::pi / sampleRate;
    // The phasor advances by a fixed rotation; renormalised now and then so 4096 steps stay exact.
    const std::complex<double> step(std::cos(omega), -std::sin(omega));
    std::complex<double> phasor(1.0, 0.0), sum(0.0, 0.0);
    for (size_t j = 0; j < taps.size(); ++j)
    {
        sum += static_cast<double>(taps[j]) * phasor;
        phasor *= step;
        if ((j & 255) == 255)
            phasor /= std::abs(phasor);
    }
    const double magnitude = std::abs(sum);
    return magnitude > 0.0 ? std::max(20.0 * std::log10(magnitude), -160.0) : -160.0;
}
} // namespace lumentide::ui
