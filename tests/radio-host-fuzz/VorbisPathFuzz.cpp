// The host's Vorbis decoding on arbitrary bytes, pushed in chunks of varying size as the network
// would deliver them. Every frame handed out must be whole and within the pipe's limits.
#include "radio-host/VorbisPushDecoder.h"
#include "tests/radio-host-fuzz/OggChecksums.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

using lumentide::radiohost::VorbisPushDecoder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t inputSize)
{
    if (inputSize < 2)
        return 0;
    // The first byte picks the chunk size (and, with its top bit, leaves the checksums as they
    // are), the second how many frames the sink takes before it refuses (0: never), so stopping
    // mid-stream is exercised too.
    const std::size_t chunk = 1 + static_cast<std::size_t>(input[0] & 0x7f) * 64;
    const std::size_t refuseAfter = static_cast<std::size_t>(input[1]) * 4096;
    std::vector<std::uint8_t> bytes(input + 2, input + inputSize);
    if ((input[0] & 0x80) == 0)
        lumentide::radiohost::fuzz::setOggPageChecksums(bytes);
    const std::uint8_t* data = bytes.data();
    const std::size_t size = bytes.size();

    std::size_t delivered = 0;
    float checksum = 0.0f;
    VorbisPushDecoder decoder(
        [&](const float* samples, unsigned frames, unsigned channels, unsigned)
        {
            if (samples == nullptr || frames < 1 || frames > 65536 || channels < 1 || channels > 2)
                std::abort();
            // Every sample is read, so a short buffer shows up under AddressSanitizer.
            for (std::size_t i = 0; i < static_cast<std::size_t>(frames) * channels; ++i)
                checksum += samples[i];
            delivered += frames;
            return refuseAfter == 0 || delivered < refuseAfter;
        });
    for (std::size_t offset = 0; offset < size; offset += chunk)
        if (!decoder.feed(data + offset, std::min(chunk, size - offset)))
            break;
    // Keeps the sums from being optimised away.
    volatile float sink = checksum;
    (void)sink;
    return 0;
}
