#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace lumentide::app
{
// Bytes per sample of the ASIO output types that carry DoP byte-transparently; 0 for the rest
// (floats, 16-bit and unknown codes).
int32_t asioSampleTypeBytes(int32_t code);

// The name the DoP engine shows for a type, e.g. "ASIO Int32 LSB".
juce::String asioSampleTypeName(int32_t code);

// The accepted big-endian types (the DoP word goes marker first).
bool asioSampleTypeIsBigEndian(int32_t code);
} // namespace lumentide::app
