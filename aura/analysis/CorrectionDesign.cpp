/*
 * Turns a measured response into a correction curve made of cuts, and that curve into FIR taps.
 * Microphone trust, measurement evidence and decay confidence are condensed into one authority,
 * which scales the cuts that designCorrectionCurve derives from peaks standing above their
 * surroundings. realisableCorrection blurs the curve to what the filter can follow,
 * designLinearPhaseFir makes the taps, and maxFirDeviationDb compares taps with a record's curve.
 * These later steps read correctionDb, so the curve has to be designed first, and the frequencies
 * must ascend.
 */
#include "aura/analysis/CorrectionDesign.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace lumentide::ui
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// One row of the curve's table: smoothing half-width, strength factor and deepest cut (dB).
struct CurveRow
{
    int halfWidth;
    double strength;
    double deepestCut;
};

// The table runs from high to low and the first row whose lower edge f reaches wins, so the order
// of rows matters: 400 Hz passes over four rows and takes the one from 300 Hz.
CurveRow curveRow(double f, bool supreme)
{
    struct Band
    {
        double from;
        CurveRow supreme, natural;
    };
    static constexpr Band bands[] = {
        {10000.0, {9, 0.12, 0.35}, {6, 0.05, 0.15}}, {2000.0, {9, 0.35, 0.9}, {6, 0.15, 0.35}},
        {1000.0, {9, 0.65, 2.0}, {6, 0.38, 0.85}},   {500.0, {14, 0.65, 2.0}, {8, 0.38, 0.85}},
        {300.0, {14, 0.88, 3.5}, {8, 0.7, 1.8}},     {250.0, {14, 0.88, 5.5}, {8, 0.7, 3.5}},
        {120.0, {18, 1.0, 5.5}, {10, 1.0, 3.5}},
    };
    for (const auto& band : bands)
        if (f >= band.from)
            return supreme ? band.supreme : band.natural;
    return supreme ? CurveRow{18, 1.0, 7.0} : CurveRow{10, 1.0, 4.5};
}

double meanOf(const std::vector<double>& values, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i <= to; ++i)
        sum += values[static_cast<size_t>(i)];
    return sum / static_cast<double>(to - from + 1);
}

// Linear interpolation in ln f between the first point not below f and its predecessor.
double interpolateLog(const std::vector<double>& frequency, const std::vector<double>& values, double f)
{
    // f must lie above the first frequency and not above the last; otherwise hi - 1 wraps round or
    // hi points past the end. The callers check the range first.
    const auto upper = std::lower_bound(frequency.begin(), frequency.end(), f);
    const auto hi = static_cast<size_t>(std::distance(frequency.begin(), upper));
    const size_t lo = hi - 1;
    const double a = std::log(std::max(frequency[lo], 1.0));
    const double b = std::log(std::max(frequency[hi], 1.0));
    const double t = (std::log(std::max(f, 1.0)) - a) / std::max(b - a, 1e-9);
    return values[lo] + (values[hi] - values[lo]) * t;
}

int firLength(int requestedTaps) { return requestedTaps <= 512 ? 512 : 4096; }

// The gain (linear) the design asks for at f: 0 dB outside the curve's range, mirrored below 0 Hz.
double designGain(const std::vector<double>& frequency, const std::vector<double>& db, double f)
{
    f = std::abs(f);
    if (f <= frequency.front() || f >= frequency.back())
        return 1.0;
    return std::pow(10.0, interpolateLog(frequency, db, f) / 20.0);
}
} // namespace

double modeCap(bool supreme) { return supreme ? 0.86 : 0.58; }

double microphoneTrust(bool micReady, bool calibrationFileLoaded, double profileTrust)
{
    if (!micReady)
        return 0.0;
    return calibrationFileLoaded ? 0.95 : std::clamp(profileTrust, 0.0, 1.0);
}

// The pieces meet at m = 0.45 (value 0.45) and m = 0.7 (value 0.8), but at 0.2 the value steps
// from 0 to 0.25: a weaker measurement earns no authority at all.
double evidenceBase(double m)
{
    if (m >= 0.7)
        return 0.8 + 0.2 * std::clamp((m - 0.7) / 0.3, 0.0, 1.0);
    if (m >= 0.45)
        return 0.45 + 1.4 * (m - 0.45);
    if (m >= 0.2)
        return 0.25 + 0.8 * (m - 0.2);
    return 0.0;
}

