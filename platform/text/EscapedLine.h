#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// One name per line, whatever the name holds: a line that would hold a CR or LF (a folder so named),
// that begins or ends with white space (which a plain line loses to the reader's trim), or that begins
// with a byte-order mark (which the line reader drops) or with "ESC" and a TAB (which reads as an
// escape), is written as "ESC", a TAB and that line with '%', CR and LF as %25, %0D and %0A; its other
// characters, white space included, stand as they are. Every other line is written as it stands. A
// reader that predates the escape finds no absolute path in a line holding a line break, never half of
// one.
namespace lumentide::platform
{
// The text as one line: itself unless a plain line of it would read back as another text (see above),
// else its escaped form.
juce::String escapedLine(const juce::String& text);

// Whether a line, leading white space aside, begins "ESC" and a TAB.
bool isEscapedLine(const juce::String& line);

// The text a line that isEscapedLine holds for stands for, exactly as written (a name may begin or end with spaces);
// nothing for an escape the writer does not make (a '%' not followed by 25, 0D or 0A).
std::optional<juce::String> unescapedLine(const juce::String& line);

// What one line of a list names: an escaped line's text, untrimmed; any other line trimmed. Empty for
// a blank line and for an escape the writer does not make.
juce::String listLineEntry(const juce::String& line);
} // namespace lumentide::platform
