#include "platform/files/FlacBlocks.h"

#include <cstring>

namespace lumentide::platform
{
namespace
{
constexpr uint32_t streamInfoBytes = 34;
constexpr int maxBlocks = 4096;

bool readExactly(juce::InputStream& in, void* into, int bytes) { return in.read(into, bytes) == bytes; }

// Moves to `target`; false when the stream ends before.
bool moveTo(juce::InputStream& in, juce::int64 target)
{
    const auto total = in.getTotalLength();
    return (total < 0 || target <= total) && in.setPosition(target);
}
} // namespace

bool visitFlacBlocks(juce::InputStream& in, const FlacBlockVisitor& visit)
{
    uint8_t head[10];
    if (!readExactly(in, head, 4))
        return false;
    if (std::memcmp(head, "ID3", 3) == 0)
    {
        // An ID3v2 tag some taggers put first: its size is stored seven bits a byte.
        if (!readExactly(in, head + 4, 6) || ((head[6] | head[7] | head[8] | head[9]) & 0x80) != 0)
            return false;
        const juce::int64 size = head[6] << 21 | head[7] << 14 | head[8] << 7 | head[9];
        if (!moveTo(in, in.getPosition() + size + ((head[5] & 0x10) != 0 ? 10 : 0)) || !readExactly(in, head, 4))
            return false;
    }
    if (std::memcmp(head, "fLaC", 4) != 0)
        return false;
    for (int block = 0; block < maxBlocks; ++block)
    {
        const bool first = block == 0;
        uint8_t header[4];
        if (!readExactly(in, header, 4))
            return !first;
        const bool last = (header[0] & 0x80) != 0;
        const int type = header[0] & 0x7F;
        const uint32_t length =
            static_cast<uint32_t>(header[1]) << 16 | static_cast<uint32_t>(header[2]) << 8 | header[3];
        if (first && (type != flacStreamInfoBlock || length < streamInfoBytes))
            return false;
        const auto data = in.getPosition();
        if (!visit(in, type, length))
            return true;
        if (!moveTo(in, data + length))
            return !first;
        if (last)
            return true;
    }
    return true;
}
} // namespace lumentide::platform
