/*
 * Builds small DSF and DFF files in memory, writes them to a temporary folder, decodes them with
 * AudioDecoder and compares payload bytes, labels, rates, PCM view and error text. Nearly every
 * decode goes through one helper, and the file name it is given matters because the extension
 * selects the parser. Damaged files start as valid ones whose header fields are overwritten in
 * place, little-endian for DSF and big-endian for DFF. Tests share no state: each has its own
 * folder and builds its own input.
 */
#include "playback/decoding/AudioDecoder.h"
#include "tests/playback/decoding/DsdFileWriter.h"
#include "tests/playback/decoding/ExternalTools.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

using lumentide::codec::AudioDecoder;
namespace dsd = lumentide::test::dsd;
using lumentide::test::tools::widePath;

namespace
{
// DSD64 runs at 64 times 44100 Hz; the other rates here are written as multiples of it.
constexpr uint32_t dsd64 = 2822400;

// Keeps the return value, the message and the audio of one decode together, since some refusals
// come with an empty message and can only be told from success by the flag.
struct Decoded
{
    bool ok = false;
    std::wstring error;
    AudioDecoder::DecodedAudio audio;
};

// The extension in the name picks the parser, so the same bytes can be offered as DSF, DFF or
// another format. The file checks are EXPECT because gtest's ASSERT macros need a function that
// returns void; a failed write is therefore reported and the decode still runs.
Decoded decodeBytes(const lumentide::test::TempFolder& temp, const dsd::Bytes& bytes, const juce::String& name,
                    bool buildPcmView = true)
{
    const auto file = temp.file(name);
    // Empty input still creates a file of zero length, so the decoder meets an empty file and not
    // a missing one, which has a different message.
    if (bytes.empty())
        EXPECT_TRUE(file.replaceWithText({}));
    else
        EXPECT_TRUE(lumentide::test::writeBytes(file, bytes));
    Decoded result;
    result.ok = AudioDecoder::decodeFile(widePath(file), result.audio, result.error, buildPcmView);
    return result;
}

// Root mean square over the half-open range from..to. The range must hold at least one sample:
// with from equal to to, the result is 0 / 0, a NaN.
double rms(const std::vector<float>& samples, size_t from, size_t to)
{
    double sum = 0.0;
    // The cast makes the product and the sum double, so thousands of small squares add up without
    // float rounding loss.
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from));
}
} // namespace

