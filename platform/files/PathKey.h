#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace lumentide::platform
{
// Stem of the cache file of a path (waveforms, album lists, artwork, notes): the framework's 64-bit
// hash of the text exactly as held, in lower-case hexadecimal without leading zeros ("" gives "0").
juce::String pathKey(const juce::String& text);

// 64-bit FNV-1a over the UTF-8 bytes of the text, from the program's own offset basis
// 0x14650fb0739d0383 rather than the usual one: stored credential targets and the Link side's album
// keys are named by it, so it must never change.
uint64_t lumentideFnv1a64(const juce::String& text);
} // namespace lumentide::platform
