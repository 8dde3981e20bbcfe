#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace lumentide::codec
{
// The one reading of a RIFF/WAVE header in the player: the local player's loader, the library's
// technical index and the waveform (the latter two through WavFileFormat) all ask it, so a file the
// library describes is one the player plays, and the reverse.
class WavContainer
{
public:
    struct Header
    {
        uint16_t formatTag = 0;     // 1 integer PCM or 3 IEEE float, also when an extensible header says so
        uint16_t channels = 0;      // 1 or 2
        uint32_t sampleRate = 0;    // 8000..768000 Hz
        uint16_t blockAlign = 0;    // bytes from one frame to the next
        uint16_t bitsPerSample = 0; // the valid bits: 16, 24 or 32 (32 for float)
        uint16_t containerBits = 0; // the bits each sample occupies, at least the valid bits
        uint64_t dataOffset = 0;
        uint64_t frames = 0; // the whole frames present in the file: at least 1, at most four hours
    };

    // Reads up to `count` bytes from `offset` into `into`; returns how many it read.
    using ReadAt = std::function<size_t(uint64_t offset, uint8_t* into, size_t count)>;

    // Null when the file is one the player plays, else the text that tells why not.
    static const wchar_t* readHeader(const ReadAt& read, uint64_t fileSize, Header& header);

    // `count` whole frames from `bytes` as floats in -1..+1; a mono frame goes to both sides.
    static void convertFrames(const Header& header, const uint8_t* bytes, size_t count, float* left, float* right);
};

// One little-endian sample of `bits` (16, 24 or 32) bits: an IEEE float when isFloat and 32 bits
// (non-finite values give 0, the rest is clamped to -1..+1), else a signed integer.
float wavSampleToFloat(const uint8_t* sample, uint16_t bits, bool isFloat);

constexpr const wchar_t* wavNotRiffText = L"Il file selezionato non è un WAV RIFF valido";
constexpr const wchar_t* wavUnsupportedText = L"WAV non supportato. Usa PCM/float mono o stereo, 16/24/32 bit";
constexpr const wchar_t* wavBadSizeText = L"Dimensione WAV non valida o troppo grande";
} // namespace lumentide::codec
