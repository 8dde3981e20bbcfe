#pragma once

#include "library/lists/LibraryLists.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>

// Album covers: where one is found for a folder, how found covers are kept in "Artwork", and the
// colour the browser paints behind an open album. Nothing here touches a browser, so the artwork
// thread calls it on its own copies.
namespace lumentide::ui
{
// The longest side a cover is kept at: the open album's square is at most 430 units, and a library
// of full-size scans (3000 x 3000 is common) would otherwise hold 36 MB per album in memory.
constexpr int coverSideLimit = 600;

// Asked before every file a cover search touches: true stops the search with no cover.
using CoverGuard = std::function<bool()>;

// The cover of an album folder: a conventionally named image in it, else in the parent of a disc
// folder, else the thumbnail of one of its first six tracks, else the best-scoring other image;
// scaled down to coverSideLimit.
juce::Image resolveCover(const juce::String& folder, const CoverGuard& guardHolds);

// A track's thumbnail asked at 900 pixels; null when under 128 pixels a side or badly proportioned.
juce::Image loadShellThumbnail(const juce::File& file);

// The accent of a cover, from a 7 x 7 sample grid; 0xff764818 for none.
juce::Colour artworkAccentColour(const juce::Image& cover);

// What names an album's cached cover: the share path and the path below the root for an album on a
// saved share (so the cover survives another root path), the folder itself otherwise.
juce::String artworkKeyFor(const juce::Array<NetworkSource>& sources, const juce::String& albumFolder);
// "Artwork/<path key>.png" in the library folder; the folder is created when missing.
juce::File artworkCacheFileFor(const juce::String& key);
// The most bytes a cached cover may hold: one of at most 600 x 600 pixels with alpha, stored as PNG
// without any compression at all, takes 1.44 MB.
inline constexpr juce::int64 maxArtworkCacheBytes = 2 * 1024 * 1024;
// The cached cover, or null when the file is missing, larger than its bound, holds a picture larger
// than coverSideLimit a side (the cache holds covers scaled down to it) or does not decode.
juce::Image loadArtworkFile(const juce::File& file);
// Writes the cover as PNG through a temporary file, only when no cache file exists yet; a failed
// write leaves no file behind. Returns whether a file was written.
bool writeArtworkFileOnce(const juce::File& file, const juce::Image& cover);

// A path under a saved share's root, on a share text, or on a mounted share.
bool isNetworkLibraryPath(const juce::Array<NetworkSource>& sources, const juce::String& path);
} // namespace lumentide::ui
