/*
 * Builds cover images and audio files that carry them, byte by byte where the exact layout matters
 * and through JUCE, lame or flac elsewhere. A juce::Image is encoded to PNG or JPEG bytes in
 * memory, and those bytes are then wrapped in an ID3 tag or a FLAC picture block and joined to a
 * short sound. brokenImages pairs damaged, oversized or foreign bytes with the outcome expected of
 * the decoder.
 */
#include "tests/support/CoverFixtures.h"

#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <zlib.h>

#include <algorithm>
#include <string>

namespace lumentide::test
{
namespace
{
void appendBE(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void appendText(std::vector<uint8_t>& out, const char* text, bool terminated)
{
    for (; *text != 0; ++text)
        out.push_back(static_cast<uint8_t>(*text));
    if (terminated)
        out.push_back(0);
}

std::vector<uint8_t> shortPcmWav() { return pcmWav(44100, 2, 16, std::vector<int32_t>(2 * 4410, 0)); }

bool writeVector(const juce::File& file, const std::vector<uint8_t>& bytes)
{
    return file.replaceWithData(bytes.data(), bytes.size());
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    appendBE(out, static_cast<uint32_t>(data.size()));
    // The checksum covers the type and the data but not the length, so start is taken after the
    // length is written.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    appendBE(out, static_cast<uint32_t>(::crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// Where a chunk's type starts; the file's size when there is none.
size_t findChunk(const std::vector<uint8_t>& png, const char* type)
{
    const auto at = std::search(png.begin() + 8, png.end(), type, type + 4);
    return static_cast<size_t>(at - png.begin());
}

// Where the JPEG's start-of-frame segment starts (its 0xff byte).
size_t startOfFrame(const std::vector<uint8_t>& jpeg)
{
    // Starts after the two-byte start-of-image marker. Only the baseline marker 0xc0 is matched; a
    // progressive frame (0xc2) gives the file's size.
    for (size_t at = 2; at + 1 < jpeg.size(); ++at)
        if (jpeg[at] == 0xff && jpeg[at + 1] == 0xc0)
            return at;
    return jpeg.size();
}

juce::Image noise(int width, int height)
{
    juce::Image image(juce::Image::RGB, width, height, false);
    // The fixed seed gives the same pixels on every run, and random pixels compress badly, so the
    // encoded file keeps plenty of image data.
    juce::Random random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt(x, y, juce::Colour(static_cast<juce::uint32>(random.nextInt()) | 0xff000000u));
    return image;
}
} // namespace

juce::Image solidImage(int width, int height, juce::Colour colour)
{
    juce::Image image(juce::Image::RGB, width, height, false);
    image.clear(image.getBounds(), colour);
    return image;
}

bool writeImageFile(const juce::File& file, const juce::Image& image)
{
    // FileOutputStream opens an existing file at its end, so without this an older file would keep
    // its bytes in front of the new image.
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (!out.openedOk())
        return false;
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".jpg" || extension == ".jpeg")
        return juce::JPEGImageFormat().writeImageToStream(image, out);
    return juce::PNGImageFormat().writeImageToStream(image, out);
}

std::vector<uint8_t> pngBytes(const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    const auto* data = static_cast<const uint8_t*>(out.getData());
    return {data, data + out.getDataSize()};
}

std::vector<uint8_t> jpegBytes(const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream(image, out);
    const auto* data = static_cast<const uint8_t*>(out.getData());
    return {data, data + out.getDataSize()};
}

// Built from the inside out, since each header states the length of what follows it. A 200-byte
// PNG gives a body of 13 + 200 = 213 bytes and a frame of 10 + 213 = 223.
std::vector<uint8_t> id3PictureTag(const std::vector<uint8_t>& png)
{
    std::vector<uint8_t> body;
    body.push_back(0); // Latin-1 texts
    appendText(body, "image/png", true);
    body.push_back(3); // front cover
    body.push_back(0); // no description
    body.insert(body.end(), png.begin(), png.end());

    std::vector<uint8_t> frame;
    appendText(frame, "APIC", false);
    appendBE(frame, static_cast<uint32_t>(body.size()));
    frame.push_back(0);
    frame.push_back(0);
    frame.insert(frame.end(), body.begin(), body.end());

    std::vector<uint8_t> tag;
    appendText(tag, "ID3", false);
    tag.push_back(3);
    tag.push_back(0);
    tag.push_back(0);
    // The tag's size leaves out its own 10-byte header and, unlike the frame's, carries only 7
    // bits in each byte: 223 is 1 * 128 + 95, stored as 00 00 01 5f.
    const auto size = static_cast<uint32_t>(frame.size());
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.push_back(static_cast<uint8_t>((size >> shift) & 0x7f));
    tag.insert(tag.end(), frame.begin(), frame.end());
    return tag;
}

bool writeWavWithCover(const juce::File& file, const std::vector<uint8_t>& png)
{
    RiffBuilder riff;
    riff.chunk("fmt ", fmtBody(1, 2, 44100, 16));
    riff.chunk("data", std::vector<uint8_t>(4 * 4410, 0));
    riff.chunk("id3 ", id3PictureTag(png));
    return writeVector(file, riff.build());
}

bool writeDsfWithCover(const juce::File& file, const std::vector<uint8_t>& png)
{
    const uint64_t blockSize = 4096, channels = 2;
    // A DSF chunk's size includes its own header, 12 bytes here, so this is 12 + 4096 * 2 = 8204
    // and the tag starts at 28 + 52 + 8204 = 8284. The fields written below must add up to these
    // sizes, or the stored offset misses the tag.
    const uint64_t dataSize = 12 + blockSize * channels;
    const uint64_t metadataOffset = 28 + 52 + dataSize;
    const auto tag = id3PictureTag(png);
    std::vector<uint8_t> out;
    appendText(out, "DSD ", false);
    appendLE(out, 28, 8);
    appendLE(out, metadataOffset + tag.size(), 8);
    appendLE(out, metadataOffset, 8);
    appendText(out, "fmt ", false);
    appendLE(out, 52, 8);
    appendLE(out, 1, 4); // format version
    appendLE(out, 0, 4); // raw DSD
    appendLE(out, 2, 4); // stereo
    appendLE(out, channels, 4);
    appendLE(out, 2822400, 4); // DSD64
    appendLE(out, 1, 4);
    // Samples per channel: each bit is one sample, so a full block of 4096 bytes holds 32768.
    appendLE(out, blockSize * 8, 8);
    appendLE(out, blockSize, 4);
    appendLE(out, 0, 4);
    appendText(out, "data", false);
    appendLE(out, dataSize, 8);
    out.insert(out.end(), blockSize * channels, 0x69);
    out.insert(out.end(), tag.begin(), tag.end());
    return writeVector(file, out);
}

bool runTool(const juce::StringArray& arguments)
{
    juce::ChildProcess process;
    if (!process.start(arguments, 0))
        return false;
    return process.waitForProcessToFinish(30000) && process.getExitCode() == 0;
}

bool writeMp3WithCover(const juce::File& file, const std::vector<uint8_t>& png)
{
    TempFolder temp;
    const auto wav = temp.file("in.wav"), mp3 = temp.file("out.mp3");
    if (!writeVector(wav, shortPcmWav()) || !runTool({"lame", "--quiet", wav.getFullPathName(), mp3.getFullPathName()}))
        return false;
    juce::MemoryBlock audio;
    mp3.loadFileAsData(audio);
    // The picture is not given to lame: the tag made here goes in front of its output, so the
    // picture's bytes are under this code's control.
    auto bytes = id3PictureTag(png);
    const auto* data = static_cast<const uint8_t*>(audio.getData());
    bytes.insert(bytes.end(), data, data + audio.getSize());
    return writeVector(file, bytes);
}

bool writeFlacWithCover(const juce::File& file, const std::vector<uint8_t>& png)
{
    TempFolder temp;
    const auto wav = temp.file("in.wav"), picture = temp.file("cover.png");
    return writeVector(wav, shortPcmWav()) && writeVector(picture, png)
           && runTool({"flac", "--silent", "--force", "--picture=" + picture.getFullPathName(), "-o",
                       file.getFullPathName(), wav.getFullPathName()});
}

bool writeTaggedFlac(const juce::File& file, const juce::StringArray& comments)
{
    TempFolder temp;
    const auto wav = temp.file("in.wav");
    if (!file.getParentDirectory().createDirectory() || !writeVector(wav, shortPcmWav()))
        return false;
    // --no-utf8-convert makes flac take the tag bytes as they are instead of converting them from
    // the locale's character set; --force lets it overwrite the file.
    juce::StringArray arguments{"flac", "--silent", "--force", "--no-utf8-convert"};
    for (const auto& comment : comments)
        arguments.add("--tag=" + comment);
    arguments.addArray(juce::StringArray{"-o", file.getFullPathName(), wav.getFullPathName()});
    return runTool(arguments);
}

// Keeps the marker, stream information and audio frames of a FLAC made by the tool, and puts new
// comment and picture blocks between them. If the size check near the end fails, the plain FLAC
// stays at the path.
bool writeFlacWithManyComments(const juce::File& file, int comments, const std::vector<uint8_t>& png)
{
    // The comments are written here: metaflac takes minutes over 200,000 of them.
    juce::MemoryBlock plain;
    // 42 bytes are the 4-byte marker, a 4-byte block header and the 34 bytes of stream information
    // copied below.
    if (!writeTaggedFlac(file, {}) || !file.loadFileAsData(plain) || plain.getSize() < 42)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(plain.getData());
    // The stream information block is first; the frames follow the last block.
    size_t frames = 4;
    // Steps from block to block: the top bit of a header's first byte marks the last one, and the
    // next three bytes are the length. A header of 00 00 00 22 moves frames from 4 to 4 + 4 + 34 =
    // 42. A length reaching past the end leaves frames beyond the size, which is refused below.
    for (bool last = false; !last && frames + 4 <= plain.getSize();)
    {
        last = (bytes[frames] & 0x80) != 0;
        frames += 4 + (size_t{bytes[frames + 1]} << 16 | size_t{bytes[frames + 2]} << 8 | bytes[frames + 3]);
    }
    // Vorbis comment lengths are little-endian, unlike the other numbers in FLAC metadata. This
    // two-argument lambda hides the appendLE used for DSF.
    const auto appendLE = [](std::vector<uint8_t>& out, uint32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<uint8_t>(value >> shift));
    };
    std::vector<uint8_t> commentBlock;
    appendLE(commentBlock, 6);
    appendText(commentBlock, "tagger", false);
    appendLE(commentBlock, static_cast<uint32_t>(comments));
    for (int i = 0; i < comments; ++i)
    {
        const auto comment = "COMMENT=comment " + std::to_string(i);
        appendLE(commentBlock, static_cast<uint32_t>(comment.size()));
        appendText(commentBlock, comment.c_str(), false);
    }
    std::vector<uint8_t> pictureBlock;
    appendBE(pictureBlock, 3); // front cover
    appendBE(pictureBlock, 9);
    appendText(pictureBlock, "image/png", false);
    for (int field = 0; field < 5; ++field) // description, width, height, depth, colours
        appendBE(pictureBlock, 0);
    appendBE(pictureBlock, static_cast<uint32_t>(png.size()));
    pictureBlock.insert(pictureBlock.end(), png.begin(), png.end());

