#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace lumentide::platform
{
// The regular files of `folder` (hidden ones included, links to regular files followed) whose
// extension is one of `extensions` in any letter case; the extensions are given lower-case with their
// dot (".flac"). A pipe, a socket, a device or a dangling link is no file here, whatever its name.
// With `recursive` the listing goes through sub-folders, following links to folders after the real
// ones, but never one that leads to its own folder or one above it, nor into a folder already listed;
// a file reached through a link is listed under the link's path, below `folder`. Ordered by file name,
// case-insensitively: code points compared after upper-casing each, a name that is the start of a
// longer one first; names equal but for case by their exact paths. Names are matched here rather than
// by wildcard, which is case-sensitive on this system. Names that are no UTF-8 are left out (no path
// the player holds could name them); folders so named are not entered. Empty when the folder does not
// exist.
juce::Array<juce::File> listFilesWithExtensions(const juce::File& folder, const juce::StringArray& extensions,
                                                bool recursive);

// The files whose name equals `name` in any letter case; the exact spelling first, the rest in their
// given order.
juce::Array<juce::File> filesNamedIgnoringCase(const juce::Array<juce::File>& files, const juce::String& name);
// The order above, for names already upper-cased.
bool precedesByUpperCaseName(const juce::String& upperA, const juce::String& upperB);

// One track of a list to put in track order: its folder and name as the caller splits its path.
struct TrackEntry
{
    juce::String folder, name, path;
    int place = 0; // where the caller holds it
};
enum class TrackNameOrder
{
    upperCase, // code points compared after upper-casing each, as the listing above
    natural    // the framework's natural order ignoring case ("2" before "10")
};
// Sorts the entries in track order: by folder, the paths upper-cased as in the listing above (so a
// folder's own files come before its sub-folders'), two folders equal but for case each whole in the
// order of their exact paths; then by name as `names` says; then by exact path, so that the order is
// the same whatever order the entries came in.
void sortTrackEntries(std::vector<TrackEntry>& entries, TrackNameOrder names);
} // namespace lumentide::platform
