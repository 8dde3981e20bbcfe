/*
 * Drives the panel's popups through real X windows: a click sent to the panel's window has to open
 * a dialog, and a key press or the CLOSE control has to end it. The fixture ties a workspace
 * harness to one X screen that the tests in a process share. A test builds its workspace first,
 * then shows it, then clicks at positions read from the laid-out components. Dialogs react while
 * the message loop runs, so most steps wait for a condition instead of checking once.
 */
#include "aura/popups/DetailPopupContent.h"
#include "aura/popups/MicValidationPopupContent.h"
#include "tests/aura/support/WorkspaceHarness.h"
#include "tests/playback/output/OutputTestSupport.h"
#include "tests/shell/support/Desktop.h"
#include "tests/shell/support/PrivateScreen.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

using namespace lumentide;
using Workspace = ui::AuraWorkspace;

namespace
{
constexpr int screenWidth = 1600, screenHeight = 1000;

// The popups need real windows: a private X server, kept until the program ends.
test::PrivateScreen& privateScreen()
{
    static test::PrivateScreen screen(screenWidth, screenHeight);
    return screen;
}

// The open dialog with this title, or null.
juce::DialogWindow* dialogTitled(const juce::String& title)
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* window = dynamic_cast<juce::DialogWindow*>(juce::TopLevelWindow::getTopLevelWindow(i)))
            if (window->getName() == title)
                return window;
    return nullptr;
}

struct PopupWindowFixture : testing::Test
{
    PopupWindowFixture() : harness(8.0)
    {
        // The factory is static and outlives the fixture, so the destructor clears it; otherwise
        // later tests in the process would still get the fake tube.
        ui::TransportModel::tubeEngineFactoryForTesting = [] { return std::make_unique<app::test::FakeTube>(); };
    }
    ~PopupWindowFixture() override
    {
        // The panel leaves the desktop while the harness still owns it, since members are
        // destroyed after this body. A skipped test ends before it builds a workspace, hence the
        // null check.
        if (harness.workspace != nullptr)
            harness.workspace->removeFromDesktop();
        ui::TransportModel::tubeEngineFactoryForTesting = nullptr;
    }

    // The panel in a window of its own at the screen's top-left corner; returns that window.
    std::string showWorkspace()
    {
        auto& w = *harness.workspace;
        w.setName("AURA panel under test");
        w.setBounds(0, 0, 1200, 800);
        w.addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
        w.setVisible(true);
        // The section bounds are filled in some time after the window is shown. The tests click at
        // their centre, so an empty rectangle here would send the click to the wrong place.
        test::runMessageLoopUntil([&] { return !w.telemetryView.sectionBounds[Workspace::MusicProtection].isEmpty(); });
        const auto windows = screen.display.waitForWindows("AURA panel under test");
        return windows.empty() ? std::string() : windows.front();
    }

    // The point counts from the window's top-left corner. The panel fills its window, so panel
    // coordinates can be passed unchanged.
    void click(const std::string& window, juce::Point<int> at) { screen.display.click(window, at.x, at.y); }

    // Declared before the harness, so the X screen is set up before the harness is constructed.
    test::PrivateScreen& screen = privateScreen();
    test::WorkspaceHarness harness;
};
} // namespace

