#pragma once
// Records the host writes into the player's pipe: a 16-byte little-endian header, and interleaved
// float samples after Audio headers. Nothing travels back.
#include <cstddef>
#include <cstdint>

namespace lumentide::app::winradio
{
enum class Codec : std::uint32_t
{
    None = 0,
    Mp3 = 1,
    Aac = 2,
    Flac = 3,
    Vorbis = 4,
    Opus = 5
};
}

namespace lumentide::radiohost
{

class RadioPipe;

inline constexpr std::uint32_t radioPipeMagic = 0x4C545250; // "LTRP" read as a big-endian number
inline constexpr std::size_t radioPipeHeaderBytes = 16;
inline constexpr std::uint32_t maxAudioFrames = 65536;
inline constexpr std::uint32_t minSampleRate = 8000;
inline constexpr std::uint32_t maxSampleRate = 384000;

enum class RadioPipeMessageType : std::uint32_t
{
    Audio = 1,
    End = 2,
    Format = 3,
    Error = 4,
    Codec = 5,
    BitDepth = 6
};

enum class RadioHostErrorStage : std::uint32_t
{
    MediaStartup = 0,
    OpenSource = 1,
    NativeType = 2,
    FloatNative = 3,
    FloatAuto = 4,
    Pcm16Native = 5,
    PcmAuto = 6
};

struct RadioPipeHeader
{
    std::uint32_t magic = radioPipeMagic;
    RadioPipeMessageType type = RadioPipeMessageType::End;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
};

inline bool isStreamRate(std::uint32_t rate) { return rate >= minSampleRate && rate <= maxSampleRate; }
inline bool isStreamChannelCount(std::uint32_t channels) { return channels == 1 || channels == 2; }

// The 16 wire bytes of a header, little-endian whatever the machine.
void encodeHeader(const RadioPipeHeader& header, std::uint8_t out[radioPipeHeaderBytes]);

// Writes every byte or reports false (the pipe remembers that a write failed).
bool writeAll(RadioPipe& pipe, const void* bytes, std::size_t length);
bool writeHeader(RadioPipe& pipe, RadioPipeMessageType type, std::uint32_t a, std::uint32_t b);
void writeErrorRecord(RadioPipe& pipe, RadioHostErrorStage stage, std::uint32_t hresult);
bool writeCodecAndFormat(RadioPipe& pipe, app::winradio::Codec codec, std::uint32_t sampleRate, std::uint32_t channels,
                         std::uint32_t bitsPerSample);
bool writeFormat(RadioPipe& pipe, std::uint32_t sampleRate, std::uint32_t channels);
// One Audio record: header, then frames x channels floats.
bool writeAudio(RadioPipe& pipe, const float* interleaved, std::uint32_t frames, std::uint32_t channels);
bool writeEnd(RadioPipe& pipe);

} // namespace lumentide::radiohost
