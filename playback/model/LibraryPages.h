#pragma once

#include "link/LinkMessages.h"

#include <juce_core/juce_core.h>

#include <cstdint>

// The leader's answers to a follower browsing its library: album and track pages built from the
// album lists the library keeps in "LibraryIndex", with no library view involved.
namespace lumentide::ui
{
// The files read here are the library's own, each within the library's bound for it: its lists of
// album folders (references.txt, album_favorites.txt: 65,536 albums at 256 bytes a line) and its
// album caches (every other list: 100,000 albums at 670 bytes a folder).
inline constexpr juce::int64 maxLibraryPageListBytes = 16 * 1024 * 1024;
inline constexpr juce::int64 maxLibraryPageCacheBytes = 64 * 1024 * 1024;

// Existing album folders of every list, filtered by their path's text as the library's search
// matches what a user types (platform/text/FoldedText: composed one way, case folded in any script),
// each once, in album order with ties broken by the exact path.
juce::StringArray libraryAlbumFolders(const juce::String& filter);
// 64-bit FNV-1a of the exact path's UTF-8 bytes (folders whose names differ only in case get keys of
// their own); never 0.
uint64_t libraryAlbumId(const juce::String& path);
// Parent folder names in natural order, then the folders' own names.
bool compareLibraryAlbums(const juce::String& a, const juce::String& b);
// The first album folder with that key, in the order above; empty when none has it.
juce::String findLibraryAlbumById(uint64_t albumKey);
// The folder's audio files, subfolders included, in natural order of their file names.
juce::StringArray libraryAudioFiles(const juce::String& folder);

distributed::LibraryAlbumPage buildLibraryAlbumPage(const distributed::LibraryAlbumRequest& request);
distributed::LibraryTrackPage buildLibraryTrackPage(const distributed::LibraryTrackRequest& request);
} // namespace lumentide::ui
