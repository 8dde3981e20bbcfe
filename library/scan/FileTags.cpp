/*
 * Streams the tags of FLAC and WAV files to a visitor, one key at a time. visitFileTags picks the
 * reader by extension; FLAC comments are read as the stream passes them, while the WAV reader
 * first scans the chunks, then goes back to parse the iXML text. Lengths found in a file are
 * checked against the block, the stream or a fixed limit before they are used. A value function
 * works on the reader's own locals, so a visitor may call it only during its visit and must not
 * keep it.
 */
#include "library/scan/FileTags.h"

#include "platform/files/FileStatus.h"
#include "platform/files/FlacBlocks.h"
#include "platform/files/Paths.h"
#include "platform/text/NestingDepth.h"
#include "platform/text/OutsideText.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

namespace lumentide::ui
{
namespace
{
// Real files have a handful of chunks and an iXML chunk of a few kilobytes.
constexpr int maxWavChunks = 4096;
// The text buffer is sized from a number in the file, so this caps the allocation at 1 MiB; a
// larger chunk counts as no tags.
constexpr uint32_t maxIxmlBytes = 1u << 20;

bool readExactly(juce::InputStream& in, void* into, size_t bytes)
{
    return bytes == 0 || in.read(into, static_cast<int>(bytes)) == static_cast<int>(bytes);
}

// Steps over `bytes`; false when the stream ends before.
bool skip(juce::InputStream& in, juce::int64 bytes)
{
    // The target is compared with the length first, as a stream may accept a position past its
    // end. Landing exactly on the end succeeds, and the next read then fails. A negative length
    // means unknown, which leaves the decision to setPosition.
    const auto target = in.getPosition() + bytes;
    const auto total = in.getTotalLength();
    return (total < 0 || target <= total) && in.setPosition(target);
}

uint32_t littleEndian(const uint8_t* p)
{
    // Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more would
    // not fit a signed int. The bytes 2C 01 00 00 give 300.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
           | static_cast<uint32_t>(p[3]) << 24;
}

// The comments of one Vorbis comment block of `length` bytes, the stream at its start.
void visitCommentBlock(juce::InputStream& in, uint32_t length, const TagVisitor& visit)
{
    // Bytes of the block not yet accounted for. Each length is tested against it before being
    // subtracted, so it cannot wrap below zero, and no value buffer can be larger than the block.
    uint32_t left = length;
    const auto take = [&in, &left](uint32_t& value)
    {
        uint8_t bytes[4];
        if (left < 4 || !readExactly(in, bytes, 4))
            return false;
        left -= 4;
        value = littleEndian(bytes);
        return true;
    };
    uint32_t vendor = 0, count = 0;
    if (!take(vendor) || vendor > left || !skip(in, vendor))
        return;
    left -= vendor;
    if (!take(count))
        return;

    // The value of the comment at hand, read once and only when asked for.
    uint32_t valueBytes = 0;
    // valueRead also tells the loop below whether the stream already stands past the value or
    // still has to step over it.
    bool valueRead = false, readFailed = false;
    juce::String valueText;
    const std::function<juce::String()> value = [&]
    {
        if (!valueRead)
        {
            valueRead = true;
            std::string bytes(valueBytes, '\0');
            // A failed read gives the visitor empty text and is not tried again; readFailed then
            // ends the loop, because the stream position is no longer known.
            readFailed = !readExactly(in, bytes.data(), bytes.size());
            valueText = readFailed ? juce::String() : platform::decodeText(bytes);
        }
        return valueText;
    };
    std::string key;
    // An overstated count does no harm to the loop's length: every round takes at least four bytes
    // from `left`, and the visit ends when they run out.
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t size = 0;
        if (!take(size) || size > left)
            return;
        // The whole comment is taken off at once, so `left` is right however much of it gets read.
        left -= size;
        // The key: the bytes before the first '=', read a piece at a time; what a piece holds past
        // the '=' is read again as the value's.
        key.clear();
        uint32_t used = 0;
        bool separated = false;
        while (used < size && !separated)
        {
            char piece[64];
            const uint32_t want = std::min<uint32_t>(sizeof piece, size - used);
            if (!readExactly(in, piece, want))
                return;
            const auto* equals = static_cast<const char*>(std::memchr(piece, '=', want));
            const auto taken = static_cast<uint32_t>(equals != nullptr ? equals - piece : want);
            key.append(piece, taken);
            used += equals != nullptr ? taken + 1 : want;
            separated = equals != nullptr;
            // For "ARTIST=Abba" the piece holds 11 bytes and '=' is at 6: the stream goes back 11
            // - 6 - 1 = 4 bytes, to the "A" of the value, and valueBytes becomes 11 - 7 = 4.
            if (separated && !in.setPosition(in.getPosition() - (want - taken - 1)))
                return;
        }
        // Without '=' all the comment's bytes have been read, so the stream is already at the next
        // one.
        if (!separated)
            continue;
        valueBytes = size - used;
        // Reset before each visit, since one value function serves all comments through these
        // shared variables.
        valueRead = readFailed = false;
        // The order matters: the visit must run first, as it may read the value, and only an
        // unread value is skipped. Skipping after a read would land inside the next comment.
        if (!visit(platform::decodeText(key), value) || readFailed || (!valueRead && !skip(in, valueBytes)))
            return;
    }
}
} // namespace

