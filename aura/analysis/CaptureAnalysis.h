#pragma once

#include "aura/analysis/ChannelMeasurement.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumentide::ui
{
// The decimated copy of the ideal sweep that arrivals are correlated against.
struct SweepTemplate
{
    const float* capture = nullptr;
    int64_t length = 0;             // valid capture samples
    double sampleRate = 0.0;        // of the capture
    double span = 0.0;              // Ct, seconds
    double offset = 0.0;            // E0, seconds into the sweep
    std::vector<double> taps;       // g_j (Hann-weighted), one per 8 capture samples
    std::vector<double> quadrature; // the same with the cosine of the phase
    std::vector<double> window;     // the Hann weights
    double energy = 0.0;            // weighted energy of one template
};

// The window sizes the analysis uses at a rate, in samples.
struct AnalysisSizes
{
    int64_t signalWindow = 0; // loudest-window length
    int64_t signalStep = 0;   // its step
    int64_t responseHalf = 0; // half-width of each response reading
};
AnalysisSizes analysisSizes(double sampleRate);

SweepTemplate makeSweepTemplate(const float* capture, int64_t length, double sampleRate, double sweepSeconds);

// Normalised correlation of the capture at the offset with the template, 0..1 (0 past the end).
// The template is the 85 ms of the sweep from where it passes 8 kHz (a quarter of the rate below
// 32 kHz), Hann-weighted, and the value is the magnitude of its correlation with the sine and the
// cosine of the sweep's phase together: so the value follows the arrival's envelope (a few ms wide)
// and not its carrier, and reflections 4 ms apart stand apart. Taken from the
// sweep's first 1.1 or 1.2 s (46 or 91 Hz) with the sine alone, every half cycle of that tone (11
// or 5.5 ms) is an equal peak, and the arrival and reflections land on those instead.
double sweepCorrelationAt(const SweepTemplate& context, int64_t offset);

struct DecayFit
{
    double decaySeconds = 0.0;
    double rSquared = 0.0;
    double spanDb = 0.0;
    int points = 0;
};

// Least-squares decay of the (time, level) points whose level lies within lower..upper dB.
DecayFit fitDecay(const std::vector<double>& times, const std::vector<double>& levelsDb, double upperDb,
                  double lowerDb);

// One sweep inside a mono capture: levels, response, direct arrival, reflections, band decays and
// confidence. The correction curve is left to the caller. The sweep is looked for `leadSeconds`
// after where the played file places it; the direct delay is still told against the file's time
// line. Pure; any thread.
ChannelMeasurement analyseCapture(const float* capture, int64_t length, double sampleRate, double sweepStartSeconds,
                                  double sweepSeconds, double leadSeconds = 0.0);

// How much later than the played file's time line the first sweep of a signal arrives in the
// capture (the time the capture ran before the file started, plus the latency), found by its
// correlation anywhere up to `longestLead` seconds late: the earliest arrival that stands out from
// the capture's quiet start and reaches half the strongest. Nothing plays before the file's first
// sweep, so the earliest arrival is that sweep and never a later one. Empty when no sweep stands out.
std::optional<double> sweepLeadSeconds(const float* capture, int64_t length, double sampleRate,
                                       double firstSweepStartSeconds, double sweepSeconds, double longestLead);
} // namespace lumentide::ui
