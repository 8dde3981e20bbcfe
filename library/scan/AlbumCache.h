#pragma once

#include <juce_core/juce_core.h>

// The album list cache of a library root: one album folder per line, CR LF between lines and none
// after the last. A network root's lines are "REL", a TAB and the folder relative to the root with
// '/' separators ("REL\t." for the root itself), so the file stays valid when the share is reached
// under another root path. A line that would hold a CR or LF (a folder so named), or begin or end with
// white space, is written as "ESC", a TAB and that line with '%', CR and LF as %25, %0D and %0A
// (EscapedLine). A list of albums is led by the line "ALBUMS", a TAB and the number of album lines,
// and ends with the line "END", so that a file cut short is told from a shorter list; files written
// without them are read as they always were.
namespace lumentide::ui
{
// The most bytes an album list cache may hold: 100,000 albums at 670 bytes a folder.
inline constexpr juce::int64 maxAlbumCacheBytes = 64 * 1024 * 1024;

// "<path key of keySource>.txt" in the index folder.
juce::File albumCacheFileIn(const juce::File& indexFolder, const juce::String& keySource);

// The file's text for the albums, lines in album order, a line identical to an earlier one left out.
juce::String albumCacheText(const juce::String& root, const juce::StringArray& albums, bool networkRoot);

// Writes a root's cache file for the albums through a temporary file, keeping the old file aside
// first when its last read was not clean; a failed write leaves the old file whole. A text past
// maxBytes is not written and an older file is removed. Any thread.
void writeAlbumCache(const juce::File& file, const juce::String& root, const juce::StringArray& albums,
                     bool networkRoot, juce::int64 maxBytes = maxAlbumCacheBytes);

// The albums a cache text names, each line as cacheLineFolder reads it. For a local root a folder
// that is not an existing directory is skipped; for a network root nothing on the share is
// examined. A folder already listed with exactly the same text is skipped (two folders differing
// only in case are two). `whole`, when given, tells whether the text is as a writer leaves it: no
// line of a form the file does not have and, in a file led by its count, that many album lines and
// the end line last. A line naming a folder outside the root is of the file's form.
juce::StringArray albumsFromCacheText(const juce::String& text, const juce::String& root, bool networkRoot,
                                      bool* whole = nullptr);

// The folder one line of a cache file names, always the root or below it; empty for a blank line or
// one that names nothing there. The line is trimmed (a line whose untrimmed text names an existing
// folder keeps its spaces); an "ESC\t" line is read as the line it escapes, untrimmed; a "REL\t"
// line resolves against the root ('/' and '\' both separate); any other line is an absolute path or
// a share text, which counts only when it lies within the root. "." and ".." are resolved in every
// kind of line, so one folder is never listed twice.
juce::String cacheLineFolder(const juce::String& root, const juce::String& line);

// A folder below the root resolved from a relative text with either separator, "." and ".."
// resolved; empty when the text leaves the root (".." past it, absolute paths).
juce::String resolveBelowRoot(const juce::String& root, const juce::String& relative);
} // namespace lumentide::ui
