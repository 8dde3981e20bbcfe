/*
 * Checks how the playback engine loads WAV files, by feeding it byte images built in memory and
 * comparing what it reports and plays with values worked out apart from it. A small fixture writes
 * the bytes to a temp file, has the engine load it, then plays it to the end and collects left and
 * right samples. Tables of cases cover sample formats, odd or broken chunk layouts and data chunks
 * whose claimed size differs from the bytes present. The last tests check that a failed load
 * leaves the earlier source in place, and the state of a newly built engine.
 */
#include "playback/output/WasapiDuplexEngine.h"
#include "tests/playback/output/OutputTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using lumentide::app::WasapiDuplexEngine;
namespace test = lumentide::test;

namespace
{
// These texts are compared whole with what the engine reports, so a change of wording there has to
// be made here too.
const std::wstring unsupported = L"WAV non supportato. Usa PCM/float mono o stereo, 16/24/32 bit";
const std::wstring badSize = L"Dimensione WAV non valida o troppo grande";
const std::wstring notRiff = L"Il file selezionato non è un WAV RIFF valido";

// One engine with its own folder for files. Members are destroyed in reverse order, so the engine
// goes before the folder object that the file it streams from belongs to.
struct Loader
{
    test::TempFolder temp;
    std::unique_ptr<WasapiDuplexEngine> engine = std::make_unique<WasapiDuplexEngine>();

    // Writes the bytes under the given name and loads that file. The name matters because the
    // engine goes by its extension. The path's temporary string lives until the call returns, so
    // the raw pointer stays valid for its length.
    bool load(const std::vector<uint8_t>& bytes, std::wstring& error, const char* name = "x.wav")
    {
        const auto file = temp.file(name);
        test::writeBytes(file, bytes);
        return engine->loadFile(file.getFullPathName().toWideCharPointer(), error);
    }
    // Every frame of the loaded file as it plays.
    lumentide::app::test::PlayedFrames play() { return lumentide::app::test::playToTheEnd(*engine, tube); }

    lumentide::app::test::FakeTube tube;
};

// Values the reader must produce, computed apart from it.
float expectedInt(int64_t value, int bits)
{
    // Full scale is 2^(bits-1): at 16 bits, -32768 gives exactly -1 and 32767 gives 32767/32768.
    // Dividing by a power of two in double is exact here, so the only rounding is the cast to
    // float; at 32 bits it takes 2147483647 up to 1.0f.
    return static_cast<float>(static_cast<double>(value) / std::ldexp(1.0, bits - 1));
}
} // namespace

TEST(WavReader, ConvertsEveryFormatBitExactly)
{
    struct Case
    {
        uint16_t bits;
        uint16_t channels;
        // Interleaved, left before right in stereo; the length must be a multiple of the channel
        // count.
        std::vector<int32_t> samples;
    };
    // Each row holds the lowest and highest value of its width, where a wrong sign extension or
    // scale shows up.
    const Case cases[] = {
        {16, 2, {0, 1, -1, 32767, -32768, 12345}},
        {16, 1, {-32768, 32767, 7, -7}},
        {24, 2, {8388607, -8388608, 1, -1, 0, 4000000}},
        {24, 1, {-8388608, 8388607, 123456}},
        {32, 2, {2147483647, std::numeric_limits<int32_t>::min(), 1, -1, 0, 1000000007}},
        {32, 1, {std::numeric_limits<int32_t>::min(), 2147483647, 99}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.channels << " channels");
        Loader loader;
        std::wstring error;
        ASSERT_TRUE(loader.load(test::pcmWav(44100, c.channels, c.bits, c.samples), error));
        const auto source = loader.engine->loadedSource();
        // Six stereo samples make 3 frames; four mono samples make 4.
        const size_t frames = c.samples.size() / c.channels;
        EXPECT_EQ(source->sampleRate, 44100u);
        EXPECT_EQ(source->bitsPerSample, c.bits);
        EXPECT_EQ(source->channels, c.channels);
        EXPECT_EQ(source->totalFrames, frames);
        EXPECT_EQ(source->fileName, L"x.wav");
        const auto played = loader.play();
        EXPECT_TRUE(played.ended);
        // Fatal on a mismatch, because the loop below indexes by the expected frame count.
        ASSERT_EQ(played.left.size(), frames);
        for (size_t k = 0; k < frames; ++k)
        {
            const float l = expectedInt(c.samples[k * c.channels], c.bits);
            // A mono file is expected to play the same sample on both sides.
            const float r = c.channels == 1 ? l : expectedInt(c.samples[k * c.channels + 1], c.bits);
            // Exact equality, with no tolerance: the conversion must give the same float as the
            // single rounding above.
            EXPECT_EQ(played.left[k], l) << k;
            EXPECT_EQ(played.right[k], r) << k;
        }
    }
}

