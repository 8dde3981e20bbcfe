/*
 * Turns the DSD bytes around the play cursor into coarse amplitude points by counting ones, then
 * derives level, peak, crest, band levels and a measure of high-frequency content. The thread loop
 * hands one state to its passes so that power is smoothed, while analyzeNow starts fresh. The
 * payload is read without a lock, so it must stay in place during a pass. Results are stored as
 * separate relaxed atomics, so a reader can see two passes mixed.
 */
#include "playback/output/AsioDopEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

namespace lumentide::app
{
namespace
{
constexpr size_t maxPoints = 2048;
constexpr double bandFrequencies[12] = {31.5,   63.0,   125.0,  250.0,  500.0,   1000.0,
                                        2000.0, 4000.0, 6000.0, 8000.0, 12000.0, 16000.0};
constexpr auto passInterval = std::chrono::milliseconds(100);

// One bits in count bytes, eight at a time where it can.
int onesIn(const uint8_t* bytes, uint64_t count)
{
    int ones = 0;
    uint64_t k = 0;
    for (; k + 8 <= count; k += 8)
    {
        uint64_t word = 0;
        std::memcpy(&word, bytes + k, 8);
        ones += __builtin_popcountll(word);
    }
    for (; k < count; ++k)
        ones += __builtin_popcount(bytes[k]);
    return ones;
}
} // namespace

// Work buffers of one analyzer thread, and its smoothed power.
struct AsioDopEngine::AnalyzerState
{
    std::vector<double> left = std::vector<double>(maxPoints);
    std::vector<double> right = std::vector<double>(maxPoints);
    std::vector<double> mid = std::vector<double>(maxPoints);
    std::vector<double> window = std::vector<double>(maxPoints); // Hann-weighted mid signal
    bool firstPass = true;
    double power = 0.0;
};

void AsioDopEngine::analyzerThreadMain()
{
    AnalyzerState state;
    while (!stopAnalyzer.load())
    {
        const auto began = std::chrono::steady_clock::now();
        analyzePass(state);
        std::unique_lock guard(analyzerLock);
        // The deadline counts from the start of the pass: a 30 ms pass sleeps about 70 ms, and one
        // over 100 ms is followed at once by the next. A notify with stopAnalyzer set ends the
        // sleep early.
        analyzerWake.wait_until(guard, began + passInterval, [this] { return stopAnalyzer.load(); });
    }
}

void AsioDopEngine::analyzeNow()
{
    AnalyzerState state;
    analyzePass(state);
}

void AsioDopEngine::analyzePass(AnalyzerState& state)
{
    const uint32_t dsdRate = payload.dsdRate;
    if (payload.dsdLeft.empty() || payload.dsdRight.empty() || dsdRate == 0)
        return;

    // One point per b bytes: 44100 points per second from DSD64 to DSD512.
    const uint64_t b = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(dsdRate / 352800.0)));
    // DSD64 at 2822400 Hz gives b = 8, 64 bits a point and 44100 points a second. 3072000 Hz
    // rounds to b = 9 and about 42667 points, so the bands must use this derived rate.
    const double bitsPerPoint = 8.0 * static_cast<double>(b);
    const double analysisRate = dsdRate / bitsPerPoint;

    // A DoP frame takes two bytes per channel. The window begins 1024 points behind the cursor,
    // half of maxPoints, and near the payload's start it is held at byte 0 instead of wrapping.
    const uint64_t twiceCursor = 2 * cursor.load();
    const uint64_t back = 1024 * b;
    const uint64_t start = twiceCursor > back ? twiceCursor - back : 0;
    const uint64_t available = availableBytes();
    if (start >= available)
        return;
    const size_t n = static_cast<size_t>(std::min<uint64_t>((available - start) / b, maxPoints));
    // Too few points leave the previous meter values standing; it also keeps n - 1 below from
    // being zero.
    if (n <= 64)
        return;

    const uint8_t* leftBytes = payload.dsdLeft.data() + start;
    const uint8_t* rightBytes = payload.dsdRight.data() + start;
    double leftMean = 0.0;
    double rightMean = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const int leftOnes = onesIn(leftBytes + i * b, b);
        const int rightOnes = onesIn(rightBytes + i * b, b);
        // 48 ones among 64 bits give 0.5, and 32 give 0. Counting ignores bit order, so lsbFirst
        // plays no part.
        state.left[i] = 2.0 * leftOnes / bitsPerPoint - 1.0;
        state.right[i] = 2.0 * rightOnes / bitsPerPoint - 1.0;
        leftMean += state.left[i];
        rightMean += state.right[i];
    }
    leftMean /= static_cast<double>(n);
    rightMean /= static_cast<double>(n);

    double peakNow = 0.0;
    double power = 0.0;
    double midPower = 0.0;
    double slopePower = 0.0;
    double previousMid = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double l = state.left[i] - leftMean;
        const double r = state.right[i] - rightMean;
        peakNow = std::max({peakNow, std::abs(l), std::abs(r)});
        power += (l * l + r * r) / 2.0;
        const double m = (l + r) / 2.0;
        state.mid[i] = m;
        midPower += m * m;
        slopePower += (m - previousMid) * (m - previousMid);
        previousMid = m;
    }
    power /= static_cast<double>(n);
    // Later passes move a fifth of the way: from 0 towards 1 the power reads 0.2, then 0.36. The
    // peak is unsmoothed, so crest can drop below 0 dB after a loud passage.
    state.power = state.firstPass ? power : state.power + 0.2 * (power - state.power);
    state.firstPass = false;
    const double rmsNow = std::sqrt(std::max(state.power, 0.0));

    const double hannStep = 2.0 * juce::MathConstants<double>::pi / static_cast<double>(n - 1);
    for (size_t i = 0; i < n; ++i)
        state.window[i] = (0.5 - 0.5 * std::cos(hannStep * static_cast<double>(i))) * state.mid[i];

    for (size_t band = 0; band < 12; ++band)
    {
        const double f = bandFrequencies[band];
        double level = -84.0;
        if (f < 0.49 * analysisRate)
        {
            // A rotating phasor instead of a sine and cosine per point.
            const double step = -2.0 * juce::MathConstants<double>::pi * f / analysisRate;
            const std::complex<double> turn(std::cos(step), std::sin(step));
            std::complex<double> phasor(1.0, 0.0);
            std::complex<double> sum(0.0, 0.0);
            for (size_t i = 0; i < n; ++i)
            {
                sum += state.window[i] * phasor;
                phasor *= turn;
            }
            // The Hann window halves the amplitude, so a sine of amplitude 1 at a band's frequency
            // reads about -6 dB. The 1e-6 floor keeps the logarithm finite, at -120 dB.
            level = 20.0 * std::log10(std::max(2.0 * std::abs(sum) / static_cast<double>(n), 1e-6));
        }
        bands[band].store(static_cast<float>(level), std::memory_order_relaxed);
    }
    rms.store(static_cast<float>(rmsNow), std::memory_order_relaxed);
    peak.store(static_cast<float>(peakNow), std::memory_order_relaxed);
    crestDb.store(static_cast<float>(20.0 * std::log10(std::max(peakNow, 1e-9) / std::max(rmsNow, 1e-9))),
                  std::memory_order_relaxed);
    // Near 0 for slow signals, near 2 when successive points alternate in sign.
    airEnergy.store(static_cast<float>(std::sqrt(slopePower / std::max(midPower, 1e-12))), std::memory_order_relaxed);
}
} // namespace lumentide::app
