#pragma once

#include "playback/decoding/FlacDecoder.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumentide::codec
{
// Plays a FLAC file without decoding it whole: hands out blocks of decoded frames as two float
// channels. Users read the format straight from `decoder` (sampleRate, channels, bitsPerSample,
// totalPcmFrameCount) and seek through it (seekToPcmFrame). One thread at a time; nothing is locked.
struct FlacStreamReader
{
    struct Deleter
    {
        void operator()(FlacStreamReader* reader) const;
    };
    using Ptr = std::unique_ptr<FlacStreamReader, Deleter>;
    static Ptr create();

    // Closes what the reader holds, then opens `path`. The optional cancel flag abandons file reads
    // (the decode worker's stop). Italian error texts.
    static bool open(FlacStreamReader* reader, const std::wstring& path, std::wstring& error,
                     const std::atomic<bool>* cancel = nullptr);
    // Up to n frames; channels from the third on are dropped, mono goes to both outputs. 0 at the end
    // of the stream, on a decode error, on a closed reader or null buffers. Samples are not clamped.
    static uint64_t read(FlacStreamReader* reader, float* left, float* right, uint64_t n);
    // The reader can be opened again afterwards.
    static void close(FlacStreamReader* reader);

    std::unique_ptr<FlacDecoder> decoder; // null when closed
    std::vector<float> scratch;           // interleaved frames of the last read; keeps its capacity
};
} // namespace lumentide::codec
