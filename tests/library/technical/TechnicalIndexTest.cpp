/*
 * Checks the path of an album's technical data: audio headers are probed into records, records are
 * written to an index file and read back, and summaries and library filters are worked out from
 * them. The helpers build small DSF, DFF and FLAC files, or bare records where no file is needed.
 * Probe tests compare the records with known headers and, for damaged headers, with the player's
 * own verdict. Index tests cover track order, the key that ties an index to its files, the size
 * bound and number limits. The last tests cover filters and text search.
 */
#include "library/technical/LibraryFilters.h"
#include "library/technical/TechnicalIndex.h"
#include "playback/output/WasapiDuplexEngine.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/FileStatus.h"
#include "platform/text/FoldedText.h"
#include "tests/support/SizeBound.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
using Bytes = std::vector<uint8_t>;

// Writes the highest byte first, as DFF needs, while DSF and WAV fields are little-endian: 4 in 8
// bytes becomes seven zeros and then a 4.
void appendBE(Bytes& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Takes exactly four characters, so shorter ids carry their padding in the literal, as "FS  "
// does.
void appendId(Bytes& out, const char* id)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(id[i]));
}

// A DSF file: "DSD " chunk, "fmt " chunk and a "data" chunk of 4096-byte blocks, channel after
// channel, holding the samples (the last block padded).
Bytes dsfFile(uint32_t rate, uint32_t channels, uint64_t samples)
{
    // A sample is one bit, so a 4096-byte block holds 32768 samples of one channel, and the
    // division rounds up. Two seconds at 2822400 Hz are 5644800 samples, or 172.3 blocks, which
    // makes 173 for each channel.
    const uint64_t blocks = (samples + 8 * 4096 - 1) / (8 * 4096);
    Bytes b;
    appendId(b, "DSD ");
    test::appendLE(b, 28, 8);
    // This field and the next stay zero, and the tests below still expect such a file to be read
    // as valid.
    test::appendLE(b, 0, 8);
    test::appendLE(b, 0, 8);
    appendId(b, "fmt ");
    test::appendLE(b, 52, 8);
    test::appendLE(b, 1, 4);
    test::appendLE(b, 0, 4);
    test::appendLE(b, 2, 4);
    test::appendLE(b, channels, 4);
    test::appendLE(b, rate, 4);
    test::appendLE(b, 1, 4);
    test::appendLE(b, samples, 8);
    test::appendLE(b, 4096, 4);
    test::appendLE(b, 0, 4);
    appendId(b, "data");
    const uint64_t payload = blocks * 4096 * channels;
    // The chunk's size counts its own 12 bytes of id and size as well as the payload. DFF sizes,
    // further down, count the content alone.
    test::appendLE(b, 12 + payload, 8);
    b.resize(b.size() + payload, 0x69);
    return b;
}

// A DFF file: FRM8, FVER, PROP with FS and CHNL, then DSD sample data.
Bytes dffFile(uint32_t rate, uint16_t channels, size_t audioBytes)
{
    // The properties are built apart because their size has to be written before them.
    Bytes prop;
    appendId(prop, "SND ");
    appendId(prop, "FS  ");
    appendBE(prop, 4, 8);
    appendBE(prop, rate, 4);
    appendId(prop, "CHNL");
    // The content is a 2-byte channel count and a 4-byte id for each channel: 10 bytes for stereo.
    appendBE(prop, 2 + 4u * channels, 8);
    appendBE(prop, channels, 2);
    for (int c = 0; c < channels; ++c)
        appendId(prop, c == 0 ? "SLFT" : "SRGT");
    Bytes b;
    appendId(b, "FRM8");
    // The outer size stays zero, and the probe is still expected to read the file.
    appendBE(b, 0, 8);
    appendId(b, "DSD ");
    appendId(b, "FVER");
    appendBE(b, 4, 8);
    appendBE(b, 0x01050000, 4);
    appendId(b, "PROP");
    appendBE(b, prop.size(), 8);
    for (uint8_t byte : prop)
        b.push_back(byte);
    appendId(b, "DSD ");
    appendBE(b, audioBytes, 8);
    b.resize(b.size() + audioBytes, 0x69);
    return b;
}

// Hands the file back so that a call can be passed straight to the probe. test::writeBytes, used
// further down, gives a result to be tested for success instead.
juce::File writeBytes(const juce::File& file, const Bytes& bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData(bytes.data(), bytes.size());
    return file;
}

// Returns nothing because ASSERT_NE leaves the function with a plain return. The samples are
// silence: only the header's numbers matter to the tests.
void writeFlac(const juce::File& file, double rate, int bits, int channels, int samples)
{
    file.getParentDirectory().createDirectory();
    juce::FlacAudioFormat flac;
    // The writer takes the stream over and deletes it along with itself. The file is complete once
    // the writer has gone at the end of this function, so it must not be probed before that.
    auto* stream = new juce::FileOutputStream(file);
    std::unique_ptr<juce::AudioFormatWriter> writer{
        flac.createWriterFor(stream, rate, static_cast<unsigned>(channels), bits, {}, 0)};
    ASSERT_NE(writer, nullptr);
    juce::AudioBuffer<float> buffer(channels, samples);
    buffer.clear();
    writer->writeFromAudioSampleBuffer(buffer, 0, samples);
}

// Leaves the byte count at its default, so these records suit summaries and filters rather than
// comparison with a probed file.
TechnicalTrackInfo record(const char* codec, int rate, int bits, int channels, double seconds, int multiple = 0)
{
    TechnicalTrackInfo r;
    r.codec = codec;
    r.sampleRate = rate;
    r.bitDepth = bits;
    r.channels = channels;
    r.duration = seconds;
    r.dsdMultiple = multiple;
    // A rate of 0 makes the record invalid, which is how the tests below stand for a track that
    // gave no numbers.
    r.valid = rate > 0;
    return r;
}

