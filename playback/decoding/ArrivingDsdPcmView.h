#pragma once

#include "playback/decoding/DsdToPcm.h"

#include <future>
#include <string>
#include <vector>

namespace lumentide::codec
{
// The PCM view of a DSD payload built while the loader is still taking the payload out of the file:
// each channel converts on a thread of its own as its bytes arrive, so reading and converting
// overlap. The results are those of AudioDecoder::buildDsdPcmView over the finished payload.
// The loader's thread calls every method.
class ArrivingDsdPcmView
{
public:
    // The payload buffers (the same one twice for a mono file) are reserved for expectedBytes and are
    // not moved or reallocated until finish or abandon returns.
    ArrivingDsdPcmView(const uint8_t* leftBytes, const uint8_t* rightBytes, size_t expectedBytes, uint32_t dsdRate,
                       bool lsbFirst);
    ~ArrivingDsdPcmView();
    ArrivingDsdPcmView(const ArrivingDsdPcmView&) = delete;
    ArrivingDsdPcmView& operator=(const ArrivingDsdPcmView&) = delete;

    // The first leftBytes / rightBytes of each buffer are written.
    void arrived(size_t leftBytes, size_t rightBytes);
    // No more bytes will come; waits for both conversions. Texts as buildDsdPcmView.
    bool finish(std::vector<float>& outLeft, std::vector<float>& outRight, uint32_t& pcmRate, std::wstring& error);
    // The load failed: the conversions stop early and their results are dropped.
    void abandon();

private:
    ArrivingDsdChannel channels[2];
    std::future<std::vector<float>> conversions[2];
    uint32_t pcmRate = 0;
};
} // namespace lumentide::codec
