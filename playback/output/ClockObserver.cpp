/*
 * Fits a line through device position against host time, one observation at a time, and turns its
 * slope into a deviation in ppm, an effective rate and a phase error. reset() sets the nominal
 * rate, without which update() ignores its input. The first observation becomes the base point,
 * later ones are taken relative to it, and takeSnapshot() reads the published atomics without
 * touching the fit.
 */
#include "playback/output/ClockObserver.h"

#include <algorithm>
#include <cmath>

namespace lumentide::app
{
void ClockObserver::reset(double rate)
{
    nominal.store(rate);
    effective.store(rate);
    smoothedPpm.store(0.0);
    intercept.store(0.0);
    baseSample.exchange(0);
    baseNs.exchange(0);
    lastSample.exchange(0);
    lastNs.exchange(0);
    phaseErrorNs.exchange(0);
    count.exchange(0);
    locked.store(false);
    meanT = meanS = sumTT = sumTS = 0.0;
    n = 0;
}

void ClockObserver::update(uint64_t samplePosition, uint64_t nowNs)
{
    const double rate = nominal.load(std::memory_order_relaxed);
    if (rate <= 0.0 || nowNs == 0)
        return;
    // The reset brings count to 0, so this same observation becomes the new base point below.
    if (count.load(std::memory_order_relaxed) > 0 && samplePosition < lastSample.load(std::memory_order_relaxed))
        reset(rate); // the device position went backwards: start over

    if (count.load(std::memory_order_relaxed) == 0)
    {
        baseSample.store(samplePosition, std::memory_order_relaxed);
        baseNs.store(nowNs, std::memory_order_relaxed);
        lastNs.store(nowNs, std::memory_order_relaxed);
        lastSample.store(samplePosition, std::memory_order_release);
        // Relative to itself the base point is (0, 0), so zero means and sums with n = 1 already
        // include it.
        meanT = meanS = sumTT = sumTS = 0.0;
        n = 1;
        count.store(1, std::memory_order_release);
        return;
    }
    const uint64_t firstSample = baseSample.load(std::memory_order_relaxed);
    const uint64_t firstNs = baseNs.load(std::memory_order_relaxed);
    if (samplePosition < firstSample || nowNs <= firstNs)
        return;

    const double t = static_cast<double>(nowNs - firstNs) * 1e-9;
    const double s = static_cast<double>(samplePosition - firstSample);
    if (t <= 0.0 || !std::isfinite(t) || !std::isfinite(s))
        return;

    // The base point is the fit's first point.
    n += 1;
    // dT uses the mean before this point and the sums use the means after it; that mix keeps the
    // running sums exact without storing points, so the order of these lines matters.
    const double dT = t - meanT;
    meanT += dT / n;
    meanS += (s - meanS) / n;
    sumTT += (t - meanT) * dT;
    sumTS += (s - meanS) * dT;

    const uint32_t seen = count.load(std::memory_order_relaxed);
    if (sumTT > 1e-12)
    {
        const double slope = sumTS / sumTT;
        // A slope of 48002.4 samples per second at a nominal 48000 gives 50 ppm. An implausible
        // value leaves the previous estimate in place.
        const double rawPpm = (slope / rate - 1.0) * 1e6;
        if (std::isfinite(slope) && slope > 0.0 && std::isfinite(rawPpm) && std::abs(rawPpm) < 5000.0)
        {
            const double fitted = meanS - meanT * slope;
            intercept.store(fitted, std::memory_order_relaxed);
            const double previous = smoothedPpm.load(std::memory_order_relaxed);
            // The first observations replace the estimate outright; once 16 have been counted,
            // each moves it by 15 %: 40 ppm followed by a raw 60 gives 43.
            const double ppmNow = seen >= 16 ? 0.85 * previous + 0.15 * rawPpm : rawPpm;
            smoothedPpm.store(ppmNow, std::memory_order_relaxed);
            const double effectiveNow = (ppmNow * 1e-6 + 1.0) * rate;
            effective.store(effectiveNow, std::memory_order_relaxed);
            if (effectiveNow > 0.0)
            {
                // Inverts the line to get the time at which position s was due; a positive phase
                // error means that the observation came later than that.
                const double predicted = std::max(0.0, (s - fitted) / effectiveNow) * 1e9;
                phaseErrorNs.store(static_cast<int64_t>(nowNs - firstNs) - static_cast<int64_t>(predicted),
                                   std::memory_order_relaxed);
            }
        }
    }

    lastNs.store(nowNs, std::memory_order_relaxed);
    lastSample.store(samplePosition, std::memory_order_release);
    // The cap keeps count from wrapping to 0, which would read as having no base point.
    const uint32_t total = std::min<uint32_t>(seen + 1, 1000000);
    count.store(total, std::memory_order_release);
    // Judged anew on each accepted observation, so a lock can also be lost.
    locked.store(t >= 15.0 && total >= 64 && std::abs(smoothedPpm.load(std::memory_order_relaxed)) < 1000.0,
                 std::memory_order_relaxed);
}

ClockObserver::Snapshot ClockObserver::takeSnapshot() const
{
    Snapshot snapshot;
    snapshot.sampleCount = count.load(std::memory_order_acquire);
    snapshot.hasEstimate = snapshot.sampleCount > 2;
    snapshot.locked = locked.load(std::memory_order_relaxed);
    snapshot.deviationPpm = smoothedPpm.load(std::memory_order_relaxed);
    snapshot.phaseNs = phaseErrorNs.load(std::memory_order_relaxed);
    const uint64_t first = baseNs.load(std::memory_order_relaxed);
    const uint64_t last = lastNs.load(std::memory_order_relaxed);
    snapshot.observedSeconds =
        snapshot.sampleCount > 0 && last > first ? static_cast<double>(last - first) * 1e-9 : 0.0;
    // Both factors must grow: 64 observations over 15 seconds give 0.5 x 0.5 = 0.25.
    snapshot.health = std::min(1.0, snapshot.sampleCount / 128.0) * std::min(1.0, snapshot.observedSeconds / 30.0);
    return snapshot;
}
} // namespace lumentide::app
