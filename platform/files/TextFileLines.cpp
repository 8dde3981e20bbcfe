#include "platform/files/TextFileLines.h"

#include "platform/files/AtomicFileWriter.h"

#include <cstring>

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

bool writeRawLines(const juce::File& file, const std::vector<RawLine>& lines)
{
    const auto bytes = joinRawLines(lines);
    return replaceFileContents(file, bytes.data(), bytes.size());
}

juce::String decodeRawLine(const std::string& bytes)
{
    const size_t skip = bytes.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
    const char* data = bytes.data() + skip;
    const size_t size = bytes.size() - skip;
    // Piece by piece between NULs, each as UTF-8 when it is valid UTF-8, else as Latin-1.
    juce::String text;
    for (size_t from = 0;;)
    {
        const auto* nul = static_cast<const char*>(std::memchr(data + from, 0, size - from));
        const size_t to = nul != nullptr ? static_cast<size_t>(nul - data) : size;
        const char* piece = data + from;
        const int length = static_cast<int>(to - from);
        if (juce::CharPointer_UTF8::isValidString(piece, length))
            text += juce::String::fromUTF8(piece, length);
        else
            for (int i = 0; i < length; ++i)
                text += juce::String::charToString(static_cast<juce::juce_wchar>(static_cast<unsigned char>(piece[i])));
        if (nul == nullptr)
            return text;
        text += juce::String::charToString(static_cast<juce::juce_wchar>(0xfffd));
        from = to + 1;
    }
}

RawLine encodeRawLine(const juce::String& text, const std::string& end) { return {text.toStdString(), end}; }

void appendRawLine(std::vector<RawLine>& lines, RawLine line, const std::string& separator)
{
    if (!lines.empty() && lines.back().end.empty())
        lines.back().end = separator;
    lines.push_back(std::move(line));
}
} // namespace lumentide::platform