// Gives paths only and creates nothing: a count of 2 with ".dsf" gives /music/a/1.dsf and
// /music/a/2.dsf.
juce::Array<juce::File> filesNamed(int count, const char* extension)
{
    juce::Array<juce::File> files;
    for (int i = 1; i <= count; ++i)
        files.add(juce::File("/music/a/" + juce::String(i) + extension));
    return files;
}

// The separator between the parts of a summary: a middle dot with three spaces on each side.
const juce::String dot = juce::String("   ") + juce::String::charToString(0x00b7) + "   ";
} // namespace

TEST(TechnicalProbe, DsfAndDffHeaders)
{
    test::TempFolder temp;
    // DSD rates are multiples of 44100 Hz, and the multiple gives the codec its name: 64 * 44100 =
    // 2822400 is DSD64.
    const int rate64 = 64 * 44100;
    auto dsf =
        probeTechnicalInfo(writeBytes(temp.file("a.dsf"), dsfFile(rate64, 2, uint64_t(rate64) * 2)).getFullPathName());
    EXPECT_EQ(dsf.codec, "DSD64");
    EXPECT_EQ(dsf.sampleRate, rate64);
    EXPECT_EQ(dsf.bitDepth, 1);
    EXPECT_EQ(dsf.channels, 2);
    EXPECT_DOUBLE_EQ(dsf.duration, 2.0);
    EXPECT_EQ(dsf.dsdMultiple, 64);
    EXPECT_TRUE(dsf.valid);

    const int rate128 = 128 * 44100;
    // The upper-case extension checks that the format is recognised whatever the case of the name.
    const auto dffPath = writeBytes(temp.file("b.DFF"), dffFile(rate128, 2, 100000));
    auto dff = probeTechnicalInfo(dffPath.getFullPathName());
    EXPECT_EQ(dff.codec, "DSD128");
    EXPECT_EQ(dff.channels, 2);
    EXPECT_EQ(dff.dsdMultiple, 128);
    EXPECT_EQ(dff.bytes, dffPath.getSize());
    // The expected length is worked from the whole file, its 98 bytes of headers included: 100098
    // bytes * 8 bits / (2 channels * 5644800 Hz) is about 0.071 seconds.
    EXPECT_DOUBLE_EQ(dff.duration, double(dffPath.getSize()) * 8.0 / (2.0 * rate128));

    // Not a DSF inside, or empty, or unreadable audio: codec from the name, zeros, not valid.
    auto notDsf = dsfFile(rate64, 2, 1000);
    // One wrong letter in the leading id is enough for the file no longer to count as DSF,
    // although all its other fields are still sound.
    notDsf[0] = 'X';
    const juce::File empty = temp.file("e.dff");
    empty.create();
    for (const auto& file :
         {writeBytes(temp.file("c.dsf"), notDsf), empty, writeBytes(temp.file("d.flac"), Bytes(300, 7))})
    {
        const auto info = probeTechnicalInfo(file.getFullPathName());
        // Without a readable header no multiple is known, so c.dsf gives "DSF" and not "DSD64".
        EXPECT_EQ(info.codec, file.getFileExtension().substring(1).toUpperCase()) << file.getFileName();
        EXPECT_EQ(info.bytes, file.getSize());
        EXPECT_TRUE(info.sampleRate == 0 && info.bitDepth == 0 && info.channels == 0 && info.duration == 0
                    && info.dsdMultiple == 0 && !info.valid)
            << file.getFileName();
    }
}

