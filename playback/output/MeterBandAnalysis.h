#pragma once

#include "playback/model/MeterBands.h"

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace lumentide::app
{
// The analyzer's band levels: a Hann-windowed single-bin DFT of the newest 2048 mid samples at each
// band's centre. The window, sines and cosines are tables (the latter built again only when the
// analysis rate changes, about 380 KB), so an analysis is multiplications and additions, with the
// very values computing them each time would give.
class MeterBandAnalysis
{
public:
    static constexpr size_t length = 2048;
    static constexpr size_t bandCount = meterBandCentres.size();
    // Per band its level in dB, floored at -140; none for a band at or above 0.49 of the rate.
    using Levels = std::array<std::optional<double>, bandCount>;

    MeterBandAnalysis();

    // `samples` holds `length` samples at the analysis rate `fs`.
    Levels measure(const float* samples, double fs);

private:
    void buildTables(double fs);

    std::array<double, length> window{};
    std::vector<double> cosines; // band x length, for tableRate
    std::vector<double> sines;
    std::array<double, length> weighted{};
    double tableRate = 0.0;
};
} // namespace lumentide::app
