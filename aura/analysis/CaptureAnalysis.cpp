/*
 * Measures one logarithmic sweep from 20 Hz to 20 kHz in a mono recording. Such a sweep plays one
 * frequency at a time, so a frequency maps to a moment, T * ln(f / 20) / ln 1000 after the start,
 * and the response and decays are read around those moments. analyseCapture takes the levels
 * first, then finds the direct arrival by correlation with a sweep template; response, reflections
 * and band decays are placed relative to that arrival. sweepLeadSeconds uses the same template to
 * find how late the sweep begins.
 */
#include "aura/analysis/CaptureAnalysis.h"

#include <algorithm>
#include <cmath>

namespace lumentide::ui
{
namespace
{
constexpr double pi = 3.14159265358979323846;
const double ln1000 = std::log(1000.0);
// Where the correlation template sits in the sweep (at most a quarter of the rate).
constexpr double templateHz = 8000.0;

double rmsOf(const float* x, int64_t from, int64_t to)
{
    double sum = 0.0;
    for (int64_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// Hann-weighted single-frequency detector for one decay band.
struct ToneDetector
{
    ToneDetector(double f, double rate, int size)
        : n(size), re(static_cast<size_t>(size)), im(static_cast<size_t>(size))
    {
        for (int j = 0; j < n; ++j)
        {
            const double h = 0.5 - 0.5 * std::cos(2.0 * pi * j / std::max(n - 1, 1));
            const double angle = 2.0 * pi * f * j / rate;
            re[static_cast<size_t>(j)] = h * std::cos(angle);
            im[static_cast<size_t>(j)] = -h * std::sin(angle);
            weightSum += h;
        }
    }

    // Gives the squared amplitude of the tone in a window centred on t. A matching sine keeps
    // about half the window's weight, so 2 / weightSum restores its amplitude: 0.5 reads as 0.5
    // and returns 0.25. A window that does not fit in the capture gives 0, which the decay loop
    // takes as no reading.
    double power(const float* x, int64_t length, double rate, double t) const
    {
        const int64_t o = static_cast<int64_t>(std::llround(t * rate)) - n / 2;
        if (o < 0 || o + n >= length || weightSum <= 1e-9)
            return 0.0;
        double sr = 0.0, si = 0.0;
        for (int j = 0; j < n; ++j)
        {
            sr += x[o + j] * re[static_cast<size_t>(j)];
            si += x[o + j] * im[static_cast<size_t>(j)];
        }
        const double magnitude = 2.0 * std::sqrt(sr * sr + si * si) / weightSum;
        return magnitude * magnitude;
    }

    int n;
    std::vector<double> re, im;
    double weightSum = 0.0;
};

// S here is the start on the file's time line without the lead, because directDelayMs already
// contains the lead; adding both would count it twice. A band without a usable decay keeps an
// rt60Sec of 0.
void analyseBandDecays(ChannelMeasurement& m, const float* x, int64_t n, double fs, double S, double T, double r)
{
    // Signal-to-noise ratio mapped to 0..1: 7 dB gives 0 and 27 dB gives 1.
    const double q = std::clamp(
        (20.0 * std::log10(std::max(r, 1e-9)) - 20.0 * std::log10(std::max(m.noiseRms, 1e-9)) - 7.0) / 20.0, 0.0, 1.0);
    for (size_t b = 0; b < m.bandHz.size(); ++b)
    {
        const double f = m.bandHz[b];
        const double tb = std::log(f / 20.0) * T / ln1000 + m.directDelayMs / 1000.0 + S;
        // Low bands need a longer window to hold enough cycles: 63 Hz gets 3.5 / 63 = 56 ms, while
        // the bands from 125 Hz up stay at the 35 ms minimum.
        const double wd = std::clamp(3.5 / f, 0.035, 0.09);
        const int size = static_cast<int>(std::clamp<long long>(std::llround(fs * wd), 48, 8192));
        const ToneDetector detector(f, fs, size);

        // The band's noise in the quiet start, subtracted below so that steady noise does not
        // flatten the tail of the decay.
        double floor = 0.0;
        for (double t : {0.12, 0.21, 0.30, 0.39, 0.48, 0.57})
            floor += detector.power(x, n, fs, t);
        floor /= 6.0;

        std::vector<double> taus, energies;
        for (int k = 0; k < 69; ++k)
        {
            const double tau = 0.025 + 0.02 * k;
            const double p = detector.power(x, n, fs, tb + tau);
            if (p > 0.0)
            {
                taus.push_back(tau);
                energies.push_back(std::max(p - floor, 0.0));
            }
        }
        if (taus.size() < 12)
            continue;
        // Backward integration: each entry holds the energy from its moment to the end, so the
        // levels cannot rise with time and one fluctuating reading hardly upsets the fit. Energies
        // 4, 2, 1 integrate to 7, 3, 1, which are 0, -3.7 and -8.5 dB.
        std::vector<double> integral(energies.size());
        double sum = 0.0;
        for (size_t j = energies.size(); j-- > 0;)
            integral[j] = sum += energies[j];
        if (integral[0] <= 1e-16)
            continue;
        std::vector<double> levels(integral.size());
        for (size_t j = 0; j < integral.size(); ++j)
            levels[j] = 10.0 * std::log10(std::max(integral[j] / integral[0], 1e-16));

        const auto edt = fitDecay(taus, levels, 0.0, -10.0);
        const auto t20 = fitDecay(taus, levels, -5.0, -25.0);
        const auto t30 = fitDecay(taus, levels, -5.0, -35.0);
        m.edtSec[b] = edt.decaySeconds;
        m.t20Sec[b] = t20.decaySeconds;
        m.t30Sec[b] = t30.decaySeconds;
        // The deepest range that the data really covers wins. A failed fit leaves spanDb at 0 and
        // so cannot pass the span tests; the early decay is the last resort and may itself hold 0
        // seconds, which the test below drops.
        const auto& chosen = (t30.points >= 5 && t30.spanDb >= 22.0)   ? t30
                             : (t20.points >= 5 && t20.spanDb >= 14.0) ? t20
                                                                       : edt;
        if (chosen.decaySeconds > 0.0)
        {
            m.rt60Sec[b] = chosen.decaySeconds;
            // A span of 15 dB, an rSquared of 0.9 and q = 0 give 0.775 * 0.9 * 0.7 = 0.49.
            m.decayConfidence[b] = std::clamp((0.55 + 0.45 * std::clamp(chosen.spanDb / 30.0, 0.0, 1.0))
                                                  * chosen.rSquared * (0.7 + 0.3 * q),
                                              0.0, 1.0);
        }
    }
}
} // namespace

AnalysisSizes analysisSizes(double fs)
{
    AnalysisSizes sizes;
    sizes.signalWindow = std::max<int64_t>(32, static_cast<int64_t>(0.015 * fs));
    sizes.signalStep = std::max<int64_t>(1, sizes.signalWindow / 3);
    sizes.responseHalf = static_cast<int64_t>(std::max(24.0, 0.012 * fs));
    return sizes;
}

// The template borrows the capture pointer without copying, so the samples must outlive it.
SweepTemplate makeSweepTemplate(const float* capture, int64_t length, double sampleRate, double sweepSeconds)
{
    SweepTemplate context;
    context.capture = capture;
    context.length = length;
    context.sampleRate = sampleRate;
    context.span = std::min(0.025 * sweepSeconds, 0.085);
    context.offset = sweepSeconds * std::log(std::min(templateHz, 0.25 * sampleRate) / 20.0) / ln1000;
    // One tap stands for eight capture samples: 85 ms at 48 kHz is 4080 samples and 510 taps. The
    // minimum of 96 also keeps m - 1 away from 0 in the window below.
    const auto m = std::max<long long>(96, std::llround(sampleRate * context.span / 8.0));
    const double factor = 2.0 * pi * 20.0 * sweepSeconds / ln1000;
    context.taps.resize(static_cast<size_t>(m));
    context.quadrature.resize(static_cast<size_t>(m));
    context.window.resize(static_cast<size_t>(m));
    for (size_t j = 0; j < context.taps.size(); ++j)
    {
        const double t = 8.0 * static_cast<double>(j) / sampleRate + context.offset;
        // The phase is the integral of a frequency that starts at 20 Hz and grows a thousandfold
        // over the sweep; it is counted from the sweep's start, not from the template's.
        const double phase = factor * (std::exp(t * ln1000 / sweepSeconds) - 1.0);
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(j) / static_cast<double>(m - 1));
        context.window[j] = w;
        context.taps[j] = w * std::sin(phase);
        context.quadrature[j] = w * std::cos(phase);
        context.energy += 0.5 * w * (std::sin(phase) * std::sin(phase) + std::cos(phase) * std::cos(phase));
    }
    return context;
}

double sweepCorrelationAt(const SweepTemplate& context, int64_t offset)
{
    const auto m = static_cast<int64_t>(context.taps.size());
    if (offset < 0 || offset + 8 * (m - 1) >= context.length)
        return 0.0;
    double sine = 0.0, cosine = 0.0, power = 0.0;
    const float* x = context.capture + offset;
    for (int64_t j = 0; j < m; ++j)
    {
        const double v = x[8 * j];
        sine += v * context.taps[static_cast<size_t>(j)];
        cosine += v * context.quadrature[static_cast<size_t>(j)];
        power += context.window[static_cast<size_t>(j)] * v * v;
    }
    // Dividing by the energy of both sides makes the value independent of the recording level: a
    // clean sweep scores about 1 whether loud or soft. The 1e-18 turns digital silence into 0
    // instead of 0 / 0.
    return std::min(1.0, std::sqrt(sine * sine + cosine * cosine) / std::sqrt(std::max(context.energy * power, 1e-18)));
}

DecayFit fitDecay(const std::vector<double>& times, const std::vector<double>& levelsDb, double upperDb, double lowerDb)
{
    DecayFit fit;
    double st = 0.0, sl = 0.0, stl = 0.0, stt = 0.0;
    double lowest = 0.0, highest = 0.0;
    const size_t n = std::min(times.size(), levelsDb.size());
    for (size_t i = 0; i < n; ++i)
    {
        const double l = levelsDb[i];
        if (l < lowerDb || l > upperDb)
            continue;
        const double t = times[i];
        lowest = fit.points == 0 ? l : std::min(lowest, l);
        highest = fit.points == 0 ? l : std::max(highest, l);
        ++fit.points;
        st += t;
        sl += l;
        stl += t * l;
        stt += t * t;
    }
    // Fewer than four points, equal times or a level that does not fall all return early, with
    // points filled in but seconds, span and rSquared still 0.
    if (fit.points <= 3)
        return fit;
    const double k = fit.points;
    const double denominator = k * stt - st * st;
    if (std::abs(denominator) < 1e-12)
        return fit;
    const double slope = (k * stl - st * sl) / denominator;
    if (slope >= -1e-6)
        return fit;
    const double intercept = (sl - slope * st) / k;
    const double mean = sl / k;
    double residual = 0.0, total = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double l = levelsDb[i];
        if (l < lowerDb || l > upperDb)
            continue;
        const double e = l - (slope * times[i] + intercept);
        residual += e * e;
        total += (l - mean) * (l - mean);
    }
    fit.rSquared = total <= 1e-12 ? 0.0 : std::clamp(1.0 - residual / total, 0.0, 1.0);
    fit.spanDb = highest - lowest;
    // The slope is extended to a 60 dB fall whatever range was fitted: -30 dB per second gives 2
    // s.
    fit.decaySeconds = std::clamp(-60.0 / slope, 0.05, 8.0);
    return fit;
}

std::optional<double> sweepLeadSeconds(const float* x, int64_t n, double fs, double S, double T, double longestLead)
{
    if (fs < 8000.0 || n < static_cast<int64_t>(fs))
        return std::nullopt;
    const auto context = makeSweepTemplate(x, n, fs, T);
    auto correlation = [&](int64_t o) { return sweepCorrelationAt(context, o); };
    const double E = S + context.offset;
    // The capture's first half second holds no sweep: what the template finds there is chance.
    double chance = 0.0;
    const auto quietEnd = static_cast<int64_t>(fs * std::min(0.5, std::max(0.0, E - 0.55)));
    for (int64_t o = 0; o < quietEnd; o += 32)
        chance = std::max(chance, correlation(o));
    const auto lo = static_cast<int64_t>(fs * std::max(0.0, E - 0.55));
    const auto hi = std::min(n, static_cast<int64_t>(fs * (E + longestLead + 0.55)));
    std::vector<double> values;
    double strongest = 0.0;
    for (int64_t o = lo; o < hi; o += 32)
    {
        values.push_back(correlation(o));
        strongest = std::max(strongest, values.back());
    }
    // An arrival must score twice the best chance match and at least 0.1. Passing this test also
    // means that values holds an entry at or above the threshold, so the scan below stops without
    // a bounds check.
    const double floor = std::max(0.1, 2.0 * chance);
    if (strongest < floor)
        return std::nullopt;
    const double threshold = std::max(0.52 * strongest, floor);
    size_t first = 0;
    while (values[first] < threshold)
        ++first;
    // The top of that arrival: its largest value within the next 40 ms.
    int64_t at = lo + 32 * static_cast<int64_t>(first);
    double best = values[first];
    const int64_t end = at + static_cast<int64_t>(0.04 * fs);
    for (int64_t o = at; o < end; o += 8)
        if (const double v = correlation(o); v > best)
        {
            best = v;
            at = o;
        }
    // Arrival minus expected moment: a template part expected at 5.00 s and found at 5.32 s gives
    // 0.32 s. The search opens 0.55 s before E, so the result can be negative.
    return static_cast<double>(at) / fs - E;
}

ChannelMeasurement analyseCapture(const float* x, int64_t n, double fs, double fileStart, double T, double lead)
{
    // Where the sweep lies in the capture; delays are still told against the file's time line.
    const double S = fileStart + lead;
    ChannelMeasurement m;
    if (fs < 8000.0 || n < static_cast<int64_t>(fs))
        return m;

    // The first 0.6 s count as background, so the sweep has to start later; otherwise it would
    // raise noiseRms and lower every reading that depends on it.
    const int64_t quiet = std::min<int64_t>(n, static_cast<int64_t>(0.6 * fs));
    double sum = 0.0;
    for (int64_t i = 0; i < quiet; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    m.noiseRms = std::sqrt(sum / static_cast<double>(std::max<int64_t>(quiet, 1)));
    for (int64_t i = 0; i < n; ++i)
        m.peak = std::max(m.peak, static_cast<double>(std::abs(x[i])));

    // Signal level: the loudest 15 ms window around where the sweep should be.
    const auto sizes = analysisSizes(fs);
    const int64_t w = sizes.signalWindow;
    const int64_t step = sizes.signalStep;
    const int64_t windowEnd = std::min<int64_t>(n, static_cast<int64_t>((S + 4.0) * fs));
    double r = 0.0;
    for (int64_t start = static_cast<int64_t>(std::max(0.0, S - 0.9) * fs); start + w < windowEnd; start += step)
        r = std::max(r, rmsOf(x, start, start + w));
    // The signal must stand about 10 dB above the noise (20 * log10(3.2) = 10.1). Below that, peak
    // and noiseRms are filled but frequency stays empty, so designCorrectionCurve leaves such a
    // record alone.
    if (r < std::max(3.2 * m.noiseRms, 1e-6))
        return m;

    // Direct arrival: coarse, fine, then the earliest strong peak before the global one.
    const auto context = makeSweepTemplate(x, n, fs, T);
    auto correlation = [&](int64_t o) { return sweepCorrelationAt(context, o); };
    const double E = S + context.offset;
    const auto lo = static_cast<int64_t>(fs * std::max(0.0, E - 0.55));
    const auto hi = static_cast<int64_t>(
        std::max(fs * std::min(E + 4.0, static_cast<double>(n) / fs - context.span), fs * std::max(0.0, E - 0.55)));
    double c = 0.0;
    int64_t K = lo;
    for (int64_t o = lo; o < hi; o += 32)
        if (const double v = correlation(o); v > c)
        {
            c = v;
            K = o;
        }
    const auto d = static_cast<int64_t>(0.035 * fs);
    // Fixed before the loop because K moves inside it.
    const int64_t fineEnd = std::min(K + d, hi);
    for (int64_t o = K > d ? K - d : lo; o < fineEnd; o += 8)
        if (const double v = correlation(o); v > c)
        {
            c = v;
            K = o;
        }
    const auto e = static_cast<int64_t>(0.04 * fs);
    // A later reflection can outscore the direct sound, so the 40 ms before the best match are
    // walked forwards for the first local peak that reaches the threshold. With a best of 0.8 the
    // threshold is 0.416, and an earlier peak of 0.45 becomes the arrival; without one, K stays.
    const double threshold = std::max(0.52 * c, 0.075);
    const int64_t h = K > e ? K - e : lo;
    double u = correlation(h);
    bool rising = false;
    for (int64_t at = h + 8; at <= K; at += 8)
    {
        const double v = correlation(at);
        if (v > u)
            rising = true;
        else if (rising)
        {
            if (u >= threshold)
            {
                K = at - 8;
                c = u;
                break;
            }
            rising = false;
        }
        u = v;
    }
    m.directCorrelation = c;
    // E already contains the lead, so it is added back: a lead of 0.30 s and an arrival 10 ms
    // after E give 310 ms.
    m.directDelayMs = (static_cast<double>(K) / fs - E + lead) * 1000.0;

    // Response: p0 is where the sweep's start arrived, from the direct arrival when one was found,
    // else the file's own time line.
    const int64_t p0 = c >= 0.075 ? std::max<int64_t>(0, K - static_cast<int64_t>(std::llround(context.offset * fs)))
                                  : static_cast<int64_t>(S * fs);
    const int64_t v = sizes.responseHalf;
    m.frequency.resize(96);
    m.measuredDb.resize(96);
    for (int k = 0; k < 96; ++k)
    {
        // The 96 points are evenly spaced in log frequency, about 9.5 to the octave. The sweep
        // passes 200 Hz after a third of its length and 2000 Hz after two thirds.
        const double f = 20.0 * std::exp(k * ln1000 / 95.0);
        const int64_t centre = p0 + static_cast<int64_t>(fs * std::log(f / 20.0) * T / ln1000);
        const int64_t from = std::max<int64_t>(0, centre - v);
        const int64_t to = std::min(centre + v, n);
        // A window wholly outside the capture reads 1e-9, which becomes -180 dB.
        const double level = to > from ? rmsOf(x, from, to) : 1e-9;
        m.frequency[static_cast<size_t>(k)] = f;
        m.measuredDb[static_cast<size_t>(k)] = 20.0 * std::log10(std::max(level, 1e-9));
    }

    // Early reflections: correlation peaks 2.5 to 55 ms after the direct sound.
    const auto P = static_cast<int64_t>(0.0025 * fs);
    const auto R = static_cast<int64_t>(0.055 * fs);
    const double counts = std::max(0.16 * c, 0.1);
    // The walk starts from the value just before the first lag (not from 0), so the falling edge of
    // the direct sound's own peak never counts as a reflection.
    double previous = correlation(K + P - 8), strongest = 0.0;
    int64_t previousLag = P, strongestLag = -1;
    rising = false;
    for (int64_t lag = P; lag <= R; lag += 8)
    {
        const double value = correlation(K + lag);
        if (value > previous)
            rising = true;
        else if (rising && previous > counts)
        {
            ++m.reflectionCount;
            if (previous > strongest)
            {
                strongest = previous;
                strongestLag = previousLag;
            }
            rising = false;
        }
        previous = value;
        previousLag = lag;
    }
    // The delay and strength kept are those of the strongest peak, not the earliest; a peak of 0.2
    // against a direct 0.8 is -12 dB.
    if (strongestLag >= 0)
    {
        m.firstReflectionDelayMs = static_cast<double>(strongestLag) * 1000.0 / fs;
        if (c > 1e-9 && strongest > 1e-9)
            m.firstReflectionStrengthDb = 20.0 * std::log10(strongest / c);
    }

    if (m.directCorrelation > 0.055 && fs >= 32000.0)
        analyseBandDecays(m, x, n, fs, fileStart, T, r);

    m.signalRms = r;
    m.snrDb = 20.0 * std::log10(std::max(r, 1e-9)) - 20.0 * std::log10(std::max(m.noiseRms, 1e-9));
    const double level = std::clamp((m.snrDb - 6.0) / 18.0, 0.0, 1.0);
    // A peak of 0.995 or more counts as clipping and brings the confidence to 0. Just below that
    // the factor is 0.55, and it reaches 1 at a peak of 0.914.
    const double clip = m.peak >= 0.995 ? 0.0 : std::clamp((0.995 - m.peak) / 0.18 + 0.55, 0.0, 1.0);
    // The factors multiply, so clipping or a ratio of 6 dB or less sinks the whole result. A ratio
    // of 15 dB, a peak of 0.95 and a correlation of 0.26 give 0.89 * 0.8 * 0.5 = 0.356.
    m.confidence =
        std::clamp((0.78 + 0.22 * std::clamp((m.directCorrelation - 0.06) / 0.4, 0.0, 1.0)) * clip * level, 0.0, 1.0);
    return m;
}
} // namespace lumentide::ui
