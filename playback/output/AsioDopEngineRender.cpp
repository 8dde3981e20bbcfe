/*
 * Fills the driver's output buffers with DoP words, each holding a marker and two DSD bytes. The
 * buffer callbacks find the engine through activeDopEngine and do nothing while it is null.
 * fillBuffer carries out pending requests, chooses payload or idle from the play flag, the preroll
 * and the start gate, packs the frames, and then stores cursor and marker for the next fill.
 * Markers go on alternating through idle frames, so the DoP stream stays unbroken.
 */
#include "playback/output/AsioDopEngine.h"

#include "platform/system/Clock.h"
#include "playback/output/AsioSampleTypes.h"
#include "playback/output/DopStartOffset.h"

#include <algorithm>
#include <limits>

namespace lumentide::app
{
namespace asio = platform::asio;

namespace
{
// Four of the eight bits are ones, so the idle pattern averages to zero.
constexpr uint8_t dsdIdle = 0x69;
constexpr uint8_t markerToggle = 0x05 ^ 0xFA;

// DoP carries the oldest DSD bit in the most significant bit.
inline uint8_t reverseBits(uint8_t b)
{
    // Halves, pairs and single bits are swapped in turn: 0x01 becomes 0x10, 0x40 and then 0x80.
    b = static_cast<uint8_t>((b >> 4) | (b << 4));
    b = static_cast<uint8_t>(((b & 0xCC) >> 2) | ((b & 0x33) << 2));
    b = static_cast<uint8_t>(((b & 0xAA) >> 1) | ((b & 0x55) << 1));
    return b;
}

// Where the three bytes of a DoP word go inside one sample container.
struct WordLayout
{
    int32_t stride = 0;
    int32_t markerAt = 0;
    int32_t olderAt = 0;
    int32_t newerAt = 0;
    int32_t zeroAt = -1; // the low byte of a 4-byte container
};

WordLayout layoutFor(int32_t sampleType)
{
    const int32_t bytes = asioSampleTypeBytes(sampleType);
    // Marker 0x05, older 0x12 and newer 0x34 are stored as 05 12 34 here, with a trailing 00 in
    // four bytes, and as 00 34 12 05 in the 4-byte little-endian case. The DoP word thus fills the
    // top 24 bits.
    if (asioSampleTypeIsBigEndian(sampleType))
        return {bytes, 0, 1, 2, bytes == 4 ? 3 : -1};
    if (bytes == 4)
        return {4, 3, 2, 1, 0};
    return {3, 2, 1, 0, -1};
}

inline void writeWord(uint8_t* at, const WordLayout& layout, uint8_t marker, uint8_t older, uint8_t newer)
{
    at[layout.markerAt] = marker;
    at[layout.olderAt] = older;
    at[layout.newerAt] = newer;
    if (layout.zeroAt >= 0)
        at[layout.zeroAt] = 0;
}
} // namespace

void dopBufferSwitch(int32_t index, asio::ASIOBool)
{
    if (auto* engine = activeDopEngine.load(std::memory_order_acquire))
        engine->fillBuffer(index);
}

asio::ASIOTime* dopBufferSwitchTimeInfo(asio::ASIOTime*, int32_t index, asio::ASIOBool)
{
    if (auto* engine = activeDopEngine.load(std::memory_order_acquire))
        engine->fillBuffer(index);
    return nullptr;
}

void dopSampleRateDidChange(asio::ASIOSampleRate) {}

int32_t dopAsioMessage(int32_t selector, int32_t, void*, double*)
{
    if (selector == asio::kAsioSelectorSupported)
        return 1;
    if (selector == asio::kAsioEngineVersion)
        return 2;
    return 0;
}

void (*AsioDopEngine::midFillHookForTesting)(AsioDopEngine&) = nullptr;

void AsioDopEngine::fillBuffer(int32_t index)
{
    // Must come before the cursor is read below, or the store at the end of the fill would
    // overwrite the sought position.
    applyRequests();
    const AsioDriverHandle* handle = driver.get();
    if (handle == nullptr || (index != 0 && index != 1))
        return;
    auto* left = static_cast<uint8_t*>(handle->bufferInfos[0].buffers[index]);
    auto* right = static_cast<uint8_t*>(handle->bufferInfos[1].buffers[index]);
    if (left == nullptr || right == nullptr)
    {
        underruns.fetch_add(1);
        return;
    }

    const WordLayout layout = layoutFor(handle->sampleType);
    const uint64_t available = availableBytes();
    // An odd last byte makes no frame: 5 bytes give 2 frames.
    const uint64_t availableFrames = available / 2;
    const bool isRemote = remote.load(std::memory_order_relaxed);
    const uint64_t expected = expectedBytes.load(std::memory_order_relaxed);
    const uint8_t* payloadLeft = payload.dsdLeft.data();
    const uint8_t* payloadRight = payload.dsdRight.data();
    const bool lsbFirst = payload.lsbFirst;
    const int32_t frames = bufferSize.load(std::memory_order_relaxed);
    const double rate = carrierRate.load(std::memory_order_relaxed);

    const bool payloadFlag = playing.load();
    const uint64_t now = platform::monotonicNanoseconds();
    const uint64_t latency = outputLatencyNs.load(std::memory_order_relaxed);
    // The estimated time at which this buffer's first frame is heard. A sum that would overflow is
    // held at the maximum instead of wrapping to an early time.
    const uint64_t presentNs =
        now > std::numeric_limits<uint64_t>::max() - latency ? std::numeric_limits<uint64_t>::max() : now + latency;

    asio::ASIOSamples position;
    asio::ASIOTimeStamp stamp;
    if (asio::asioSucceeded(handle->driver->getSamplePosition(&position, &stamp)))
        clock.update(asio::asioToUint64(position), now);

    bool sendPayload = payloadFlag;
    int32_t offset = 0;
    if (payloadFlag)
    {
        // Holds the count before the decrement: with preroll at 3, three fills stay idle and the
        // fourth, entering with 0, can send payload. The cursor stands still meanwhile.
        const int32_t prerollOnEntry = preroll.load();
        if (prerollOnEntry > 0)
        {
            preroll.fetch_sub(1);
            sendPayload = false;
        }
        if (startArmed.load())
        {
            const auto gate = dopStartOffset(presentNs, frames, rate, startTargetNs.load());
            if (!gate.starts)
                sendPayload = false;
            else
            {
                offset = gate.offset;
                if (prerollOnEntry == 0)
                {
                    // The exchange succeeds only while actualStartNs is 0, so later fills keep the
                    // first start time. An offset of 100 frames at 176400 Hz adds 566893 ns.
                    uint64_t none = 0;
                    const auto startNs =
                        presentNs + static_cast<uint64_t>(static_cast<double>(offset) * 1e9 / std::max(rate, 1.0));
                    actualStartNs.compare_exchange_strong(none, startNs);
                }
            }
        }
    }
    else
    {
        preroll = 3; // every resume sends three idle buffers first
    }

    uint64_t frame = cursor.load();
    uint8_t mark = marker.load();
    for (int32_t j = 0; j < frames; ++j)
    {
        uint8_t leftOlder = dsdIdle, leftNewer = dsdIdle, rightOlder = dsdIdle, rightNewer = dsdIdle;
        if (sendPayload && j >= offset)
        {
            if (frame < availableFrames)
            {
                const size_t at = static_cast<size_t>(2 * frame);
                leftOlder = payloadLeft[at];
                leftNewer = payloadLeft[at + 1];
                rightOlder = payloadRight[at];
                rightNewer = payloadRight[at + 1];
                if (lsbFirst)
                {
                    leftOlder = reverseBits(leftOlder);
                    leftNewer = reverseBits(leftNewer);
                    rightOlder = reverseBits(rightOlder);
                    rightNewer = reverseBits(rightNewer);
                }
                ++frame;
            }
            else if (isRemote && available < expected)
            {
                // Counted per frame, whereas a missing driver buffer counts once. The cursor does
                // not move, so no payload is skipped.
                underruns.fetch_add(1); // not arrived yet: this frame stays idle
            }
            else
            {
                // The payload is exhausted. The rest of this buffer is idle, and the next fill
                // that finds the flag still down sets the preroll again.
                playing = false;
            }
        }
        const auto at = static_cast<size_t>(j) * static_cast<size_t>(layout.stride);
        writeWord(left + at, layout, mark, leftOlder, leftNewer);
        writeWord(right + at, layout, mark, rightOlder, rightNewer);
        mark ^= markerToggle;
    }
    if (midFillHookForTesting != nullptr)
        midFillHookForTesting(*this);
    cursor = frame;
    // Keeping the marker between fills lets the alternation cross buffer borders even when the
    // buffer size is odd.
    marker = mark;
    // Comes last, since it tells the driver that both channels are ready.
    handle->driver->outputReady();
}
} // namespace lumentide::app
