/*
 * Collects a status code and header fields from one of two sources: lines passed to takeLine one
 * by one, or a whole head cut from the front of a body by takeIcyHead. Both store names in lower
 * case, which is how header() looks them up, and both set done once the head is final. Only
 * clear() resets done, so it has to run before the object serves another request.
 */
#include "radio-host/ResponseHead.h"

#include <algorithm>
#include <cstring>

namespace lumentide::radiohost
{

namespace
{
std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
} // namespace

std::string lowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool startsWithNoCase(const std::string& text, const char* lowerCasePrefix)
{
    // Only text is lowered, so a prefix with a capital letter would never match.
    const std::size_t length = std::strlen(lowerCasePrefix);
    return text.size() >= length && lowerAscii(text.substr(0, length)) == lowerCasePrefix;
}

int ResponseHead::statusOfLine(const std::string& line)
{
    // Exactly three digits: a longer number is no status (it once wrapped around into one).
    auto at = line.find(' ');
    if (at == std::string::npos)
        return 0;
    at = line.find_first_not_of(" \t", at);
    int status = 0;
    int digits = 0;
    // Reading goes on to a fourth digit so that 2000 ends with digits at 4 and yields 0, as 20
    // does with 2. Stopping there also keeps status from overflowing.
    for (; at < line.size() && isDigit(line[at]) && digits <= 3; ++at, ++digits)
        status = status * 10 + (line[at] - '0');
    return digits == 3 ? status : 0;
}

bool ResponseHead::takeLine(const char* data, std::size_t length, bool overHttps)
{
    const std::string line(data, length);
    if (startsWithNoCase(line, "http/"))
    {
        // A new response head (after a redirect or an interim answer) replaces the previous one.
        headers.clear();
        statusCode = statusOfLine(line);
        return true;
    }
    const std::string trimmed = trim(line);
    if (trimmed.empty())
    {
        // A 301 with a Location or a 100 leaves done unset, because another head is to follow; a
        // 304 without a Location is final.
        const bool redirect = statusCode >= 300 && statusCode < 400 && !header("location").empty();
        const bool interim = statusCode >= 100 && statusCode < 200;
        if (!redirect && !interim)
            done = true;
        return true;
    }
    // The split is at the first colon, so later ones stay in the value: "icy-name: Jazz: Late"
    // gives "Jazz: Late".
    const auto colon = trimmed.find(':');
    if (colon == std::string::npos)
        return true;
    const std::string name = lowerAscii(trim(trimmed.substr(0, colon)));
    const std::string value = trim(trimmed.substr(colon + 1));
    // Never follow https down to plain http.
    if (name == "location" && startsWithNoCase(value, "http:") && overHttps)
        return false;
    headers[name] = value;
    return true;
}

ResponseHead::IcyHead ResponseHead::takeIcyHead(ByteQueue& body)
{
    static const char crlfEnd[] = "\r\n\r\n";
    static const char lfEnd[] = "\n\n";
    const std::uint8_t* begin = body.front();
    const std::uint8_t* available = begin + body.available();
    // With fewer than four bytes this check waits, since a short start may still grow into "ICY ".
    if (body.available() >= 4 && std::memcmp(begin, "ICY ", 4) != 0)
        return IcyHead::refused; // an HTTP/0.9 answer that is not Shoutcast's
    // Some servers end their lines with a bare line feed.
    const std::uint8_t* crlf = std::search(begin, available, crlfEnd, crlfEnd + 4);
    const std::uint8_t* lf = std::search(begin, available, lfEnd, lfEnd + 2);
    // The earlier terminator wins, as the other one may turn up by chance in the audio bytes
    // behind the head.
    const bool crlfFirst = crlf != available && crlf < lf;
    if (!crlfFirst && lf == available)
        return IcyHead::incomplete;
    // The head is copied before skip takes it out of the body. "ICY 200 OK\r\nicy-br:128\r\n\r\n"
    // gives a head of 22 bytes and skips 26, so the first audio byte is then in front.
    const std::string head(begin, crlfFirst ? crlf : lf);
    body.skip(head.size() + (crlfFirst ? 4 : 2));
    std::size_t lineStart = 0;
    bool first = true;
    while (lineStart <= head.size())
    {
        auto lineEnd = head.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = head.size();
        const std::string line = trim(head.substr(lineStart, lineEnd - lineStart));
        if (first)
        {
            statusCode = statusOfLine(line);
            first = false;
        }
        else if (const auto colon = line.find(':'); colon != std::string::npos)
        {
            headers[lowerAscii(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
        }
        lineStart = lineEnd + 1;
    }
    done = true;
    return IcyHead::complete;
}

void ResponseHead::clear()
{
    headers.clear();
    statusCode = 0;
    done = false;
}

std::string ResponseHead::header(const std::string& name) const
{
    const auto found = headers.find(lowerAscii(name));
    return found == headers.end() ? std::string() : found->second;
}

} // namespace lumentide::radiohost
