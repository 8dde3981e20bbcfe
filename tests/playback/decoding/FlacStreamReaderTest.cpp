/*
 * Checks a streaming FLAC reader by comparing its floats, bit for bit, with those readPlainWav
 * takes from the WAV the FLAC was encoded from. Most data takes one path: a fixture or a damaged
 * copy is opened into a reader, readFrames pulls blocks until enough frames or a zero read, and
 * slice cuts the matching stretch from the WAV. Seeks go straight to the reader's decoder, which
 * exists only between a successful open and a close. Exact equality works because FLAC is lossless
 * and both sides scale integers alike.
 */
#include "playback/decoding/FlacStreamReader.h"
#include "tests/playback/decoding/ExternalTools.h"
#include "tests/playback/decoding/PcmFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using lumentide::codec::FlacStreamReader;
using lumentide::test::pcmFixture;
using lumentide::test::readPlainWav;
using lumentide::test::tools::widePath;

namespace
{
// What readFrames has gathered; both channels grow by the same count, so the size of one is the
// number of frames read.
struct Block
{
    std::vector<float> left, right;
};

// Reads up to `frames` frames in reads of `blockFrames`.
Block readFrames(FlacStreamReader* reader, uint64_t frames, uint64_t blockFrames = 4096)
{
    Block block;
    std::vector<float> left(blockFrames), right(blockFrames);
    // Passing ~uint64_t{0} as `frames` means "to the end": the count is never reached, and the
    // zero read below ends the loop.
    while (block.left.size() < frames)
    {
        // Trims the last read so that no more than `frames` frames are consumed: 1500 frames in
        // blocks of 512 are read as 512, 512 and 476. Tests that go on reading afterwards rely on
        // that position.
        const auto want = std::min<uint64_t>(blockFrames, frames - block.left.size());
        const auto got = FlacStreamReader::read(reader, left.data(), right.data(), want);
        if (got == 0)
            break;
        // A read may deliver fewer frames than asked for, so just the first `got` samples are
        // taken; the rest of the buffer is left over from earlier reads.
        block.left.insert(block.left.end(), left.begin(), left.begin() + static_cast<long>(got));
        block.right.insert(block.right.end(), right.begin(), right.begin() + static_cast<long>(got));
    }
    return block;
}

// Clamps both ends to the samples there are, so an expectation near the end shrinks as the read
// does: with 48000 samples, 1500 from 47300 gives 700, and a start past the end gives an empty
// vector.
std::vector<float> slice(const std::vector<float>& samples, size_t from, size_t count)
{
    from = std::min(from, samples.size());
    return {samples.begin() + static_cast<long>(from),
            samples.begin() + static_cast<long>(std::min(samples.size(), from + count))};
}

// A failed open is recorded without stopping the test, and the reader is returned all the same,
// then with no decoder to use.
FlacStreamReader::Ptr openReader(const std::string& fixture)
{
    auto reader = FlacStreamReader::create();
    std::wstring error;
    EXPECT_TRUE(FlacStreamReader::open(reader.get(), widePath(pcmFixture(fixture)), error))
        << juce::String(error.c_str());
    return reader;
}
} // namespace

// 16- and 24-bit FLAC come out as exactly the floats the WAV reader gives for the same PCM, read in
// blocks that do not line up with FLAC's frames.
TEST(FlacStreamReader, DecodesToTheWavReadersFloats)
{
    for (const std::string name : {"s16", "p24"})
    {
        const auto wav = readPlainWav(pcmFixture(name + ".wav"));
        auto reader = openReader(name + ".flac");
        // Has to stop the test here, as the lines below dereference the decoder.
        ASSERT_NE(reader->decoder, nullptr);
        EXPECT_EQ(reader->decoder->sampleRate, wav.rate);
        EXPECT_EQ(reader->decoder->channels, 2);
        EXPECT_EQ(reader->decoder->bitsPerSample, wav.bits);
        EXPECT_EQ(reader->decoder->totalPcmFrameCount, wav.samples[0].size());
        const auto block = readFrames(reader.get(), ~uint64_t{0}, 1000);
        EXPECT_EQ(block.left, wav.samples[0]) << name;
        EXPECT_EQ(block.right, wav.samples[1]) << name;
    }
}

