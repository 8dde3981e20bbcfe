#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumentide::codec
{
// Whole-file decoding of FLAC and MP3 to float PCM, and of DSF/DFF to their one-bit payload with an
// optional PCM view. Stateless; every function may run on any thread (the loading thread). Failures
// return false with an Italian message in `error` (some container failures leave it empty); `out`
// may then hold partial members and is to be discarded.
class AudioDecoder
{
public:
    struct DecodedAudio
    {
        std::vector<float> left;
        std::vector<float> right; // a copy of left for a mono source
        uint32_t sampleRate = 0;  // for DSD: the rate of the PCM view
        uint16_t channels = 0;
        uint16_t bitsPerSample = 0;  // 0 FLAC (not reported), 16 MP3, 1 DSD
        std::wstring formatLabel;    // "FLAC", "MP3", "DSD64" .. "DSD512"
        std::vector<float> overview; // DSD only: 2048 level values
        std::vector<uint8_t> dsdLeft;
        std::vector<uint8_t> dsdRight; // a copy of dsdLeft for a mono file
        uint32_t dsdRate = 0;
        bool lsbFirst = false; // the earliest sample of a payload byte is bit 0
        bool hasDsdPayload = false;
    };

    struct DsdPayload
    {
        std::vector<uint8_t> channel0;
        std::vector<uint8_t> channel1;
        uint32_t dsdRate = 0;
        uint16_t channels = 0;
        bool lsbFirst = true;
    };

    // The whole file, at most 2^31 bytes.
    static bool readFileBytes(const std::wstring& path, std::vector<uint8_t>& bytes, std::wstring& error);

    // Chooses the decoder by extension (.flac, .mp3, .dsf, .dff, any case). buildPcmView matters
    // only for DSD files; the view conversion then uses one extra thread.
    static bool decodeFile(const std::wstring& path, DecodedAudio& out, std::wstring& error, bool buildPcmView);

    static bool decodeFlac(const std::wstring& path, DecodedAudio& out, std::wstring& error);
    static bool decodeMp3(const std::wstring& path, DecodedAudio& out, std::wstring& error);
    static bool decodeDsdFile(const std::wstring& path, DecodedAudio& out, std::wstring& error, bool buildPcmView);

    // Container parsers over a file's bytes. Every size read from the file is checked against the
    // bytes that are really there before it is used.
    static bool parseDsf(const std::vector<uint8_t>& bytes, DsdPayload& payload, std::wstring& error);
    static bool parseDff(const std::vector<uint8_t>& bytes, DsdPayload& payload, std::wstring& error);

    // DSD-to-PCM conversion (DsdToPcm.cpp).
    // One channel, whole; empty for empty input, a rate pair whose ratio is not a whole multiple
    // of 8, or fewer bytes than one output sample needs.
    static std::vector<float> convertDsdChannel(const std::vector<uint8_t>& bytes, bool lsbFirst, uint32_t dsdRate,
                                                uint32_t pcmRate);
    // Left on a second thread, right on the caller's; both payloads must stay unchanged meanwhile.
    static bool buildDsdPcmView(const std::vector<uint8_t>& leftBytes, const std::vector<uint8_t>& rightBytes,
                                uint32_t dsdRate, bool lsbFirst, std::vector<float>& outLeft,
                                std::vector<float>& outRight, uint32_t& pcmRate, std::wstring& error);
    // 2048 level values for the waveform display, or none for an empty payload.
    static std::vector<float> computeDsdOverview(const std::vector<uint8_t>& leftBytes,
                                                 const std::vector<uint8_t>& rightBytes);
};
} // namespace lumentide::codec
