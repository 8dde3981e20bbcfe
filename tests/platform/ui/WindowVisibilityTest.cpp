#include "platform/ui/WindowVisibility.h"
#include "tests/shell/support/PrivateScreen.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lumentide;

namespace
{
std::string windowId(juce::Component& window)
{
    return std::to_string(reinterpret_cast<uintptr_t>(window.getPeer()->getNativeHandle()));
}
} // namespace

// A window manager minimises a window (or moves it to another desktop) by unmapping it; another window
// can cover it whole. Any of these hides it, the window's own peer may change, and the watch says so.
// (Both windows opaque, as the player's is: the server reports no covering of a window with an alpha
// channel.)
TEST(WindowVisibility, FollowsUnmappingCoveringAndANewPeerOfTheWindow)
{
    static test::PrivateScreen screen(640, 480);
    ASSERT_TRUE(screen.display.isRunning()) << "Xvfb did not start";
    if (!screen.inUse())
        GTEST_SKIP() << "the framework connected to another display first: run this test in a process of its own";

    juce::Component window;
    window.setOpaque(true);
    window.setBounds(20, 20, 200, 100);
    window.addToDesktop(0);
    window.setVisible(true);
    platform::WindowVisibility visibility;
    std::vector<bool> told;
    visibility.onChange = [&](bool hidden) { told.push_back(hidden); };
    visibility.follow(&window);
    const auto hiddenBecomes = [&](bool hidden)
    { return test::runMessageLoopUntil([&] { return visibility.isHidden() == hidden; }); };
    test::runMessageLoop(200);
    EXPECT_FALSE(visibility.isHidden());

    ASSERT_TRUE(screen.display.run({"xdotool", "windowunmap", "--sync", windowId(window)}).has_value());
    EXPECT_TRUE(hiddenBecomes(true)) << "unmapped";
    ASSERT_TRUE(screen.display.run({"xdotool", "windowmap", "--sync", windowId(window)}).has_value());
    EXPECT_TRUE(hiddenBecomes(false)) << "mapped again";

    {
        juce::Component cover;
        cover.setOpaque(true);
        cover.setBounds(0, 0, 300, 200);
        cover.addToDesktop(0);
        cover.setVisible(true);
        EXPECT_TRUE(hiddenBecomes(true)) << "covered whole";
        cover.setBounds(100, 60, 300, 200);
        EXPECT_TRUE(hiddenBecomes(false)) << "covered in part";
    }

    // The peer is replaced (the old window is unmapped, then goes): the new window is watched.
    window.removeFromDesktop();
    window.addToDesktop(0);
    window.setVisible(true);
    test::runMessageLoop(200);
    EXPECT_FALSE(visibility.isHidden());
    ASSERT_TRUE(screen.display.run({"xdotool", "windowunmap", "--sync", windowId(window)}).has_value());
    EXPECT_TRUE(hiddenBecomes(true)) << "the new window unmapped";

    visibility.follow(nullptr);
    EXPECT_FALSE(visibility.isHidden()) << "let go: counts as seen";
    EXPECT_EQ(told, (std::vector<bool>{true, false, true, false, true, false, true, false}));
}
