/*
 * Finds where a response head stops and turns its text into a status and a map of headers. The
 * scan keeps no state, so it can be run again over the whole buffer as more bytes arrive. The line
 * reader leans on the trimming to drop the CR that splitting at LF leaves behind.
 */
#include "platform/net/ResponseHead.h"

namespace lumentide::platform::net
{
std::optional<HeadEnd> findHeadEnd(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] != '\n')
            continue;
        if (i + 1 < size && data[i + 1] == '\n')
            return HeadEnd{i, i + 2};
        // For "A\r\n\r\nB" the first LF is at 2, which gives headLength 2 and bodyOffset 5.
        if (i + 2 < size && data[i + 1] == '\r' && data[i + 2] == '\n')
            return HeadEnd{i, i + 3};
    }
    return std::nullopt;
}

int statusOfLine(const std::string& line)
{
    const auto space = line.find(' ');
    if (space == std::string::npos)
        return 0;
    auto at = line.find_first_not_of(' ', space);
    int status = 0, digits = 0;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9' && digits < 3; ++at, ++digits)
        status = status * 10 + (line[at] - '0');
    // "ICY 200 OK" gives 200, while a fourth digit, as in "ICY 2000", gives 0.
    return digits == 3 && (at == line.size() || line[at] < '0' || line[at] > '9') ? status : 0;
}

void readHeadLines(const std::string& head, int& status, std::map<std::string, std::string>& headers)
{
    size_t lineStart = 0;
    bool first = true;
    // With <= an empty head still runs once and sets status to 0.
    while (lineStart <= head.size())
    {
        auto lineEnd = head.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = head.size();
        const std::string line = trimHeaderText(head.substr(lineStart, lineEnd - lineStart));
        if (first)
        {
            status = statusOfLine(line);
            first = false;
        }
        else if (const auto colon = line.find(':'); colon != std::string::npos)
            headers[lowerAscii(trimHeaderText(line.substr(0, colon)))] = trimHeaderText(line.substr(colon + 1));
        // After the last line this is size + 1, which ends the loop.
        lineStart = lineEnd + 1;
    }
}

std::string lowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string trimHeaderText(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}
} // namespace lumentide::platform::net
