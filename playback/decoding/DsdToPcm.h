#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace lumentide::codec
{
constexpr uint8_t dsdIdleByte = 0x69;
constexpr int dsdFilterTaps = 127;
constexpr int dsdTableCount = 17;

using DsdFilter = std::array<double, dsdFilterTaps>;
// T[t][v]: the taps that fall on the samples of byte t of an output's 17-byte window, signed by v's bits.
using DsdTables = std::array<std::array<double, 256>, dsdTableCount>;

// The PCM view runs at 176400 Hz below DSD256 and at 352800 Hz from there up.
uint32_t dsdPcmRateFor(uint32_t dsdRate);

// 127-tap Blackman-Harris windowed sinc with a 36 kHz cut-off, normalised to unity gain at DC.
// False when the taps sum to (almost) zero.
bool designDsdFilter(uint32_t dsdRate, uint32_t pcmRate, DsdFilter& taps);
void buildDsdTables(const DsdFilter& taps, bool lsbFirst, DsdTables& tables);

// One channel's payload as a loader fills it, for a conversion that runs meanwhile: the first `ready`
// bytes at `bytes` are written and stay unchanged; `complete` is set once `ready` is final, `abandoned`
// when the load failed (the conversion then stops and returns nothing).
struct ArrivingDsdChannel
{
    const uint8_t* bytes = nullptr;
    size_t expected = 0; // at most this many bytes will come
    std::atomic<size_t> ready{0};
    std::atomic<bool> complete{false};
    std::atomic<bool> abandoned{false};
};

// The whole-channel conversion of AudioDecoder::convertDsdChannel, run over a payload while it
// arrives; the result is the same as over the complete payload.
std::vector<float> convertArrivingDsdChannel(const ArrivingDsdChannel& channel, bool lsbFirst, uint32_t dsdRate,
                                             uint32_t pcmRate);

// The last step of a PCM view: both channels converted and of one length, or both emptied, the rate
// zeroed and the conversion-failure text set.
bool checkDsdPcmView(std::vector<float>& outLeft, std::vector<float>& outRight, uint32_t& pcmRate, std::wstring& error);

// Converts DSD payload to PCM as it arrives (a room follower's own PCM path). Not thread-safe: its
// owner serialises setup, reset and process. Create it zero-filled on the heap (it holds 34 KB of
// tables); all positions are absolute byte indices into one channel's payload.
class DsdStreamDecoder
{
public:
    // endByte 0: the end of the payload is not known yet. Error texts are Italian.
    bool setup(uint32_t dsdRate, bool lsbFirst, uint64_t startByte, uint64_t emitFromByte, uint64_t firstValidByte,
               uint64_t endByte, std::wstring& error);
    void reset();
    // The buffers hold bytes baseByte .. baseByte + byteCount - 1 of each channel; availableEnd is one
    // past the last byte received so far. Produces at most maxFrames frames; stops early (and resumes
    // at the same place next time) when a byte the next frame needs is not in the buffers.
    size_t process(uint64_t baseByte, const uint8_t* leftBytes, const uint8_t* rightBytes, size_t byteCount,
                   uint64_t availableEnd, size_t maxFrames, std::vector<float>& outLeft, std::vector<float>& outRight);

    DsdTables tables{};
    uint32_t dsdRate = 0;
    uint32_t pcmRate = 0;
    uint32_t step = 0; // payload bytes per output frame
    uint8_t lsbFirst = 0;
    uint64_t position = 0;   // the byte on whose first sample the next frame is centred
    uint64_t emitFrom = 0;   // frames centred before this byte are computed but not returned
    uint64_t firstValid = 0; // bytes before this read as idle
    uint64_t end = 0;        // bytes from this on read as idle; 0 = unknown
    double dcPole = 0.0;
    double previousInputLeft = 0.0;
    double previousOutputLeft = 0.0;
    double previousInputRight = 0.0;
    double previousOutputRight = 0.0;
    bool ready = false;
};
} // namespace lumentide::codec