// A microphone that is not ready still leaves 0.35 of the product, and a decay confidence of 0
// counts as no reading and costs nothing. Supreme mode, a confidence of 0.7 and a calibration file
// give 0.86 * 0.8 * 0.9675 = 0.67.
double correctionAuthorityFor(const AuthorityInputs& in)
{
    const double t = microphoneTrust(in.micReady, in.calibrationFileLoaded, in.profileTrust);
    const double e = evidenceBase(in.measurementConfidence);
    const double decay = in.decayConfidence > 0.0 ? 0.88 + 0.12 * in.decayConfidence : 1.0;
    return std::clamp(modeCap(in.supreme) * e * (0.35 + 0.65 * t) * decay, 0.0, 1.0);
}

void designCorrectionCurve(ChannelMeasurement& record, bool supreme, double measurementConfidence,
                           double correctionAuthority)
{
    if (record.frequency.empty() || record.measuredDb.empty())
        return;
    record.correctionDb.assign(record.frequency.size(), 0.0);
    const double cap = modeCap(supreme);
    // The authority already contains the mode's cap and strength applies the cap again below, so
    // it is divided out here. Without a measurement confidence the full strength is used.
    const double s = measurementConfidence <= 0.0 ? 1.0 : std::clamp(correctionAuthority / cap, 0.1, 1.0);
    // A response shorter than its frequencies is smoothed over the entries it has.
    const int n = static_cast<int>(std::min(record.frequency.size(), record.measuredDb.size())) - 1;
    for (int j = 0; j <= n; ++j)
    {
        const auto row = curveRow(record.frequency[static_cast<size_t>(j)], supreme);
        const double narrow = meanOf(record.measuredDb, std::max(0, j - 2), std::min(j + 2, n));
        const double wide = meanOf(record.measuredDb, std::max(0, j - row.halfWidth), std::min(j + row.halfWidth, n));
        const double strength = s * cap * row.strength;
        const double floor = -(0.4 + 0.6 * s) * row.deepestCut;
        // A cut is asked for where the five-point mean stands above the wide one; dips are left
        // alone, so the curve never boosts. At 150 Hz in supreme mode with s = 1, a 4 dB bump
        // gives -0.86 * 4 = -3.44 dB, within the floor of -5.5.
        const double raw = narrow > wide ? -strength * (narrow - wide) : 0.0;
        record.correctionDb[static_cast<size_t>(j)] = std::max(floor, std::min(0.0, raw));
    }
}

ChannelMeasurement realisableCorrection(const ChannelMeasurement& record, int requestedTaps, double sampleRate)
{
    ChannelMeasurement target = record;
    const auto points = std::min(record.frequency.size(), record.correctionDb.size());
    if (points < 2 || sampleRate <= 0.0)
        return target;
    const std::vector<double> frequency(record.frequency.begin(), record.frequency.begin() + static_cast<long>(points));
    const std::vector<double> db(record.correctionDb.begin(), record.correctionDb.begin() + static_cast<long>(points));
    // The filter's resolution is its Hann window's main lobe: two bins of rate / taps either side.
    // A Hann kernel of that width is what the filter can follow within a fraction of a dB.
    const double half = 2.0 * sampleRate / firLength(requestedTaps);
    // At 48 kHz the half-width is 23.4 Hz for 4096 taps and 187.5 Hz for 512.
    constexpr int steps = 64;
    for (size_t i = 0; i < points; ++i)
    {
        double sum = 0.0, weights = 0.0;
        // The two ends are skipped because their weight is 0. The average runs over linear gains,
        // since a filter's window smooths amplitude and not decibels.
        for (int k = 1; k < 2 * steps; ++k)
        {
            const double u = static_cast<double>(k - steps) / steps;
            const double w = 0.5 + 0.5 * std::cos(pi * u);
            sum += w * designGain(frequency, db, frequency[i] + u * half);
            weights += w;
        }
        target.correctionDb[i] = std::min(0.0, 20.0 * std::log10(sum / weights));
    }
    return target;
}

