#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace lumentide::app
{
// What the message thread asks of the local player's render state. Requests travel through one
// single-producer, single-consumer ring of fixed capacity: the message thread pushes, the audio
// thread drains at the start of each block. No allocation and no lock on either side.
class RenderRequestChannel
{
public:
    enum class Kind : uint8_t
    {
        seek,     // position = the render position; streamTarget = the decoder's frame, -1 for none
        rewind,   // the same, without clearing the DSP state (a stop)
        dspReset, // clear the tube engine and the room FIR
        mode      // mode = the PlaybackMode to render with
    };

    struct Request
    {
        Kind kind = Kind::dspReset;
        int32_t mode = 0;
        uint64_t position = 0;
        int64_t streamTarget = -1;
        uint64_t generation = 0; // the stream a stream seek belongs to
        uint64_t sequence = 0;   // numbered by the producer, so readers can tell what is still pending
    };

    static constexpr size_t capacity = 64;

    // Producer. False when the ring is full (nothing is written then).
    bool push(const Request& request);
    // Consumer. False when the ring is empty.
    bool pop(Request& request);
    // Either side: nothing waiting.
    bool empty() const;

private:
    std::array<Request, capacity> slots{};
    std::atomic<uint64_t> written{0}; // producer's count
    std::atomic<uint64_t> taken{0};   // consumer's count
};
} // namespace lumentide::app
