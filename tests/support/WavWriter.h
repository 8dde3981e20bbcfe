#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumentide::test
{
// Builds RIFF/WAVE files byte by byte, so tests can make any odd layout they need.
class RiffBuilder
{
public:
    // Appends a chunk; an odd-sized body gets its pad byte. declaredSize overrides the size field.
    RiffBuilder& chunk(const std::string& id, const std::vector<uint8_t>& body, int64_t declaredSize = -1);
    std::vector<uint8_t> build(const std::string& riffId = "RIFF", const std::string& form = "WAVE") const;

private:
    std::vector<uint8_t> chunks;
};

// A "fmt " body: 16 bytes, or 18 with a zero extension size when extended is set.
std::vector<uint8_t> fmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign = 0,
                             bool extended = false);

// Little-endian sample bytes.
void appendLE(std::vector<uint8_t>& out, uint64_t value, int bytes);
void appendFloatLE(std::vector<uint8_t>& out, float value);

// A plain PCM or float WAV (tag 1 or 3) of interleaved integer samples (bits 16/24/32) or floats.
std::vector<uint8_t> pcmWav(uint32_t rate, uint16_t channels, uint16_t bits, const std::vector<int32_t>& interleaved);
std::vector<uint8_t> floatWav(uint32_t rate, uint16_t channels, const std::vector<float>& interleaved);

// A long 16-bit stereo WAV of silence whose data takes no room on disk: a real header, then the file
// extended to `frames` frames (a sparse file). The header's data offset is returned through
// dataOffset. False when the file cannot be written.
bool writeSparseWav(const std::string& path, uint32_t rate, uint64_t frames, uint64_t& dataOffset);
// Overwrites frames of such a file from `frame` on with interleaved 16-bit stereo samples.
bool writeFramesAt(const std::string& path, uint64_t dataOffset, uint64_t frame, const std::vector<int32_t>& stereo);
} // namespace lumentide::test