std::vector<float> designLinearPhaseFir(const ChannelMeasurement& record, int requestedTaps, double sampleRate)
{
    const int n = firLength(requestedTaps);
    const int k = n / 2;
    std::vector<float> taps(static_cast<size_t>(n), 0.0f);
    const auto points = std::min(record.frequency.size(), record.correctionDb.size());
    if (points == 0)
    {
        taps[static_cast<size_t>(k)] = 1.0f;
        return taps;
    }
    const std::vector<double> frequency(record.frequency.begin(), record.frequency.begin() + static_cast<long>(points));
    std::vector<double> amplitude(static_cast<size_t>(k) + 1);
    for (int bin = 0; bin <= k; ++bin)
        amplitude[static_cast<size_t>(bin)] = designGain(frequency, record.correctionDb, bin * sampleRate / n);
    std::vector<double> h(static_cast<size_t>(n));
    double sum = 0.0;
    for (int j = 0; j < n; ++j)
    {
        // Time is counted from the middle of the taps, which makes them symmetric and the phase
        // linear, with a delay of 2047.5 samples for 4096 taps. As x is a half-integer, the cosine
        // of the Nyquist term is 0 up to rounding.
        const double x = j - (n - 1) / 2.0;
        double acc = amplitude[0] + amplitude[static_cast<size_t>(k)] * std::cos(pi * x);
        double twice = 0.0;
        // The inverse transform is written out as a plain sum: 4096 taps take about 8.4 million
        // cosines, too slow for an audio callback.
        for (int bin = 1; bin < k; ++bin)
            twice += amplitude[static_cast<size_t>(bin)] * std::cos(2.0 * pi * bin * x / n);
        acc += 2.0 * twice;
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * j / (n - 1));
        h[static_cast<size_t>(j)] = w * acc / n;
        sum += h[static_cast<size_t>(j)];
    }
    // The taps are scaled to add up to 1, which is the 0 dB at 0 Hz that designGain asks for; a
    // sum near 0 is left unscaled.
    const double scale = std::abs(sum) > 1e-9 ? 1.0 / sum : 1.0;
    for (int j = 0; j < n; ++j)
        taps[static_cast<size_t>(j)] = static_cast<float>(h[static_cast<size_t>(j)] * scale);
    return taps;
}

double correctionAt(const ChannelMeasurement& record, double frequencyHz)
{
    const auto points = std::min(record.frequency.size(), record.correctionDb.size());
    if (points == 0)
        return 0.0;
    if (frequencyHz <= record.frequency.front())
        return record.correctionDb.front();
    if (frequencyHz >= record.frequency[points - 1])
        return record.correctionDb[points - 1];
    // interpolateLog searches the whole frequency vector, so it gets a copy trimmed to the points
    // both vectors have; a shorter correctionDb could otherwise be read past its end.
    const std::vector<double> frequency(record.frequency.begin(), record.frequency.begin() + static_cast<long>(points));
    return interpolateLog(frequency, record.correctionDb, frequencyHz);
}

double firResponseDb(const std::vector<float>& taps, double frequencyHz, double sampleRate)
{
    if (taps.empty() || sampleRate <= 1000.0)
        return 0.0;
    const double omega = std::clamp(frequencyHz, 0.0, sampleRate / 2.0) * 2.0 * pi / sampleRate;
    // The phasor advances by a fixed rotation (no sine or cosine per tap); renormalised now and then
    // so that 4096 steps stay exact.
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
    if (magnitude == 0.0)
        return -160.0;
    return std::max(-160.0, 20.0 * std::log10(magnitude));
}

double maxFirDeviationDb(const ChannelMeasurement& record, const std::vector<float>& taps, double sampleRate)
{
    if (record.frequency.empty() || record.correctionDb.empty() || taps.empty())
        return 0.0;
    // Points count from 35 Hz up to 12 kHz, or up to 0.42 of the rate where that is lower: 9261 Hz
    // at 22050 Hz. With no point in that range the result is 0, the same as for an exact match.
    const double top = std::min(0.42 * sampleRate, 12000.0);
    const auto points = std::min(record.frequency.size(), record.correctionDb.size());
    double worst = 0.0;
    for (size_t i = 0; i < points; ++i)
    {
        const double f = record.frequency[i];
        if (f < 35.0 || f > top)
            continue;
        worst = std::max(worst, std::abs(firResponseDb(taps, f, sampleRate) - record.correctionDb[i]));
    }
    return worst;
}
} // namespace lumentide::ui
