#include "platform/shell/EmbeddedPicture.h"

#include "platform/files/FileStatus.h"
#include "platform/files/FlacBlocks.h"

#include <cstring>
#include <vector>

namespace lumentide::platform
{
namespace
{
// A tag larger than this is left to the demuxer: real ones with a few scans stay far below.
constexpr uint32_t maxTagBytes = 64u << 20;

bool readExactly(juce::InputStream& in, void* into, size_t bytes)
{
    return bytes == 0 || in.read(into, static_cast<int>(bytes)) == static_cast<int>(bytes);
}

// Whether the stream still holds `bytes`: asked before room is made for them.
bool holds(juce::InputStream& in, uint64_t bytes)
{
    const auto total = in.getTotalLength();
    return total < 0 || static_cast<uint64_t>(total - in.getPosition()) >= bytes;
}

uint32_t bigEndian(const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | p[i];
    return value;
}

// Seven bits a byte, as ID3v2 stores sizes.
uint32_t synchsafe(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0] & 0x7F) << 21 | static_cast<uint32_t>(p[1] & 0x7F) << 14
           | static_cast<uint32_t>(p[2] & 0x7F) << 7 | static_cast<uint32_t>(p[3] & 0x7F);
}

// Undoes ID3v2 unsynchronisation (FF 00 stands for FF) in place; returns the new size.
size_t resynchronised(uint8_t* bytes, size_t size)
{
    size_t out = 0;
    for (size_t in = 0; in < size; ++in)
    {
        bytes[out++] = bytes[in];
        if (bytes[in] == 0xFF && in + 1 < size && bytes[in + 1] == 0x00)
            ++in;
    }
    return out;
}

// Where the text that starts at `at` ends, its terminator included: one NUL, or two on a character
// boundary for UTF-16 (encodings 1 and 2); 0 when there is none.
size_t afterText(const uint8_t* p, size_t size, size_t at, uint8_t encoding)
{
    if (encoding == 1 || encoding == 2)
    {
        for (size_t i = at; i + 1 < size; i += 2)
            if (p[i] == 0 && p[i + 1] == 0)
                return i + 2;
        return 0;
    }
    const auto* end = at < size ? static_cast<const uint8_t*>(std::memchr(p + at, 0, size - at)) : nullptr;
    return end != nullptr ? static_cast<size_t>(end - p) + 1 : 0;
}

// The picture of an APIC frame (text encoding, MIME type, picture type, description, data) or of a
// PIC frame of ID3v2.2 (a three-letter format in place of the MIME type).
bool takeFramePicture(const uint8_t* p, size_t size, bool threeLetterFormat, const PictureTaker& take)
{
    if (size < 1 || p[0] > 3)
        return false;
    const uint8_t encoding = p[0];
    size_t at = threeLetterFormat ? 4 : afterText(p, size, 1, 0);
    if (at == 0 || at >= size)
        return false;
    at = afterText(p, size, at + 1, encoding); // past the picture type and the description
    return at != 0 && at < size && take(p + at, size - at);
}

