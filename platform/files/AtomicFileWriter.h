#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace lumentide::platform
{
enum class LineEnds
{
    lf,
    crlf
};

// Writes the bytes to a hidden temporary file in the target's folder, flushes it to disk and then
// renames it over the target, so readers see either the old or the new file, never a partial one.
// Creates the folder when missing. A target that did not read cleanly is kept aside first
// (KeepAside). Returns false (target untouched) on any failure; `failure`, when given, then says why
// in the system's words ("Read-only file system").
bool replaceFileContents(const juce::File& target, const void* data, size_t size, juce::String* failure = nullptr);

// The same for UTF-8 text (no byte-order mark); line ends are normalised to the requested form.
bool replaceFileText(const juce::File& target, const juce::String& text, LineEnds lineEnds,
                     juce::String* failure = nullptr);

// Deletes the file; a file that is not there counts as deleted. False with the system's reason
// otherwise. A file that did not read cleanly is kept aside first.
bool removeFile(const juce::File& target, juce::String* failure = nullptr);

// The system's text for an error number.
juce::String systemErrorText(int error);
// The bytes replaceFileText writes for the text.
std::string textFileBytes(const juce::String& text, LineEnds lineEnds);

// A cache the player rebuilds from what it describes, replaced as above when its bytes are within
// maxBytes, the bound its reader keeps. Past that bound nothing is written and an older file is
// removed (kept aside first when it did not read cleanly), so no reader takes the older one for
// current and none refuses what the player wrote. True when the text was written. A cache is not
// flushed to disk before its rename (one a crash cut short reads as damaged and is built again), and
// the leftovers of crashed writers go from its folder at the run's first write there.
bool replaceCacheText(const juce::File& target, const juce::String& text, LineEnds lineEnds, juce::int64 maxBytes);

// A temporary name of the writer's own: prefix, eight random hexadecimal digits, suffix (the prefix
// starts with a dot to keep the file hidden). What a writer killed under such a name left goes at the
// target's next write; only names of exactly that form, and never a live writer's file.
struct TemporaryFileName
{
    juce::String prefix;
    juce::String suffix;
};
bool replaceFileContents(const juce::File& target, const void* data, size_t size, const TemporaryFileName& naming,
                         juce::String* failure = nullptr);
// Removes now what writers killed under the naming left beside the target (at a start, say).
void removeLeftoverTemporaries(const juce::File& target, const TemporaryFileName& naming);
bool replaceFileText(const juce::File& target, const juce::String& text, LineEnds lineEnds,
                     const TemporaryFileName& naming);
} // namespace lumentide::platform