bool visitFlacComments(juce::InputStream& in, const TagVisitor& visit)
{
    return platform::visitFlacBlocks(in,
                                     [&visit](juce::InputStream& block, int type, uint32_t length)
                                     {
                                         if (type != platform::flacVorbisCommentBlock)
                                             return true;
                                         visitCommentBlock(block, length, visit);
                                         // Ends the walk, so only the first comment block is
                                         // visited and the blocks after it stay unread.
                                         return false;
                                     });
}

bool visitWavTags(juce::InputStream& in, const TagVisitor& visit)
{
    uint8_t head[12];
    if (!readExactly(in, head, sizeof head)
        || (std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0 && std::memcmp(head, "BW64", 4) != 0)
        || std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    bool format = false;
    juce::int64 ixmlAt = -1;
    uint32_t ixmlBytes = 0;
    for (int chunks = 0; chunks < maxWavChunks; ++chunks)
    {
        uint8_t chunk[8];
        if (!readExactly(in, chunk, sizeof chunk))
            break;
        const uint32_t size = littleEndian(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0)
            format = true;
        else if (std::memcmp(chunk, "iXML", 4) == 0 && ixmlAt < 0)
        {
            // Only the place is noted here, because the format chunk that decides the result may
            // still follow. Of several iXML chunks the first counts.
            ixmlAt = in.getPosition();
            ixmlBytes = size;
        }
        // Chunks are padded to an even length: a size of 5 steps over 6 bytes. The sum is made in
        // 64 bits so that the largest size cannot wrap to 0. A chunk running past the end stops
        // the scan, but what was found before it still counts.
        if (!skip(in, static_cast<juce::int64>(size) + (size & 1)))
            break;
    }
    if (!format)
        return false;
    // Empty when the chunk is absent, empty or over the limit. From here on the file is known to
    // be a WAV, so a lack of usable tags still returns true.
    std::string bytes(ixmlAt >= 0 && ixmlBytes <= maxIxmlBytes ? ixmlBytes : 0, '\0');
    if (bytes.empty() || !in.setPosition(ixmlAt) || !readExactly(in, bytes.data(), bytes.size()))
        return true;
    const auto xml = platform::parseXmlWithinDepth(platform::decodeFileText(bytes, platform::NotUtf8::replaced));
    const auto* aswg = xml != nullptr && xml->hasTagName("BWFXML") ? xml->getChildByName("ASWG") : nullptr;
    if (aswg == nullptr)
        return true;
    for (const auto* entry : aswg->getChildIterator())
    {
        // Text directly inside ASWG, such as line breaks between elements, has no tag name to
        // report.
        if (entry->isTextElement())
            continue;
        const auto text = entry->getAllSubText();
        if (!visit(entry->getTagName(), [&text] { return text; }))
            break;
    }
    return true;
}

bool visitFileTags(const juce::File& file, const TagVisitor& visit)
{
    const auto path = file.getFullPathName();
    const auto extension = platform::paths::lowerExtension(path);
    // The file kind is checked before opening, since opening something like a named pipe could
    // block.
    if ((extension != ".flac" && extension != ".wav") || !platform::isRegularFile(path))
        return false;
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
        return false;
    // Gathers the many reads of 4 to 64 bytes into larger ones. It only refers to `stream`, which
    // must outlive it.
    juce::BufferedInputStream in(stream, 1 << 16);
    return extension == ".flac" ? visitFlacComments(in, visit) : visitWavTags(in, visit);
}

TagList readFlacComments(const juce::File& file)
{
    TagList tags;
    if (!platform::isRegularFile(file.getFullPathName()))
        return tags;
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
        return tags;
    juce::BufferedInputStream in(stream, 1 << 16);
    std::unordered_set<juce::String> kept; // lower-cased keys
    visitFlacComments(in,
                      [&tags, &kept](const juce::String& key, const std::function<juce::String()>& value)
                      {
                          const auto lower = key.toLowerCase();
                          // Returns before asking for the value, so a repeated key's text is
                          // skipped unread.
                          if (kept.count(lower) != 0)
                              return true;
                          if (auto text = value(); text.trim().isNotEmpty())
                          {
                              // The key is marked only once a value with text is found: an empty
                              // ARTIST followed by "artist=Abba" keeps the second, under its own
                              // spelling. The text is stored untrimmed.
                              kept.insert(lower);
                              tags.emplace_back(key, std::move(text));
                          }
                          return true;
                      });
    return tags;
}
} // namespace lumentide::ui
