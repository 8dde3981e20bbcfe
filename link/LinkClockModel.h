#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>

namespace lumentide::distributed
{
// A follower's view of its leader's monotonic clock: leaderTime(t) = t + offset
// + drift x 1e-6 x (t - referenceTime), fitted over the exchanges with the smallest round trips.
// Not thread-safe: the node guards it with its clock mutex.
class LinkClockModel
{
public:
    struct Sample
    {
        uint64_t midpoint = 0; // follower clock
        int64_t offset = 0;    // leader minus follower
        uint64_t roundTrip = 0;
    };

    static constexpr uint64_t noRoundTrip = std::numeric_limits<uint64_t>::max();
    static constexpr size_t maximumSamples = 128;
    static constexpr uint64_t maximumRoundTripNs = 100000000;
    // Monotonic clocks count from boot, and the system keeps them below about 146 years (2^62 ns)
    // even in a time namespace: a peer's time at or past this is no time at all. Below it, sums and
    // differences of two times stay within 64 bits.
    static constexpr uint64_t endOfTimeNs = uint64_t(1) << 62;
    static bool isRealTime(uint64_t ns) { return ns < endOfTimeNs; }

    void reset();
    void addSample(uint64_t midpoint, int64_t offset, uint64_t roundTrip);
    void fit();

    // Adds one four-timestamp exchange, unless its round trip is above 100 ms or a time is not real,
    // and refits. False when the exchange was discarded.
    bool addExchange(uint64_t t1, uint64_t t2, uint64_t t3, uint64_t t4);

    bool isLocked() const;
    bool isPrecise() const;
    // The follower time of a leader time; 0 when it falls at or before the origin.
    uint64_t localTimeOf(uint64_t leaderTime) const;

    size_t sampleCount() const { return samples.size(); }
    int64_t offsetNs() const { return offset; }
    double driftPpm() const { return drift; }
    uint64_t referenceTimeNs() const { return referenceTime; }
    uint64_t roundTripNs() const { return roundTripFigure; }
    // The longest round trip among the exchanges the fit used: each is off by at most half its own.
    uint64_t fitRoundTripNs() const { return fitRoundTrip; }

private:
    std::deque<Sample> samples;
    int64_t offset = 0;
    double drift = 0.0;
    uint64_t referenceTime = 0;
    uint64_t roundTripFigure = noRoundTrip;
    uint64_t fitRoundTrip = noRoundTrip;
};
} // namespace lumentide::distributed