// Headers that claim what no player plays: the player refuses each with a text, and the index
// neither counts it valid nor shows a number of it; the same headers with sane values are played and
// indexed alike.
TEST(TechnicalProbe, HostileHeadersAreRefusedByThePlayerAndTheIndexAlike)
{
    test::TempFolder temp;
    // Takes the bytes by value, so each case changes a copy and the base files stay whole. 65537
    // over 4 little-endian bytes is written as 01 00 01 00.
    const auto patched = [](Bytes bytes, size_t at, uint64_t value, int width, bool bigEndian = false)
    {
        for (int i = 0; i < width; ++i)
            bytes[at + size_t(i)] = static_cast<uint8_t>(value >> (8 * (bigEndian ? width - 1 - i : i)));
        return bytes;
    };
    const int rate64 = 64 * 44100;
    // 40000 samples fill 5000 bytes of each channel's two blocks, 8192 bytes in all. The case cut
    // by 100 bytes therefore loses only padding, and it must still be refused because the data is
    // shorter than its chunk says.
    const auto dsf = dsfFile(rate64, 2, 8 * 5000);
    const auto dff = dffFile(rate64, 2, 10000);
    const auto wav = test::pcmWav(44100, 2, 16, std::vector<int32_t>(200, 1000));
    // Field offsets in these files.
    constexpr size_t dsfChannels = 52, dsfRate = 56, dsfSamples = 64, dffRate = 60, dffChannels = 76, wavTag = 20,
                     wavChannels = 22, wavRate = 24;
    const struct
    {
        const char* name;
        Bytes bytes;
        const char* extension;
        // The large values are ones that a narrowing would disguise: 65537 channels kept in 16
        // bits would read as 1, and 4294967295 Hz taken as a signed 32-bit number would read as
        // -1.
        int rate, channels; // what both read when the file plays; 0 when refused
    } cases[] = {
        {"DSF", dsf, ".dsf", rate64, 2},
        {"DSF of 65537 channels", patched(dsf, dsfChannels, 65537, 4), ".dsf", 0, 0},
        {"DSF of 2^31 channels", patched(dsf, dsfChannels, uint64_t(1) << 31, 4), ".dsf", 0, 0},
        {"DSF of 2^63 - 1 samples", patched(dsf, dsfSamples, ~uint64_t(0) >> 1, 8), ".dsf", 0, 0},
        {"DSF at 2^31 - 1 Hz", patched(dsf, dsfRate, 0x7FFFFFFF, 4), ".dsf", 0, 0},
        {"DSF cut inside its data", Bytes(dsf.begin(), dsf.end() - 100), ".dsf", 0, 0},
        {"DSF of no samples", patched(dsf, dsfSamples, 0, 8), ".dsf", 0, 0},
        {"DFF", dff, ".dff", rate64, 2},
        {"DFF of 65535 channels", patched(dff, dffChannels, 65535, 2, true), ".dff", 0, 0},
        {"DFF at 2^31 - 1 Hz", patched(dff, dffRate, 0x7FFFFFFF, 4, true), ".dff", 0, 0},
        {"WAV", wav, ".wav", 44100, 2},
        {"WAV at 4294967295 Hz", patched(wav, wavRate, 4294967295u, 4), ".wav", 0, 0},
        {"WAV, float tag at 16 bits", patched(wav, wavTag, 3, 2), ".wav", 0, 0},
        {"WAV of 6 channels", patched(wav, wavChannels, 6, 2), ".wav", 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cases with the same extension share one path, so each write replaces the file of the
        // case before.
        const auto file = writeBytes(temp.file(juce::String("x") + c.extension), c.bytes);
        std::wstring error;
        // A new engine for each case keeps a source loaded earlier from being taken for this
        // one's.
        auto player = std::make_unique<app::WasapiDuplexEngine>();
        const bool played = player->loadFile(file.getFullPathName().toWideCharPointer(), error);
        const auto info = probeTechnicalInfo(file.getFullPathName());
        // A rate of 0 marks a refused case, so this one field says what both the player and the
        // index must answer.
        EXPECT_EQ(played, c.rate != 0) << juce::String(error.c_str());
        EXPECT_EQ(info.valid, c.rate != 0);
        EXPECT_EQ(info.sampleRate, c.rate);
        EXPECT_EQ(info.channels, c.channels);
        if (!played)
        {
            EXPECT_FALSE(error.empty());
            EXPECT_TRUE(info.bitDepth == 0 && info.duration == 0 && info.dsdMultiple == 0);
            // Adding 1 steps over the dot: ".dsf" gives "DSF", the name a refused file falls back
            // to.
            EXPECT_EQ(info.codec, juce::String(c.extension + 1).toUpperCase());
            continue;
        }
        const auto source = player->loadedSource();
        EXPECT_EQ(info.channels, source->channels);
        // For DSD the index gives the bit rate, 2822400 here, which the player keeps in dsdRate
        // apart from its sampleRate.
        if (source->hasDsdPayload)
            EXPECT_EQ(uint32_t(info.sampleRate), source->dsdRate);
        else
            EXPECT_EQ(uint32_t(info.sampleRate), source->sampleRate);
    }
}

TEST(TechnicalProbe, PcmFilesThroughTheFormatReaders)
{
    test::TempFolder temp;
    const auto wav = temp.file("a.wav");
    // Samples of both channels lie in one row, so 2 * 4800 values are 4800 frames, or 0.1 seconds
    // at 48000 Hz.
    std::vector<int32_t> samples(2 * 4800, 0);
    const auto wavBytes = test::pcmWav(48000, 2, 24, samples);
    wav.replaceWithData(wavBytes.data(), wavBytes.size());
    writeFlac(temp.file("b.flac"), 96000, 24, 2, 9600);

    const auto a = probeTechnicalInfo(wav.getFullPathName());
    EXPECT_EQ(a, (TechnicalTrackInfo{"WAV", 48000, 24, 2, 0.1, wav.getSize(), 0, true}));
    // A WAV of 2 GB (a sparse file): its header alone tells the index what it is.
    const auto longWav = temp.file("long.wav");
    // 44100 * 11340 frames of 4 bytes come to 2000376000 bytes of samples. The file is sparse so
    // that a length of over three hours costs the test neither the disk space nor the time of
    // writing it.
    uint64_t dataOffset = 0;
    ASSERT_TRUE(
        test::writeSparseWav(longWav.getFullPathName().toStdString(), 44100, uint64_t(44100) * 11340, dataOffset));
    EXPECT_EQ(probeTechnicalInfo(longWav.getFullPathName()),
              (TechnicalTrackInfo{"WAV", 44100, 16, 2, 11340.0, longWav.getSize(), 0, true}));
    const auto b = probeTechnicalInfo(temp.file("b.flac").getFullPathName());
    EXPECT_EQ(b, (TechnicalTrackInfo{"FLAC", 96000, 24, 2, 0.1, temp.file("b.flac").getSize(), 0, true}));

    // MP3 through the libmpg123 reader reports 16 bits.
    const auto mp3 = temp.file("c.mp3");
    juce::ChildProcess lame;
    // lame is told to take the bytes as raw 16-bit mono at 44.1 kHz, so the MP3's rate comes from
    // this command and not from the WAV's 48000 Hz. The test needs a lame program that can be
    // started by name.
    ASSERT_TRUE(lame.start(juce::StringArray{"lame", "--quiet", "-r", "-s", "44.1", "--bitwidth", "16", "-m", "m",
                                             wav.getFullPathName(), mp3.getFullPathName()}));
    lame.waitForProcessToFinish(20000);
    ASSERT_TRUE(mp3.existsAsFile());
    const auto c = probeTechnicalInfo(mp3.getFullPathName());
    EXPECT_EQ(c.codec, "MP3");
    EXPECT_EQ(c.bitDepth, 16);
    EXPECT_EQ(c.sampleRate, 44100);
    EXPECT_TRUE(c.valid);
}

TEST(TechnicalIndex, TrackOrder)
{
    test::TempFolder temp;
    const auto album = temp.file("Album");
    // Fourteen empty files, of which cover.jpg and CD1/notes.txt must drop out as they are no
    // audio. Several names differ only in case, so the test needs a file system that tells them
    // apart.
    for (const char* name :
         {"CD2/10 b.flac", "CD2/2 a.flac", "CD10/1.flac", "10.flac", "2.wav", "cd1/1.FLAC", "CD1/3.dsf", "cover.jpg",
          "CD1/notes.txt", "cd1/2.flac", "CD1/1.flac", "CD1/Bonus/1.wav", "cd1/bonus/1.wav", "CD2/2 A.flac"})
    {
        album.getChildFile(name).getParentDirectory().createDirectory();
        album.getChildFile(name).create();
    }
    juce::StringArray names;
    // Names count by number, so 2.wav comes before 10.flac, but folders do not: CD10 comes before
    // CD2. The tracks lying directly in the album come first.
    for (const auto& file : albumTrackFiles(album))
        names.add(file.getRelativePathFrom(album));
    // Folders equal but for case each stay whole, in the order of their exact paths; so do names.
    EXPECT_EQ(names, juce::StringArray({"2.wav", "10.flac", "CD1/1.flac", "CD1/3.dsf", "cd1/1.FLAC", "cd1/2.flac",
                                        "CD1/Bonus/1.wav", "cd1/bonus/1.wav", "CD10/1.flac", "CD2/2 A.flac",
                                        "CD2/2 a.flac", "CD2/10 b.flac"}));
}

TEST(TechnicalIndex, FileIsWrittenInItsFormatAndReadBack)
{
    test::TempFolder temp;
    const auto file = temp.file("index.xml");
    juce::Array<TechnicalTrackInfo> records;
    // The byte count is beyond 32 bits, and the third record is invalid, so the round trip must
    // keep both large sizes and the valid flag.
    records.add({"FLAC", 96000, 24, 2, 212.5, 123456789012LL, 0, true});
    records.add({"DSD64", 2822400, 1, 2, 180, 5000, 64, true});
    records.add({"MP3", 0, 0, 0, 0, 10, 0, false});
    const auto text = technicalIndexText("/music/Album", records);
    EXPECT_TRUE(text.startsWith(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<technical version=\"2\" album=\"/music/Album\">\r\n"));
    EXPECT_TRUE(
        text.contains("<track codec=\"FLAC\" sampleRate=\"96000\" bitDepth=\"24\" channels=\"2\" duration=\"212.5\""));
    EXPECT_TRUE(text.contains("bytes=\"123456789012\" dsdMultiple=\"0\" valid=\"1\"/>"));
    ASSERT_TRUE(file.replaceWithText(text));
    juce::Array<TechnicalTrackInfo> read;
    ASSERT_TRUE(readTechnicalIndexFile(file, read));
    EXPECT_EQ(read, records);

    // Foreign, other versions, broken or empty files are missing; absent attributes read as zeros and valid.
    const struct
    {
        const char* text;
        bool ok;
    } cases[] = {{"<technical version=\"1\"><track codec=\"WAV\"/></technical>", false},
                 {"<technical><track codec=\"WAV\"/></technical>", false},
                 {"<album version=\"2\"><track codec=\"WAV\"/></album>", false},
                 {"<technical version=\"2\"><track codec=\"WAV\"", false},
                 {"<technical version=\"2\"><other/></technical>", false},
                 {"<technical version=\"2\"><other/><track/></technical>", true}};
    // The order of the cases matters: the last one is the one that can be read, and the checks
    // after the loop look at the record it leaves in `read`.
    for (const auto& c : cases)
    {
        ASSERT_TRUE(file.replaceWithText(c.text));
        EXPECT_EQ(readTechnicalIndexFile(file, read), c.ok) << c.text;
    }
    // The foreign element is passed over and makes no record, so one track is left.
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0], (TechnicalTrackInfo{"", 0, 0, 0, 0, 0, 0, true}));
    // `read` still holds that record here, so finding it empty afterwards shows that a failed read
    // clears what the caller passed in.
    EXPECT_FALSE(readTechnicalIndexFile(temp.file("missing.xml"), read));
    EXPECT_TRUE(read.isEmpty());
    EXPECT_FALSE(readTechnicalIndexFile(temp.folder(), read));
}

