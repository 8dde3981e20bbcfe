#include "playback/decoding/Mp3AudioFormat.h"
#include "playback/output/WasapiDuplexEngine.h"
#include "tests/playback/decoding/ExternalTools.h"
#include "tests/playback/output/OutputTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

using lumentide::app::WasapiDuplexEngine;
namespace test = lumentide::test;
namespace tools = lumentide::test::tools;

namespace
{
const std::wstring unsupported = L"WAV non supportato. Usa PCM/float mono o stereo, 16/24/32 bit";

// An extensible "fmt " body: the 16 plain bytes, then the extension: its size, the valid bits, a
// channel mask and the sub-format GUID, whose first field is `subFormat` (1 PCM, 3 float).
std::vector<uint8_t> extensibleFmt(uint32_t subFormat, uint16_t channels, uint32_t rate, uint16_t containerBits,
                                   uint16_t validBits, uint16_t extensionSize = 22)
{
    auto body = test::fmtBody(0xFFFE, channels, rate, containerBits);
    test::appendLE(body, extensionSize, 2);
    test::appendLE(body, validBits, 2);
    test::appendLE(body, channels == 1 ? 4 : 3, 4);
    test::appendLE(body, subFormat, 4);
    for (const uint8_t b : {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
        body.push_back(b);
    return body;
}

// What the player's readers of a WAV file make of it: the local player's loader, and the reader that
// the library's probe and the waveform get from the player's format manager. They must agree: the
// same files taken, the same format, the same samples.
struct Readings
{
    bool loaded = false;
    std::wstring error;
    std::shared_ptr<WasapiDuplexEngine::AudioFileData> source;
    lumentide::app::test::PlayedFrames played; // what the player plays of it
};

Readings readEveryWay(const juce::File& file)
{
    Readings result;
    auto engine = std::make_unique<WasapiDuplexEngine>();
    result.loaded = engine->loadFile(tools::widePath(file), result.error);
    result.source = engine->loadedSource();
    if (result.loaded)
    {
        lumentide::app::test::FakeTube tube;
        result.played = lumentide::app::test::playToTheEnd(*engine, tube);
    }

    juce::AudioFormatManager formats;
    lumentide::app::registerPlayerFormats(formats);
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    EXPECT_EQ(reader != nullptr, result.loaded) << "the format manager's reader disagrees with the player";
    if (reader == nullptr || !result.loaded)
        return result;
    const auto& s = *result.source;
    EXPECT_EQ(reader->sampleRate, s.sampleRate);
    EXPECT_EQ(reader->bitsPerSample, s.bitsPerSample);
    EXPECT_EQ(reader->numChannels, s.channels);
    const auto& played = result.played;
    EXPECT_EQ(played.left.size(), s.totalFrames);
    EXPECT_EQ(reader->lengthInSamples, static_cast<juce::int64>(played.left.size()));
    const int frames = static_cast<int>(played.left.size());
    juce::AudioBuffer<float> buffer(2, frames);
    EXPECT_TRUE(reader->read(&buffer, 0, frames, 0, true, true));
    EXPECT_TRUE(std::equal(played.left.begin(), played.left.end(), buffer.getReadPointer(0)));
    EXPECT_TRUE(std::equal(played.right.begin(), played.right.end(), buffer.getReadPointer(1)));
    return result;
}

Readings readBytes(const test::TempFolder& temp, const std::vector<uint8_t>& bytes)
{
    const auto file = temp.file("x.wav");
    test::writeBytes(file, bytes);
    return readEveryWay(file);
}
} // namespace

// The extensible header stands for tag 1 or 3 by its sub-format, with the valid bits it names; the
// samples sit in containers of the header's own width.
TEST(WavExtensible, ReadBySubFormatWithinThePlayersLimits)
{
    test::TempFolder temp;
    std::vector<uint8_t> int24, int32, floats;
    for (const int32_t v : {0x400000, -0x400000, 0x7FFFFF, 1})
        test::appendLE(int24, static_cast<uint32_t>(v), 3);
    for (const int32_t v : {0x40000000, -0x40000000, 0x7FFFFF00, 0x100})
        test::appendLE(int32, static_cast<uint32_t>(v), 4);
    for (const float v : {0.25f, -0.5f, 2.0f, 1.0f})
        test::appendFloatLE(floats, v);
    auto cutShort = extensibleFmt(1, 2, 44100, 24, 24);
    cutShort.pop_back();
    const struct
    {
        const char* name;
        std::vector<uint8_t> fmt;
        const std::vector<uint8_t>& data;
        uint16_t bits; // 0: refused with the player's text for an unsupported WAV
        std::vector<float> left, right;
    } cases[] = {
        {"PCM, 24 bits",
         extensibleFmt(1, 2, 96000, 24, 24),
         int24,
         24,
         {0.5f, 8388607 / 8388608.0f},
         {-0.5f, 1 / 8388608.0f}},
        {"PCM, 24 valid bits in 32",
         extensibleFmt(1, 2, 44100, 32, 24),
         int32,
         24,
         {0.5f, 0x7FFFFF00 / 2147483648.0f},
         {-0.5f, 0x100 / 2147483648.0f}},
        {"PCM, valid bits left 0",
         extensibleFmt(1, 1, 8000, 32, 0),
         int32,
         32,
         {0.5f, -0.5f, 0x7FFFFF00 / 2147483648.0f, 0x100 / 2147483648.0f},
         {}},
        {"float, mono", extensibleFmt(3, 1, 48000, 32, 32), floats, 32, {0.25f, -0.5f, 1.0f, 1.0f}, {}},
        {"unknown sub-format", extensibleFmt(2, 2, 44100, 16, 16), int32, 0, {}, {}},
        {"extension of 21 bytes", extensibleFmt(1, 2, 44100, 24, 24, 21), int24, 0, {}, {}},
        {"extension cut short", cutShort, int24, 0, {}, {}},
        {"20 valid bits in 24", extensibleFmt(1, 2, 44100, 24, 20), int24, 0, {}, {}},
        {"32 valid bits in 24", extensibleFmt(1, 2, 44100, 24, 32), int24, 0, {}, {}},
        {"float sub-format at 24 bits", extensibleFmt(3, 2, 44100, 24, 24), int24, 0, {}, {}},
        {"six channels", extensibleFmt(1, 6, 48000, 16, 16), int24, 0, {}, {}},
        {"at 7999 Hz", extensibleFmt(1, 1, 7999, 16, 16), int24, 0, {}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto read = readBytes(temp, test::RiffBuilder().chunk("fmt ", c.fmt).chunk("data", c.data).build());
        if (c.bits == 0)
        {
            EXPECT_FALSE(read.loaded);
            EXPECT_EQ(read.error, unsupported);
            continue;
        }
        ASSERT_TRUE(read.loaded) << juce::String(read.error.c_str());
        EXPECT_EQ(read.source->bitsPerSample, c.bits);
        EXPECT_EQ(read.played.left, c.left);
        EXPECT_EQ(read.played.right, c.right.empty() ? c.left : c.right);
    }
}

// WAV files as sox and ffmpeg write them above 16 bits or two channels: extensible headers. Each
// plays sample for sample as ffmpeg decodes it; the sub-formats and channel counts the player does
// not take are still refused with its text.
TEST(WavExtensible, FilesFromCommonTools)
{
    test::TempFolder temp;
    using Make = std::function<bool(const juce::File&)>;
    const auto sox = [](juce::StringArray args)
    {
        return [args](const juce::File& out)
        {
            juce::StringArray command{"sox", "-D", "-n"};
            command.addArray(args);
            command.insert(command.indexOf("synth"), out.getFullPathName());
            return tools::run(command);
        };
    };
    const auto ffmpeg = [](const juce::String& sine, juce::StringArray args)
    {
        return [sine, args](const juce::File& out)
        {
            juce::StringArray command{"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", sine};
            command.addArray(args);
            command.add(out.getFullPathName());
            return tools::run(command);
        };
    };
    // Offset of a field of the extensible "fmt " body in the file (it follows the 12-byte RIFF
    // header and its own 8-byte chunk header in every file these tools write).
    const auto patch = [](Make make, size_t fmtField, uint32_t value, int width)
    {
        return [make, fmtField, value, width](const juce::File& out)
        {
            juce::MemoryBlock bytes;
            if (!make(out) || !out.loadFileAsData(bytes) || bytes.getSize() < 60)
                return false;
            for (int i = 0; i < width; ++i)
                static_cast<uint8_t*>(bytes.getData())[20 + fmtField + size_t(i)] =
                    static_cast<uint8_t>(value >> (8 * i));
            return out.replaceWithData(bytes.getData(), bytes.getSize());
        };
    };
    const auto sox24 =
        sox({"-r", "96000", "-b", "24", "-c", "2", "synth", "0.1", "sine", "1000", "sine", "1500", "vol", "0.5"});
    // 24-bit samples widened to 32 bits (the low byte zero), then marked as 24 valid bits.
    const Make widened24 = [&temp, sox24](const juce::File& out)
    {
        const auto narrow = temp.file("narrow.wav");
        return sox24(narrow) && tools::run({"sox", "-D", narrow.getFullPathName(), "-b", "32", out.getFullPathName()});
    };
    const struct
    {
        const char* name;
        Make make;
        uint32_t rate;
        uint16_t bits; // 0: refused
        uint16_t channels;
        Make reference = {}; // the file ffmpeg decodes for the reference, when not this one
    } cases[] = {
        {"sox, 24 bits, stereo", sox24, 96000, 24, 2},
        {"ffmpeg, 32-bit float, stereo",
         ffmpeg("sine=frequency=1000:sample_rate=48000:duration=0.1", {"-ac", "2", "-c:a", "pcm_f32le"}), 48000, 32, 2},
        // ffmpeg takes 24 valid bits in 32 for a float format: its reference is the file before the mark.
        {"sox, 24 bits in 32", patch(widened24, 18, 24, 2), 96000, 24, 2, widened24},
        {"ffmpeg, 24 bits, mono",
         ffmpeg("sine=frequency=440:sample_rate=44100:duration=0.1", {"-ac", "1", "-c:a", "pcm_s24le"}), 44100, 24, 1},
        {"sox, 24 bits, unknown sub-format", patch(sox24, 24, 0x11, 4), 0, 0, 0},
        {"ffmpeg, six channels",
         ffmpeg("sine=frequency=1000:sample_rate=48000:duration=0.1", {"-ac", "6", "-c:a", "pcm_s16le"}), 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = temp.file("tool.wav");
        ASSERT_TRUE(c.make(file));
        juce::MemoryBlock bytes;
        ASSERT_TRUE(file.loadFileAsData(bytes));
        ASSERT_EQ(static_cast<const uint8_t*>(bytes.getData())[20], 0xFE) << "not an extensible header";

        const auto read = readEveryWay(file);
        if (c.bits == 0)
        {
            EXPECT_FALSE(read.loaded);
            EXPECT_EQ(read.error, unsupported);
            continue;
        }
        ASSERT_TRUE(read.loaded) << juce::String(read.error.c_str());
        EXPECT_EQ(read.source->sampleRate, c.rate);
        EXPECT_EQ(read.source->bitsPerSample, c.bits);
        EXPECT_EQ(read.source->channels, c.channels);

        // ffmpeg's own decoding of the file to interleaved 32-bit float is the reference.
        auto source = file;
        if (c.reference)
        {
            source = temp.file("reference.wav");
            ASSERT_TRUE(c.reference(source));
        }
        const auto raw = temp.file("reference.f32");
        ASSERT_TRUE(tools::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", source.getFullPathName(), "-f",
                                "f32le", "-c:a", "pcm_f32le", raw.getFullPathName()}));
        juce::MemoryBlock decoded;
        ASSERT_TRUE(raw.loadFileAsData(decoded));
        const auto* reference = static_cast<const float*>(decoded.getData());
        const auto& left = read.played.left;
        const auto& right = read.played.right;
        ASSERT_GT(left.size(), 1000u);
        ASSERT_EQ(decoded.getSize(), left.size() * c.channels * sizeof(float));
        size_t differing = 0;
        for (size_t k = 0; k < left.size(); ++k)
            differing += left[k] != reference[k * c.channels] || right[k] != reference[k * c.channels + c.channels - 1];
        EXPECT_EQ(differing, 0u);
    }
}
