#pragma once

#include "platform/ipc/InboundPipe.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

namespace lumentide::app
{
// Exact reads from the host's pipe, adding up partial reads through a small buffer so a stream of
// short records costs few system calls.
class RadioPipeReader
{
public:
    using Deadline = std::chrono::steady_clock::time_point;

    explicit RadioPipeReader(platform::ipc::InboundPipe& source);

    // Reads exactly n bytes; false when the pipe ended, failed or was cancelled, when stop is set
    // between partial reads, or at the deadline.
    bool readExact(void* destination, std::size_t n, const std::atomic<bool>* stop = nullptr,
                   Deadline deadline = Deadline::max());

    // The writer closed its end (rather than the read being cancelled, timed out or stopped).
    bool writerEnded() const { return ended; }

private:
    platform::ipc::InboundPipe& pipe;
    std::vector<uint8_t> buffer;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool ended = false;
};
} // namespace lumentide::app
