#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace lumentide::codec
{
// The bytes of a container file seen through bounded windows: either bytes already in memory or the
// file itself, read window by window, so that a large payload can be taken apart without first holding
// the whole file. One thread at a time.
class ContainerBytes
{
public:
    // `data` must outlive the object.
    ContainerBytes(const uint8_t* data, uint64_t size);
    ContainerBytes() = default;

    // At most 2^31 bytes, as every whole-file read of the decoder; Italian texts on failure.
    bool openFile(const std::wstring& path, std::wstring& error);

    uint64_t size() const { return total; }

    // `count` bytes from `offset`, valid until the next call; null when they are not all in the file
    // or the read fails (then readFailed() is set).
    const uint8_t* window(uint64_t offset, size_t count);
    bool readFailed() const { return failed; }

    // Reads from `offset` straight into `into`; false as for window().
    bool readInto(uint64_t offset, uint8_t* into, size_t count);

private:
    struct CloseFile
    {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    const uint8_t* memory = nullptr;
    uint64_t total = 0;
    std::unique_ptr<std::FILE, CloseFile> file;
    std::unique_ptr<uint8_t[]> scratch;
    size_t scratchSize = 0;
    uint64_t bufferStart = 0; // the file bytes scratch holds
    size_t bufferLength = 0;
    bool failed = false;
};

constexpr const wchar_t* audioReadFailedText = L"Lettura del file audio non riuscita.";
} // namespace lumentide::codec
