#pragma once
// Small helpers over raw Ogg bytes.
#include <cstddef>
#include <cstdint>
#include <string>

namespace lumentide::radiohost {

inline constexpr std::size_t notFound = std::string::npos;

// Offset of the first "OggS" at or after from, or notFound.
std::size_t findOggCapture(const std::uint8_t* bytes, std::size_t length, std::size_t from);

// A page that begins a logical stream: version 0, the beginning-of-stream flag, granule position
// 0 and page sequence 0 (27 header bytes needed).
bool isStreamStartPage(const std::uint8_t* page);

struct NextStreamStart {
    std::size_t position = notFound; // where feeding must stop
    bool confirmed = false;          // false while the candidate's header is still incomplete
};
// The first page at or after from that begins a new logical stream.
NextStreamStart findNextStreamStart(const std::uint8_t* bytes, std::size_t length, std::size_t from);

} // namespace lumentide::radiohost
