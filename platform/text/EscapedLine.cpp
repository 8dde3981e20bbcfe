#include "platform/text/EscapedLine.h"

namespace lumentide::platform
{
namespace
{
const juce::String escapePrefix = "ESC\t";
} // namespace

juce::String escapedLine(const juce::String& text)
{
    if (!text.containsAnyOf("\r\n"))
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