// FLAC in an Ogg container, as some encoders write it, plays the same, seeks included.
TEST(FlacStreamReader, OggFlacDecodesAndSeeks)
{
    // Declared before the reader, so it is destroyed after it and the folder outlives the reader's
    // use of the file.
    lumentide::test::TempFolder temp;
    const auto ogg = temp.file("ogg.flac");
    ASSERT_TRUE(lumentide::test::tools::flacFromWav(pcmFixture("s16.wav"), ogg, {"--ogg"}));
    const auto wav = readPlainWav(pcmFixture("s16.wav"));
    auto reader = FlacStreamReader::create();
    std::wstring error;
    ASSERT_TRUE(FlacStreamReader::open(reader.get(), widePath(ogg), error)) << juce::String(error.c_str());
    EXPECT_EQ(readFrames(reader.get(), ~uint64_t{0}).left, wav.samples[0]);
    // The read above ran to the end, so this seek goes backwards through the Ogg stream, from
    // 44100 to 20000.
    ASSERT_TRUE(reader->decoder->seekToPcmFrame(20000));
    EXPECT_EQ(readFrames(reader.get(), 100).right, slice(wav.samples[1], 20000, 100));
}

// A seek to frame k returns exactly the frames from k, forwards and backwards, inside and across
// FLAC frames; beyond the end it clamps to the end; at the current frame it does nothing.
TEST(FlacStreamReader, SeekReturnsTheFramesFromTheTarget)
{
    const auto wav = readPlainWav(pcmFixture("p24.wav"));
    const auto total = wav.samples[0].size();
    auto reader = openReader("p24.flac");
    auto& decoder = *reader->decoder;
    // The order mixes directions, since 1500 frames are read after each seek: from 13845 back to
    // 0, from 1500 on to 4095, from 5595 back to 4096. The targets 4095 to 4097 surround a
    // multiple of 4096, flac's usual block size, and total - 1 leaves a single frame to read.
    for (const uint64_t target : {uint64_t{12345}, uint64_t{0}, uint64_t{4095}, uint64_t{4096}, uint64_t{4097},
                                  uint64_t{total - 1}, uint64_t{30000}, uint64_t{1}, uint64_t{total - 700}})
    {
        ASSERT_TRUE(decoder.seekToPcmFrame(target)) << target;
        EXPECT_EQ(decoder.currentPcmFrame, target);
        const auto block = readFrames(reader.get(), 1500, 512);
        EXPECT_EQ(block.left, slice(wav.samples[0], target, 1500)) << target;
        EXPECT_EQ(block.right, slice(wav.samples[1], target, 1500)) << target;
    }
    // A target past the end counts as success and lands on the total, where the next read gives
    // nothing.
    ASSERT_TRUE(decoder.seekToPcmFrame(total + 1000));
    EXPECT_EQ(decoder.currentPcmFrame, total);
    EXPECT_TRUE(readFrames(reader.get(), 100).left.empty());
    // The end is not final: a seek back makes the stream readable again. Ten frames from 500 leave
    // the decoder at 510, which makes the next seek one to the current frame.
    ASSERT_TRUE(decoder.seekToPcmFrame(500));
    const auto first = readFrames(reader.get(), 10);
    ASSERT_TRUE(decoder.seekToPcmFrame(510)); // already there
    EXPECT_EQ(readFrames(reader.get(), 10).left, slice(wav.samples[0], 510, 10));
    EXPECT_EQ(first.left, slice(wav.samples[0], 500, 10));
}

TEST(FlacStreamReader, ChannelsBeyondTwoAreDroppedAndMonoIsDoubled)
{
    const auto six = readPlainWav(pcmFixture("six.wav"));
    auto reader = openReader("six.flac");
    // The decoder reports the file's own channel count; the reduction to two happens in read,
    // which keeps the first two channels.
    EXPECT_EQ(reader->decoder->channels, 6);
    auto block = readFrames(reader.get(), ~uint64_t{0});
    EXPECT_EQ(block.left, six.samples[0]);
    EXPECT_EQ(block.right, six.samples[1]);

    const auto mono = readPlainWav(pcmFixture("mono.wav"));
    reader = openReader("mono.flac");
    block = readFrames(reader.get(), ~uint64_t{0});
    EXPECT_EQ(block.left, mono.samples[0]);
    EXPECT_EQ(block.right, mono.samples[0]);
}