// The picture frames of an ID3v2 tag at the stream's position.
PictureSearch id3Pictures(juce::InputStream& in, const PictureTaker& take)
{
    uint8_t header[10];
    if (!readExactly(in, header, sizeof header) || std::memcmp(header, "ID3", 3) != 0)
        return PictureSearch::notAll;
    const int major = header[3];
    const uint8_t flags = header[5];
    if (major < 2 || major > 4 || ((header[6] | header[7] | header[8] | header[9]) & 0x80) != 0)
        return PictureSearch::notAll;
    const uint32_t size = synchsafe(header + 6);
    if (size > maxTagBytes || !holds(in, size))
        return PictureSearch::notAll;
    std::vector<uint8_t> tag(size);
    if (!readExactly(in, tag.data(), tag.size()))
        return PictureSearch::notAll;
    const bool unsynchronised = (flags & 0x80) != 0;
    if (unsynchronised && major < 4)
        tag.resize(resynchronised(tag.data(), tag.size()));
    size_t at = 0;
    if ((flags & 0x40) != 0)
    {
        // ID3v2.2 calls the flag compression, with no scheme defined: nothing can be read.
        if (major == 2 || tag.size() < 4)
            return PictureSearch::notAll;
        at = major == 3 ? 4 + size_t{bigEndian(tag.data(), 4)} : size_t{synchsafe(tag.data())};
    }
    const size_t headerBytes = major == 2 ? 6 : 10;
    while (at + headerBytes <= tag.size() && tag[at] != 0) // a NUL begins the padding
    {
        const uint8_t* frame = tag.data() + at;
        const uint32_t frameSize = major == 2   ? bigEndian(frame + 3, 3)
                                   : major == 3 ? bigEndian(frame + 4, 4)
                                                : synchsafe(frame + 4);
        at += headerBytes;
        if (frameSize > tag.size() - at)
            break;
        const bool picture = major == 2 ? std::memcmp(frame, "PIC", 3) == 0 : std::memcmp(frame, "APIC", 4) == 0;
        if (picture)
        {
            uint8_t* data = tag.data() + at;
            size_t dataSize = frameSize;
            const uint8_t format = major == 2 ? 0 : frame[9];
            // Compressed and encrypted frames are left to the demuxer; a group byte and a length
            // lead the data.
            const bool readable = major == 2 || (major == 3 ? (format & 0xC0) == 0 : (format & 0x0C) == 0);
            const size_t lead = major == 3   ? ((format & 0x20) != 0 ? 1 : 0)
                                : major == 4 ? ((format & 0x40) != 0 ? 1 : 0) + ((format & 0x01) != 0 ? 4 : 0)
                                             : 0;
            if (readable && lead <= dataSize)
            {
                data += lead;
                dataSize -= lead;
                std::vector<uint8_t> copy;
                if (major == 4 && (unsynchronised || (format & 0x02) != 0))
                {
                    copy.assign(data, data + dataSize);
                    copy.resize(resynchronised(copy.data(), copy.size()));
                    data = copy.data();
                    dataSize = copy.size();
                }
                if (takeFramePicture(data, dataSize, major == 2, take))
                    return PictureSearch::taken;
            }
        }
        at += frameSize;
    }
    return PictureSearch::notAll;
}

// The picture of a FLAC PICTURE block: picture type, MIME type and description (each led by its
// length), width, height, depth and colours, then the data led by its length.
bool takeBlockPicture(juce::InputStream& in, uint32_t length, const PictureTaker& take)
{
    if (!holds(in, length))
        return false;
    std::vector<uint8_t> block(length);
    if (!readExactly(in, block.data(), block.size()))
        return false;
    size_t at = 4;
    const auto skipSized = [&block, &at]
    {
        if (at + 4 > block.size())
            return false;
        const uint32_t bytes = bigEndian(block.data() + at, 4);
        at += 4;
        if (bytes > block.size() - at)
            return false;
        at += bytes;
        return true;
    };
    if (!skipSized() || !skipSized())
        return false;
    at += 16;
    if (at + 4 > block.size())
        return false;
    const uint32_t bytes = bigEndian(block.data() + at, 4);
    at += 4;
    return bytes > 0 && bytes <= block.size() - at && take(block.data() + at, bytes);
}
} // namespace

PictureSearch searchEmbeddedPictures(juce::InputStream& in, const PictureTaker& take)
{
    const auto start = in.getPosition();
    bool taken = false;
    const bool flac = visitFlacBlocks(in,
                                      [&taken, &take](juce::InputStream& block, int type, uint32_t length)
                                      {
                                          if (type == flacPictureBlock)
                                              taken = takeBlockPicture(block, length, take);
                                          return !taken;
                                      });
    if (flac)
        return taken ? PictureSearch::taken : PictureSearch::noneThere;
    return in.setPosition(start) ? id3Pictures(in, take) : PictureSearch::notAll;
}

PictureSearch searchEmbeddedPictures(const juce::File& file, const PictureTaker& take)
{
    if (!isRegularFile(file.getFullPathName()))
        return PictureSearch::noneThere;
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
        return PictureSearch::noneThere;
    juce::BufferedInputStream in(stream, 1 << 16);
    return searchEmbeddedPictures(in, take);
}
} // namespace lumentide::platform