// An index stands for an album's tracks only record by record: one written with the files' key fits
// those very files, in that order, as they are (each one's path, size and last write). An index of an
// earlier form (no key, or a key of the paths alone under its old name) reads as ever but fits none,
// so its album is probed again.
TEST(TechnicalIndex, AnIndexFitsOnlyTheFilesItWasWrittenFor)
{
    test::TempFolder temp;
    const auto album = temp.file("Album").getFullPathName();
    // Files of different sizes: each name's length in bytes.
    const auto tracks = [&](std::initializer_list<const char*> names)
    {
        juce::Array<juce::File> files;
        for (const char* name : names)
        {
            files.add(juce::File(album + "/" + name));
            // A file already there is left alone, because its last write is part of the key and
            // writing it again would make an unchanged list look changed.
            if (!files.getLast().existsAsFile())
            {
                EXPECT_TRUE(test::writeBytes(files.getLast(), Bytes(std::strlen(name), 1)));
            }
        }
        return files;
    };
    const auto plain = tracks({"01.flac", "02.flac", "10.flac", "CD2/01.flac"});
    const auto discs = tracks({"CD1/01.flac", "CD1/02.flac", "cd1/01.flac", "cd1/02.flac"});
    const auto key = trackListKey(album, plain);
    EXPECT_EQ(key.length(), 16);
    // A slash at the end of the album's path must not change the key, or the same album given in
    // two ways would be probed again.
    EXPECT_EQ(key, trackListKey(album + "/", plain));

    // The text of an index written for `written` as they are now; its key left out, or under the
    // name the paths' key had.
    const auto written = [&](const juce::Array<juce::File>& files, const char* keyName = "files")
    {
        juce::Array<TechnicalTrackInfo> records;
        // The records are blank: fitting depends on their number and the key, not on what they
        // say.
        records.resize(files.size());
        const auto filesKey = " files=\"" + trackListKey(album, files) + "\"";
        const auto text = technicalIndexText(album, records, trackListKey(album, files));
        // A null name cuts the whole attribute out; "tracks" turns files="..." into tracks="..."
        // with the same value; "files" leaves the text as it was.
        return text.replace(filesKey, keyName == nullptr ? juce::String() : filesKey.replace("files", keyName));
    };
    const auto fits = [&](const juce::String& text, const juce::Array<juce::File>& now)
    {
        juce::Array<TechnicalTrackInfo> read;
        juce::String readKey;
        // Reading must succeed even without a key, so that a false result from `fits` speaks of
        // the fit and not of a broken text.
        EXPECT_TRUE(readTechnicalIndexText(text, read, &readKey));
        return technicalIndexFits(read, readKey, album, now);
    };
    EXPECT_TRUE(fits(written(plain), plain));
    EXPECT_FALSE(fits(written(plain), tracks({"01.flac", "02.flac", "11.flac", "CD2/01.flac"}))) << "renamed";
    EXPECT_FALSE(fits(written(discs), tracks({"cd1/01.flac", "cd1/02.flac", "CD1/01.flac", "CD1/02.flac"})))
        << "the same files in another order";
    EXPECT_FALSE(fits(written(plain), tracks({"01.flac", "02.flac", "10.flac", "CD2/01.flac", "CD2/02.flac"})))
        << "one file more";
    EXPECT_FALSE(fits(written(plain, nullptr), plain)) << "from before keys";
    EXPECT_FALSE(fits(written(plain, "tracks"), plain)) << "keyed by the paths alone";

    // Two names swapped: the same paths, other files.
    auto before = written(plain);
    const auto aside = juce::File(album + "/aside");
    // The third step goes through a spare name because moving onto an existing file would replace
    // it. The two files are 7 and 11 bytes long, so after the swap the sizes differ at both paths
    // even if the times of writing are equal.
    ASSERT_TRUE(plain[2].moveFileTo(aside) && plain[3].moveFileTo(plain[2]) && aside.moveFileTo(plain[3]));
    EXPECT_FALSE(fits(before, plain)) << "swapped";
    // A file written again at its size.
    before = written(plain);
    // Path and size stay the same here, so the time alone has to change the key.
    ASSERT_TRUE(platform::setLastWriteMillis(plain[0].getFullPathName(), 1000));
    EXPECT_FALSE(fits(before, plain)) << "written again";
    // An index written now fits again, which shows that the refusals above came from the changes
    // and not from the files themselves.
    EXPECT_TRUE(fits(written(plain), plain));
}

