#pragma once

#include <juce_graphics/juce_graphics.h>

#include <chrono>

namespace lumentide::platform
{
// The thumbnail of an audio file: the cover embedded in it (FLAC picture block, ID3v2 picture of an
// MP3, WAV or DSF file), else the desktop's thumbnail cache (largest size first); a null image when
// there is none. The image is opaque and scaled down, never up, to fit `maxSide` x `maxSide`. Only
// the file's header is read: nothing is decoded but the picture. FLAC and MP3 pictures are read by
// the player's own readers, the rest by FFmpeg's demuxer within a few seconds. One lookup at a time
// reads a file (others wait for its result), and a file without an embedded cover is not read again
// while the player runs, unless it changes.
juce::Image shellThumbnailForFile(const juce::String& path, int maxSide);

// How many times a file was read for its embedded cover since the start (tests read it).
int embeddedCoverReads();

// The image scaled down, never up, to fit `maxSide` x `maxSide`; null stays null.
juce::Image scaledToFit(const juce::Image& image, int maxSide);

// The demuxer behind embedded covers is unloaded once it is not held and no cover was looked for
// (nor the hold let go) during this time (5 s unless set).
void setCoverDemuxerKeepTime(std::chrono::milliseconds time);
// Held (while tracks play), a loaded demuxer stays loaded; holding does not load it.
void holdCoverDemuxer(bool held);
// Whether the demuxer's libraries are loaded now.
bool coverDemuxerIsLoaded();
} // namespace lumentide::platform
