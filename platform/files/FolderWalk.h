#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace lumentide::platform
{
// Walks `root` and every folder below it, depth first, each folder before its sub-folders and the
// sub-folders of one folder in the name order of listFilesWithExtensions (hidden ones included).
// Symbolic links are followed, but a directory (device and inode) already entered is never entered
// again, so a link to an ancestor cannot make the walk endless; pseudo file systems (proc, sysfs and
// the like) are not entered. `visit` gets each folder and whether it directly holds a file with one
// of `extensions` (lower-case with their dot, matched in any letter case); it returns false to end
// the walk at once. A folder that cannot be read is visited as holding nothing, without sub-folders.
// Folders whose names are no UTF-8 are not entered: no path the player holds could name them.
// Returns false when `visit` ended the walk.
bool walkFolders(const juce::File& root, const juce::StringArray& extensions,
                 const std::function<bool(const juce::File& folder, bool holdsMatch)>& visit);

// Whether `folder` directly (not below) holds a file with one of the extensions, in any letter case.
bool folderHoldsFileWithExtension(const juce::File& folder, const juce::StringArray& extensions);
} // namespace lumentide::platform
