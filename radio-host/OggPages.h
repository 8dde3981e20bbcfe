#pragma once
// Small helpers over raw Ogg bytes.
#include <cstddef>
#include <cstdint>
#include <string>

namespace lumentide::radiohost
{

inline constexpr std::size_t notFound = std::string::npos;

// Offset of the first "OggS" at or after from, or notFound.
std::size_t findOggCapture(const std::uint8_t* bytes, std::size_t length, std::size_t from);

// A page that begins a logical stream: version 0, the beginning-of-stream flag, granule position
// 0 and page sequence 0 (27 header bytes needed).
bool isStreamStartPage(const std::uint8_t* page);

} // namespace lumentide::radiohost
