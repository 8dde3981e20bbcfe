#include "playback/decoding/WavStreamReader.h"

#include "platform/files/Paths.h"

#include <algorithm>

namespace lumentide::codec
{
const wchar_t* WavStreamReader::open(const std::wstring& path)
{
    in = std::ifstream(platform::paths::toUtf8(path), std::ios::binary);
    next = 0;
    if (!in.is_open())
        return wavOpenFailedText;
    in.seekg(0, std::ios::end);
    const std::streamoff fileEnd = in.tellg();
    const auto readAt = [this](uint64_t offset, uint8_t* into, size_t count) -> size_t
    {
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        if (in.fail())
            return 0;
        in.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(count));
        return static_cast<size_t>(in.gcount());
    };
    return WavContainer::readHeader(readAt, fileEnd > 0 ? static_cast<uint64_t>(fileEnd) : 0, format);
}

uint64_t WavStreamReader::read(float* left, float* right, uint64_t n)
{
    if (left == nullptr || right == nullptr || format.blockAlign == 0 || next >= format.frames)
        return 0;
    const auto count = static_cast<size_t>(std::min<uint64_t>(n, format.frames - next));
    const size_t wanted = count * format.blockAlign;
    bytes.resize(wanted);
    in.clear();
    in.seekg(static_cast<std::streamoff>(format.dataOffset + next * format.blockAlign));
    size_t got = 0;
    if (!in.fail())
    {
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(wanted));
        got = static_cast<size_t>(in.gcount());
    }
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(got), bytes.end(), 0);
    WavContainer::convertFrames(format, bytes.data(), count, left, right);
    next += count;
    return count;
}

void WavStreamReader::seek(uint64_t frame) { next = std::min(frame, format.frames); }
} // namespace lumentide::codec
