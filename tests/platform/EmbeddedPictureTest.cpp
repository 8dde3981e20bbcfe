/*
 * Builds media files byte by byte in memory and checks what searchEmbeddedPictures makes of them.
 * The append helpers write numbers and text, frame puts a header for its ID3 version before a
 * payload, and tag wraps the joined frames, so an inner layer must be finished before the outer
 * one takes its size. search then runs the reader over the bytes with a callback that accepts or
 * refuses a picture. The tests compare the outcome and the accepted bytes; FLAC files come from a
 * fixture and are read back from disk first.
 */
#include "platform/shell/EmbeddedPicture.h"
#include "tests/support/CoverFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace lumentide;

namespace
{
using Bytes = std::vector<uint8_t>;

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
void appendText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// Writes the low `bytes` bytes of the value, highest first, and drops anything above them: 0x0102
// in 3 bytes gives 00 01 02.
void appendBE(Bytes& out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Spreads the low 28 bits over four bytes of seven bits, so the top bit stays clear and a size
// never holds FF: 200 is 1 * 128 + 72 and gives 00 00 01 48.
void appendSynchsafe(Bytes& out, uint32_t value)
{
    for (int shift = 21; shift >= 0; shift -= 7)
        out.push_back(static_cast<uint8_t>((value >> shift) & 0x7F));
}

// FF is followed by 00 wherever it stands.
Bytes unsynchronised(const Bytes& bytes)
{
    Bytes out;
    // FF D8 FF 00 becomes FF 00 D8 FF 00 00. The zero that was there already stays, so dropping
    // one zero after each FF gives the input back.
    for (const auto byte : bytes)
    {
        out.push_back(byte);
        if (byte == 0xFF)
            out.push_back(0x00);
    }
    return out;
}

// A frame of the tag version: ID3v2.2 ids of three letters and sizes of three bytes, ID3v2.4 sizes
// seven bits a byte; `format` is the second flag byte.
Bytes frame(int major, const std::string& id, const Bytes& payload, uint8_t format = 0)
{
    Bytes out;
    appendText(out, id);
    if (major == 2)
        appendBE(out, static_cast<uint32_t>(payload.size()), 3);
    else if (major == 3)
        appendBE(out, static_cast<uint32_t>(payload.size()), 4);
    else
        appendSynchsafe(out, static_cast<uint32_t>(payload.size()));
    // An ID3v2.2 header ends at the size, six bytes in all; later ones add two flag bytes, ten in
    // all. The size written above counts the payload alone.
    if (major > 2)
        out.insert(out.end(), {0, format});
    append(out, payload);
    return out;
}

// The tag size is synchsafe whatever the version, unlike frame sizes, and leaves out the ten bytes
// of the header. In `flags`, 0x80 marks the body as unsynchronised and 0x40 says that an extended
// header comes first; the caller must pass a body built to match.
Bytes tag(int major, uint8_t flags, const Bytes& body)
{
    Bytes out;
    appendText(out, "ID3");
    out.insert(out.end(), {static_cast<uint8_t>(major), 0, flags});
    appendSynchsafe(out, static_cast<uint32_t>(body.size()));
    append(out, body);
    return out;
}

// An APIC payload: Latin-1 or UTF-16 (encoding 1, with its byte-order mark) description.
Bytes apic(const Bytes& picture, uint8_t encoding = 0)
{
    // Braces make this one byte holding the encoding; parentheses would make that many zero bytes.
    Bytes out{encoding};
    appendText(out, "image/jpeg");
    out.insert(out.end(), {0, 3});
    // UTF-16 text ends with two zero bytes on a character boundary. The zero after 'c' is half a
    // character, and a reader that stopped there would take the rest of the text for picture data.
    if (encoding == 1)
        out.insert(out.end(), {0xFF, 0xFE, 'c', 0, 'd', 0, 0, 0});
    else
        out.insert(out.end(), {'c', 'd', 0});
    append(out, picture);
    return out;
}

Bytes textFrame(int major, int n)
{
    Bytes payload{0};
    appendText(payload, "comment " + std::to_string(n));
    return frame(major, major == 2 ? "TXX" : "TXXX", payload);
}

struct Found
{
    platform::PictureSearch search;
    Bytes picture;
};

// What the readers take: the first picture that is not `refused`.
Found search(const Bytes& bytes, const Bytes& refused = {})
{
    // With false the stream reads the caller's bytes in place instead of copying them; they
    // outlive it here.
    juce::MemoryInputStream in(bytes.data(), bytes.size(), false);
    Found found;
    found.search = platform::searchEmbeddedPictures(in,
                                                    [&](const uint8_t* data, size_t size)
                                                    {
                                                        // Refusing lets the search go on to a later picture.
                                                        // With the default empty `refused`, any picture of
                                                        // one byte or more is accepted.
                                                        if (Bytes(data, data + size) == refused)
                                                            return false;
                                                        found.picture.assign(data, data + size);
                                                        return true;
                                                    });
    return found;
}

Bytes fileBytes(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    const auto* data = static_cast<const uint8_t*>(block.getData());
    return {data, data + block.getSize()};
}
} // namespace

TEST(EmbeddedPicture, Id3PictureFramesOfEveryVersionAndLayout)
{
    // JPEG data holds FF bytes, which unsynchronisation changes.
    const auto jpeg = test::jpegBytes(test::solidImage(64, 64, juce::Colours::orange));
    const Bytes broken{0xFF, 0xD8, 0xFF, 0x00};
    Bytes manyTexts;
    // A frame here is 10 bytes of header, 1 of encoding and the text; together they take 1,188,890
    // bytes, well within the 28 bits of a tag size.
    for (int i = 0; i < 50000; ++i)
        append(manyTexts, textFrame(3, i));
    // ID3v2.2 names the image format in three letters with no zero after them, where APIC has a
    // zero-ended MIME type.
    Bytes v22{0};
    appendText(v22, "JPG");
    v22.insert(v22.end(), {3, 'c', 0});
    append(v22, jpeg);
    Bytes extended;
    // The size of 6 leaves out its own four bytes, so the first frame starts ten bytes into the
    // body.
    appendBE(extended, 6, 4);
    extended.insert(extended.end(), 6, 0);
    // A data length, a group byte, and the frame's own unsynchronisation.
    Bytes v24Lead{7};
    // The format byte 0x43 used below announces this lead: 0x40 the group byte, 0x01 the data
    // length, 0x02 the unsynchronisation. The length is that of the payload before zeros were put
    // in, while the frame size counts the bytes as stored.
    appendSynchsafe(v24Lead, static_cast<uint32_t>(apic(jpeg).size()));
    append(v24Lead, unsynchronised(apic(jpeg)));

    // In the unsynchronised ID3v2.3 case the zeros go in after the frame is built, so the frame
    // size counts the original payload and the tag size the longer body. A reader must allow for
    // the zeros when it steps by frame sizes.
    const struct
    {
        const char* name;
        Bytes file;
    } cases[] = {
        {"ID3v2.2 PIC", tag(2, 0, frame(2, "PIC", v22))},
        {"ID3v2.3 after a text frame", tag(3, 0,
                                           [&]
                                           {
                                               auto body = textFrame(3, 1);
                                               append(body, frame(3, "APIC", apic(jpeg)));
                                               return body;
                                           }())},
        {"ID3v2.3 after 50,000 text frames", tag(3, 0,
                                                 [&]
                                                 {
                                                     auto body = manyTexts;
                                                     append(body, frame(3, "APIC", apic(jpeg)));
                                                     return body;
                                                 }())},
        {"ID3v2.3 unsynchronised", tag(3, 0x80, unsynchronised(frame(3, "APIC", apic(jpeg))))},
        {"ID3v2.3 extended header", tag(3, 0x40,
                                        [&]
                                        {
                                            auto body = extended;
                                            append(body, frame(3, "APIC", apic(jpeg)));
                                            return body;
                                        }())},
        {"ID3v2.3 UTF-16 description", tag(3, 0, frame(3, "APIC", apic(jpeg, 1)))},
        {"ID3v2.4 grouped, sized, unsynchronised frame", tag(4, 0, frame(4, "APIC", v24Lead, 0x43))},
        {"ID3v2.4 broken picture first", tag(4, 0,
                                             [&]
                                             {
                                                 // The callback refuses this picture, so the search
                                                 // has to reach the next frame to end as taken.
                                                 auto body = frame(4, "APIC", apic(broken));
                                                 append(body, frame(4, "APIC", apic(jpeg)));
                                                 return body;
                                             }())},
    };
    for (const auto& c : cases)
    {
        auto file = c.file;
        // With bytes after the tag, the frames end where the tag size says and not at the end of
        // the stream.
        appendText(file, "audio frames follow");
        const auto found = search(file, broken);
        EXPECT_EQ(found.search, platform::PictureSearch::taken) << c.name;
        EXPECT_EQ(found.picture, jpeg) << c.name;
    }
}

TEST(EmbeddedPicture, TagsTheReadersCannotTakeApartGiveNothingAndLeaveTheRestToTheDemuxer)
{
    const auto jpeg = test::jpegBytes(test::solidImage(64, 64, juce::Colours::orange));
    Bytes overrun = frame(3, "APIC", apic(jpeg));
    overrun[4] = 0x7F; // a frame size past the tag
    // The callback would accept any picture of one byte or more, so an empty result shows that
    // none was offered. The compressed case only sets the flag 0x08 over a plain payload; a reader
    // that ignored the flag would find the picture.
    const struct
    {
        const char* name;
        Bytes file;
    } cases[] = {
        {"no ID3 tag", Bytes(64, 'x')},
        {"a frame past the tag", tag(3, 0, overrun)},
        {"a compressed frame", tag(4, 0, frame(4, "APIC", apic(jpeg), 0x08))},
        {"a tag size past the file",
         [&]
         {
             auto file = tag(3, 0, frame(3, "APIC", apic(jpeg)));
             // Cut after the header was written, which therefore still states the full size.
             file.resize(file.size() / 2);
             return file;
         }()},
        {"a version to come", tag(5, 0, frame(3, "APIC", apic(jpeg)))},
        {"a description without its end", tag(3, 0, frame(3, "APIC", Bytes{0, 'i', 0, 3, 'c', 'd'}))},
    };
    for (const auto& c : cases)
    {
        const auto found = search(c.file);
        EXPECT_EQ(found.search, platform::PictureSearch::notAll) << c.name;
        EXPECT_TRUE(found.picture.empty()) << c.name;
    }
}

TEST(EmbeddedPicture, FlacPictureBlocksArePassedToByTheirSizes)
{
    test::TempFolder temp;
    const auto png = test::pngBytes(test::solidImage(32, 32, juce::Colours::teal));
    const auto file = temp.file("a.flac");
    ASSERT_TRUE(test::writeFlacWithManyComments(file, 200000, png));
    const auto withPicture = fileBytes(file);
    auto found = search(withPicture);
    EXPECT_EQ(found.search, platform::PictureSearch::taken);
    EXPECT_EQ(found.picture, png);

    ASSERT_TRUE(test::writeFlacWithManyComments(file, 10, {}));
    EXPECT_EQ(search(fileBytes(file)).search, platform::PictureSearch::noneThere);

    // A picture length past its block is no picture; a picture refused leaves none.
    ASSERT_TRUE(test::writeFlacWithManyComments(file, 10, png));
    auto overrun = fileBytes(file);
    // The first eight bytes of the PNG find where the picture starts. Its length is the four
    // big-endian bytes just before, so at - 3 is the second highest, and 0x7F there makes the
    // length at least 0x7F0000, or 8,323,072.
    const auto at = std::search(overrun.begin(), overrun.end(), png.begin(), png.begin() + 8) - overrun.begin();
    overrun[static_cast<size_t>(at) - 3] = 0x7F;
    found = search(overrun);
    EXPECT_EQ(found.search, platform::PictureSearch::noneThere);
    EXPECT_TRUE(found.picture.empty());
    // The edit above was made in memory, so the file still holds its whole picture; this time it
    // is the callback that turns it down.
    EXPECT_EQ(search(fileBytes(file), png).search, platform::PictureSearch::noneThere);

    // Another container is left to the demuxer.
    const auto wav = test::pcmWav(8000, 1, 16, std::vector<int32_t>(64, 0));
    EXPECT_EQ(search(wav).search, platform::PictureSearch::notAll);
}
