#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>
#include <vector>

// The tags of audio files, read here rather than through the framework's readers: every text goes
// through the player's decoder of outside text, the tags are met in file order, and reading stops as
// soon as the caller has what it wants. Nothing but the tags is read.
namespace lumentide::ui
{
// Gets each tag's key in file order and, only when called, its value; returns false to stop.
using TagVisitor = std::function<bool(const juce::String& key, const std::function<juce::String()>& value)>;

// A FLAC stream's Vorbis comments (an ID3v2 tag before it is stepped over): each "KEY=value" as the
// key before the first '=' and the value after it; a comment without '=' is skipped. A value that
// is not asked for is never read. False when the stream is no FLAC stream (no "fLaC" and stream
// information block).
bool visitFlacComments(juce::InputStream& in, const TagVisitor& visit);

// A WAV file's tags as the framework names them from its iXML chunk: each element inside
// BWFXML/ASWG as its name and text. False when the stream is no RIFF WAVE file with a format chunk.
bool visitWavTags(juce::InputStream& in, const TagVisitor& visit);

// The tags of a regular file by its extension (".flac", ".wav"); false for other files.
bool visitFileTags(const juce::File& file, const TagVisitor& visit);

using TagList = std::vector<std::pair<juce::String, juce::String>>;
// Every tag of a FLAC file in file order; of keys equal but for case only the first with a value
// that is not blank.
TagList readFlacComments(const juce::File& file);
} // namespace lumentide::ui
