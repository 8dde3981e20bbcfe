#pragma once
// Recognises FLAC, Ogg Opus and Ogg Vorbis from the first bytes of a stream.
#include "radio-host/PipeProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumentide::radiohost
{

struct StreamFormatGuess
{
    std::uint32_t codec = 0; // an app::winradio::Codec value
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bitsPerSample = 0; // 0 when the header does not state it
};

// The first "OpusHead", else the first Vorbis identification header.
bool sniffOggHeader(const std::uint8_t* bytes, std::size_t length, StreamFormatGuess& guess);
// The STREAMINFO after the first "fLaC" (plain or inside Ogg).
bool sniffFlacHeader(const std::uint8_t* bytes, std::size_t length, StreamFormatGuess& guess);
// FLAC first, then Ogg.
bool sniffStreamFormat(const std::uint8_t* bytes, std::size_t length, StreamFormatGuess& guess);
// Reads at most 16 x 1024 bytes of the stream and sniffs after every read.
bool probeStreamFormat(const std::string& url, StreamFormatGuess& guess);

} // namespace lumentide::radiohost
