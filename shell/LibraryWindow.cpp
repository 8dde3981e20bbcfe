/*
 * Opens the album browser in a dialog window, sizing it before ownership passes to the launcher;
 * launchMode must hold a LibraryLaunchMode value, as it is simply cast.
 */
#include "shell/LibraryWindow.h"

#include "library/AlbumBrowser.h"
#include "library/LibraryDialogWindow.h"

namespace lumentide::ui
{
void openLibraryWindow(TransportModel& model, juce::Component* centreAround, int launchMode,
                       const juce::String& searchText)
{
    auto content = std::make_unique<AlbumBrowser>(model, static_cast<LibraryLaunchMode>(launchMode), searchText);
    content->setSize(1440, 860);
    launchLibraryDialogWindow(std::move(content), "Lumentide Music", centreAround);
}
} // namespace lumentide::ui