// Every container at every supported rate: the payload comes back byte for byte in its bit order,
// with the labels and rates the player shows, and a PCM view of the right length that carries the
// modulated sine.
TEST(DsdContainers, PayloadAndLabelsAtEveryRate)
{
    lumentide::test::TempFolder temp;
    // The last column is the number of DSD bytes per channel that make one PCM frame: DSD64 has
    // 2822400 / 8 = 352800 bytes a second, and 352800 / 176400 = 2. DSD256 has 1411200, and
    // 1411200 / 352800 = 4.
    const struct
    {
        uint32_t multiple;
        const wchar_t* label;
        uint32_t pcmRate;
        uint32_t bytesPerFrame;
    } rates[] = {
        {1, L"DSD64", 176400, 2}, {2, L"DSD128", 176400, 4}, {4, L"DSD256", 352800, 4}, {8, L"DSD512", 352800, 8}};
    for (const auto& rate : rates)
    {
        const uint32_t dsdRate = dsd64 * rate.multiple;
        // 20 ms, not a whole number of 4096-byte blocks: the last DSF block is padded.
        const size_t bytes = dsdRate / 8 / 50 + 3;
        for (const bool dff : {false, true})
        {
            for (const int channels : {2, 1})
            {
                SCOPED_TRACE(std::string(dff ? "DFF " : "DSF ") + std::to_string(dsdRate) + " channels "
                             + std::to_string(channels));
                // The last argument asks for the container's own bit order: least significant bit
                // first for DSF, most significant first for DFF.
                std::vector<dsd::Bytes> payload{dsd::deltaSigmaSine(bytes, dsdRate, 1000.0, 0.5, !dff)};
                // The second channel carries 1500 Hz instead of 1000 Hz, so swapped or duplicated
                // channels would fail the payload comparison.
                if (channels == 2)
                    payload.push_back(dsd::deltaSigmaSine(bytes, dsdRate, 1500.0, 0.5, !dff));
                const auto file = dff ? dsd::dffFile(payload, dsdRate) : dsd::dsfFile(payload, dsdRate);
                const auto result = decodeBytes(temp, file, dff ? "t.dff" : "t.dsf");
                ASSERT_TRUE(result.ok) << juce::String(result.error.c_str());
                const auto& audio = result.audio;
                EXPECT_TRUE(audio.hasDsdPayload);
                EXPECT_EQ(audio.dsdLeft, payload[0]);
                // For mono the index is 0, so the right payload must be a copy of the left; for
                // stereo it is 1.
                EXPECT_EQ(audio.dsdRight, payload[channels - 1]);
                EXPECT_EQ(audio.lsbFirst, !dff);
                EXPECT_EQ(audio.dsdRate, dsdRate);
                EXPECT_EQ(audio.formatLabel, rate.label);
                EXPECT_EQ(audio.sampleRate, rate.pcmRate);
                EXPECT_EQ(audio.bitsPerSample, 1);
                EXPECT_EQ(audio.channels, channels);
                EXPECT_EQ(audio.overview.size(), 2048u);
                // The division drops an incomplete last frame: at DSD64 each channel has 7056 + 3
                // = 7059 bytes, which gives 3529 frames and leaves one byte over.
                ASSERT_EQ(audio.left.size(), bytes / rate.bytesPerFrame);
                ASSERT_EQ(audio.right.size(), audio.left.size());
                if (channels == 1)
                {
                    EXPECT_EQ(audio.left, audio.right);
                }
                // A 0.5 modulated sine through the view's gain of 0.5: RMS 0.25 / sqrt(2).
                EXPECT_NEAR(rms(audio.left, audio.left.size() / 4, audio.left.size()), 0.25 / std::sqrt(2.0), 0.01);
            }
        }
    }
}

// Turning the PCM view off empties only the float channels. The waveform overview is still filled,
// and the sample rate is still the PCM rate the view would have had.
TEST(DsdContainers, WithoutPcmViewOnlyThePayloadIsFilled)
{
    lumentide::test::TempFolder temp;
    // 9000 bytes are two full 4096-byte blocks and 808 bytes of a third, so the comparison also
    // covers the padded tail.
    const auto payload = dsd::deltaSigmaSine(9000, dsd64, 1000.0, 0.5, true);
    const auto result = decodeBytes(temp, dsd::dsfFile({payload, payload}, dsd64), "a.dsf", false);
    ASSERT_TRUE(result.ok);
    EXPECT_TRUE(result.audio.left.empty());
    EXPECT_TRUE(result.audio.right.empty());
    EXPECT_EQ(result.audio.dsdLeft, payload);
    EXPECT_EQ(result.audio.overview.size(), 2048u);
    EXPECT_EQ(result.audio.sampleRate, 176400u);
}

// The bits-per-sample field says the bit order; the sample count cuts the zero padding of the last
// block exactly to ceil(samples / 8) bytes.
TEST(DsdContainers, DsfBitOrderAndSampleCount)
{
    lumentide::test::TempFolder temp;
    const auto left = dsd::deltaSigmaSine(5000, dsd64, 1000.0, 0.5, true);
    const auto right = dsd::deltaSigmaSine(5000, dsd64, 700.0, 0.5, true);
    auto file = dsd::dsfFile({left, right}, dsd64);

    // Only the header field changes, not the payload bits, so the decoder has to take the order
    // from the file and not from the container type. The patch stays in place for the second
    // decode.
    dsd::putLE(file, dsd::dsfBitsPerSampleAt, 8, 4);
    auto result = decodeBytes(temp, file, "msb.dsf");
    ASSERT_TRUE(result.ok);
    EXPECT_FALSE(result.audio.lsbFirst);

    // 8 * 4000 - 5 = 31995 samples need 3999.4 bytes, rounded up to 4000. That ends inside the
    // first 4096-byte block, so the rest of it and the whole second block must be ignored.
    dsd::putLE(file, dsd::dsfSampleCountAt, 8 * 4000 - 5, 8);
    result = decodeBytes(temp, file, "cut.dsf");
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.audio.dsdLeft, dsd::Bytes(left.begin(), left.begin() + 4000));
    EXPECT_EQ(result.audio.dsdRight, dsd::Bytes(right.begin(), right.begin() + 4000));
}

