#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <vector>

// The text of a waveform cache file: the line "LT_WAVEFORM_V1", then one level per line.
namespace lumentide::ui
{
inline constexpr const char* waveformCacheMagic = "LT_WAVEFORM_V1";
inline constexpr float waveformLevelFloor = 0.02f;
inline constexpr size_t minimumCachedWaveformLevels = 32;
// The most levels a waveform has here (a local build's), and the bytes they take in a cache file at
// a generous 64 per line: anything larger is no cache this player wrote, and is not read at all.
inline constexpr size_t maxCachedWaveformLevels = 1024;
inline constexpr juce::int64 maxWaveformCacheBytes = 64 * (maxCachedWaveformLevels + 1);

// The levels of a cache file's text, each limited to 0.02..1; empty when it is no cache, holds fewer
// than 32 usable levels or more than a waveform has.
std::vector<float> waveformLevelsFromText(const juce::String& text);
} // namespace lumentide::ui
