// The host's reading of a server's answer head on arbitrary bytes: the lines as libcurl hands them
// over (each with its end), and the same bytes as Shoutcast's head at the start of a body. A
// status read is the number the line holds or none (never a number wrapped around into another),
// a Shoutcast head is taken only up to its empty line, and a redirect down to plain http is
// refused only for an answer that came over https.
//
// Input: byte 0, bit 0: the answer came over https; the rest is the head.
#include "radio-host/ResponseHead.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
using lumentide::radiohost::ByteQueue;
using lumentide::radiohost::ResponseHead;

// A status taken from a line is the whole number after its first word.
void checkStatus(int status, const std::string& line)
{
    if (status == 0)
        return;
    const auto space = line.find(' ');
    if (status > 999 || space == std::string::npos
        || std::strtoull(line.c_str() + space, nullptr, 10) != static_cast<unsigned long long>(status))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool overHttps = (data[0] & 1) != 0;
    const std::string text(data + 1, data + size);

    ResponseHead head;
    std::string statusLine;
    for (std::size_t start = 0; start < text.size();)
    {
        const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
        const std::string line = text.substr(start, end - start);
        const bool lineTaken = head.takeLine(line.data(), line.size(), overHttps);
        if (!lineTaken && (!overHttps || line.find(':') == std::string::npos))
            std::abort();
        if (line.size() >= 5 && (line[0] | 0x20) == 'h' && (line[1] | 0x20) == 't' && (line[2] | 0x20) == 't'
            && (line[3] | 0x20) == 'p' && line[4] == '/')
            statusLine = line;
        checkStatus(head.status(), statusLine);
        if (!lineTaken)
            break;
        start = end;
    }

    ResponseHead icy;
    ByteQueue body;
    body.bytes.assign(text.begin(), text.end());
    const std::size_t before = body.available();
    switch (icy.takeIcyHead(body))
    {
    case ResponseHead::IcyHead::complete:
    {
        // What was taken is the head up to its first empty line, which ends it.
        const std::size_t taken = before - body.available();
        const std::string headText = text.substr(0, taken);
        // (Fewer than four bytes cannot be told from Shoutcast's head yet, nor hold a status.)
        if ((text.compare(0, 4, "ICY ") != 0 && icy.status() != 0) || !icy.isDone() || taken < 2
            || (headText.compare(taken - 2, 2, "\n\n") != 0
                && (taken < 4 || headText.compare(taken - 4, 4, "\r\n\r\n") != 0)))
            std::abort();
        checkStatus(icy.status(), headText.substr(0, headText.find('\n')));
        break;
    }
    case ResponseHead::IcyHead::incomplete:
        if (text.find("\n\n") != std::string::npos || text.find("\r\n\r\n") != std::string::npos
            || body.available() != before)
            std::abort();
        break;
    case ResponseHead::IcyHead::refused:
        if (text.size() < 4 || text.compare(0, 4, "ICY ") == 0)
            std::abort();
        break;
    }
    return 0;
}
