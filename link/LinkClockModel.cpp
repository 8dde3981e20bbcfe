/*
 * Estimates how a leader's clock runs against the local one and converts leader times to local
 * times. addExchange turns four timestamps into an offset and a round trip, stores them in a
 * sliding window and refits; fit draws a least-squares line through the samples with the shortest
 * round trips. The lock tests and localTimeOf read the results of the last fit, so samples added
 * through addSample alone have no effect on them until fit is called.
 */
#include "link/LinkClockModel.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumentide::distributed
{
namespace
{
// Sorts a copy, because addSample relies on the deque staying in arrival order to evict the oldest
// sample. Among equal round trips the older sample comes first.
std::vector<LinkClockModel::Sample> sortedByRoundTrip(const std::deque<LinkClockModel::Sample>& samples)
{
    std::vector<LinkClockModel::Sample> sorted(samples.begin(), samples.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.roundTrip < b.roundTrip; });
    return sorted;
}
} // namespace

void LinkClockModel::reset()
{
    samples.clear();
    offset = 0;
    drift = 0.0;
    referenceTime = 0;
    roundTripFigure = noRoundTrip;
    fitRoundTrip = noRoundTrip;
}

void LinkClockModel::addSample(uint64_t midpoint, int64_t sampleOffset, uint64_t roundTrip)
{
    samples.push_back({midpoint, sampleOffset, roundTrip});
    while (samples.size() > maximumSamples)
        samples.pop_front();
}

// For t1 = 1000, t2 = 6100, t3 = 6200 and t4 = 1300 the round trip is 300 - 100 = 200, the offset
// (5100 + 4900) / 2 = 5000 and the midpoint 1150. Halving the sum cancels the travel time when
// both directions take equally long.
bool LinkClockModel::addExchange(uint64_t t1, uint64_t t2, uint64_t t3, uint64_t t4)
{
    if (!isRealTime(t1) || !isRealTime(t2) || !isRealTime(t3) || !isRealTime(t4))
        return false;
    const double d1 = static_cast<double>(t1), d2 = static_cast<double>(t2);
    const double d3 = static_cast<double>(t3), d4 = static_cast<double>(t4);
    // Clamped because a leader that reports a longer hold than the whole exchange took would give
    // a negative value, which cannot be cast to unsigned.
    const double roundTrip = std::max(0.0, (d4 - d1) - (d3 - d2));
    if (roundTrip > static_cast<double>(maximumRoundTripNs))
        return false;
    // Real times are below 2^62, so their differences fit in signed 64 bits.
    const double sum =
        static_cast<double>(static_cast<int64_t>(t2 - t1)) + static_cast<double>(static_cast<int64_t>(t3 - t4));
    // The sum can reach 2^63 and is therefore kept as a double; its half stays within 2^62 and
    // fits the integer.
    const auto sampleOffset = static_cast<int64_t>(std::llround(sum / 2.0));
    const uint64_t midpoint = (t1 + t4) / 2;
    addSample(midpoint, sampleOffset, static_cast<uint64_t>(roundTrip));
    fit();
    return true;
}

void LinkClockModel::fit()
{
    const size_t n = samples.size();
    if (n == 0)
        return;
    const auto sorted = sortedByRoundTrip(samples);
    roundTripFigure = sorted.front().roundTrip;
    referenceTime = sorted.front().midpoint;
    // Half the samples while there are few, then the best quarter: 19 samples use 9, 20 use 5 and
    // 128 use 32. A single sample still gives k = 1.
    const size_t k = std::max<size_t>(1, n < 20 ? n / 2 : n / 4);
    fitRoundTrip = sorted[k - 1].roundTrip;
    double sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
    for (size_t i = 0; i < k; ++i)
    {
        // The unsigned difference wraps for a midpoint before the reference, and the cast turns it
        // back into a negative number.
        const double x = static_cast<double>(static_cast<int64_t>(sorted[i].midpoint - referenceTime));
        const double y = static_cast<double>(sorted[i].offset);
        sumX += x;
        sumY += y;
        sumXX += x * x;
        sumXY += x * y;
    }
    const double count = static_cast<double>(k);
    // Zero when all the chosen midpoints coincide, as with k = 1; the slope is then 0 and the
    // intercept the mean offset.
    const double denominator = count * sumXX - sumX * sumX;
    double slope = denominator == 0.0 ? 0.0 : (count * sumXY - sumX * sumY) / denominator;
    if (!std::isfinite(slope))
        slope = 0.0;
    // Samples a peer forged can make a line through no real offset; it is held to the span of times.
    const double intercept = (sumY - slope * sumX) / count;
    const double bound = static_cast<double>(endOfTimeNs);
    offset = std::isfinite(intercept) ? static_cast<int64_t>(std::llround(std::clamp(intercept, -bound, bound))) : 0;
    // A slope of 0.00002 is 20 ppm. Beyond 100 ppm either way the drift is taken as 0.
    const double ppm = slope * 1e6;
    drift = std::fabs(ppm) <= 100.0 ? ppm : 0.0;
}

bool LinkClockModel::isLocked() const { return samples.size() >= 20 && roundTripFigure <= 29999999; }

bool LinkClockModel::isPrecise() const
{
    const size_t n = samples.size();
    if (n < 48 || roundTripFigure >= 10000000)
        return false;
    const auto sorted = sortedByRoundTrip(samples);
    // 48 samples test 12 and 64 or more test 16, which can be fewer than the fit used.
    const size_t k = std::clamp<size_t>(n / 4, 12, 16);
    if (sorted[k - 1].roundTrip > 10000000)
        return false;
    std::vector<double> residuals;
    residuals.reserve(k);
    for (size_t i = 0; i < k; ++i)
    {
        const double x = static_cast<double>(static_cast<int64_t>(sorted[i].midpoint - referenceTime));
        const double predicted = static_cast<double>(offset) + drift * x / 1e6;
        residuals.push_back(std::fabs(static_cast<double>(sorted[i].offset) - predicted));
    }
    std::sort(residuals.begin(), residuals.end());
    // At most 500,000 ns once rounded to whole nanoseconds, compared unrounded: a forged sample's
    // residual may lie beyond any integer.
    return residuals[(9 * k) / 10] < 500000.5;
}

// Solves the model's line for the follower time. With offset 5000, drift 100 ppm and reference
// 1,000,000, leader time 2,005,100 gives 2,000,200 / 1.0001 = 2,000,000.
uint64_t LinkClockModel::localTimeOf(uint64_t leaderTime) const
{
    const double g = 1.0 + drift / 1e6;
    const double local =
        (static_cast<double>(leaderTime) - static_cast<double>(offset) + static_cast<double>(referenceTime) * (g - 1.0))
        / g;
    // Written as a negation so that a NaN also gives 0.
    if (!(local > 0.0))
        return 0;
    // Past the largest count: only a leader time that is no real time reaches it.
    return local < 0x1p64 ? static_cast<uint64_t>(local) : std::numeric_limits<uint64_t>::max();
}
} // namespace lumentide::distributed
