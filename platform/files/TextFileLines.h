#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// Line-oriented files kept byte for byte: lines are split at LF, CR LF or a lone CR and keep their
// own bytes and line ends, so that a change writes back every other line exactly as it was read
// (NUL bytes, legacy encodings and mixed line ends included). A decoded copy serves display and
// matching.
namespace lumentide::platform
{
struct RawLine
{
    std::string bytes; // without its end; the first line keeps a byte-order mark
    std::string end;   // "\r\n", "\n", "\r", or empty on a last line without one
};

std::vector<RawLine> splitRawLines(const char* data, size_t size);
std::string joinRawLines(const std::vector<RawLine>& lines);

// False (and no lines) when the file cannot be read; a missing file reads as no lines and true.
bool readRawLines(const juce::File& file, std::vector<RawLine>& lines);
// Replaces the file through a temporary file.
bool writeRawLines(const juce::File& file, const std::vector<RawLine>& lines);

// The line's text: UTF-8 when its bytes are valid UTF-8, else each byte as its Latin-1 character;
// a leading byte-order mark is dropped and a NUL shows as U+FFFD.
juce::String decodeRawLine(const std::string& bytes);
// The text's UTF-8 bytes as a line with the given end.
RawLine encodeRawLine(const juce::String& text, const std::string& end);

// Adds a line after the last: a last line without an end first gets `separator`.
void appendRawLine(std::vector<RawLine>& lines, RawLine line, const std::string& separator);
} // namespace lumentide::platform
