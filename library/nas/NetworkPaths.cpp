/*
 * Turns share paths typed in several forms into one UNC text, then derives from it the share root
 * and the credential key, so that different spellings of a share meet in one form.
 */
#include "library/nas/NetworkPaths.h"

#include "platform/files/PathKey.h"

namespace lumentide::ui
{
juce::String normaliseNetworkPath(const juce::String& path)
{
    auto text = path.trim();
    if (text.startsWithChar('"') || text.startsWithChar('\''))
        text = text.unquoted();

    // Both prefixes are six characters long, hence the same substring(6).
    if (text.startsWithIgnoreCase("smb://"))
        text = "\\\\" + text.substring(6).replaceCharacter('/', '\\');
    else if (text.startsWithIgnoreCase("smb:\\\\"))
        text = "\\\\" + text.substring(6);

    text = text.replaceCharacter('/', '\\');
    while (text.length() >= 3 && text.endsWithChar('\\'))
        text = text.dropLastCharacters(1);
    return text;
}

juce::String shareRootOf(const juce::String& path)
{
    const auto n = normaliseNetworkPath(path);
    if (!n.startsWith("\\\\"))
        return n;
    const auto rest = n.substring(2);
    const int s = rest.indexOfChar('\\');
    if (s <= 0)
        return n;
    // For "server\share\music" s is 6 and e is 12, which gives \\server\share; without a second
    // backslash the path is already the root.
    const int e = rest.indexOfChar(s + 1, '\\');
    if (e < 0)
        return n;
    return "\\\\" + rest.substring(0, e);
}

juce::String credentialTargetFor(const juce::String& shareRoot)
{
    const auto hash = platform::lumentideFnv1a64(shareRoot.toLowerCase());
    return "Lumentide/NAS/" + juce::String::toHexString(static_cast<juce::int64>(hash)).toLowerCase();
}

bool isUncText(const juce::String& path) { return normaliseNetworkPath(path).startsWith("\\\\"); }
} // namespace lumentide::ui