TEST(FlacStreamReader, EndOfStreamAndRemainder)
{
    // About 13230 frames: 0.3 s at 44100 Hz.
    const auto total = readPlainWav(pcmFixture("mono.wav")).samples[0].size();
    auto reader = openReader("mono.flac");
    std::vector<float> left(total + 100), right(total + 100);
    EXPECT_EQ(FlacStreamReader::read(reader.get(), left.data(), right.data(), 1000), 1000u);
    // Asks for more than is left: 1000 frames are gone, so the answer is the remainder, not a
    // failure. The next read then gives 0, which is how callers recognise the end.
    EXPECT_EQ(FlacStreamReader::read(reader.get(), left.data(), right.data(), total), total - 1000);
    EXPECT_EQ(FlacStreamReader::read(reader.get(), left.data(), right.data(), 10), 0u);
    EXPECT_EQ(FlacStreamReader::read(reader.get(), nullptr, right.data(), 10), 0u);
    EXPECT_EQ(FlacStreamReader::read(reader.get(), left.data(), right.data(), 0), 0u);
}

TEST(FlacStreamReader, OpenFailuresAndReopening)
{
    lumentide::test::TempFolder temp;
    auto reader = FlacStreamReader::create();
    std::wstring error;

    // This is a well-formed FLAC file, refused for its rate of 7999 Hz; it gets the text about the
    // format, not the one about opening the file. No decoder may remain after the refusal.
    EXPECT_FALSE(FlacStreamReader::open(reader.get(), widePath(pcmFixture("r7999.flac")), error));
    EXPECT_EQ(error, L"Lumentide FLAC Stream: formato FLAC non valido.");
    EXPECT_EQ(reader->decoder, nullptr);

    const std::wstring cannotOpen = L"Lumentide FLAC Stream: impossibile aprire il file.";
    // Cleared so that a text left by the previous open cannot pass for this one's.
    error.clear();
    EXPECT_FALSE(FlacStreamReader::open(reader.get(), widePath(temp.file("missing.flac")), error));
    EXPECT_EQ(error, cannotOpen);

    juce::MemoryBlock original;
    pcmFixture("s16.flac").loadFileAsData(original);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    juce::Random random(7);
    // Starts with the real FLAC marker, which takes the parser past the signature and into the
    // random metadata.
    std::vector<uint8_t> garbage{'f', 'L', 'a', 'C'};
    for (int i = 0; i < 5000; ++i)
        garbage.push_back(static_cast<uint8_t>(random.nextInt(256)));
    // Twenty bytes are the marker (4), a metadata block header (4) and 12 of the 34 bytes of
    // STREAMINFO, so the stream description itself is incomplete.
    const std::vector<uint8_t> headerOnly(static_cast<const uint8_t*>(original.getData()),
                                          static_cast<const uint8_t*>(original.getData()) + 20);
    for (const auto& bytes : {garbage, headerOnly, std::vector<uint8_t>{}})
    {
        ASSERT_TRUE(lumentide::test::writeBytes(temp.file("bad.flac"), bytes));
        error.clear();
        EXPECT_FALSE(FlacStreamReader::open(reader.get(), widePath(temp.file("bad.flac")), error));
        EXPECT_EQ(error, cannotOpen);
    }
    // A folder instead of a file must fail too; its text is left open.
    EXPECT_FALSE(FlacStreamReader::open(reader.get(), widePath(temp.folder()), error));

    // A file cut short opens, and reads end early instead of failing.
    const std::vector<uint8_t> cut(static_cast<const uint8_t*>(original.getData()),
                                   static_cast<const uint8_t*>(original.getData()) + original.getSize() / 2);
    ASSERT_TRUE(lumentide::test::writeBytes(temp.file("cut.flac"), cut));
    ASSERT_TRUE(FlacStreamReader::open(reader.get(), widePath(temp.file("cut.flac")), error));
    const auto partial = readFrames(reader.get(), ~uint64_t{0});
    EXPECT_GT(partial.left.size(), 1000u);
    EXPECT_LT(partial.left.size(), 44100u);
    // What did come out must be an exact prefix of the original, with no damaged samples at the
    // cut.
    EXPECT_EQ(partial.left, slice(readPlainWav(pcmFixture("s16.wav")).samples[0], 0, partial.left.size()));

    // Opening a second file replaces the first; a closed reader reads nothing.
    ASSERT_TRUE(FlacStreamReader::open(reader.get(), widePath(pcmFixture("s16.flac")), error));
    // Moves the first stream along before it is replaced, so a position or buffered samples
    // carried over would show up in the comparison with the mono file.
    readFrames(reader.get(), 3000);
    ASSERT_TRUE(FlacStreamReader::open(reader.get(), widePath(pcmFixture("mono.flac")), error));
    EXPECT_EQ(reader->decoder->channels, 1);
    EXPECT_EQ(readFrames(reader.get(), 100).left, slice(readPlainWav(pcmFixture("mono.wav")).samples[0], 0, 100));
    // Closing drops the decoder but keeps the reader object, on which a read is still allowed and
    // gives 0.
    FlacStreamReader::close(reader.get());
    EXPECT_EQ(reader->decoder, nullptr);
    EXPECT_TRUE(readFrames(reader.get(), 100).left.empty());
}

