#pragma once

#include "platform/text/OutsideText.h"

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

// False (and no lines) when the file cannot be read, and then `failure`, when given, says why in the
// system's words; a missing file reads as no lines and true.
bool readRawLines(const juce::File& file, std::vector<RawLine>& lines, juce::String* failure = nullptr);
// The same for a file of the player's own, read only within its bound (KeepAside's withinSizeBound):
// a larger one reads as no lines, and true.
bool readRawLines(const juce::File& file, std::vector<RawLine>& lines, juce::int64 maxBytes,
                  juce::String* failure = nullptr);
// Replaces the file through a temporary file (AtomicFileWriter, which says why it failed).
bool writeRawLines(const juce::File& file, const std::vector<RawLine>& lines, juce::String* failure = nullptr);
// The same for a file of the player's own, unless its bytes would pass maxBytes, the bound its reader
// keeps: then nothing is written and `failure` says so, for the reader would refuse the file.
bool writeRawLinesWithin(const juce::File& file, const std::vector<RawLine>& lines, juce::int64 maxBytes,
                         juce::String* failure = nullptr);

// The line's text (decodeText: well-formed UTF-8 as it is, else Windows-1252; a NUL shows as U+FFFD);
// a leading byte-order mark is dropped.
juce::String decodeRawLine(const std::string& bytes);
// The text's UTF-8 bytes as a line with the given end.
RawLine encodeRawLine(const juce::String& text, const std::string& end);

// Adds a line after the last: a last line without an end first gets `separator`.
void appendRawLine(std::vector<RawLine>& lines, RawLine line, const std::string& separator);
// Removes a line, the reverse of appending: when it was a last line without an end, the line before
// gives up the separator that led to it.
void removeRawLine(std::vector<RawLine>& lines, size_t index);

// A whole text file from outside (decodeFileText); empty when it cannot be read.
juce::String loadTextFile(const juce::File& file, NotUtf8 otherwise = NotUtf8::windows1252);
// The same for a file of the player's own, read only within its bound: empty past it.
juce::String loadTextFile(const juce::File& file, juce::int64 maxBytes, NotUtf8 otherwise = NotUtf8::windows1252);
} // namespace lumentide::platform
