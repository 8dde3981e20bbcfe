#include "shell/LibraryWindow.h"

#include "shell/PagePlaceholder.h"
#include "shell/Palette.h"

namespace lumentide::ui
{
void openLibraryWindow(TransportModel&, juce::Component* centreAround, int, const juce::String&)
{
    auto content = std::make_unique<PagePlaceholder>("AlbumBrowser");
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
