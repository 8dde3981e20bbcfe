#include "platform/files/AppDataFolders.h"

#include "platform/files/TextFileLines.h"
#include "platform/text/OutsideText.h"

#include <cstdlib>

namespace lumentide::platform
{
juce::String environment(const char* name) { return decodeTextUpToNul(std::getenv(name)); }

juce::File userHomeFolder()
{
    const auto home = environment("HOME");
    return home.isNotEmpty() ? juce::File(home) : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

namespace
{
// XDG rule: the variable is used only when it holds an absolute path.
juce::File xdgFolder(const char* variable, const char* fallbackBelowHome)
{
    const auto value = environment(variable);
    if (juce::File::isAbsolutePath(value))
        return juce::File(value);
    return userHomeFolder().getChildFile(fallbackBelowHome);
}
} // namespace

juce::File roamingAppDataRoot() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

juce::File userMusicFolder()
{
    // What xdg-user-dir reads: XDG_MUSIC_DIR="$HOME/Music" (or an absolute path) in user-dirs.dirs.
    const auto home = userHomeFolder();
    const auto dirs = xdgFolder("XDG_CONFIG_HOME", ".config").getChildFile("user-dirs.dirs");
    juce::String music;
    if (dirs.existsAsFile() && dirs.getSize() < 65536)
    {
        juce::StringArray lines;
        lines.addLines(loadTextFile(dirs));
        for (const auto& raw : lines)
        {
            const auto line = raw.trim();
            if (!line.startsWith("XDG_MUSIC_DIR="))
                continue;
            music = line.fromFirstOccurrenceOf("=", false, false).trim().unquoted();
            if (music.startsWith("$HOME"))
                music = home.getFullPathName() + music.substring(5);
        }
    }
    const juce::File folder = juce::File::isAbsolutePath(music) ? juce::File(music) : home;
    return folder.isDirectory() ? folder : home;
}

juce::File lumentideDataFolder()
{
    auto folder = roamingAppDataRoot().getChildFile("Lumentide");
    folder.createDirectory();
    return folder;
}

juce::File localAppDataRoot()
{
    const auto local = environment("LOCALAPPDATA");
    if (juce::File::isAbsolutePath(local))
        return juce::File(local);
    return xdgFolder("XDG_STATE_HOME", ".local/state");
}
} // namespace lumentide::platform
