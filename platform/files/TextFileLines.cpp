#include "platform/files/TextFileLines.h"

#include "platform/files/AtomicFileWriter.h"
#include "platform/files/KeepAside.h"

namespace lumentide::platform
{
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

bool readRawLines(const juce::File& file, std::vector<RawLine>& lines)
{
    lines.clear();
    if (!file.exists())
        return true;
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
        return false;
    lines = splitRawLines(static_cast<const char*>(bytes.getData()), bytes.getSize());
    return true;
}

bool readRawLines(const juce::File& file, std::vector<RawLine>& lines, juce::int64 maxBytes)
{
    lines.clear();
    return !withinSizeBound(file, maxBytes) || readRawLines(file, lines);
}

bool writeRawLines(const juce::File& file, const std::vector<RawLine>& lines)
{
    const auto bytes = joinRawLines(lines);
    return replaceFileContents(file, bytes.data(), bytes.size());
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