TEST_F(PopupWindowFixture, PanelClicksOpenTheirPopupsAndEscapeClosesThem)
{
    ASSERT_TRUE(screen.display.isRunning()) << "Xvfb did not start";
    if (!screen.inUse())
        GTEST_SKIP() << "the framework connected to another display first: run this test in a process of its own";
    harness.buildWorkspaceWithoutMicrophones();
    auto& w = *harness.workspace;
    const auto panelWindow = showWorkspace();
    ASSERT_FALSE(panelWindow.empty());

    const auto title = Workspace::DetailPopupContent::windowTitle(Workspace::MusicProtection);
    const auto panel = w.telemetryView.sectionBounds[Workspace::MusicProtection];
    // Section bounds are relative to the telemetry view, so the view's own position is added to
    // reach panel coordinates.
    click(panelWindow, w.telemetryView.getPosition() + panel.getCentre());
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return dialogTitled(title) != nullptr; }));
    // The safe pointer turns null when the dialog is deleted, so the later waits for null prove
    // that it is gone and not merely hidden.
    juce::Component::SafePointer<juce::DialogWindow> dialog(dialogTitled(title));
    auto* content = dynamic_cast<Workspace::DetailPopupContent*>(dialog->getContentComponent());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->getWidth(), 960);
    EXPECT_EQ(content->getHeight(), 700);
    EXPECT_FALSE(dialog->isUsingNativeTitleBar());
    EXPECT_TRUE(dialog->isCurrentlyModal());
    // The panel covers 1200 x 800 from the origin, so its centre is (600, 400).
    EXPECT_NEAR(dialog->getBounds().getCentreX(), 600, 8) << "centred around the panel's window";
    EXPECT_NEAR(dialog->getBounds().getCentreY(), 400, 20);

    const auto popups = screen.display.waitForWindows(title.toStdString());
    ASSERT_EQ(popups.size(), 1u);
    const auto frame = screen.display.geometry(popups.front());
    // The title bar is drawn by the framework inside the X window, so the window must be taller
    // than the 700 pixels of content, while its width may equal the content's.
    EXPECT_GE(frame.getWidth(), 960);
    EXPECT_GT(frame.getHeight(), 700);
    // The popup pictures the live panel within a few polls.
    EXPECT_TRUE(test::runMessageLoopUntil([&] { return content->showsPicture(); }));

    // The key goes to the window that has the keyboard focus.
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return dialog->isActiveWindow(); }));
    screen.display.run({"xdotool", "key", "--window", popups.front(), "Escape"});
    EXPECT_TRUE(test::runMessageLoopUntil([&] { return dialog == nullptr; }));
    EXPECT_TRUE(screen.display.findWindows(title.toStdString()).empty());

    // The room twin opens its own popup; its CLOSE ends it.
    const auto twinTitle = Workspace::DetailPopupContent::windowTitle(Workspace::RoomTwin);
    // The first dialog was modal and has to be gone before the panel can take this click.
    click(panelWindow, w.roomTwin.getBounds().getCentre());
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return dialogTitled(twinTitle) != nullptr; }));
    dialog = dialogTitled(twinTitle);
    auto* twin = dynamic_cast<Workspace::DetailPopupContent*>(dialog->getContentComponent());
    ASSERT_NE(twin, nullptr);
    EXPECT_TRUE(twin->showsPicture());
    // triggerClick only posts a message; the click happens once the wait below runs the loop.
    twin->closeControl().triggerClick();
    EXPECT_TRUE(test::runMessageLoopUntil([&] { return dialog == nullptr; }));
}

TEST_F(PopupWindowFixture, ValidateMicOpensTheWizardAndClosingItLeavesTheValidationRunning)
{
    ASSERT_TRUE(screen.display.isRunning()) << "Xvfb did not start";
    if (!screen.inUse())
        GTEST_SKIP() << "the framework connected to another display first: run this test in a process of its own";
    test::RoomDesign design;
    // Short decays keep the impulse response short: 0.25 * 1.1 + 0.05 = 0.325 s after the direct
    // sound, against 0.71 s for the default room.
    design.left.rt60.fill(0.25);
    design.right = design.left;
    harness.buildWorkspace({harness.roomMicrophone(design)});
    auto& w = *harness.workspace;
    ASSERT_FALSE(w.selectedDeviceName.isEmpty());
    const auto panelWindow = showWorkspace();
    ASSERT_FALSE(panelWindow.empty());

    const juce::String title("AURA - Automatic Microphone Validation");
    click(panelWindow, w.validateButton.getBounds().getCentre());
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return dialogTitled(title) != nullptr; }));
    juce::Component::SafePointer<juce::DialogWindow> dialog(dialogTitled(title));
    auto* wizard = dynamic_cast<Workspace::MicValidationPopupContent*>(dialog->getContentComponent());
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(wizard->getWidth(), 900);
    EXPECT_EQ(wizard->getHeight(), 640);
    EXPECT_EQ(w.state, Workspace::CalibratingMic);
    // The state is already CalibratingMic when the dialog appears, but the capture flag may follow
    // later, so it is waited for before the other snapshot fields are read.
    EXPECT_TRUE(test::runMessageLoopUntil([&] { return wizard->currentSnapshot().capturing; }));
    EXPECT_EQ(wizard->currentSnapshot().deviceName, w.selectedDeviceName);
    EXPECT_EQ(wizard->currentSnapshot().attempt, 1);

    const auto popups = screen.display.waitForWindows(title.toStdString());
    ASSERT_EQ(popups.size(), 1u);
    // The click needs a point relative to the dialog's window: the content's offset inside the
    // dialog plus the button's centre inside the content.
    const auto close =
        wizard->getScreenPosition() - dialog->getScreenPosition() + wizard->closeControl().getBounds().getCentre();
    click(popups.front(), close);
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return dialog == nullptr; }));

    EXPECT_EQ(w.state, Workspace::CalibratingMic);
    EXPECT_TRUE(w.capturing.load());
    // State and flag could stay set with a stalled capture, so a write position that still grows
    // after the dialog is gone is the real proof.
    const auto position = w.captureWritePosition.load();
    EXPECT_TRUE(test::runMessageLoopUntil([&] { return w.captureWritePosition.load() > position; }))
        << "the capture goes on";
}
