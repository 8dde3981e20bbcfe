#include "library/technical/LibraryFilters.h"
#include "library/technical/TechnicalIndex.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <string>
#include <vector>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
using Bytes = std::vector<uint8_t>;

void appendBE(Bytes& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void appendId(Bytes& out, const char* id)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(id[i]));
}

// A DSF file's header: "DSD " chunk, "fmt " chunk and the start of a "data" chunk.
Bytes dsfHeader(uint32_t rate, uint32_t channels, uint64_t samples, uint64_t fmtSize = 52)
{
    Bytes b;
    appendId(b, "DSD ");
    test::appendLE(b, 28, 8);
    test::appendLE(b, 0, 8);
    test::appendLE(b, 0, 8);
    appendId(b, "fmt ");
    test::appendLE(b, fmtSize, 8);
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
    test::appendLE(b, 12 + 4096, 8);
    b.resize(b.size() + 4096, 0x69);
    return b;
}

// A DFF file: FRM8, FVER, PROP with FS and CHNL, then DSD sample data.
Bytes dffFile(uint32_t rate, uint16_t channels, size_t audioBytes)
{
    Bytes prop;
    appendId(prop, "SND ");
    appendId(prop, "FS  ");
    appendBE(prop, 4, 8);
    appendBE(prop, rate, 4);
    appendId(prop, "CHNL");
    appendBE(prop, 2 + 4u * channels, 8);
    appendBE(prop, channels, 2);
    for (int c = 0; c < channels; ++c)
        appendId(prop, c == 0 ? "SLFT" : "SRGT");
    Bytes b;
    appendId(b, "FRM8");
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

juce::File writeBytes(const juce::File& file, const Bytes& bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData(bytes.data(), bytes.size());
    return file;
}

void writeFlac(const juce::File& file, double rate, int bits, int channels, int samples)
{
    file.getParentDirectory().createDirectory();
    juce::FlacAudioFormat flac;
    auto* stream = new juce::FileOutputStream(file);
    std::unique_ptr<juce::AudioFormatWriter> writer{
        flac.createWriterFor(stream, rate, static_cast<unsigned>(channels), bits, {}, 0)};
    ASSERT_NE(writer, nullptr);
    juce::AudioBuffer<float> buffer(channels, samples);
    buffer.clear();
    writer->writeFromAudioSampleBuffer(buffer, 0, samples);
}

TechnicalTrackInfo record(const char* codec, int rate, int bits, int channels, double seconds, int multiple = 0)
{
    TechnicalTrackInfo r;
    r.codec = codec;
    r.sampleRate = rate;
    r.bitDepth = bits;
    r.channels = channels;
    r.duration = seconds;
    r.dsdMultiple = multiple;
    r.valid = rate > 0;
    return r;
}

juce::Array<juce::File> filesNamed(int count, const char* extension)
{
    juce::Array<juce::File> files;
    for (int i = 1; i <= count; ++i)
        files.add(juce::File("/music/a/" + juce::String(i) + extension));
    return files;
}

const juce::String dot = juce::String("   ") + juce::String::charToString(0x00b7) + "   ";
} // namespace

TEST(TechnicalProbe, DsfAndDffHeaders)
{
    test::TempFolder temp;
    const int rate64 = 64 * 44100;
    auto dsf = probeTechnicalInfo(
        writeBytes(temp.file("a.dsf"), dsfHeader(rate64, 2, uint64_t(rate64) * 180)).getFullPathName());
    EXPECT_EQ(dsf.codec, "DSD64");
    EXPECT_EQ(dsf.sampleRate, rate64);
    EXPECT_EQ(dsf.bitDepth, 1);
    EXPECT_EQ(dsf.channels, 2);
    EXPECT_DOUBLE_EQ(dsf.duration, 180.0);
    EXPECT_EQ(dsf.dsdMultiple, 64);
    EXPECT_TRUE(dsf.valid);

    const int rate128 = 128 * 44100;
    const auto dffPath = writeBytes(temp.file("b.DFF"), dffFile(rate128, 2, 100000));
    auto dff = probeTechnicalInfo(dffPath.getFullPathName());
    EXPECT_EQ(dff.codec, "DSD128");
    EXPECT_EQ(dff.channels, 2);
    EXPECT_EQ(dff.dsdMultiple, 128);
    EXPECT_EQ(dff.bytes, dffPath.getSize());
    EXPECT_DOUBLE_EQ(dff.duration, double(dffPath.getSize()) * 8.0 / (2.0 * rate128));

    // Not a DSF inside, or empty, or unreadable audio: codec from the name, zeros, not valid.
    auto notDsf = dsfHeader(rate64, 2, 1000);
    notDsf[0] = 'X';
    const juce::File empty = temp.file("e.dff");
    empty.create();
    for (const auto& file :
         {writeBytes(temp.file("c.dsf"), notDsf), empty, writeBytes(temp.file("d.flac"), Bytes(300, 7))})
    {
        const auto info = probeTechnicalInfo(file.getFullPathName());
        EXPECT_EQ(info.codec, file.getFileExtension().substring(1).toUpperCase()) << file.getFileName();
        EXPECT_EQ(info.bytes, file.getSize());
        EXPECT_TRUE(info.sampleRate == 0 && info.bitDepth == 0 && info.channels == 0 && info.duration == 0
                    && info.dsdMultiple == 0 && !info.valid)
            << file.getFileName();
    }
}