TEST(WavReader, FloatSamplesAreClampedAndNonFiniteBecomeSilence)
{
    Loader loader;
    std::wstring error;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Interleaved pairs: (1.5, -3) is clamped to (1, -1), (nan, inf) becomes (0, 0), (-inf, 0.25)
    // becomes (0, 0.25), and (-0.5, 1) passes unchanged. Infinity becomes silence; it is not
    // clamped to full scale.
    ASSERT_TRUE(loader.load(test::floatWav(48000, 2, {1.5f, -3.0f, nan, inf, -inf, 0.25f, -0.5f, 1.0f}), error));
    EXPECT_EQ(loader.engine->loadedSource()->bitsPerSample, 32);
    const auto played = loader.play();
    EXPECT_EQ(played.left, (std::vector<float>{1.0f, 0.0f, 0.0f, -0.5f}));
    EXPECT_EQ(played.right, (std::vector<float>{-1.0f, 0.0f, 0.25f, 1.0f}));
}

TEST(WavReader, OddLayoutsLoadOrGiveTheExactText)
{
    using test::fmtBody;
    using test::RiffBuilder;
    // Eight bytes, which is two frames of 16-bit stereo at 4 bytes each.
    const std::vector<uint8_t> stereo16{1, 0, 2, 0, 3, 0, 4, 0};
    // Two 24-bit samples, 6 bytes: two frames when read as mono.
    std::vector<uint8_t> int24;
    test::appendLE(int24, 0x400000, 3);
    test::appendLE(int24, 0xC00000, 3);

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        std::wstring error; // empty: loads
        // Checked only when the load succeeds; refused rows hold 0.
        size_t frames;
    };
    // Rate limits are tested on both sides: 8000 and 768000 Hz load, 7999 and 768001 do not. A
    // third argument to chunk() is the size claimed in place of the real one. The four-hour row
    // claims 8000 * 14400 * 2 + 2 = 230400002 bytes, one mono 16-bit frame too many, and is
    // refused for its claim although only 8 bytes follow. The row claiming 16 bytes with 8 present
    // loads as 2 frames. A missing data chunk gives the unsupported text, not the size one.
    const Case cases[] = {
        {"data before fmt",
         RiffBuilder().chunk("data", stereo16).chunk("fmt ", fmtBody(1, 2, 44100, 16)).build(),
         {},
         2},
        {"LIST and fact chunks, odd chunk with pad byte",
         RiffBuilder()
             .chunk("LIST", {'a', 'b', 'c'})
             .chunk("fmt ", fmtBody(1, 2, 44100, 16))
             .chunk("fact", {9, 9, 9, 9, 9})
             .chunk("data", stereo16)
             .build(),
         {},
         2},
        {"18-byte fmt",
         RiffBuilder().chunk("fmt ", fmtBody(1, 1, 8000, 24, 3, true)).chunk("data", int24).build(),
         {},
         2},
        {"fmt shorter than 16 bytes",
         RiffBuilder().chunk("fmt ", std::vector<uint8_t>(14, 1)).chunk("data", stereo16).build(), unsupported, 0},
        {"extensible tag without its extension",
         RiffBuilder().chunk("fmt ", fmtBody(0xFFFE, 2, 44100, 16)).chunk("data", stereo16).build(), unsupported, 0},
        {"float tag at 24 bits", RiffBuilder().chunk("fmt ", fmtBody(3, 1, 8000, 24)).chunk("data", int24).build(),
         unsupported, 0},
        {"float tag at 16 bits", RiffBuilder().chunk("fmt ", fmtBody(3, 2, 44100, 16)).chunk("data", stereo16).build(),
         unsupported, 0},
        {"4294967295 Hz", RiffBuilder().chunk("fmt ", fmtBody(1, 2, 4294967295u, 16)).chunk("data", stereo16).build(),
         unsupported, 0},
        {"768000 Hz", RiffBuilder().chunk("fmt ", fmtBody(1, 2, 768000, 16)).chunk("data", stereo16).build(), {}, 2},
        {"768001 Hz", RiffBuilder().chunk("fmt ", fmtBody(1, 2, 768001, 16)).chunk("data", stereo16).build(),
         unsupported, 0},
        {"7999 Hz", RiffBuilder().chunk("fmt ", fmtBody(1, 2, 7999, 16)).chunk("data", stereo16).build(), unsupported,
         0},
        {"8000 Hz", RiffBuilder().chunk("fmt ", fmtBody(1, 2, 8000, 16)).chunk("data", stereo16).build(), {}, 2},
        {"three channels", RiffBuilder().chunk("fmt ", fmtBody(1, 3, 44100, 16)).chunk("data", stereo16).build(),
         unsupported, 0},
        {"8-bit", RiffBuilder().chunk("fmt ", fmtBody(1, 2, 44100, 8)).chunk("data", stereo16).build(), unsupported, 0},
        {"no data chunk", RiffBuilder().chunk("fmt ", fmtBody(1, 2, 44100, 16)).build(), unsupported, 0},
        {"block align below one frame",
         RiffBuilder().chunk("fmt ", fmtBody(1, 2, 44100, 24, 2)).chunk("data", stereo16).build(), unsupported, 0},
        {"less than one frame", RiffBuilder().chunk("fmt ", fmtBody(1, 2, 44100, 16)).chunk("data", {1, 2}).build(),
         badSize, 0},
        {"longer than four hours",
         RiffBuilder().chunk("fmt ", fmtBody(1, 1, 8000, 16)).chunk("data", stereo16, 8000ll * 14400 * 2 + 2).build(),
         badSize, 0},
        {"data longer than the file",
         RiffBuilder().chunk("fmt ", fmtBody(1, 2, 44100, 16)).chunk("data", stereo16, 16).build(),
         {},
         2},
        {"not RIFF", RiffBuilder().chunk("fmt ", fmtBody(1, 2, 44100, 16)).build("RIFX"), notRiff, 0},
        {"not WAVE", RiffBuilder().chunk("fmt ", fmtBody(1, 2, 44100, 16)).build("RIFF", "AVI "), notRiff, 0},
        {"too short for a header", {'R', 'I', 'F', 'F'}, notRiff, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new engine per row, so that a refused file must leave no source at all; a shared one
        // could still hold the source of an earlier row.
        Loader loader;
        std::wstring error;
        const bool ok = loader.load(c.bytes, error);
        if (c.error.empty())
        {
            ASSERT_TRUE(ok) << juce::String(error.c_str());
            EXPECT_EQ(loader.engine->loadedSource()->totalFrames, c.frames);
            // The reported length and the number of frames really played are checked separately,
            // since either could be wrong alone.
            EXPECT_EQ(loader.play().left.size(), c.frames);
        }
        else
        {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(loader.engine->loadedSource(), nullptr);
        }
    }
}