// The decode worker's stop: a set cancel flag makes the file reads fail, so nothing waits on them.
TEST(FlacStreamReader, CancelFlagStopsFileReads)
{
    // Passed by address, so the test can change it between calls; being declared before the
    // reader, it also outlives it.
    std::atomic<bool> cancel{true};
    auto reader = FlacStreamReader::create();
    std::wstring error;
    EXPECT_FALSE(FlacStreamReader::open(reader.get(), widePath(pcmFixture("s16.flac")), error, &cancel));

    // The same reader opens normally once the flag is cleared: a cancelled open leaves nothing
    // behind that blocks the next.
    cancel = false;
    ASSERT_TRUE(FlacStreamReader::open(reader.get(), widePath(pcmFixture("s16.flac")), error, &cancel));
    EXPECT_EQ(readFrames(reader.get(), 1000).left.size(), 1000u);
    cancel = true;
    EXPECT_LT(readFrames(reader.get(), ~uint64_t{0}).left.size(), 44100u);
}

// A seek that cannot be carried out (the target lies in a part of the file that is missing) leaves
// the decoder where it was, and reading goes on from there.
TEST(FlacStreamReader, FailedSeekStaysAtThePreviousFrame)
{
    lumentide::test::TempFolder temp;
    juce::MemoryBlock original;
    pcmFixture("s16.flac").loadFileAsData(original);
    const auto* bytes = static_cast<const uint8_t*>(original.getData());
    ASSERT_TRUE(lumentide::test::writeBytes(temp.file("cut.flac"), {bytes, bytes + original.getSize() / 3}));
    const auto wav = readPlainWav(pcmFixture("s16.wav"));

    auto reader = FlacStreamReader::create();
    std::wstring error;
    ASSERT_TRUE(FlacStreamReader::open(reader.get(), widePath(temp.file("cut.flac")), error));
    auto& decoder = *reader->decoder;
    // The total comes from the header at the start of the file, so it still names all the frames
    // of the uncut original. That is why 40000 looks like a valid target and the seek fails on
    // missing data instead of being clamped.
    ASSERT_EQ(decoder.totalPcmFrameCount, wav.samples[0].size());
    ASSERT_TRUE(decoder.seekToPcmFrame(2000));
    EXPECT_FALSE(decoder.seekToPcmFrame(40000));
    EXPECT_EQ(decoder.currentPcmFrame, 2000u);
    // Checks the samples as well as the reported position: the decoder must really be back at
    // 2000, not just say so.
    EXPECT_EQ(readFrames(reader.get(), 300).left, slice(wav.samples[0], 2000, 300));
}
