#pragma once

#include <juce_core/juce_core.h>

// Share paths as the user types or stores them (UNC, "smb://", "smb:\\"). They are texts, never
// juce::File objects: a File would resolve a UNC text against the current directory here.
namespace lumentide::ui
{
// Trimmed, unquoted, "smb://" and "smb:\\" turned into UNC, '/' into '\', trailing '\' dropped
// (but never below three characters): smb://server/share/music/ gives \\server\share\music.
juce::String normaliseNetworkPath(const juce::String& path);

// The \\server\share part of a normalised path; the normalised path itself when it has no share.
juce::String shareRootOf(const juce::String& path);

// "Lumentide/NAS/" and the program's FNV hash of the lower-cased share root: one stored credential
// per share, whatever the letter case the user typed.
juce::String credentialTargetFor(const juce::String& shareRoot);

// True for a text that names a share (after normalisation it begins with two backslashes).
bool isUncText(const juce::String& path);
} // namespace lumentide::ui
