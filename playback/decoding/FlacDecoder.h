#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumentide::codec
{
// A FLAC decoder over libFLAC with the behaviour the player's callers were written against: frames
// read across FLAC frame boundaries as interleaved floats (integer / 2^(bits - 1), so the same PCM
// read from a WAV gives the same floats), and a seek that clamps to the stream's length, does nothing
// when already there and on failure goes back to the frame it was at, or to frame 0.
// One thread at a time.
class FlacDecoder
{
public:
    // Native or Ogg FLAC. A set `cancel` flag makes pending and later file reads fail promptly, so a
    // read stuck on a slow mount can be abandoned. Null when the file or its stream info is unreadable.
    static std::unique_ptr<FlacDecoder> openFile(const std::wstring& path, const std::atomic<bool>* cancel = nullptr);
    // `data` must outlive the decoder.
    static std::unique_ptr<FlacDecoder> openMemory(const uint8_t* data, size_t size);

    ~FlacDecoder();
    FlacDecoder(const FlacDecoder&) = delete;
    FlacDecoder& operator=(const FlacDecoder&) = delete;

    // Up to `frames` frames into `interleaved` (frames x channels floats); fewer at the end of the
    // stream or at an unrecoverable error.
    uint64_t readPcmFramesF32(uint64_t frames, float* interleaved);
    bool seekToPcmFrame(uint64_t frame);
    // A read of the file failed (or was cancelled): what was read short of the stream's end is not its
    // end, and this decoder reads nothing more.
    bool failedReading() const { return readFailed; }

    uint32_t sampleRate = 0;
    uint8_t channels = 0;
    uint8_t bitsPerSample = 0;
    uint64_t totalPcmFrameCount = 0; // 0 when the stream does not say
    uint64_t currentPcmFrame = 0;

    struct Source;
    struct Callbacks;

private:
    explicit FlacDecoder(std::unique_ptr<Source> source);
    static std::unique_ptr<FlacDecoder> open(std::unique_ptr<Source> source);
    bool decodeNextFrame();
    bool seekDecoder(uint64_t frame);
    bool rewind();

    std::unique_ptr<Source> source;
    void* decoder = nullptr;  // FLAC__StreamDecoder
    std::vector<float> frame; // the last decoded FLAC frame, interleaved
    size_t frameFrames = 0;
    size_t frameOffset = 0;
    bool sawStreamInfo = false;
    bool frameWritten = false;
    bool atEnd = false;
    bool readFailed = false;
};
} // namespace lumentide::codec
