#pragma once

#include <juce_core/juce_core.h>

namespace lumentide::platform
{
enum class RevealRoute
{
    fileManager,  // the session's file manager was asked to show the file
    folderOpener, // xdg-open was started on the file's folder
    none          // neither could be reached
};

// Shows a file in the user's file manager, selected where the file manager can: first over the
// session bus (org.freedesktop.FileManager1 ShowItems with the file's URI, one second at most),
// otherwise by starting xdg-open on its folder. Never goes through a shell.
RevealRoute revealInFileManager(const juce::String& path);

// The ShowItems call alone: true when a FileManager1 service answered within the time limit.
bool askFileManagerToShow(const juce::String& path, int timeoutMilliseconds);
} // namespace lumentide::platform
