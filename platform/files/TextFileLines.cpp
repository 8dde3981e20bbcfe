#include "platform/files/TextFileLines.h"

#include "platform/files/AtomicFileWriter.h"
#include "platform/files/KeepAside.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumentide::platform
{
namespace
{
// The file's bytes, or false with the system's reason. Opened without waiting, as a pipe would
// hold the reader until something writes to it.
bool readWholeFile(const juce::File& file, std::string& bytes, juce::String* failure)
{
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info
    {
    };
    int error = fd < 0 ? errno : ::fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    char buffer[65536];
    while (error == 0)
    {
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            bytes.append(buffer, static_cast<size_t>(got));
        else if (got == 0)
            break;
        else if (errno != EINTR)
            error = errno;
    }
    if (fd >= 0)
        ::close(fd);
    if (error != 0 && failure != nullptr)
        *failure = systemErrorText(error);
    return error == 0;
}

} // namespace

std::vector<RawLine> splitRawLines(const char* data, size_t size)
{
    std::vector<RawLine> lines;
    size_t start = 0;
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] != '\r' && data[i] != '\n')
            continue;
        const size_t endLength = data[i] == '\r' && i + 1 < size && data[i + 1] == '\n' ? 2 : 1;
        lines.push_back({std::string(data + start, i - start), std::string(data + i, endLength)});
        i += endLength - 1;
        start = i + 1;
    }
    if (start < size)
        lines.push_back({std::string(data + start, size - start), {}});
    return lines;
}

std::string joinRawLines(const std::vector<RawLine>& lines)
{
    std::string bytes;
    for (const auto& line : lines)
        bytes += line.bytes + line.end;
    return bytes;
}

bool readRawLines(const juce::File& file, std::vector<RawLine>& lines, juce::String* failure)
{
    lines.clear();
    if (!file.exists())
        return true;
    std::string bytes;
    if (!readWholeFile(file, bytes, failure))
        return false;
    lines = splitRawLines(bytes.data(), bytes.size());
    return true;
}

bool readRawLines(const juce::File& file, std::vector<RawLine>& lines, juce::int64 maxBytes, juce::String* failure)
{
    lines.clear();
    return !withinSizeBound(file, maxBytes) || readRawLines(file, lines, failure);
}

bool writeRawLines(const juce::File& file, const std::vector<RawLine>& lines, juce::String* failure)
{
    const auto bytes = joinRawLines(lines);
    return replaceFileContents(file, bytes.data(), bytes.size(), failure);
}

bool writeRawLinesWithin(const juce::File& file, const std::vector<RawLine>& lines, juce::int64 maxBytes,
                         juce::String* failure)
{
    const auto bytes = joinRawLines(lines);
    if (bytes.size() <= static_cast<size_t>(std::max<juce::int64>(maxBytes, 0)))
        return replaceFileContents(file, bytes.data(), bytes.size(), failure);
    if (failure != nullptr)
        *failure = pastBoundText(maxBytes);
    return false;
}

juce::String decodeRawLine(const std::string& bytes)
{
    const size_t skip = bytes.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
    return decodeText(std::string_view(bytes).substr(skip));
}

RawLine encodeRawLine(const juce::String& text, const std::string& end) { return {text.toStdString(), end}; }

void appendRawLine(std::vector<RawLine>& lines, RawLine line, const std::string& separator)
{
    if (!lines.empty() && lines.back().end.empty())
        lines.back().end = separator;
    lines.push_back(std::move(line));
}

void removeRawLine(std::vector<RawLine>& lines, size_t index)
{
    if (index >= lines.size())
        return;
    if (index + 1 == lines.size() && lines[index].end.empty() && index > 0)
        lines[index - 1].end.clear();
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
}

juce::String loadTextFile(const juce::File& file, juce::int64 maxBytes, NotUtf8 otherwise)
{
    return withinSizeBound(file, maxBytes) ? loadTextFile(file, otherwise) : juce::String();
}

juce::String loadTextFile(const juce::File& file, NotUtf8 otherwise)
{
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
        return {};
    return decodeFileText({static_cast<const char*>(bytes.getData()), bytes.getSize()}, otherwise);
}
} // namespace lumentide::platform