// Payloads of several megabytes are read from the file in windows; blocks that straddle two windows
// and a short last block still come back byte for byte, and the PCM view built while they arrive is
// the view of the finished payload.
TEST(DsdContainers, LargePayloadsComeBackWholeAcrossReadWindows)
{
    lumentide::test::TempFolder temp;
    // A repeatable pseudo-random sequence: the same seed gives the same bytes on every run.
    // Without a regular pattern, a block that is lost, repeated or moved shows up in the
    // comparison.
    const auto noise = [](size_t count, uint32_t seed)
    {
        dsd::Bytes bytes(count);
        // The unsigned arithmetic wraps modulo 2^32 by definition. The top byte is used because
        // the low bits of such a generator repeat after short periods. Seed 1 becomes 1015568748,
        // whose top byte is 60.
        for (auto& b : bytes)
            b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
        return bytes;
    };
    // The odd length leaves a short last block at either block size: one byte after 1250 blocks of
    // 4000, or 2881 bytes after 1220 blocks of 4096.
    const auto left = noise(5'000'001, 1);
    const auto right = noise(5'000'001, 2);
    const struct
    {
        const char* name;
        dsd::Bytes file;
        bool stereo;
    } cases[] = {
        {"a.dsf", dsd::dsfFile({left, right}, dsd64, 4000), true},
        {"b.dsf", dsd::dsfFile({left}, dsd64, 4096), false},
        {"c.dff", dsd::dffFile({left, right}, dsd64), true},
        {"d.dff", dsd::dffFile({left}, dsd64), false},
    };
    for (const auto& c : cases)
    {
        const auto result = decodeBytes(temp, c.file, c.name);
        ASSERT_TRUE(result.ok) << c.name;
        EXPECT_TRUE(result.audio.dsdLeft == left) << c.name;
        EXPECT_TRUE(result.audio.dsdRight == (c.stereo ? right : left)) << c.name;
        std::vector<float> viewLeft, viewRight;
        uint32_t pcmRate = 0;
        std::wstring error;
        // Builds the reference view in one call from the complete payload, using the bit order the
        // decoder reported.
        ASSERT_TRUE(AudioDecoder::buildDsdPcmView(result.audio.dsdLeft, result.audio.dsdRight, dsd64,
                                                  result.audio.lsbFirst, viewLeft, viewRight, pcmRate, error));
        // The floats must be identical, not just close, so state carried from one read window to
        // the next may not alter a single sample.
        EXPECT_TRUE(result.audio.left == viewLeft) << c.name;
        EXPECT_TRUE(result.audio.right == viewRight) << c.name;
    }
}

// Only the extension's letter case varies here; the contents are valid, apart from the last file,
// whose contents and extension disagree.
TEST(DsdContainers, ExtensionChoosesTheParserWithoutRegardToCase)
{
    lumentide::test::TempFolder temp;
    const auto payload = dsd::deltaSigmaSine(3000, dsd64, 1000.0, 0.5, true);
    for (const auto* name : {"a.DSF", "b.dsf", "c.Dsf"})
        EXPECT_TRUE(decodeBytes(temp, dsd::dsfFile({payload}, dsd64), name, false).ok) << name;
    for (const auto* name : {"a.DFF", "b.Dff"})
        EXPECT_TRUE(decodeBytes(temp, dsd::dffFile({payload}, dsd64), name, false).ok) << name;
    // A DFF file named .dsf is read as DSF and refused without a message.
    const auto wrong = decodeBytes(temp, dsd::dffFile({payload}, dsd64), "d.dsf", false);
    // The refusal has an empty message, so a caller must test the return value and cannot take an
    // empty error for success.
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.error, L"");
}