    std::vector<uint8_t> out(bytes, bytes + 4 + 4 + 34);
    // Clears the last-block flag, as more blocks now follow.
    out[4] &= 0x7F;
    const auto block = [&out](int type, const std::vector<uint8_t>& data, bool last)
    {
        out.push_back(static_cast<uint8_t>(type | (last ? 0x80 : 0)));
        for (int shift = 16; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(data.size() >> shift));
        out.insert(out.end(), data.begin(), data.end());
    };
    block(4, commentBlock, png.empty());
    if (!png.empty())
        block(6, pictureBlock, true);
    // A block's length has 24 bits. 200,000 comments take at most 26 bytes each, about 5.2 MB, and
    // fit.
    if (commentBlock.size() >= (1u << 24) || frames > plain.getSize())
        return false;
    out.insert(out.end(), bytes + frames, bytes + plain.getSize());
    return writeVector(file, out);
}

// The width and height are not checked against the rows, which lets a caller declare a size that
// the data does not match.
std::vector<uint8_t> handMadePng(uint32_t width, uint32_t height, uint8_t colourType, const std::vector<uint8_t>& rows)
{
    std::vector<uint8_t> png{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    std::vector<uint8_t> header;
    appendBE(header, width);
    appendBE(header, height);
    header.insert(header.end(), {8, colourType, 0, 0, 0});
    chunk(png, "IHDR", header);
    // compressBound gives the worst-case size; compress then sets packed to the size really used,
    // and the buffer is cut to it.
    uLongf packed = ::compressBound(static_cast<uLong>(rows.size()));
    std::vector<uint8_t> data(packed);
    ::compress(data.data(), &packed, rows.data(), static_cast<uLong>(rows.size()));
    data.resize(packed);
    chunk(png, "IDAT", data);
    chunk(png, "IEND", {});
    return png;
}

std::vector<BrokenImage> brokenImages()
{
    using Outcome = platform::ImageDecodeOutcome;
    std::vector<BrokenImage> images;
    const auto png = pngBytes(noise(64, 64));

    images.push_back(
        {"png cut in half", {png.begin(), png.begin() + static_cast<long>(png.size() / 2)}, Outcome::malformed});
    auto badCrc = png;
    const size_t idat = findChunk(png, "IDAT");
    const uint32_t idatLength =
        uint32_t(png[idat - 4]) << 24 | uint32_t(png[idat - 3]) << 16 | uint32_t(png[idat - 2]) << 8 | png[idat - 1];
    // The checksum follows the type and the data, so this is its first byte; XOR with a non-zero
    // value is sure to change it.
    badCrc[idat + 4 + idatLength] ^= 0x55;
    images.push_back({"png with a bad data checksum", badCrc, Outcome::malformed});

    // Two rows of an RGB image 4 pixels wide, the second with filter type 9 (there are five).
    std::vector<uint8_t> rows(2 * (1 + 4 * 3), 0x40);
    rows[0] = 0;
    // Each row is 1 + 4 * 3 = 13 bytes, so the second row's filter byte is at index 13.
    rows[13] = 9;
    images.push_back({"png with a bad filter byte", handMadePng(4, 2, 2, rows), Outcome::malformed});
    // A text chunk declaring 2 GB in a file of a few hundred bytes: libpng would allocate it all.
    std::vector<uint8_t> lying(png.begin(), png.begin() + 33);
    // The first 33 bytes are the signature (8) and the whole header chunk (4 + 4 + 13 + 4), so the
    // false chunk comes right after them. Its length is still within PNG's limit of 2^31 - 1.
    appendBE(lying, 0x7ffffff0u);
    lying.insert(lying.end(), {'t', 'E', 'X', 't', 'k', 0, 'v'});
    lying.insert(lying.end(), png.begin() + 33, png.end());
    images.push_back({"png with a chunk longer than the file", lying, Outcome::malformed});
    images.push_back({"png declaring no pixels", handMadePng(0, 5, 2, {0, 1, 2, 3}), Outcome::malformed});

    // 30000 x 30000 RGB would be 2.7 GB decoded; four rows of data are enough to show the header.
    std::vector<uint8_t> hugeRows(4 * (1 + 30000 * 3), 0);
    images.push_back({"png declaring 30000 x 30000", handMadePng(30000, 30000, 2, hugeRows), Outcome::tooLarge});

    const auto jpeg = jpegBytes(noise(16, 16));
    // Offsets from the segment's 0xff byte: length at 2, precision at 4, height at 5, width at 7,
    // component count at 9, the first component's id at 10 and its sampling factors at 11.
    const size_t frame = startOfFrame(jpeg);
    auto badSampling = jpeg;
    badSampling[frame + 11] = 0x00; // the first component's sampling factors
    images.push_back({"jpeg with zero sampling factors", badSampling, Outcome::malformed});
    images.push_back(
        {"jpeg cut in half", {jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)}, Outcome::malformed});
    auto hugeJpeg = jpeg;
    hugeJpeg[frame + 5] = hugeJpeg[frame + 7] = 0x75; // 0x7530 = 30000
    hugeJpeg[frame + 6] = hugeJpeg[frame + 8] = 0x30;
    images.push_back({"jpeg declaring 30000 x 30000", hugeJpeg, Outcome::tooLarge});
    // Ends just before the frame segment, so the width and height are never given.
    images.push_back({"jpeg header only", {jpeg.begin(), jpeg.begin() + static_cast<long>(frame)}, Outcome::malformed});

    const uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0, 0,    0, 0, ',', 0,
                           0,   0,   0,   10,  0,   10,  0,  0, 2,  2, 0x44, 1, 0, ';'};
    images.push_back({"gif", {gif, gif + sizeof gif}, Outcome::unsupported});
    const char text[] = "<html>not an image</html>";
    images.push_back({"text", {text, text + sizeof text}, Outcome::unsupported});
    return images;
}
} // namespace lumentide::test
