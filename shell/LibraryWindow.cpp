#include "shell/LibraryWindow.h"

#include "library/AlbumBrowser.h"
#include "platform/ui/Palette.h"

namespace lumentide::ui
{
void openLibraryWindow(TransportModel& model, juce::Component* centreAround, int launchMode,
                       const juce::String& searchText)
{
    auto content = std::make_unique<AlbumBrowser>(model, static_cast<LibraryLaunchMode>(launchMode), searchText);
    content->setSize(1440, 860);
    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned(content.release());
    options.dialogTitle = "Lumentide Music";
    options.dialogBackgroundColour = palette::background();
    options.componentToCentreAround = centreAround;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = true;
    options.launchAsync();
}
} // namespace lumentide::ui