// An index is written only within its bound (made small here) and read back whole at the next pass.
// One past it is not written, and an older index goes, so the album is probed again rather than
// refused; nothing is ever kept aside.
TEST(TechnicalIndex, AnIndexIsWrittenWithinItsBoundAndReadBackWhole)
{
    test::TempFolder temp;
    const auto file = temp.file("TechnicalIndex/album.xml");
    const juce::String album = "/music/Album";
    juce::Array<TechnicalTrackInfo> records;
    for (int i = 0; i < 20; ++i)
        records.add({"FLAC", 44100, 16, 2, 200.5 + i, 30000000 + i, 0, true});
    // The older index is one record shorter, so it can be written even under the bound of the
    // second case, and there is a file that has to go.
    auto older = records;
    older.removeLast();
    // The size is taken with the line ends the file will have, since each CRLF adds a byte that
    // the text in memory may not show.
    const auto bytes = static_cast<juce::int64>(
        platform::textFileBytes(technicalIndexText(album, records), platform::LineEnds::crlf).size());
    const struct
    {
        const char* what;
        juce::int64 bound;
        bool written;
    } cases[] = {{"at its bound", bytes, true}, {"one byte past it", bytes - 1, false}};
    for (const auto& c : cases)
    {
        ASSERT_TRUE(writeTechnicalIndexFile(file, album, older, c.bound)) << c.what;
        // The same call must write at exactly the bound and refuse at one byte less. On refusal
        // the older file has to go too: 19 records left behind would be read as the album's index.
        EXPECT_EQ(writeTechnicalIndexFile(file, album, records, c.bound), c.written) << c.what;
        EXPECT_EQ(file.existsAsFile(), c.written) << c.what;
        juce::Array<TechnicalTrackInfo> read;
        EXPECT_EQ(readTechnicalIndexFile(file, read, c.bound), c.written) << c.what;
        EXPECT_EQ(read, c.written ? records : juce::Array<TechnicalTrackInfo>()) << c.what;
        EXPECT_TRUE(test::keptAsideCopies(file).isEmpty()) << c.what;
    }
}

