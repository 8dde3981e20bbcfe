#pragma once

#include <cstdint>
#include <string>

namespace lumentide::app
{
// The format a decoder host reports for its stream; handed to the session's format callback and
// filled by the stream probe.
struct RadioStreamFormat
{
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0; // the coded bit depth when the host reported one, else 0
    std::wstring codec;         // "MP3", "AAC", "FLAC", "VORBIS", "OPUS" or empty
};
} // namespace lumentide::app
