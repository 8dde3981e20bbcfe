#pragma once

#include <array>

namespace lumentide
{
// Centre frequencies (Hz) of the analyzer's twelve bands (`MeterSnapshot::bands`), low to high.
inline constexpr std::array<double, 12> meterBandCentres = {63,   125,  250,  500,   1000,  2000,
                                                            4000, 6000, 8000, 10000, 14000, 18000};
} // namespace lumentide
