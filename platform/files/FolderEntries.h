#pragma once

#include <dirent.h>

#include <string>

// What the entries of a folder are to the player's folder walks, which follow symbolic links to
// folders with care: a link to the folder it lies in or to one above it would walk a tree the link
// is part of (an album holding `a -> ..` would list the whole library), so such a link is never
// followed; and a link is walked only after the real folders, so that a folder reached both ways is
// walked under its own path.
namespace lumentide::platform
{
enum class FolderEntry
{
    regularFile,
    otherFile,     // a pipe, socket or device, itself or behind a link
    danglingLink,  // a link to nothing (or to what cannot be examined)
    folder,        // a real folder
    linkedFolder,  // a link to a folder that is not its own nor above it
    linkToAncestor // a link to its own folder or one above it: never followed
};

// The entry `name` of the folder at `folderPath`, as readdir gave it.
FolderEntry folderEntry(const std::string& folderPath, const dirent& entry);

// Whether the link at `linkPath` leads, real paths compared, to the folder it lies in or to one
// above it.
bool linkLeadsToAncestor(const std::string& linkPath);
} // namespace lumentide::platform
