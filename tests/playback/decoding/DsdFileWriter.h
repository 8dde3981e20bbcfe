#pragma once

#include <cstdint>
#include <string>
#include <vector>

// DSF and DFF files written byte by byte (no Debian tool writes DSD), laid out as real files are:
// DSF = 28-byte "DSD " chunk, 52-byte "fmt ", block-interleaved "data" with a zero-padded last block;
// DFF = FRM8/"DSD " form with FVER, PROP/"SND " (FS, CHNL, CMPR) and a byte-interleaved "DSD " chunk.
namespace lumentide::test::dsd
{
using Bytes = std::vector<uint8_t>;

// A 1 kHz-style sine through a second-order delta-sigma modulator: realistic one-bit payload.
Bytes deltaSigmaSine(size_t byteCount, uint32_t dsdRate, double frequency, double amplitude, bool lsbFirst);

// Bytes from a seeded generator: a payload with every bit pattern, the same for a seed on every run.
Bytes randomPayload(size_t byteCount, uint32_t seed);

// Field offsets of the DSF file dsfFile writes (absolute).
constexpr size_t dsfChannelNumberAt = 52;
constexpr size_t dsfFrequencyAt = 56;
constexpr size_t dsfBitsPerSampleAt = 60;
constexpr size_t dsfSampleCountAt = 64;
constexpr size_t dsfBlockSizeAt = 72;
constexpr size_t dsfDataChunkAt = 80;
constexpr size_t dsfPayloadAt = 92;

// channels: one payload per channel, LSB first (bits-per-sample field 1); sample count 8 x bytes.
Bytes dsfFile(const std::vector<Bytes>& channels, uint32_t dsdRate, uint32_t blockSize = 4096);

// One DSDIFF chunk (big-endian size without the header; an odd body gets its pad byte).
Bytes dffChunk(const std::string& id, const Bytes& body);
Bytes dffPropChunk(uint32_t dsdRate, uint16_t channels);
Bytes dffSoundChunk(const std::vector<Bytes>& channels, const std::string& id = "DSD ");
// FRM8 form around the given top-level chunks (FVER is added first).
Bytes dffForm(const std::vector<Bytes>& chunks);
// channels MSB first.
Bytes dffFile(const std::vector<Bytes>& channels, uint32_t dsdRate);

void putLE(Bytes& bytes, size_t at, uint64_t value, int width);
void putBE(Bytes& bytes, size_t at, uint64_t value, int width);
} // namespace lumentide::test::dsd
