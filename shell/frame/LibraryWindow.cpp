/*
 * Passes the request on to AlbumBrowser, turning the plain int launch mode into the
 * LibraryLaunchMode that it takes.
 */
#include "shell/frame/LibraryWindow.h"

#include "library/browser/AlbumBrowser.h"

namespace lumentide::ui
{
void openLibraryWindow(TransportModel& model, juce::Component* centreAround, int launchMode,
                       const juce::String& searchText)
{
    AlbumBrowser::openLibraryWindow(model, centreAround, static_cast<LibraryLaunchMode>(launchMode), searchText);
}
} // namespace lumentide::ui
