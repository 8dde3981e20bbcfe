#pragma once

#include "link/LinkMessages.h"

#include <juce_core/juce_core.h>

#include <cstdint>

// The leader's answers to a follower browsing its library: album and track pages built from the
// album lists the library keeps in "LibraryIndex", with no library view involved.
namespace lumentide::ui
{
// The lists read here are the library's lists of album folders and its album caches, within the
// largest of the library's own bounds for them, the album caches': 100,000 albums at 670 bytes a line.
inline constexpr juce::int64 maxLibraryPageListBytes = 64 * 1024 * 1024;

// Existing album folders of every list, filtered by folder, parent or path text (ignoring case),
// each once, in album order.
juce::StringArray libraryAlbumFolders(const juce::String& filter);
// 64-bit FNV-1a of the lower-cased path's UTF-8 bytes; never 0.
uint64_t libraryAlbumId(const juce::String& path);
// Parent folder names in natural order, then the folders' own names.
bool compareLibraryAlbums(const juce::String& a, const juce::String& b);
// The first album folder with that key; empty when none has it.
juce::String findLibraryAlbumById(uint64_t albumKey);
// The folder's audio files, subfolders included, in natural order of their file names.
juce::StringArray libraryAudioFiles(const juce::String& folder);

distributed::LibraryAlbumPage buildLibraryAlbumPage(const distributed::LibraryAlbumRequest& request);
distributed::LibraryTrackPage buildLibraryTrackPage(const distributed::LibraryTrackRequest& request);
} // namespace lumentide::ui
