/*
 * Makes audio fixtures on first request and reads WAV files back as the floats the tests expect.
 * pcmFixture looks up a name, has makeFixture build it once and remembers the outcome; for most
 * FLAC and MP3 names makeFixture calls pcmFixture again for the WAV to encode, so one request can
 * create two files. readPlainWav is a small parser of its own, so expected samples do not come
 * from the decoders under test.
 */
#include "tests/playback/decoding/PcmFixtures.h"

#include "tests/playback/decoding/ExternalTools.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <map>

namespace lumentide::test
{
namespace
{
// Reads `width` bytes, at most 4, lowest first: 00 00 40 gives 0x400000. The result is unsigned;
// callers extend the sign themselves.
uint32_t le(const uint8_t* p, int width)
{
    uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value |= uint32_t(p[i]) << (8 * i);
    return value;
}

// Parameters for sineWav, plus the options flac needs to accept that format. Where there are fewer
// frequencies than channels, as in "r7999", the channels share the last one.
struct WavRecipe
{
    int rate, bits, channels;
    double seconds;
    juce::Array<double> frequencies;
    double volume;
    juce::StringArray flacOptions;
};

const std::map<std::string, WavRecipe>& wavRecipes()
{
    static const std::map<std::string, WavRecipe> specs{
        {"s16", {44100, 16, 2, 1.0, {1000.0, 1500.0}, 0.5, {}}},
        {"p24", {96000, 24, 2, 0.5, {1000.0, 1500.0}, 0.5, {}}},
        {"mono", {44100, 16, 1, 0.3, {440.0}, 0.5, {}}},
        {"six", {48000, 16, 6, 0.2, {100.0, 200.0, 300.0, 400.0, 500.0, 600.0}, 0.5, {"--channel-map=none"}}},
        {"three", {44100, 16, 3, 0.2, {100.0, 200.0, 300.0}, 0.5, {"--channel-map=none"}}},
        {"r7999", {7999, 16, 2, 0.2, {440.0}, 0.5, {"--lax"}}},
        {"r768k", {768000, 16, 2, 0.05, {1000.0}, 0.5, {"--lax"}}},
        {"square", {44100, 16, 2, 0.5, {1000.0}, 1.0, {}}},
    };
    return specs;
}

bool makeFixture(const juce::File& folder, const std::string& fileName)
{
    const juce::File target = folder.getChildFile(fileName);
    const auto stem = juce::String(fileName).upToLastOccurrenceOf(".", false, false).toStdString();
    const auto extension = juce::String(fileName).fromLastOccurrenceOf(".", false, false);
    // The two special names come before the lookup: "r8k" has no recipe, and the one for "square"
    // would make a sine.
    if (fileName == "r8k.mp3")
        return tools::mp3FromWav(pcmFixture("s16.wav"), target, {"--resample", "8"});
    if (fileName == "square.mp3")
    {
        const auto wav = folder.getChildFile("square.wav");
        return tools::run({"sox", "-D", "-n", "-r", "44100", "-b", "16", "-c", "2", "-t", "wavpcm",
                           wav.getFullPathName(), "synth", "0.5", "square", "1000", "vol", "0.999"})
               && tools::mp3FromWav(wav, target);
    }
    const auto recipe = wavRecipes().find(stem);
    if (recipe == wavRecipes().end())
        return false;
    if (extension == "wav")
        return tools::sineWav(target, recipe->second.rate, recipe->second.bits, recipe->second.channels,
                              recipe->second.seconds, recipe->second.frequencies, recipe->second.volume);
    // Asking pcmFixture for the WAV makes it if needed, so tests may request fixtures in any
    // order.
    if (extension == "flac")
        return tools::flacFromWav(pcmFixture(stem + ".wav"), target, recipe->second.flacOptions);
    if (extension == "mp3")
        return tools::mp3FromWav(pcmFixture(stem + ".wav"), target);
    return false;
}
} // namespace

// Walks the RIFF chunks and skips unknown ones. "fmt " has to come before "data", whose layout
// depends on it. A file too short for one chunk header gives an empty WavPcm.
WavPcm readPlainWav(const juce::File& wav)
{
    juce::MemoryBlock block;
    wav.loadFileAsData(block);
    const auto* bytes = static_cast<const uint8_t*>(block.getData());
    const size_t size = block.getSize();
    WavPcm pcm;
    size_t offset = 12;
    while (offset + 8 <= size)
    {
        const juce::String id(reinterpret_cast<const char*>(bytes + offset), 4);
        const uint32_t chunkSize = le(bytes + offset + 4, 4);
        const uint8_t* body = bytes + offset + 8;
        if (id == "fmt ")
        {
            pcm.channels = static_cast<int>(le(body + 2, 2));
            pcm.rate = le(body + 4, 4);
            pcm.bits = static_cast<int>(le(body + 14, 2));
        }
        else if (id == "data")
        {
            const int width = pcm.bits / 8;
            // Limited to the bytes really in the file, in case the chunk claims more; the division
            // drops an incomplete last frame.
            const size_t frames =
                std::min<size_t>(chunkSize, size - offset - 8) / static_cast<size_t>(width * pcm.channels);
            pcm.samples.assign(static_cast<size_t>(pcm.channels), std::vector<float>(frames));
            const double scale = 1.0 / double(uint64_t{1} << (pcm.bits - 1));
            for (size_t f = 0; f < frames; ++f)
            {
                for (int c = 0; c < pcm.channels; ++c)
                {
                    const uint8_t* p =
                        body
                        + (f * static_cast<size_t>(pcm.channels) + static_cast<size_t>(c)) * static_cast<size_t>(width);
                    // Moves the sample's sign bit to bit 31 and back down, which extends the sign.
                    // For 24 bits the shift is 8: 0xC00000 becomes 0xC0000000, then -4194304, and
                    // scaled by 1/8388608 it is -0.5.
                    const int shift = 32 - pcm.bits;
                    const auto value = static_cast<int32_t>(le(p, width) << shift) >> shift;
                    pcm.samples[static_cast<size_t>(c)][f] = static_cast<float>(value * scale);
                }
            }
        }
        // RIFF chunks start at even offsets, so an odd size is followed by a pad byte: a 5-byte
        // body advances by 14.
        offset += 8 + chunkSize + (chunkSize & 1);
    }
    return pcm;
}

juce::File pcmFixture(const std::string& fileName)
{
    // Static, so the files last until the program ends and are shared by its tests; treat them as
    // read-only and copy one to change it.
    static TempFolder folder;
    static std::map<std::string, bool> made;
    const auto file = folder.file(fileName);
    // Failures are remembered too, so a missing tool is not started again for the same name.
    if (made.find(fileName) == made.end())
        made[fileName] = makeFixture(folder.folder(), fileName);
    // Reports the failure in whichever test asked, on each request, but still returns the path;
    // the caller goes on with a file that may not exist.
    if (!made[fileName])
        ADD_FAILURE() << "could not make the fixture " << fileName;
    return file;
}
} // namespace lumentide::test
