#pragma once

#include <juce_core/juce_core.h>

namespace lumentide::platform
{
// An environment variable's text (through the decoder of outside text); empty when it is not set.
juce::String environment(const char* name);

// The user's home folder: HOME, else the one the system records for the user.
juce::File userHomeFolder();

// The user's music folder as the desktop names it (XDG_MUSIC_DIR in user-dirs.dirs), when it exists;
// else the home folder.
juce::File userMusicFolder();

// The user's roaming data folder ($XDG_DATA_HOME, else ~/.local/share); not created here.
juce::File roamingAppDataRoot();

// "Lumentide" under the roaming data folder, created on first use.
juce::File lumentideDataFolder();

// The local data folder for crash reports: LOCALAPPDATA when set, else $XDG_STATE_HOME,
// else ~/.local/state; not created here.
juce::File localAppDataRoot();
} // namespace lumentide::platform
