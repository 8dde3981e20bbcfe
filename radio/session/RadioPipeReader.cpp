/*
 * Collects partial pipe reads until the requested count is complete. Small requests are served
 * from a 64 KiB buffer that persists between calls, so bytes read ahead for one record are there
 * for the next.
 */
#include "radio/session/RadioPipeReader.h"

#include <algorithm>
#include <cstring>

namespace lumentide::app
{
RadioPipeReader::RadioPipeReader(platform::ipc::InboundPipe& source) : pipe(source) {}

bool RadioPipeReader::readExact(void* destination, std::size_t n, const std::atomic<bool>* stop, Deadline deadline)
{
    constexpr std::size_t bufferBytes = 65536;
    auto* out = static_cast<uint8_t*>(destination);
    while (n > 0)
    {
        if (begin < end)
        {
            const std::size_t take = std::min(n, end - begin);
            std::memcpy(out, buffer.data() + begin, take);
            begin += take;
            out += take;
            n -= take;
            continue;
        }
        // Checked only when the buffer is empty, so bytes already received are still handed out
        // after a stop.
        if (stop != nullptr && stop->load())
            return false;
        int timeoutMs = -1;
        if (deadline != Deadline::max())
        {
            // Rounded up so that a remaining 0.4 ms waits 1 ms instead of counting as expired.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            timeoutMs = static_cast<int>(std::max<int64_t>(1, left.count()));
        }
        // Large payloads go straight to their destination.
        long got = 0;
        // Reached only with the buffer drained, so reading past it keeps the bytes in order.
        if (n >= bufferBytes)
        {
            got = pipe.read(out, n, timeoutMs);
            if (got > 0)
            {
                out += got;
                n -= static_cast<std::size_t>(got);
            }
        }
        else
        {
            if (buffer.size() < bufferBytes)
                buffer.resize(bufferBytes);
            got = pipe.read(buffer.data(), bufferBytes, timeoutMs);
            begin = 0;
            end = got > 0 ? static_cast<std::size_t>(got) : 0;
        }
        if (got <= 0)
        {
            // Zero means the writer closed; a negative result is another failure.
            ended = got == 0;
            return false;
        }
    }
    return true;
}
} // namespace lumentide::app
