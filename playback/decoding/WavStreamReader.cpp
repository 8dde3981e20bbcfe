/*
 * Streams a WAV file from disk: open checks the header and keeps the format, and read then seeks
 * to the current frame, converts what it gets and moves the position on. Each read seeks for
 * itself, so seek only has to change the frame number.
 */
#include "playback/decoding/WavStreamReader.h"

#include "platform/files/FileStatus.h"
#include "platform/files/Paths.h"
#include "platform/nas/ShareAsk.h"

#include <algorithm>

namespace lumentide::codec
{
const wchar_t* WavStreamReader::open(const std::wstring& path)
{
    in.reset(platform::openRegularFileForReading(platform::paths::toUtf8(path).c_str()));
    next = 0;
    failed = false;
    if (in == nullptr)
        return wavOpenFailedText;
    uint64_t fileEnd = 0;
    // With a size of 0 no frame counts as present, so the header is refused.
    if (!platform::regularFileSize(in.get(), fileEnd))
        fileEnd = 0;
    const auto readAt = [this](uint64_t offset, uint8_t* into, size_t count) -> size_t
    {
        bool pieceFailed = false;
        if (::fseeko(in.get(), static_cast<off_t>(offset), SEEK_SET) != 0)
            return 0;
        return platform::readInPieces(in.get(), into, count, pieceFailed);
    };
    // The header is cleared before it is parsed, so after a refusal blockAlign is 0 and read
    // returns nothing.
    return WavContainer::readHeader(readAt, fileEnd, format);
}

uint64_t WavStreamReader::read(float* left, float* right, uint64_t n)
{
    if (left == nullptr || right == nullptr || in == nullptr || format.blockAlign == 0 || next >= format.frames)
        return 0;
    auto count = static_cast<size_t>(std::min<uint64_t>(n, format.frames - next));
    const size_t wanted = count * format.blockAlign;
    bytes.resize(wanted);
    size_t got = 0;
    bool pieceFailed =
        ::fseeko(in.get(), static_cast<off_t>(format.dataOffset + next * format.blockAlign), SEEK_SET) != 0;
    if (!pieceFailed)
        got = platform::readInPieces(in.get(), bytes.data(), wanted, pieceFailed);
    // With 4-byte frames, 10 bytes read give 2 whole frames; next moves by those 2, so a later
    // read starts at the first missing frame.
    if (pieceFailed)
    {
        failed = true;
        count = got / format.blockAlign;
        if (count == 0)
            return 0;
    }
    else
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(got), bytes.end(), 0);
    WavContainer::convertFrames(format, bytes.data(), count, left, right);
    next += count;
    return count;
}

void WavStreamReader::seek(uint64_t frame) { next = std::min(frame, format.frames); }
} // namespace lumentide::codec
