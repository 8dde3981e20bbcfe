#include "playback/decoding/ContainerBytes.h"

#include "platform/files/FileStatus.h"
#include "platform/files/Paths.h"
#include "platform/nas/ShareAsk.h"

#include <algorithm>
#include <cstring>

namespace lumentide::codec
{
ContainerBytes::ContainerBytes(const uint8_t* data, uint64_t size) : memory(data), total(data != nullptr ? size : 0) {}

bool ContainerBytes::openFile(const std::wstring& path, std::wstring& error)
{
    memory = nullptr;
    total = 0;
    bufferLength = 0;
    failed = false;
    file.reset(platform::openRegularFileForReading(platform::paths::toUtf8(path).c_str()));
    if (file == nullptr)
    {
        error = L"Impossibile aprire il file audio.";
        return false;
    }
    const long end = std::fseek(file.get(), 0, SEEK_END) == 0 ? std::ftell(file.get()) : -1;
    const uint64_t size = end > 0 ? static_cast<uint64_t>(end) : 0;
    if (size - 1 > 2147483647u)
    {
        error = L"File audio vuoto o troppo grande.";
        return false;
    }
    total = size;
    return true;
}

bool ContainerBytes::readInto(uint64_t offset, uint8_t* into, size_t count)
{
    if (offset > total || count > total - offset)
        return false;
    if (memory != nullptr)
    {
        std::memcpy(into, memory + offset, count);
        return true;
    }
    // In pieces: a file on a share answers piece by piece, and a load let go stops between them.
    bool pieceFailed = false;
    if (file == nullptr || std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0
        || platform::readInPieces(file.get(), into, count, pieceFailed) != count)
    {
        failed = true;
        return false;
    }
    return true;
}

const uint8_t* ContainerBytes::window(uint64_t offset, size_t count)
{
    if (offset > total || count > total - offset)
        return nullptr;
    if (memory != nullptr)
        return memory + offset;
    if (offset >= bufferStart && offset + count <= bufferStart + bufferLength)
        return scratch.get() + (offset - bufferStart);
    // Small windows (chunk headers) are served from one read ahead, so a walk over many tiny chunks
    // does not cost a read each.
    constexpr size_t readAhead = 64 * 1024;
    const auto length = static_cast<size_t>(std::min<uint64_t>(std::max(count, readAhead), total - offset));
    if (length > scratchSize)
    {
        // Not zero-filled: every byte handed out has just been read.
        scratch.reset(new uint8_t[length]);
        scratchSize = length;
    }
    bufferLength = 0;
    if (!readInto(offset, scratch.get(), length))
        return nullptr;
    bufferStart = offset;
    bufferLength = length;
    return scratch.get();
}
} // namespace lumentide::codec
