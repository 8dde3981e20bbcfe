#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

// The text of a response head as servers send it: the HTTP heads libcurl hands over line by line,
// and Shoutcast's "ICY 200 OK" head, which arrives at the start of the body.
namespace lumentide::platform::net
{
// Where a head at the start of the bytes ends: its text runs to headLength, the body starts at
// bodyOffset. The head ends at its first empty line; lines end with CR LF or a bare LF, in any mix
// ("\r\n\r\n", "\n\n", "\n\r\n", "\r\n\n"). None while no empty line has arrived.
struct HeadEnd
{
    size_t headLength = 0;
    size_t bodyOffset = 0;
};
std::optional<HeadEnd> findHeadEnd(const uint8_t* data, size_t size);

// The status of a first line ("HTTP/1.1 200 OK", "ICY 404 Not Found"): the three digits after the
// first blank; 0 when there are none.
int statusOfLine(const std::string& line);

// The lines of a head: the status of the first, then "Name: value" lines by lower-cased name (the
// last of a name wins), both sides trimmed; lines without a colon are skipped.
void readHeadLines(const std::string& head, int& status, std::map<std::string, std::string>& headers);

std::string lowerAscii(std::string text);
// Without blanks, tabs, CR and LF at either end.
std::string trimHeaderText(const std::string& text);
} // namespace lumentide::platform::net
