/*
 * Separates titles from a station's audio by counting bytes. Each round discards one interval of
 * audio, reads the length byte and then the block it announces, so one miscounted byte would shift
 * the blocks after it.
 */
#include "radio/session/IcyTitleStream.h"

#include "radio/nowplaying/NowPlayingText.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace lumentide::app
{
namespace
{
constexpr size_t skipChunkBytes = 8192;
constexpr size_t maxMetaIntText = 128;
} // namespace

bool IcyTitleStream::readTitles(std::string metaIntText, const std::atomic<bool>& stop, std::wstring& lastTitle,
                                const std::function<void(const std::wstring&)>& onNewTitle)
{
    if (metaIntText.size() > maxMetaIntText)
        metaIntText.resize(maxMetaIntText);
    // Reads the leading digits; text without a number gives 0 and is refused below.
    const long long metaInterval = std::strtoll(metaIntText.c_str(), nullptr, 10);
    if (metaInterval <= 0)
        return false;

    std::vector<uint8_t> scratch(skipChunkBytes);
    std::vector<uint8_t> block;
    bool newTitle = false;
    while (!stop.load())
    {
        for (long long left = metaInterval; left > 0;)
        {
            // An interval of 16000 is read as 8192 and then 7808 bytes, or in more pieces when a
            // read delivers less.
            const size_t want = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(skipChunkBytes)));
            const size_t got = read(scratch.data(), want);
            if (got == 0)
                return newTitle;
            left -= static_cast<long long>(got);
        }
        uint8_t lengthByte = 0;
        if (read(&lengthByte, 1) != 1)
            return newTitle;
        if (lengthByte == 0)
            continue;
        // The length byte counts units of 16, so a block has at most 4080 bytes.
        block.resize(16u * lengthByte);
        // What arrived before a failed read still counts.
        const size_t got = readFully(block.data(), block.size());
        const std::wstring text = streamTitleFromMetadata(block.data(), got);
        if (text.empty() || text == lastTitle)
            continue;
        lastTitle = text;
        newTitle = true;
        onNewTitle(text);
    }
    return newTitle;
}
} // namespace lumentide::app
