#pragma once

#include <utility>
#include <vector>

namespace lumentide::ui
{
// A band's decay observed during a pause in the music: (decay time in s, quality 0..1), or (0, 0)
// when the points from 0.12 to 1.2 s do not show a decay of at least 2 dB/s.
std::pair<double, double> fitLiveDecay(const std::vector<double>& levelsDb, const std::vector<double>& times);
} // namespace lumentide::ui
