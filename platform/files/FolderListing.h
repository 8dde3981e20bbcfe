#pragma once

#include <juce_core/juce_core.h>

namespace lumentide::platform
{
// The regular files of `folder` (hidden ones included, links to regular files followed) whose
// extension is one of `extensions` in any letter case; the extensions are given lower-case with their
// dot (".flac"). A pipe, a socket, a device or a dangling link is no file here, whatever its name.
// With `recursive` the listing goes through sub-folders, following links to folders after the real
// ones, but never one that leads to its own folder or one above it, nor into a folder already listed;
// a file reached through a link is listed under the link's path, below `folder`. Ordered by file name,
// case-insensitively: code points compared after upper-casing each, a name that is the start of a
// longer one first. Names are matched here rather than by wildcard, which is case-sensitive on this
// system. Names that are no UTF-8 are left out (no path the player holds could name them); folders so
// named are not entered. Empty when the folder does not exist.
juce::Array<juce::File> listFilesWithExtensions(const juce::File& folder, const juce::StringArray& extensions,
                                                bool recursive);

// The files whose name equals `name` in any letter case; the exact spelling first, the rest in their
// given order.
juce::Array<juce::File> filesNamedIgnoringCase(const juce::Array<juce::File>& files, const juce::String& name);
// The order above, for names already upper-cased.
bool precedesByUpperCaseName(const juce::String& upperA, const juce::String& upperB);
} // namespace lumentide::platform
