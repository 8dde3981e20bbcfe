#pragma once

#include <juce_core/juce_core.h>

// An album's artist and genre for the indexes: the tags of its first audio file, else rules on the
// folder names.
namespace lumentide::ui
{
// The first non-empty value, in the file's tag order (FileTags.h), whose key matches one of `keys`
// (both lower-cased without spaces, '_', '-', '.', '/' and '\'; a key matches when equal or when it
// contains the wanted one). Only the folder's first audio file is asked; empty when it has no tag
// reader (an MP3, DSF or DFF first) or no match.
juce::String readAlbumTag(const juce::File& folder, const juce::StringArray& keys);

// The artist tag, else "year - artist - album" or "artist - album" in the folder name, else the
// parent folder's name unless it is LP, Music, Albums or Library; else "Unknown Artist".
juce::String albumArtistOf(const juce::File& folder);
// The genre tag, else "Unknown Genre".
juce::String albumGenreOf(const juce::File& folder);
} // namespace lumentide::ui