// Each failure of the containers and the file read, with the exact text the player shows (empty
// where the decoder gives none).
TEST(DsdContainers, ErrorTable)
{
    lumentide::test::TempFolder temp;
    const auto payload = dsd::deltaSigmaSine(3000, dsd64, 1000.0, 0.5, true);
    const auto dsf = dsd::dsfFile({payload, payload}, dsd64);
    const auto dff = dsd::dffFile({payload, payload}, dsd64);
    // Patches a fresh copy of the valid file, so each case differs from it in a single field. The
    // width is the field's size in bytes.
    const auto patchedDsf = [&](size_t at, uint64_t value, int width)
    {
        auto copy = dsf;
        dsd::putLE(copy, at, value, width);
        return copy;
    };
    const std::wstring dsfStructure = L"Lumentide DSD Decoder: struttura DSF non valida.";
    const std::wstring dffStructure = L"Lumentide DSD Decoder: struttura DFF non valida.";
    // This text is for rates that are no whole multiple of DSD64, such as DSD64 + 100 Hz. Whole
    // multiples other than 1, 2, 4 and 8, such as 3 or 16, get the next one.
    const std::wstring notStandard = L"Lumentide DSD Decoder: frequenza DSD non standard.";
    const std::wstring onlyStandard = L"Lumentide DSD Decoder: supportati DSD64, DSD128, DSD256 e DSD512.";

    // Only the four id bytes are overwritten. The chunk keeps its size, so it reads as an unknown
    // chunk and no data chunk is found.
    auto noDataChunk = dsf;
    std::copy_n("junk", 4, noDataChunk.begin() + dsd::dsfDataChunkAt);
    // Stereo, 4096-byte blocks, the data cut after the first block of the second channel's 1000 bytes.
    const auto block = dsd::deltaSigmaSine(4096, dsd64, 1000.0, 0.5, true);
    auto unequalBlocks = dsd::dsfFile({block, block}, dsd64);
    unequalBlocks.resize(dsd::dsfPayloadAt + 4096 + 1000);
    // A DSF chunk size counts its own 12-byte header, so the field is 12 + 5096 = 5108 and agrees
    // with the shortened file.
    dsd::putLE(unequalBlocks, dsd::dsfDataChunkAt + 4, 12 + 4096 + 1000, 8);
    // 32768 samples fill the first channel's block and stay below the 40768 bits of the whole
    // payload, but the second channel has only 8000. The expected error is therefore the structure
    // one, not the sample count one.
    dsd::putLE(unequalBlocks, dsd::dsfSampleCountAt, 8 * 4096, 8);
    auto dsfWrongMagic = dsf;
    dsfWrongMagic[0] = 'X';

    // The truncated files are one byte below their minimum: 92 for DSF is 28 + 52 + 12, the
    // headers before the payload. The WAV and Ogg rows contain a valid DSF file, so their refusal
    // depends on the extension alone.
    const struct
    {
        const char* name;
        dsd::Bytes bytes;
        const char* fileName;
        std::wstring error;
    } cases[] = {
        {"DSF shorter than 92 bytes", dsd::Bytes(dsf.begin(), dsf.begin() + 91), "a.dsf", L""},
        {"DSF without magic", dsfWrongMagic, "a.dsf", L""},
        {"DSF with three channels", patchedDsf(dsd::dsfChannelNumberAt, 3, 4), "a.dsf", dsfStructure},
        {"DSF at 0 Hz", patchedDsf(dsd::dsfFrequencyAt, 0, 4), "a.dsf", dsfStructure},
        {"DSF with block size 0", patchedDsf(dsd::dsfBlockSizeAt, 0, 4), "a.dsf", dsfStructure},
        {"DSF without data chunk", noDataChunk, "a.dsf", dsfStructure},
        {"DSF sample count beyond payload",
         patchedDsf(dsd::dsfSampleCountAt, 8 * (dsf.size() - dsd::dsfPayloadAt) + 1, 8), "a.dsf",
         L"Lumentide DSD Decoder: sample count DSF incoerente con il payload."},
        {"DSF with channel blocks of unequal length", unequalBlocks, "a.dsf", dsfStructure},
        {"DSF with no samples", patchedDsf(dsd::dsfSampleCountAt, 0, 8), "a.dsf", L""},
        {"DSF at 3 x DSD64", patchedDsf(dsd::dsfFrequencyAt, 3 * dsd64, 4), "a.dsf", onlyStandard},
        {"DSF at 16 x DSD64", patchedDsf(dsd::dsfFrequencyAt, 16 * dsd64, 4), "a.dsf", onlyStandard},
        {"DSF at DSD64 + 100 Hz", patchedDsf(dsd::dsfFrequencyAt, dsd64 + 100, 4), "a.dsf", notStandard},
        {"DFF shorter than 16 bytes", dsd::Bytes(dff.begin(), dff.begin() + 15), "a.dff", L""},
        {"DFF without FRM8", dsd::Bytes(dsf), "a.dff", L""},
        {"DFF compressed (DST)",
         dsd::dffForm({dsd::dffPropChunk(dsd64, 2), dsd::dffSoundChunk({payload, payload}, "DST ")}), "a.dff",
         dffStructure},
        {"DFF with three channels",
         dsd::dffForm({dsd::dffPropChunk(dsd64, 3), dsd::dffSoundChunk({payload, payload, payload})}), "a.dff",
         dffStructure},
        {"DFF at 0 Hz", dsd::dffForm({dsd::dffPropChunk(0, 2), dsd::dffSoundChunk({payload, payload})}), "a.dff",
         dffStructure},
        {"DFF without sound data", dsd::dffForm({dsd::dffPropChunk(dsd64, 2)}), "a.dff", dffStructure},
        {"DFF at 3 x DSD64", dsd::dffFile({payload}, 3 * dsd64), "a.dff", onlyStandard},
        {"DFF at DSD64 + 100 Hz", dsd::dffFile({payload}, dsd64 + 100), "a.dff", notStandard},
        {"empty file", {}, "a.dsf", L"File audio vuoto o troppo grande."},
        {"WAV", dsf, "a.wav", L"Lumentide Codec Core: formato compresso non supportato."},
        {"Ogg", dsf, "a.ogg", L"Lumentide Codec Core: formato compresso non supportato."},
    };
    for (const auto& c : cases)
    {
        const auto result = decodeBytes(temp, c.bytes, c.fileName);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name << ": " << juce::String(result.error.c_str());
    }

    // A folder with a valid extension must fail with some message, whose wording is left open. It
    // calls the decoder directly because the helper would write a file.
    Decoded folder;
    ASSERT_TRUE(temp.file("folder.dsf").createDirectory());
    EXPECT_FALSE(AudioDecoder::decodeFile(widePath(temp.file("folder.dsf")), folder.audio, folder.error, true));
    EXPECT_FALSE(folder.error.empty());

    Decoded missing;
    EXPECT_FALSE(AudioDecoder::decodeFile(widePath(temp.file("missing.dsf")), missing.audio, missing.error, true));
    EXPECT_EQ(missing.error, L"Impossibile aprire il file audio.");
}

