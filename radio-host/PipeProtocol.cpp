/*
 * Turns each message for the player into one record: a fixed 16-byte header, followed for audio
 * alone by the raw sample bytes. The record writers all go through writeHeader, which passes a
 * filled header to encodeHeader and the result to writeAll, so the byte layout is set in one
 * place. What the fields a and b mean depends on the record type.
 */
#include "radio-host/PipeProtocol.h"

#include "radio-host/RadioPipe.h"

#include <bit>
#include <cstring>

namespace lumentide::radiohost
{

static_assert(std::endian::native == std::endian::little, "audio payloads are written straight from memory");

namespace
{
// Shifts make the byte order independent of the machine: 0x4C545250 goes out as 50 52 54 4C.
void putU32(std::uint8_t* out, std::uint32_t value)
{
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}
} // namespace

void encodeHeader(const RadioPipeHeader& header, std::uint8_t out[radioPipeHeaderBytes])
{
    putU32(out, header.magic);
    putU32(out + 4, static_cast<std::uint32_t>(header.type));
    putU32(out + 8, header.a);
    putU32(out + 12, header.b);
}

bool writeAll(RadioPipe& pipe, const void* bytes, std::size_t length) { return pipe.write(bytes, length); }

bool writeHeader(RadioPipe& pipe, RadioPipeMessageType type, std::uint32_t a, std::uint32_t b)
{
    std::uint8_t bytes[radioPipeHeaderBytes];
    encodeHeader(RadioPipeHeader{radioPipeMagic, type, a, b}, bytes);
    return writeAll(pipe, bytes, sizeof bytes);
}

void writeErrorRecord(RadioPipe& pipe, RadioHostErrorStage stage, std::uint32_t hresult)
{
    // The result is dropped here, but a failed write still shows in the pipe's writeFailed().
    writeHeader(pipe, RadioPipeMessageType::Error, hresult, static_cast<std::uint32_t>(stage));
}

bool writeFormat(RadioPipe& pipe, std::uint32_t sampleRate, std::uint32_t channels)
{
    return writeHeader(pipe, RadioPipeMessageType::Format, sampleRate, channels);
}

bool writeCodecAndFormat(RadioPipe& pipe, app::winradio::Codec codec, std::uint32_t sampleRate, std::uint32_t channels,
                         std::uint32_t bitsPerSample)
{
    if (!writeHeader(pipe, RadioPipeMessageType::Codec, static_cast<std::uint32_t>(codec), 0))
        return false;
    if (!writeFormat(pipe, sampleRate, channels))
        return false;
    // A depth of 0 sends no BitDepth record, so a reader cannot count on one after a Format.
    if (bitsPerSample != 0 && !writeHeader(pipe, RadioPipeMessageType::BitDepth, bitsPerSample, 0))
        return false;
    return true;
}

bool writeAudio(RadioPipe& pipe, const float* interleaved, std::uint32_t frames, std::uint32_t channels)
{
    if (!writeHeader(pipe, RadioPipeMessageType::Audio, frames, channels))
        return false;
    // The cast makes the product a size_t calculation; 1024 frames of 2 channels give 8192 bytes.
    return writeAll(pipe, interleaved, static_cast<std::size_t>(frames) * channels * sizeof(float));
}

bool writeEnd(RadioPipe& pipe) { return writeHeader(pipe, RadioPipeMessageType::End, 0, 0); }

} // namespace lumentide::radiohost
