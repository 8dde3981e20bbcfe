#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// How a library root becomes a list of album folders: an album is a folder that directly holds
// audio; disc sub-folders fold into their parent.
namespace lumentide::ui
{
// ".wav", ".flac", ".mp3", ".dsf", ".dff", matched in any letter case.
const juce::StringArray& audioFileExtensions();

// True when the folder directly (not below) holds at least one audio file.
bool folderHoldsAudio(const juce::File& folder);

// The disc-folder rule: a folder whose name, lower-cased without spaces, '_' and '-', begins with
// "disc", "disk" or "cd" stands for its parent. The album folder is appended when it exists and the
// list does not already hold exactly that path.
void addAlbumFolder(juce::StringArray& albums, const juce::File& folder);

// Natural order of the folder names (text after the last separator), ignoring case.
void sortAlbumFolders(juce::StringArray& albums);

// The whole walk below a root, the root included. `shouldExit` is asked before each folder; when it
// says so the walk ends and the result is false (the albums are then incomplete).
bool scanAlbumFolders(const juce::File& root, const std::function<bool()>& shouldExit, juce::StringArray& albums);
} // namespace lumentide::ui
