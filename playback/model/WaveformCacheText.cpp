#include "playback/model/WaveformCacheText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumentide::ui
{
std::vector<float> waveformLevelsFromText(const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines(text); // splits at "\n", "\r\n" and a lone "\r"
    // The empty piece after the final line end is no line.
    if ((text.endsWithChar('\n') || text.endsWithChar('\r')) && !lines.isEmpty() && lines[lines.size() - 1].isEmpty())
        lines.remove(lines.size() - 1);
    if (lines.isEmpty() || lines[0].trim() != waveformCacheMagic)
        return {};

    std::vector<float> levels;
    for (int i = 1; i < lines.size(); ++i)
    {
        // Beyond the range of a float a value would convert to an infinity (undefined here), so it
        // is skipped as an infinite one is.
        const double value = lines[i].trim().getDoubleValue();
        if (!std::isfinite(value) || std::abs(value) > std::numeric_limits<float>::max())
            continue;
        if (levels.size() == maxCachedWaveformLevels)
            return {};
        levels.push_back(std::clamp(static_cast<float>(value), waveformLevelFloor, 1.0f));
    }
    if (levels.size() < minimumCachedWaveformLevels)
        return {};
    return levels;
}
} // namespace lumentide::ui