TEST(TechnicalProbe, CraftedChunkSizesEndTheWalkAtOnce)
{
    int rate = 0, channels = 0;
    juce::int64 samples = 0;
    // DSF: a chunk size that wraps the position, one below the chunk header, one past the end.
    for (uint64_t size : {~uint64_t(0), ~uint64_t(0) - 27, uint64_t(11), uint64_t(0), uint64_t(1) << 40})
    {
        auto bytes = dsfHeader(64 * 44100, 2, 1000);
        for (int i = 0; i < 8; ++i)
            bytes[size_t(28 + 4 + i)] = static_cast<uint8_t>(size >> (8 * i));
        EXPECT_FALSE(readDsfHeader(bytes.data(), bytes.size(), rate, channels, samples)) << size;
    }
    // DFF: huge and wrapping sizes, at top level and inside PROP, give nothing and return.
    for (size_t at : {size_t(16 + 4), size_t(32 + 4), size_t(48 + 4)})
        for (uint64_t size : {~uint64_t(0), ~uint64_t(0) - 11, uint64_t(1) << 62})
        {
            auto bytes = dffFile(128 * 44100, 2, 64);
            for (int i = 0; i < 8; ++i)
                bytes[at + size_t(i)] = static_cast<uint8_t>(size >> (8 * (7 - i)));
            rate = channels = 0;
            readDffHeader(bytes.data(), bytes.size(), rate, channels);
            EXPECT_TRUE(at != 48 + 4 || rate == 0) << at << " " << size; // FS itself unreadable
        }
    // Many empty chunks: the walk is bounded.
    Bytes many;
    appendId(many, "FRM8");
    appendBE(many, 0, 8);
    appendId(many, "DSD ");
    for (int i = 0; i < 10000; ++i)
    {
        appendId(many, "JUNK");
        appendBE(many, 0, 8);
    }
    rate = 0;
    EXPECT_FALSE(readDffHeader(many.data(), many.size(), rate, channels));
}

TEST(TechnicalProbe, PcmFilesThroughTheFormatReaders)
{
    test::TempFolder temp;
    const auto wav = temp.file("a.wav");
    std::vector<int32_t> samples(2 * 4800, 0);
    const auto wavBytes = test::pcmWav(48000, 2, 24, samples);
    wav.replaceWithData(wavBytes.data(), wavBytes.size());
    writeFlac(temp.file("b.flac"), 96000, 24, 2, 9600);

    const auto a = probeTechnicalInfo(wav.getFullPathName());
    EXPECT_EQ(a, (TechnicalTrackInfo{"WAV", 48000, 24, 2, 0.1, wav.getSize(), 0, true}));
    const auto b = probeTechnicalInfo(temp.file("b.flac").getFullPathName());
    EXPECT_EQ(b, (TechnicalTrackInfo{"FLAC", 96000, 24, 2, 0.1, temp.file("b.flac").getSize(), 0, true}));

    // MP3 through the libmpg123 reader reports 16 bits.
    const auto mp3 = temp.file("c.mp3");
    juce::ChildProcess lame;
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
    for (const char* name : {"CD2/10 b.flac", "CD2/2 a.flac", "CD10/1.flac", "10.flac", "2.wav", "cd1/1.FLAC",
                             "CD1/3.dsf", "cover.jpg", "CD1/notes.txt"})
    {
        album.getChildFile(name).getParentDirectory().createDirectory();
        album.getChildFile(name).create();
    }
    juce::StringArray names;
    for (const auto& file : albumTrackFiles(album))
        names.add(file.getRelativePathFrom(album));
    EXPECT_EQ(names, juce::StringArray({"2.wav", "10.flac", "cd1/1.FLAC", "CD1/3.dsf", "CD10/1.flac", "CD2/2 a.flac",
                                        "CD2/10 b.flac"}));
}

