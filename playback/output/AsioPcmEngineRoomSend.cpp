/*
 * Hands the leader's rendered frames to the room sender, interleaving them from the send ring that
 * leadFill writes and then freeing their slots.
 */
#include "playback/output/AsioPcmEngine.h"

#include <algorithm>

namespace lumentide::app
{
uint32_t AsioPcmEngine::takeRoomSendFrames(float* interleavedStereo, uint32_t maxFrames, uint64_t& position)
{
    const uint64_t read = sendRead.load(std::memory_order_relaxed);
    const uint64_t write = sendWrite.load(std::memory_order_acquire);
    // Set even when nothing is taken, so the caller learns the next frame's position.
    position = read;
    if (streamMode.load(std::memory_order_acquire) != 1 || write <= read || !sendRingLeft.isAllocated())
        return 0;
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(write - read, maxFrames));
    const size_t mask = ringFrames - 1;
    for (uint32_t i = 0; i < count; ++i)
    {
        const size_t at = static_cast<size_t>(read + i) & mask;
        interleavedStereo[2 * i] = sendRingLeft[at];
        interleavedStereo[2 * i + 1] = sendRingRight[at];
    }
    // Released after the copy; earlier, leadFill could overwrite slots still being read.
    sendRead.store(read + count, std::memory_order_release);
    return count;
}
} // namespace lumentide::app
