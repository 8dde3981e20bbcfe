#include "platform/text/EscapedLine.h"

namespace lumentide::platform
{
namespace
{
const juce::String escapePrefix = "ESC\t";

// White space a reader's trim may take: the framework's own test, which follows the locale, and the
// Unicode spaces a UTF-8 locale counts, so that the line reads back whatever the reader's locale.
bool isTrimmed(juce::juce_wchar c)
{
    return juce::CharacterFunctions::isWhitespace(c) || c == 0x1680 || (c >= 0x2000 && c <= 0x2006)
           || (c >= 0x2008 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x205f || c == 0x3000;
}

// Whether a plain line of the text would read back as another text: a reader trims both its ends.
bool losesItsEnds(const juce::String& text)
{
    return text.isNotEmpty() && (isTrimmed(text[0]) || isTrimmed(text.getLastCharacter()));
}

// Whether a plain line of the text would be read as something else: the line reader drops a leading
// byte-order mark, and a line that begins "ESC" and a TAB is taken for an escaped one.
bool readsAsAnother(const juce::String& text) { return text.startsWithChar(0xfeff) || text.startsWith(escapePrefix); }
} // namespace

juce::String escapedLine(const juce::String& text)
{
    if (!text.containsAnyOf("\r\n") && !losesItsEnds(text) && !readsAsAnother(text))
        return text;
    return escapePrefix + text.replace("%", "%25").replace("\r", "%0D").replace("\n", "%0A");
}

bool isEscapedLine(const juce::String& line) { return line.trimStart().startsWith(escapePrefix); }

std::optional<juce::String> unescapedLine(const juce::String& line)
{
    const auto text = line.trimStart().substring(escapePrefix.length());
    juce::String result;
    result.preallocateBytes(text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c != '%')
        {
            result += juce::String::charToString(c);
            continue;
        }
        juce::String code;
        for (int i = 0; i < 2 && !p.isEmpty(); ++i)
            code += juce::String::charToString(p.getAndAdvance());
        if (code == "25")
            result += "%";
        else if (code.equalsIgnoreCase("0D"))
            result += "\r";
        else if (code.equalsIgnoreCase("0A"))
            result += "\n";
        else
            return std::nullopt;
    }
    return result;
}

juce::String listLineEntry(const juce::String& line)
{
    if (!isEscapedLine(line))
        return line.trim();
    return unescapedLine(line).value_or(juce::String());
}
} // namespace lumentide::platform