TEST(TechnicalIndex, FileIsWrittenInItsFormatAndReadBack)
{
    test::TempFolder temp;
    const auto file = temp.file("index.xml");
    juce::Array<TechnicalTrackInfo> records;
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
    for (const auto& c : cases)
    {
        ASSERT_TRUE(file.replaceWithText(c.text));
        EXPECT_EQ(readTechnicalIndexFile(file, read), c.ok) << c.text;
    }
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0], (TechnicalTrackInfo{"", 0, 0, 0, 0, 0, 0, true}));
    EXPECT_FALSE(readTechnicalIndexFile(temp.file("missing.xml"), read));
    EXPECT_TRUE(read.isEmpty());
    EXPECT_FALSE(readTechnicalIndexFile(temp.folder(), read));
}

TEST(TechnicalIndex, SummaryLines)
{
    juce::Array<TechnicalTrackInfo> flac, mixed, dsdOnly, oneDsd, ranges;
    for (int i = 0; i < 10; ++i)
        flac.add(record("FLAC", 96000, 24, 2, 52 * 60 / 10.0));
    for (int i = 0; i < 2; ++i)
    {
        mixed.add(record("FLAC", 44100, 16, 2, 300));
        mixed.add(record("DSD64", 2822400, 1, 2, 300, 64));
        dsdOnly.add(record("DSD128", 5644800, 1, 2, 300, 128));
        dsdOnly.add(record("DSD64", 2822400, 1, 2, 300, 64));
    }
    oneDsd.add(record("DSD64", 2822400, 1, 2, 90, 64));
    ranges.add(record("FLAC", 44100, 16, 1, 0));
    ranges.add(record("WAV", 192000, 24, 6, 0));
    ranges.add(record("MP3", 0, 0, 0, 0));

    const struct
    {
        const juce::Array<TechnicalTrackInfo>& records;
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
    juce::Array<TechnicalTrackInfo> allDsd128{record("DSD128", 5644800, 1, 2, 1, 128),
                                              record("DSD128", 5644800, 1, 2, 1, 128)};
    const auto r176 = one(record("FLAC", 176400, 24, 2, 1));
    const auto r192 = one(record("WAV", 192000, 16, 2, 1));
    const auto cd = one(record("FLAC", 44100, 16, 2, 1));
    const auto deep = one(record("FLAC", 44100, 24, 2, 1));
    const auto surround =
        juce::Array<TechnicalTrackInfo>{record("FLAC", 48000, 16, 2, 1), record("FLAC", 48000, 16, 6, 1)};
    const auto invalid = one(record("MP3", 0, 0, 0, 0));
    const struct
    {
        const char* name;
        juce::Array<TechnicalTrackInfo> records;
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
    EXPECT_TRUE(recordsPassCollectionFilter(records({record("MP3", 44100, 16, 2, 1), record("flac", 0, 0, 0, 0)}), 3));
    EXPECT_FALSE(recordsPassCollectionFilter(records({record("FLAC", 44100, 16, 2, 1)}), 4));
    EXPECT_TRUE(recordsPassCollectionFilter(records({record("DSF", 0, 0, 0, 0, 64)}), 4));
    EXPECT_FALSE(recordsPassCollectionFilter(records({record("MP3", 44100, 16, 2, 1)}), 3));
    EXPECT_FALSE(recordsPassCollectionFilter({}, 3));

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
        const auto played = now - static_cast<juce::int64>(c.daysAgo * double(day));
        EXPECT_EQ(listeningPassesCollectionFilter(played, c.sessions, now, 5), c.recent) << c.daysAgo;
        EXPECT_EQ(listeningPassesCollectionFilter(played, c.sessions, now, 6), c.rediscover) << c.daysAgo;
    }
    // Never played fails both; other values pass nothing.
    EXPECT_FALSE(listeningPassesCollectionFilter(0, 5, now, 5));
    EXPECT_FALSE(listeningPassesCollectionFilter(-1, 5, 100 * day, 6));
    EXPECT_FALSE(listeningPassesCollectionFilter(now - day, 5, now, 7));
}
