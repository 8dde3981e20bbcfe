#pragma once

#include <juce_core/juce_core.h>

// The user's folders as the environment names them. A variable whose path is not UTF-8 names a
// folder no path the player holds could name, and its path as read would be another folder, made
// beside the user's: such a folder is not used in that run. In its place the functions give a
// folder under a device file, below which the system finds and makes nothing, so that the player
// reads nothing there and writes nothing anywhere in its place (isUnusableFolder).
namespace lumentide::platform
{
// An environment variable's text (decodeName); empty when it is not set.
juce::String environment(const char* name);

// The user's home folder: HOME, else the one the system records for the user.
juce::File userHomeFolder();

// The user's music folder as the desktop names it (XDG_MUSIC_DIR in user-dirs.dirs), when it exists;
// else the home folder; none (juce::File()) when the home folder is not used.
juce::File userMusicFolder();

// The user's roaming data folder ($XDG_DATA_HOME, else ~/.local/share); not created here.
juce::File roamingAppDataRoot();

// "Lumentide" under the roaming data folder, created on first use.
juce::File lumentideDataFolder();

// The local data folder for crash reports: LOCALAPPDATA when set, else $XDG_STATE_HOME,
// else ~/.local/state; not created here.
juce::File localAppDataRoot();

// The user's cache folder ($XDG_CACHE_HOME, else ~/.cache); not created here.
juce::File userCacheRoot();

// Whether the file is, or is below, a folder that is not used in this run.
bool isUnusableFolder(const juce::File& file);

// The variables naming folders the player uses whose paths are not UTF-8, in the order HOME,
// XDG_DATA_HOME, LOCALAPPDATA, XDG_STATE_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME; empty when none is.
juce::StringArray folderVariablesNotUtf8();

// What the player tells at start of those variables: which, their paths as read and what the run
// goes without; empty when there is nothing to tell.
juce::String foldersNotUtf8Text();
inline constexpr const char* foldersNotUtf8Title = "Lumentide folders";
} // namespace lumentide::platform
