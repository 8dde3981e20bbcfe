#include "library/ReferenceMoment.h"

#include <cmath>

namespace lumentide::ui
{
juce::String formatMomentTime(double seconds)
{
    const double rounded = std::nearbyint(seconds); // the default rounding mode: halves to even
    const auto whole = rounded > 0.0 ? static_cast<long long>(rounded) : 0LL;
    return juce::String(whole / 60).paddedLeft('0', 2) + ":" + juce::String(whole % 60).paddedLeft('0', 2);
}
} // namespace lumentide::ui