// The frames are those the file holds, whatever the data chunk claims; a claim beyond four hours is
// still refused. The record holds no samples at all: they stream from the file.
TEST(WavReader, LengthComesFromTheBytesPresentNotTheClaim)
{
    // Nine bytes read as 24-bit stereo, 6 bytes a frame: 9 / 6 leaves one whole frame and 3 bytes
    // over.
    std::vector<uint8_t> data;
    test::appendLE(data, 0x400000, 3);
    test::appendLE(data, 0xC00000, 3);
    test::appendLE(data, 0x123456, 3); // half a frame: dropped
    const std::vector<uint8_t> mono16{1, 0, 2, 0, 3, 0};
    // The claims here stay under four hours, so only the bytes present decide. The largest,
    // 0xFFFFFFFE bytes of 16-bit mono, is 2147483647 frames, about 3.1 hours at 192000 Hz. With no
    // bytes there the file is refused as a bad size.
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t frames; // 0: refused
    } cases[] = {
        {"three hours claimed, nothing there",
         test::RiffBuilder()
             .chunk("fmt ", test::fmtBody(1, 2, 44100, 16))
             .chunk("data", {}, 44100ll * 10800 * 4)
             .build(),
         0},
        {"three hours claimed, three frames there",
         test::RiffBuilder()
             .chunk("fmt ", test::fmtBody(1, 1, 44100, 16))
             .chunk("data", mono16, 44100ll * 10800 * 2)
             .build(),
         3},
        {"2^31 frames claimed",
         test::RiffBuilder().chunk("fmt ", test::fmtBody(1, 1, 192000, 16)).chunk("data", mono16, 0xFFFFFFFEll).build(),
         3},
        {"24 bits, a frame and a half there",
         test::RiffBuilder().chunk("fmt ", test::fmtBody(1, 2, 44100, 24)).chunk("data", data, 24).build(), 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Loader loader;
        std::wstring error;
        const bool ok = loader.load(c.bytes, error);
        if (c.frames == 0)
        {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, badSize);
            continue;
        }
        ASSERT_TRUE(ok) << juce::String(error.c_str());
        const auto s = loader.engine->loadedSource();
        EXPECT_EQ(s->totalFrames, c.frames);
        // Capacity, not size, so that a buffer reserved from the claimed length and left empty
        // would fail too.
        EXPECT_EQ(s->left.capacity() + s->right.capacity(), 0u);
        EXPECT_EQ(loader.play().left.size(), c.frames);
    }

    Loader loader;
    std::wstring error;
    ASSERT_TRUE(loader.load(
        test::RiffBuilder().chunk("fmt ", test::fmtBody(1, 2, 44100, 24)).chunk("data", data, 24).build(), error));
    const auto played = loader.play();
    // 0x400000 / 2^23 is 0.5, and 0xC00000 is negative in 24 bits, giving -0.5. The leftover third
    // sample must not appear on the left.
    EXPECT_EQ(played.left, (std::vector<float>{0.5f}));
    EXPECT_EQ(played.right, (std::vector<float>{-0.5f}));
}

