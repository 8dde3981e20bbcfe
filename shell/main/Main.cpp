// The player's entry point: the application object and its one main window.
#include "platform/audio/AudioSystem.h"
#include "platform/crash/CrashDumpWriter.h"
#include "platform/files/AppDataFolders.h"
#include "platform/system/ThreadPriority.h"
#include "platform/system/ProcessSetup.h"
#include "platform/system/QuitSignals.h"
#include "platform/ui/DisplayEventPump.h"
#include "platform/ui/FrameClock.h"
#include "platform/ui/Palette.h"
#include "platform/ui/UiNotifier.h"
#include "platform/ui/WindowVisibility.h"
#include "shell/frame/ScaledMainShellHost.h"
#include "shell/frame/ShellGeometry.h"
#include "shell/painting/CoveredRepaintGate.h"
#include "shell/painting/Typeface.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace
{
using namespace lumentide;

class MainWindow : public juce::DocumentWindow
{
public:
    MainWindow() : juce::DocumentWindow("Lumentide", ui::palette::background(), juce::DocumentWindow::allButtons, false)
    {
        // Put on the desktop only once it has its content and size: on X the window shows as soon as
        // it is on the desktop, and building the shell and its models takes a moment.
        setUsingNativeTitleBar(true);
        setResizable(true, true);
        setResizeLimits(900, 540, 2800, 1800);
        setContentOwned(new ui::ScaledMainShellHost(), true);

        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        const auto size = ui::firstWindowSize(display != nullptr ? &display->userArea : nullptr);
        centreWithSize(size.x, size.y);
        addToDesktop();
        // The interface's periodic work runs at this window's frames.
        frameClock->followWindow(this);
        // Minimised, on another desktop or wholly covered, the window paints nothing; it is painted
        // whole when it shows again. Its timers go on, so it shows the present at once.
        setCachedComponentImage(new ui::CoveredRepaintGate(*this, [this] { return visibility.isHidden(); }));
        visibility.onChange = [this](bool hidden)
        {
            if (!hidden)
                repaint();
        };
        visibility.follow(this);

        setFullScreen(false);
        setVisible(true);
    }

    ~MainWindow() override
    {
        // The gate asks the watch, which goes before the window's own teardown.
        setCachedComponentImage(nullptr);
        visibility.follow(nullptr);
        frameClock->followWindow(nullptr);
    }

    void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }

private:
    juce::SharedResourcePointer<platform::FrameClock> frameClock;
    platform::WindowVisibility visibility;
    // Clicks and keys that a round trip left in the display library's queue reach the window.
    platform::DisplayEventPump displayEvents;
};

class App : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Lumentide Premium Audio Transport"; }
    const juce::String getApplicationVersion() override { return LUMENTIDE_VERSION; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        // Tuning for audio work is best effort: a refusal leaves the process as it is. Done before
        // the models start their threads, which inherit it. This system has no error boxes to turn off.
        platform::raiseProcessAboveNormal();
        platform::optCurrentThreadOutOfPowerThrottling();
        platform::ignoreBrokenPipeSignal();
        // A crash on any thread from here on leaves a report and a dump in the crash folder.
        platform::installCrashDumpWriter();
        // A kill, Ctrl+C or the end of the desktop session quits as closing the window does: output
        // stopped, history and state saved.
        platform::routeQuitSignals([] { juce::JUCEApplication::getInstance()->systemRequestedQuit(); });
        // The sound library loads its configuration while the framework connects to the display.
        platform::audio::warmUpAudioSystem();

        ui::useStableSansSerifFace();
        mainWindow = std::make_unique<MainWindow>();

        // A folder of the user's that the environment names by a path that is not UTF-8 is left
        // unused: said at once, on the terminal and in a box.
        if (const auto text = platform::foldersNotUtf8Text(); text.isNotEmpty())
        {
            std::fprintf(stderr, "%s: %s\n", platform::foldersNotUtf8Title, text.toRawUTF8());
            platform::showWarningBox(platform::foldersNotUtf8Title, text);
        }
    }

    void shutdown() override { mainWindow.reset(); }

private:
    std::unique_ptr<MainWindow> mainWindow;
};
} // namespace

START_JUCE_APPLICATION(App)
