/*
 * Picks the two folders the drive views open. The second comes from the kernel's mount table: its
 * text is split into lines and space-separated fields, the mount point is unescaped, and the first
 * one strictly below a candidate place for the current user wins. The choice itself takes text and
 * a user name, so it can run without the real system.
 */
#include "platform/files/DriveFolders.h"

#include "platform/files/AppDataFolders.h"
#include "platform/files/TextFileLines.h"

#include <pwd.h>
#include <unistd.h>

namespace lumentide::platform
{
namespace
{
// mountinfo escapes space, tab, newline and backslash as three octal digits.
juce::String unescapeMountField(const juce::String& field)
{
    juce::String result;
    for (int i = 0; i < field.length(); ++i)
    {
        const auto digits = field.substring(i + 1, i + 4);
        if (field[i] == '\\' && digits.length() == 3 && digits.containsOnly("01234567"))
        {
            // For "\040" this gives 0 * 64 + 4 * 8 + 0 = 32, a space. Skipping three more
            // characters keeps a decoded backslash ("\134") from starting another escape.
            const int value = (digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0');
            result += static_cast<juce::juce_wchar>(value);
            i += 3;
            continue;
        }
        result += field[i];
    }
    return result;
}

juce::String currentUserName()
{
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_name != nullptr)
        return decodeNameUpToNul(entry->pw_name);
    return juce::SystemStats::getLogonName();
}
} // namespace

juce::File primaryDriveFolder() { return userHomeFolder(); }

juce::String secondaryDriveFromMountInfo(const juce::String& mountInfo, const juce::String& userName)
{
    juce::StringArray lines;
    lines.addLines(mountInfo);
    const juce::String places[] = {"/media/" + userName + "/", "/run/media/" + userName + "/", "/mnt/"};
    // Places form the outer loop, so a volume under /media/<user> wins over one under /mnt listed
    // earlier.
    for (const auto& place : places)
        for (const auto& line : lines)
        {
            juce::StringArray fields;
            fields.addTokens(line, " ", "");
            // The mount point is the fifth field, so shorter lines are passed over.
            if (fields.size() < 5)
                continue;
            // A point read with U+FFFD may stand for bytes that are not UTF-8, which no path could name.
            const auto point = unescapeMountField(fields[4]);
            if (point.startsWith(place) && point.length() > place.length() && !point.containsChar(0xfffd))
                return point;
        }
    return {};
}

juce::File secondaryDriveFolder()
{
    const auto point = secondaryDriveFromMountInfo(loadTextFile(juce::File("/proc/self/mountinfo"), NotUtf8::replaced),
                                                   currentUserName());
    return point.isNotEmpty() ? juce::File(point) : juce::File();
}
} // namespace lumentide::platform
