#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace lumentide::platform
{
// Walks `root` and every folder below it, depth first, each folder before its sub-folders and the
// sub-folders of one folder in the name order of listFilesWithExtensions (hidden ones included).
// Symbolic links to folders are followed after the real folders, each under its own path below the
// root, but never one to its own folder or one above it, and a directory (device and inode) already
// entered is never entered again; pseudo file systems (proc, sysfs and the like) are not entered.
// `visit` gets each folder and whether it directly holds a regular file with one of `extensions`
// (lower-case with their dot, matched in any letter case); it returns false to end the walk at
// once. A folder that cannot be read is visited as holding nothing, without sub-folders. Names that
// are no UTF-8 are passed over, as the listing does: no path the player holds could name them.
// Returns false when `visit` ended the walk.
bool walkFolders(const juce::File& root, const juce::StringArray& extensions,
                 const std::function<bool(const juce::File& folder, bool holdsMatch)>& visit);

// Whether `folder` directly (not below) holds a file with one of the extensions, in any letter case.
bool folderHoldsFileWithExtension(const juce::File& folder, const juce::StringArray& extensions);
} // namespace lumentide::platform
