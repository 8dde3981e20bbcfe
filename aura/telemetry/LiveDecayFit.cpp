/*
 * Fits a least-squares line to level against time and returns the decay time read from its slope,
 * with a quality that multiplies the size of the drop by the goodness of fit.
 */
#include "aura/telemetry/LiveDecayFit.h"

#include <algorithm>
#include <cmath>

namespace lumentide::ui
{
std::pair<double, double> fitLiveDecay(const std::vector<double>& levelsDb, const std::vector<double>& times)
{
    const size_t n = std::min(levelsDb.size(), times.size());
    if (n <= 6)
        return {0.0, 0.0};
    std::vector<double> x, y;
    for (size_t i = 0; i < n; ++i)
        if (times[i] >= 0.12 && times[i] <= 1.2 && std::isfinite(levelsDb[i]))
        {
            x.push_back(times[i]);
            y.push_back(levelsDb[i]);
        }
    if (x.size() < 6)
        return {0.0, 0.0};
    const double count = static_cast<double>(x.size());
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double denominator = count * sxx - sx * sx;
    // The denominator is near zero when the kept times nearly coincide, and the slope division
    // would blow up.
    if (std::abs(denominator) < 1e-9)
        return {0.0, 0.0};
    const double slope = (count * sxy - sx * sy) / denominator;
    if (slope >= -2.0)
        return {0.0, 0.0};
    const double intercept = (sy - slope * sx) / count;
    const double meanY = sy / count;
    double residual = 0.0, total = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double e = y[i] - (intercept + slope * x[i]);
        residual += e * e;
        total += (y[i] - meanY) * (y[i] - meanY);
    }
    const double r2 = total <= 1e-9 ? 0.0 : std::clamp(1.0 - residual / total, 0.0, 1.0);
    // Uses the first and last kept points, so the times must be in ascending order.
    const double span = std::max(y.front() - y.back(), 0.0);
    // A slope of -30 dB/s gives 2 s. A 9 dB drop scores (9 - 3) / 12 = 0.5 before r2 scales it.
    return {std::clamp(-60.0 / slope, 0.1, 5.0), std::clamp((span - 3.0) / 12.0, 0.0, 1.0) * r2};
}
} // namespace lumentide::ui
