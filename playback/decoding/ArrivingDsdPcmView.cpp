/*
 * Runs one conversion thread per channel over buffers the loader is still filling, with atomic
 * counts and flags telling the threads how far they may go. After construction, arrived may be
 * called repeatedly, then finish once, since it empties the futures.
 */
#include "playback/decoding/ArrivingDsdPcmView.h"

namespace lumentide::codec
{
ArrivingDsdPcmView::ArrivingDsdPcmView(const uint8_t* leftBytes, const uint8_t* rightBytes, size_t expectedBytes,
                                       uint32_t dsdRate, bool lsbFirst)
    : pcmRate(dsdPcmRateFor(dsdRate))
{
    const uint8_t* buffers[2] = {leftBytes, rightBytes};
    try
    {
        for (int c = 0; c < 2; ++c)
        {
            auto& channel = channels[c];
            channel.bytes = buffers[c];
            channel.expected = expectedBytes;
            // The launch policy matters: a deferred task would not start until get, and nothing
            // would overlap.
            conversions[c] = std::async(std::launch::async, [&channel, lsbFirst, dsdRate, rate = pcmRate]
                                        { return convertArrivingDsdChannel(channel, lsbFirst, dsdRate, rate); });
        }
    }
    catch (...)
    {
        // A conversion already started must not wait for bytes that will never come.
        abandon();
        throw;
    }
}

// Waits for running conversions, so the caller's buffers must outlive this object. After a
// completed finish there is nothing left to wait for.
ArrivingDsdPcmView::~ArrivingDsdPcmView() { abandon(); }

void ArrivingDsdPcmView::arrived(size_t leftBytes, size_t rightBytes)
{
    // Counts are totals from the buffer's start, not increments.
    channels[0].ready.store(leftBytes, std::memory_order_release);
    channels[1].ready.store(rightBytes, std::memory_order_release);
}

bool ArrivingDsdPcmView::finish(std::vector<float>& outLeft, std::vector<float>& outRight, uint32_t& rate,
                                std::wstring& error)
{
    error.clear();
    for (auto& channel : channels)
        channel.complete.store(true, std::memory_order_release);
    outLeft = conversions[0].get();
    outRight = conversions[1].get();
    rate = pcmRate;
    return checkDsdPcmView(outLeft, outRight, rate, error);
}

void ArrivingDsdPcmView::abandon()
{
    for (int c = 0; c < 2; ++c)
    {
        channels[c].abandoned.store(true, std::memory_order_release);
        if (conversions[c].valid())
            conversions[c].wait();
    }
}
} // namespace lumentide::codec
