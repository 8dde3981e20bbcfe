#pragma once

#include <atomic>
#include <cstdint>

namespace lumentide::app
{
// Estimates how far a DAC clock runs from the host's monotonic clock, by a running least-squares
// line through (host time, device sample position) observations. It only measures.
// update() runs on the driver's thread; reset() on the owner's thread while no callback runs;
// takeSnapshot() on any thread (a snapshot may mix two updates).
class ClockObserver
{
public:
    struct Snapshot
    {
        bool hasEstimate = false; // more than two observations
        bool locked = false;
        double deviationPpm = 0.0;
        int64_t phaseNs = 0;
        uint32_t sampleCount = 0;
        double observedSeconds = 0.0; // since the first observation
        double health = 0.0;          // min(1, samples / 128) x min(1, seconds / 30)
    };

    void reset(double rate);
    void update(uint64_t samplePosition, uint64_t nowNs);
    Snapshot takeSnapshot() const;

    double nominalRate() const { return nominal.load(std::memory_order_relaxed); }
    double ppm() const { return smoothedPpm.load(std::memory_order_relaxed); }
    double effectiveRate() const { return effective.load(std::memory_order_relaxed); }
    bool isLocked() const { return locked.load(std::memory_order_relaxed); }
    uint32_t observations() const { return count.load(std::memory_order_acquire); }

private:
    std::atomic<double> nominal{0.0};
    std::atomic<double> smoothedPpm{0.0};
    std::atomic<double> effective{0.0};
    std::atomic<double> intercept{0.0};
    std::atomic<uint64_t> baseSample{0};
    std::atomic<uint64_t> baseNs{0};
    std::atomic<uint64_t> lastSample{0};
    std::atomic<uint64_t> lastNs{0};
    std::atomic<int64_t> phaseErrorNs{0};
    std::atomic<uint32_t> count{0};
    std::atomic<bool> locked{false};
    // The running fit, touched only by update() and reset().
    double meanT = 0.0;
    double meanS = 0.0;
    double sumTT = 0.0;
    double sumTS = 0.0;
    uint32_t n = 0;
};
} // namespace lumentide::app
