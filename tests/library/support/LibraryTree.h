#pragma once

#include <juce_core/juce_core.h>

namespace lumentide::test
{
// A library below `base`/Root: Artist/Album/CD1 and CD2, Box/Disc 1 and Box/Disc 1/Bonus, a
// Discography folder holding audio (an album: no disc), Series/Vol 2 and Vol 10, audio in the root, a folder holding
// only "01.FLAC", a symbolic link back to the root and one folder without audio. The files are
// empty: only their names count here. Returns the root.
juce::File makeLibraryTree(const juce::File& base);

// Its albums in the order the scan gives them.
juce::StringArray libraryTreeAlbums(const juce::File& root);

// A steady mono 8 kHz 16-bit WAV of whole seconds, its folder created; false when it cannot be written.
bool writeTone(const juce::File& file, int seconds);

// Many album folders of `files` empty tracks each (Artist n/Album m).
void makeAlbumFolders(const juce::File& root, int folders, int files);
} // namespace lumentide::test