// The bound is what the writer gives for an album of a million tracks: a record takes at most 230
// bytes whatever its values, and the album's path is written once, at most six bytes for each of its
// 4,096.
TEST(TechnicalIndex, TheBoundHoldsAMillionRecordsOfAnyValues)
{
    constexpr int lowest = std::numeric_limits<int>::min();
    // Each number is chosen for its length in text: the lowest int takes 11 characters, the lowest
    // 64-bit integer 20, and this duration 24.
    const TechnicalTrackInfo widest{
        "DSD48696", lowest, lowest, lowest, -2.2250738585072014e-308, std::numeric_limits<juce::int64>::min(),
        lowest,     false};
    // A quote has to be escaped inside an attribute, as the six bytes of &quot;, so this path of
    // 4096 characters takes nearly 6 * 4096 = 24576 bytes.
    const auto longestPath = "/" + juce::String::repeatedString("\"", 4095);
    const auto size = [&](int count)
    {
        juce::Array<TechnicalTrackInfo> records;
        for (int i = 0; i < count; ++i)
            records.add(widest);
        return static_cast<juce::int64>(
            platform::textFileBytes(technicalIndexText(longestPath, records), platform::LineEnds::crlf).size());
    };
    // The difference between three records and two cancels the header and the path, leaving the
    // cost of one record.
    const auto perRecord = size(3) - size(2);
    EXPECT_LE(perRecord, 230);
    // Reaches the size of a million records by sum, without building them: one record with all
    // that surrounds it, and 999999 more.
    EXPECT_LE(size(1) + 999999 * perRecord, maxTechnicalIndexBytes);
}

TEST(TechnicalIndex, NumbersNoRecordCanHoldReadAsMissing)
{
    test::TempFolder temp;
    const auto file = temp.file("index.xml");
    struct Case
    {
        const char* attributes;
        TechnicalTrackInfo expected;
    };
    // The first row sits on each limit and is kept; the second goes past each and reads as zeros.
    // The last shows that leading spaces and text after the digits are passed over: " 44100 Hz"
    // gives 44100, while "x" gives 0.
    const Case cases[] = {
        {R"(sampleRate="2147483647" dsdMultiple="48696" duration="1e9" bytes="9223372036854775807")",
         {"", 2147483647, 0, 0, 1e9, 9223372036854775807LL, 48696, true}},
        {R"(sampleRate="2147483648" dsdMultiple="48697" duration="1e300" bytes="9223372036854775808")",
         {"", 0, 0, 0, 0, 0, 0, true}},
        {R"(sampleRate="-44100" bitDepth="-1" channels="99999999999" duration="inf" bytes="-5" dsdMultiple="-64")",
         {"", 0, 0, 0, 0, 0, 0, true}},
        {R"(sampleRate=" 44100 Hz" bitDepth="24bit" channels="2" duration="-1" dsdMultiple="x")",
         {"", 44100, 24, 2, 0, 0, 0, true}},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(
            file.replaceWithText(juce::String("<technical version=\"2\"><track ") + c.attributes + "/></technical>"));
        juce::Array<TechnicalTrackInfo> read;
        ASSERT_TRUE(readTechnicalIndexFile(file, read)) << c.attributes;
        EXPECT_EQ(read[0], c.expected) << c.attributes;
    }

    // The largest multiple a record may hold, and a duration at the bound, still give a summary.
    juce::Array<TechnicalTrackInfo> extreme;
    // 2147483647 / 44100 is about 48695.8, so the highest rate an int holds rounds to the multiple
    // 48696.
    extreme.add(record("DSD48696", 2147483647, 1, 2, 1e9, 48696));
    extreme.add(record("DSD48696", 2147483647, 1, 2, 1e9, 48696));
    // The rate shown is the multiple's, 48696 * 44100 = 2147493600 Hz, and that product no longer
    // fits a 32-bit int. The minutes are 2e9 / 60, rounded to 33333333.
    EXPECT_EQ(technicalSummary(extreme, filesNamed(2, ".dsf")),
              juce::StringArray({"DSD48696", "2147.4936 MHz", "1-BIT", "STEREO", "2 TRACKS", "33333333 MIN"})
                  .joinIntoString(dot));
    // A longer duration is held to 1e9 seconds, which is 16666666 minutes and 40 seconds.
    EXPECT_EQ(trackDurationText(1e300), "16666666:40");
}