TEST(LocalPlayerLoading, FailedLoadKeepsThePreviousSourceAndExtensionsDecide)
{
    Loader loader;
    std::wstring error;
    // The upper-case extension must be accepted as well.
    ASSERT_TRUE(loader.load(test::pcmWav(44100, 2, 16, {100, 200}), error, "good.WAV"));
    const auto previous = loader.engine->loadedSource();
    ASSERT_NE(previous, nullptr);

    // Right extension, refused rate: the failure comes from the header, and the source loaded
    // before must survive it.
    EXPECT_FALSE(loader.load(test::pcmWav(7999, 2, 16, {1, 2}), error, "bad.wav"));
    EXPECT_EQ(loader.engine->loadedSource(), previous);

    // The bytes are a valid WAV, so only the name can cause the refusal.
    EXPECT_FALSE(loader.load(test::pcmWav(44100, 2, 16, {1, 2}), error, "song.aiff"));
    EXPECT_EQ(error, L"Formato non supportato. Usa WAV, FLAC, MP3, DSF o DFF.");
    EXPECT_FALSE(loader.load(test::pcmWav(44100, 2, 16, {1, 2}), error, "noextension"));
    EXPECT_EQ(error, L"Formato non supportato. Usa WAV, FLAC, MP3, DSF o DFF.");
    EXPECT_EQ(loader.engine->loadedSource(), previous);

    // Calls the engine directly, because load() would create the file first.
    EXPECT_FALSE(loader.engine->loadFile(loader.temp.file("missing.wav").getFullPathName().toWideCharPointer(), error));
    EXPECT_EQ(error, L"Impossibile aprire il file WAV");
    EXPECT_EQ(loader.engine->loadedSource(), previous);
}

TEST(LocalPlayer, StartsWithTheSpecifiedState)
{
    auto engine = std::make_unique<WasapiDuplexEngine>();
    // TUBE is the mode from the start even though, as checked below, no tube is set yet.
    EXPECT_EQ(engine->mode.load(), lumentide::TUBE);
    EXPECT_TRUE(engine->exclusive.load());
    EXPECT_DOUBLE_EQ(engine->livePrebufferSeconds.load(), 0.6);
    EXPECT_DOUBLE_EQ(engine->networkPrebufferSeconds.load(), 1.25);
    EXPECT_EQ(engine->seekTarget.load(), -1);
    EXPECT_NE(engine->vinyl, nullptr);
    EXPECT_EQ(engine->tube, nullptr);
    EXPECT_FALSE(engine->running.load());
    engine->stop(); // safe with nothing running
    // Nothing is asserted after this; the test passes if both calls return on an idle engine and
    // it can then be destroyed.
    engine->stopStreamingDecoder();
}