// Chunk sizes come from the file: sizes beyond the file, sizes that would wrap an offset, and a last
// odd-sized chunk without its pad byte all end the walk inside the file, quickly, with the usual
// result.
TEST(DsdContainers, HostileChunkSizesStayInsideTheFile)
{
    lumentide::test::TempFolder temp;
    const auto payload = dsd::deltaSigmaSine(3000, dsd64, 1000.0, 0.5, true);
    const auto dsf = dsd::dsfFile({payload}, dsd64);
    const std::wstring dsfStructure = L"Lumentide DSD Decoder: struttura DSF non valida.";
    const std::wstring dffStructure = L"Lumentide DSD Decoder: struttura DFF non valida.";

    // DSF sizes include the 12-byte header. The first two are huge as unsigned numbers and
    // negative if read as signed; the file size is too long for a chunk that starts later in the
    // file; 11 is less than the header; and 0 would keep a walk on the same chunk forever.
    for (const uint64_t size : {~uint64_t{0}, uint64_t{1} << 63, uint64_t{dsf.size()}, uint64_t{11}, uint64_t{0}})
    {
        auto data = dsf;
        dsd::putLE(data, dsd::dsfDataChunkAt + 4, size, 8);
        const auto result = decodeBytes(temp, data, "h.dsf");
        EXPECT_FALSE(result.ok) << size;
        EXPECT_EQ(result.error, dsfStructure) << size;

        auto fmt = dsf;
        // The fmt chunk follows the 28-byte DSD chunk, and its size follows its 4-byte id. A
        // separate copy keeps this damage apart from the damaged data chunk above.
        dsd::putLE(fmt, 28 + 4, size, 8);
        EXPECT_EQ(decodeBytes(temp, fmt, "f.dsf").error, dsfStructure) << size;
    }

    // A trailing chunk that claims far more than the file still leaves the data before it usable.
    auto trailing = dsf;
    // The eight size bytes are little-endian 2^63 - 1, followed by a single body byte. The chunk
    // comes after the data, so the decode must still succeed.
    trailing.insert(trailing.end(), {'j', 'u', 'n', 'k', 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0});
    EXPECT_TRUE(decodeBytes(temp, trailing, "t.dsf").ok);

    const auto prop = dsd::dffPropChunk(dsd64, 1);
    const auto sound = dsd::dffSoundChunk({payload});
    // DFF sizes exclude the 12-byte header. The second value is 2^64 - 12, so adding the header
    // wraps to exactly 0 and an unchecked walk would stand still; the first wraps to 0 when
    // rounded up to an even size.
    for (const uint64_t size : {~uint64_t{0}, ~uint64_t{0} - 11, uint64_t{1} << 63})
    {
        auto hugeSound = dsd::dffForm({prop, sound});
        // The sound chunk is last in the form, so its start is found by counting back from the
        // end; + 4 skips its id.
        dsd::putBE(hugeSound, hugeSound.size() - sound.size() + 4, size, 8);
        EXPECT_EQ(decodeBytes(temp, hugeSound, "s.dff").error, dffStructure) << size;

        auto hugeProp = dsd::dffForm({prop, sound});
        dsd::putBE(hugeProp, 32 + 4, size, 8);
        EXPECT_EQ(decodeBytes(temp, hugeProp, "p.dff").error, dffStructure) << size;

        // The sample-rate property claims more than its PROP body holds: the sub-walk stops there.
        auto hugeRate = dsd::dffForm({prop, sound});
        // The offset is the PROP chunk at 32, its 12-byte header, its 4-byte property type and the
        // 4-byte id of the rate property.
        dsd::putBE(hugeRate, 32 + 12 + 4 + 4, size, 8);
        EXPECT_EQ(decodeBytes(temp, hugeRate, "r.dff").error, dffStructure) << size;
    }

    // A mono file of an odd number of bytes whose last chunk lacks its pad byte: the walk may step one
    // past the end and must stop there.
    const auto odd = dsd::deltaSigmaSine(3001, dsd64, 1000.0, 0.5, false);
    // The three-byte comment chunk is odd as well, but sits in the middle: the walk has to skip
    // its pad byte to find the PROP chunk after it.
    auto unpadded = dsd::dffForm({dsd::dffChunk("COMT", {1, 2, 3}), prop, dsd::dffSoundChunk({odd})});
    unpadded.pop_back();
    // Sets the form size to match the file after the pad byte is removed; it leaves out the 12
    // bytes of the form's own id and size. Only the missing pad is then unusual.
    dsd::putBE(unpadded, 4, unpadded.size() - 12, 8);
    const auto result = decodeBytes(temp, unpadded, "o.dff");
    ASSERT_TRUE(result.ok);
    // All 3001 bytes must arrive, including the last one next to the missing pad, and mono again
    // fills both sides.
    EXPECT_EQ(result.audio.dsdLeft, odd);
    EXPECT_EQ(result.audio.dsdRight, odd);
}
