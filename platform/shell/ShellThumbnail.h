#pragma once

#include <juce_graphics/juce_graphics.h>

#include <chrono>

namespace lumentide::platform
{
// The thumbnail of an audio file: the cover embedded in it (FLAC picture block, ID3v2 picture of an
// MP3, WAV or DSF file), else the desktop's thumbnail cache (largest size first); a null image when
// there is none. The image is opaque and scaled down, never up, to fit `maxSide` x `maxSide`. Only
// the file's header is read: nothing is decoded but the picture.
juce::Image shellThumbnailForFile(const juce::String& path, int maxSide);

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
