#pragma once
// The head of the answer to the host's GET: the lines libcurl hands over one at a time, or
// Shoutcast's "ICY 200 OK" head, which arrives as the first bytes of the body. Pure text work; the
// transfer itself is HttpPullStream's.
#include "radio-host/ByteQueue.h"

#include <cstddef>
#include <map>
#include <string>

namespace lumentide::radiohost
{

// ASCII letters lower-cased: header names and URL schemes are compared without case.
std::string lowerAscii(std::string text);
bool startsWithNoCase(const std::string& text, const char* lowerCasePrefix);

class ResponseHead
{
public:
    // One header line with its line end. A status line starts a new head (after a redirect or an
    // interim answer, which the transfer follows); the empty line ends a head that is the final
    // one. False refuses the answer: a redirect from https down to plain http (overHttps says
    // whether the answer being read came over https).
    bool takeLine(const char* data, std::size_t length, bool overHttps);

    enum class IcyHead
    {
        complete,   // read and taken out of the body
        incomplete, // no end of the head among the bytes yet
        refused     // the bytes are no Shoutcast head
    };
    // Shoutcast's head at the front of the body bytes, ended by an empty line (CR LF or bare LF).
    IcyHead takeIcyHead(ByteQueue& body);

    void clear();
    // The final head has ended.
    bool isDone() const { return done; }
    // The status of the last status line; 0 when it holds none.
    int status() const { return statusCode; }
    // Value of a header of the final head by case-insensitive name; empty when absent.
    std::string header(const std::string& name) const;

    // The three-digit status after the first word of a status line ("HTTP/1.1 200 OK", "ICY 200
    // OK"); 0 when there is none.
    static int statusOfLine(const std::string& line);

private:
    std::map<std::string, std::string> headers;
    int statusCode = 0;
    bool done = false;
};

} // namespace lumentide::radiohost
