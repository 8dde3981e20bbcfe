#pragma once

#include "playback/decoding/AudioDecoder.h"
#include "playback/decoding/ContainerBytes.h"

#include <cstdint>
#include <functional>
#include <string>

namespace lumentide::codec
{
// DSF and DFF containers: the header read and checked once for every reader (the decoder, the
// library's technical index), and the payload taken apart by the decoder. A header that reads
// describes exactly what extractPayload then gives.
class DsdContainer
{
public:
    struct Header
    {
        bool dsf = true;
        uint16_t channels = 0;    // 1 or 2
        uint32_t dsdRate = 0;     // 1, 2, 4 or 8 times 2822400 Hz
        bool lsbFirst = true;     // DFF: always false
        uint64_t sampleCount = 0; // DSF: per channel, as the file says
        uint32_t blockSize = 0;   // DSF: bytes per channel and block
        uint64_t dataOffset = 0;
        uint64_t dataSize = 0;
        uint64_t bytesPerChannel = 0; // what each channel holds once taken apart: at least 1
    };

    // False when the file is not one the decoder plays: with an Italian text in `error`, or with
    // none for a file that is not of the container at all or holds no samples.
    static bool readHeader(ContainerBytes& bytes, bool dsf, Header& header, std::wstring& error);

    // Sets the payload's format from the header and reserves its channels, so that they do not move
    // while the payload is taken out (a PCM view may read them meanwhile).
    static void preparePayload(const Header& header, AudioDecoder::DsdPayload& payload);

    // Told, after each window, how many bytes each channel holds so far.
    using Progress = std::function<void(size_t channel0Bytes, size_t channel1Bytes)>;
    static bool extractPayload(ContainerBytes& bytes, const Header& header, AudioDecoder::DsdPayload& payload,
                               const Progress& progress, std::wstring& error);
};
} // namespace lumentide::codec
