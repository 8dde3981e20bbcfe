#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The player's reading of the decoder host's pipe: little-endian 16-byte headers (magic, type, a,
// b), interleaved float samples after Audio headers. The host has its own writer; nothing is shared.
namespace lumentide::app
{
namespace radiopipe
{
constexpr uint32_t magic = 0x4C545250; // "LTRP" read as a big-endian number; "PRTL" on the wire
constexpr std::size_t headerBytes = 16;
constexpr uint32_t maxAudioFrames = 65536;

enum Type : uint32_t
{
    audio = 1,
    end = 2,
    format = 3,
    error = 4,
    codec = 5,
    bitDepth = 6
};

struct Header
{
    uint32_t magic = 0;
    uint32_t type = 0;
    uint32_t a = 0;
    uint32_t b = 0;
};

Header decodeHeader(const uint8_t bytes[headerBytes]);

inline bool isStreamRate(uint64_t rate) { return rate >= 8000 && rate <= 384000; }

inline bool isStreamChannelCount(uint64_t channels) { return channels == 1 || channels == 2; }

// The stage an Error record names, as the decoder text prints it.
std::wstring errorStageLabel(uint32_t stage);
} // namespace radiopipe

// "MP3", "AAC", "FLAC", "VORBIS", "OPUS" for the codec numbers 1..5, else empty.
std::wstring codecDisplayName(uint32_t value);

// A codec name read from a candidate's codec text when the host named none.
std::wstring codecFromCodecText(const std::wstring& lowerCaseText);

bool containsText(const std::wstring& text, const wchar_t* word);
std::wstring toLowerText(const std::wstring& text);
} // namespace lumentide::app
