#pragma once

#include <cstdint>

namespace lumentide::app
{
struct StartOffset
{
    int32_t offset = 0; // the first frame of the buffer that carries payload
    bool starts = false;
};

// The start-at-time gate of the ASIO engines: where, in a buffer of bufferFrames presented at
// presentNs, the payload begins for a start at targetNs. A target of 0 or the largest value means
// none is set yet; a target already passed starts at once.
StartOffset dopStartOffset(uint64_t presentNs, int32_t bufferFrames, double rate, uint64_t targetNs);
} // namespace lumentide::app