TEST(TechnicalIndex, SummaryLines)
{
    juce::Array<TechnicalTrackInfo> flac, mixed, dsdOnly, oneDsd, ranges;
    // Ten tracks of 312 seconds make 3120 seconds, the 52 minutes expected below.
    for (int i = 0; i < 10; ++i)
        flac.add(record("FLAC", 96000, 24, 2, 52 * 60 / 10.0));
    for (int i = 0; i < 2; ++i)
    {
        // With PCM and DSD together, the depth and rate in the summary come from the PCM tracks
        // alone, hence 16-BIT and 44.1 kHz below.
        mixed.add(record("FLAC", 44100, 16, 2, 300));
        mixed.add(record("DSD64", 2822400, 1, 2, 300, 64));
        // DSD128 is added first, yet the summary must name DSD64 before it. With two different
        // multiples no single rate is shown.
        dsdOnly.add(record("DSD128", 5644800, 1, 2, 300, 128));
        dsdOnly.add(record("DSD64", 2822400, 1, 2, 300, 64));
    }
    // 90 seconds are one and a half minutes, shown as 2 MIN.
    oneDsd.add(record("DSD64", 2822400, 1, 2, 90, 64));
    ranges.add(record("FLAC", 44100, 16, 1, 0));
    ranges.add(record("WAV", 192000, 24, 6, 0));
    // The invalid track still counts as a track and names its format, but its zeros must not pull
    // the ranges down to 0. No duration is known in this set, so the minutes are left out.
    ranges.add(record("MP3", 0, 0, 0, 0));

    const struct
    {
        const juce::Array<TechnicalTrackInfo>& records;
        // The mixed case pairs DSD records with .flac names: where there are records, they decide
        // the formats and not the extensions.
        juce::Array<juce::File> tracks;
        juce::StringArray parts;
    } cases[] = {
        {flac, filesNamed(10, ".flac"), {"FLAC", "24-BIT", "96 kHz", "STEREO", "10 TRACKS", "52 MIN"}},
        {mixed, filesNamed(4, ".flac"), {"DSD64", "FLAC", "16-BIT", "44.1 kHz", "STEREO", "4 TRACKS", "20 MIN"}},
        {dsdOnly, filesNamed(4, ".dsf"), {"DSD64 / DSD128", "1-BIT", "STEREO", "4 TRACKS", "20 MIN"}},
        {oneDsd, filesNamed(1, ".dsf"), {"DSD64", "2.8224 MHz", "1-BIT", "STEREO", "1 TRACK", "2 MIN"}},
        {ranges,
         filesNamed(3, ".wav"),
         {"FLAC / WAV / MP3", juce::String("16") + juce::String::charToString(0x2013) + "24-BIT",
          juce::String("44.1") + juce::String::charToString(0x2013) + "192 kHz", "6 CHANNELS", "3 TRACKS"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(technicalSummary(c.records, c.tracks), c.parts.joinIntoString(dot));

    // Without records: the track count and the formats by extension.
    auto tracks = filesNamed(6, ".flac");
    // 6 + 6 + 1 files make 13 tracks; the one without an extension is counted but adds no format.
    tracks.addArray(filesNamed(6, ".wav"));
    tracks.add(juce::File("/music/a/readme"));
    EXPECT_EQ(technicalSummary({}, tracks), "13 TRACKS" + dot + "FLAC / WAV");
    EXPECT_EQ(formatLabel({}), "FORMAT UNKNOWN");
    EXPECT_EQ(formatLabel({juce::File("/music/a/track")}), "FORMAT UNKNOWN");

    const std::pair<int, const char*> rates[] = {{96000, "96"}, {44100, "44.1"}, {176400, "176.4"}, {0, "0"}};
    for (const auto& [rate, text] : rates)
        EXPECT_EQ(formatKilohertz(rate), text);
}

TEST(LibraryFilters, FormatFiltersOnRecords)
{
    const auto one = [](TechnicalTrackInfo r) { return juce::Array<TechnicalTrackInfo>{r}; };
    const auto dsd64 = one(record("DSD64", 2822400, 1, 2, 1, 64));
    // The multiple 128 must pass the filter for DSD128 and up, but not the one for DSD64, which
    // takes that rate alone.
    juce::Array<TechnicalTrackInfo> allDsd128{record("DSD128", 5644800, 1, 2, 1, 128),
                                              record("DSD128", 5644800, 1, 2, 1, 128)};
    const auto r176 = one(record("FLAC", 176400, 24, 2, 1));
    // Either quality alone makes Hi-Res: this track passes by its rate at 16 bits, and `deep` by
    // its 24 bits at 44.1 kHz.
    const auto r192 = one(record("WAV", 192000, 16, 2, 1));
    const auto cd = one(record("FLAC", 44100, 16, 2, 1));
    const auto deep = one(record("FLAC", 44100, 24, 2, 1));
    // One track of six channels is enough for the multichannel filter, even beside a stereo one.
    const auto surround =
        juce::Array<TechnicalTrackInfo>{record("FLAC", 48000, 16, 2, 1), record("FLAC", 48000, 16, 6, 1)};
    const auto invalid = one(record("MP3", 0, 0, 0, 0));
    const struct
    {
        const char* name;
        juce::Array<TechnicalTrackInfo> records;
        // The position in the array is the filter's number, so the order of these values must
        // follow the numbering of the filters.
        std::array<bool, 8> passes; // any, Hi-Res, 192+, DSD64, DSD128+, DSD256+, multichannel, PCM
    } cases[] = {
        {"dsd64", dsd64, {true, true, false, true, false, false, false, false}},
        {"all dsd128", allDsd128, {true, true, false, false, true, false, false, false}},
        {"176.4 kHz", r176, {true, true, false, false, false, false, false, true}},
        {"192 kHz 16-bit", r192, {true, true, true, false, false, false, false, true}},
        {"16/44.1", cd, {true, false, false, false, false, false, false, true}},
        {"24/44.1", deep, {true, true, false, false, false, false, false, true}},
        {"one 6-channel track", surround, {true, false, false, false, false, false, true, true}},
        {"no valid record", invalid, {true, false, false, false, false, false, false, false}},
    };
    for (const auto& c : cases)
        for (int filter = 0; filter < 8; ++filter)
            EXPECT_EQ(recordsPassFormatFilter(c.records, filter), c.passes[size_t(filter)]) << c.name << " " << filter;
}

TEST(LibraryFilters, LosslessAndDsdFromRecordsOrFiles)
{
    const auto records = [](std::initializer_list<TechnicalTrackInfo> list)
    { return juce::Array<TechnicalTrackInfo>(list); };
    // Filter 3 is lossless and 4 is DSD. One matching track is enough, whatever the case of its
    // codec and even if its record is not valid.
    EXPECT_TRUE(recordsPassCollectionFilter(records({record("MP3", 44100, 16, 2, 1), record("flac", 0, 0, 0, 0)}), 3));
    EXPECT_FALSE(recordsPassCollectionFilter(records({record("FLAC", 44100, 16, 2, 1)}), 4));
    // There is no rate here, so the codec or the multiple has to show that it is DSD.
    EXPECT_TRUE(recordsPassCollectionFilter(records({record("DSF", 0, 0, 0, 0, 64)}), 4));
    EXPECT_FALSE(recordsPassCollectionFilter(records({record("MP3", 44100, 16, 2, 1)}), 3));
    EXPECT_FALSE(recordsPassCollectionFilter({}, 3));

    // These files do not exist: without records the extension alone decides, in either case of
    // letters.
    const juce::Array<juce::File> mp3AndWav{juce::File("/m/a.mp3"), juce::File("/m/b.WAV")};
    const juce::Array<juce::File> dff{juce::File("/m/a.mp3"), juce::File("/m/b.Dff")};
    EXPECT_TRUE(filesPassCollectionFilter(mp3AndWav, 3));
    EXPECT_FALSE(filesPassCollectionFilter(mp3AndWav, 4));
    EXPECT_TRUE(filesPassCollectionFilter(dff, 3));
    EXPECT_TRUE(filesPassCollectionFilter(dff, 4));
    EXPECT_FALSE(filesPassCollectionFilter({juce::File("/m/a.mp3")}, 3));
}

TEST(LibraryFilters, RecentAndRediscoverByDays)
{
    const juce::int64 now = 1'800'000'000'000LL, day = 86'400'000LL;
    const struct
    {
        double daysAgo;
        int sessions;
        bool recent, rediscover;
    } cases[] = {{0, 0, true, false},     {30.0, 1, true, false}, {30.01, 1, false, false}, {44.9, 3, false, false},
                 {45.0, 0, false, false}, {45.0, 1, false, true}, {400, 2, false, true}};
    for (const auto& c : cases)
    {
        // Times are in milliseconds. 30 days still count as recent and 30.01, some 14 minutes
        // more, do not. Rediscover starts at exactly 45 days and also needs a session; in between,
        // both filters refuse.
        const auto played = now - static_cast<juce::int64>(c.daysAgo * double(day));
        EXPECT_EQ(listeningPassesCollectionFilter(played, c.sessions, now, 5), c.recent) << c.daysAgo;
        EXPECT_EQ(listeningPassesCollectionFilter(played, c.sessions, now, 6), c.rediscover) << c.daysAgo;
    }
    // Never played fails both; other values pass nothing.
    EXPECT_FALSE(listeningPassesCollectionFilter(0, 5, now, 5));
    // `now` is only 100 days after time zero here, so -1 would pass as a play 100 days ago if it
    // were taken for a real time.
    EXPECT_FALSE(listeningPassesCollectionFilter(-1, 5, 100 * day, 6));
    EXPECT_FALSE(listeningPassesCollectionFilter(now - day, 5, now, 7));
}

// The search's test: ASCII texts as they always were, any other as a user reads it; a slot whose text
// is replaced is searched in the new text.
TEST(LibraryFilters, SearchMatchesTextAsAUserReadsIt)
{
    const struct
    {
        // Non-ASCII letters are given as UTF-8 bytes. Bj\xc3\xb6rk has one composed letter and
        // Bjo\xcc\x88rk an o with a combining mark, and both must match alike. The literal with
        // \x9f is split because the e after it would be read as another hex digit.
        const char* haystack;
        const char* needle;
        bool found;
    } cases[] = {{"/Music/Miles Davis/Kind of Blue", "kind OF blue", true},
                 {"/Music/Miles Davis/Kind of Blue", "blue train", false},
                 {"/Music/AC-DC [1979] Highway", "[1979]", true},
                 {"/Music/Nocturnes", "nocturnes ", false},
                 {"Short", "a longer needle", false},
                 {"abc", "C", true},
                 {"/Music/Bj\xc3\xb6rk/Post", "BJ\xc3\x96RK", true},
                 {"/Music/Bjo\xcc\x88rk/Post", "bj\xc3\xb6rk", true},
                 {"/Music/Bj\xc3\xb6rk/Post", "bjork", false},
                 {"/Music/Stra\xc3\x9f"
                  "e",
                  "STRASSE", true},
                 {"/Music/Blue", "BL\xc3\x9c", false}};
    // One object serves all the texts, each under its own slot number, so what it keeps for one
    // search can serve the next.
    SearchFolds folds;
    juce::StringArray texts;
    for (const auto& c : cases)
        texts.add(juce::String::fromUTF8(c.haystack));
    for (int pass = 0; pass < 2; ++pass) // the second from what the first kept
        for (size_t i = 0; i < std::size(cases); ++i)
        {
            // `holds` is given the needle already folded, and the text as it stands.
            const auto part = platform::foldedText(juce::String::fromUTF8(cases[i].needle));
            EXPECT_EQ(folds.holds(i, texts[static_cast<int>(i)], part), cases[i].found)
                << texts[static_cast<int>(i)] << " / " << part;
        }
    // Equal letters in a new string are taken again: a slot follows its album's text.
    texts.set(6, "/Music/Other");
    // Slot 6 held Björk in both passes above, so a match here would mean that the old text was
    // still being searched.
    EXPECT_FALSE(folds.holds(6, texts[6], platform::foldedText(juce::String::fromUTF8("BJ\xc3\x96RK"))));
    texts.set(6, juce::String::fromUTF8("/Music/BJO\xcc\x88RK"));
    EXPECT_TRUE(folds.holds(6, texts[6], platform::foldedText(juce::String::fromUTF8("bj\xc3\xb6rk"))));
}
