/*
 * Finds the user's folders from environment variables, with fixed places below the home folder as
 * fallbacks. The lookups go through absoluteVariable or variable and then namedFolder, which swaps
 * a path that is not UTF-8 for one below /dev/null. That swap is carried along: folders derived
 * from such a path stay below /dev/null, and isUnusableFolder recognises them by that alone. The
 * last two functions repeat the same choices to name the variables at fault and word the message
 * for the user.
 */
#include "platform/files/AppDataFolders.h"

#include "platform/files/TextFileLines.h"
#include "platform/text/OutsideText.h"

#include <cstdlib>

namespace lumentide::platform
{
juce::String environment(const char* name) { return decodeNameUpToNul(std::getenv(name)); }

namespace
{
// Below a device file nothing is found and nothing can be made, whoever asks.
const juce::File unusableRoot("/dev/null");

// A folder a variable names: its path when it is UTF-8, else a folder that is not used.
juce::File namedFolder(const char* variable, const char* bytes)
{
    if (isWellFormedUtf8(bytes))
        return juce::File(decodeName(bytes));
    // The child is needed, not just the root: isUnusableFolder accepts only what lies below
    // /dev/null. Its name also shows in paths which variable was the cause.
    return unusableRoot.getChildFile(juce::String(variable) + " is not UTF-8");
}

// Set, not empty.
const char* variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// XDG rule: the variable is used only when it holds an absolute path.
const char* absoluteVariable(const char* name)
{
    const char* value = variable(name);
    // A relative path counts as not set, so the caller goes on to its fallback.
    return value != nullptr && value[0] == '/' ? value : nullptr;
}

juce::File xdgFolder(const char* name, const char* fallbackBelowHome)
{
    // A variable that is set and absolute decides the matter even when it is not UTF-8; the
    // fallback is not tried then.
    if (const char* value = absoluteVariable(name))
        return namedFolder(name, value);
    return userHomeFolder().getChildFile(fallbackBelowHome);
}
} // namespace

juce::File userHomeFolder()
{
    if (const char* home = variable("HOME"))
        return namedFolder("HOME", home);
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

juce::File roamingAppDataRoot() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

juce::File userMusicFolder()
{
    const auto home = userHomeFolder();
    if (isUnusableFolder(home))
        return {};
    // What xdg-user-dir reads: XDG_MUSIC_DIR="$HOME/Music" (or an absolute path) in user-dirs.dirs.
    const auto dirs = xdgFolder("XDG_CONFIG_HOME", ".config").getChildFile("user-dirs.dirs");
    juce::String music;
    // A missing file, or one of 64 KiB or more, leaves music empty, which ends in the home folder
    // below.
    if (!isUnusableFolder(dirs) && dirs.existsAsFile() && dirs.getSize() < 65536)
    {
        juce::StringArray lines;
        lines.addLines(loadTextFile(dirs));
        for (const auto& raw : lines)
        {
            const auto line = raw.trim();
            if (!line.startsWith("XDG_MUSIC_DIR="))
                continue;
            // With home /home/u, the line XDG_MUSIC_DIR="$HOME/Music" loses its quotes and becomes
            // /home/u/Music. The loop does not stop at a match, so the last such line wins.
            music = line.fromFirstOccurrenceOf("=", false, false).trim().unquoted();
            if (music.startsWith("$HOME"))
                music = home.getFullPathName() + music.substring(5);
        }
    }
    const juce::File folder = juce::File::isAbsolutePath(music) ? juce::File(music) : home;
    // A configured folder that does not exist gives way to the home folder.
    return folder.isDirectory() ? folder : home;
}

juce::File lumentideDataFolder()
{
    auto folder = roamingAppDataRoot().getChildFile("Lumentide");
    // The unusable path is still returned, so callers can test it with isUnusableFolder; only the
    // attempt to create it is skipped.
    if (!isUnusableFolder(folder))
        folder.createDirectory();
    return folder;
}

juce::File localAppDataRoot()
{
    if (const char* local = absoluteVariable("LOCALAPPDATA"))
        return namedFolder("LOCALAPPDATA", local);
    return xdgFolder("XDG_STATE_HOME", ".local/state");
}

juce::File userCacheRoot() { return xdgFolder("XDG_CACHE_HOME", ".cache"); }

bool isUnusableFolder(const juce::File& file) { return file.isAChildOf(unusableRoot); }

// Must follow the same choices as the folder functions above: a variable they would pass over,
// such as a relative XDG path, is not reported.
juce::StringArray folderVariablesNotUtf8()
{
    juce::StringArray named;
    const auto note = [&named](const char* name, const char* value)
    {
        if (value != nullptr && !isWellFormedUtf8(value))
            named.add(name);
    };
    note("HOME", variable("HOME"));
    note("XDG_DATA_HOME", absoluteVariable("XDG_DATA_HOME"));
    const char* local = absoluteVariable("LOCALAPPDATA");
    note("LOCALAPPDATA", local);
    // localAppDataRoot looks at XDG_STATE_HOME only when LOCALAPPDATA gives no absolute path, so
    // otherwise its value does not matter.
    if (local == nullptr)
        note("XDG_STATE_HOME", absoluteVariable("XDG_STATE_HOME"));
    note("XDG_CONFIG_HOME", absoluteVariable("XDG_CONFIG_HOME"));
    note("XDG_CACHE_HOME", absoluteVariable("XDG_CACHE_HOME"));
    return named;
}

juce::String foldersNotUtf8Text()
{
    const auto named = folderVariablesNotUtf8();
    if (named.isEmpty())
        return {};
    const bool one = named.size() == 1;
    auto names = named.joinIntoString(", ");
    if (!one)
        names =
            names.upToLastOccurrenceOf(", ", false, false) + " and " + names.fromLastOccurrenceOf(", ", false, false);
    juce::String text = "Lumentide cannot use " + juce::String(one ? "the folder " : "the folders ") + names
                        + (one ? " names: its path is" : " name: their paths are")
                        + " not UTF-8 text, and Lumentide names every folder and file by UTF-8 text. So as not to "
                          "make a second folder beside yours, it reads and writes nothing there, nor anywhere in "
                          "its place, until it is started again.";
    // The library sentence depends on the data folder alone; a bad cache path, for instance, does
    // not bring it up.
    if (isUnusableFolder(roamingAppDataRoot()))
        text << " It starts with no saved library, playlists or settings, and keeps nothing you change.";
    text << " Set " << (one ? "it" : "them") << " to a UTF-8 path, or rename the folder to UTF-8 (with convmv, for "
         << "example), and start Lumentide again.\n";
    for (const auto& name : named)
        text << "\n" << name << " = " << environment(name.toRawUTF8());
    return text;
}
} // namespace lumentide::platform
