#include "platform/ui/DisplayEventPump.h"
#include "tests/shell/support/PrivateScreen.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

using namespace lumentide;

namespace
{
struct Pad final : juce::Component
{
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }
    void mouseEnter(const juce::MouseEvent&) override { entered = true; }
    void mouseDown(const juce::MouseEvent&) override { ++downs; }
    void mouseUp(const juce::MouseEvent&) override { ++ups; }
    bool entered = false;
    int downs = 0, ups = 0;
};
} // namespace

// A round trip to the server outside the framework's reader (here a pointer query) reads a click that
// came before its reply into the X library's queue, where nothing wakes the framework to read it: on a
// still window it waited there for good (so did the pointer's coming in). The pump hands it on.
TEST(DisplayEventPump, AClickReadIntoTheLibrarysQueueByARoundTripReachesTheWindow)
{
    static test::PrivateScreen screen(640, 480);
    ASSERT_TRUE(screen.display.isRunning()) << "Xvfb did not start";
    if (!screen.inUse())
        GTEST_SKIP() << "the framework connected to another display first: run this test in a process of its own";

    platform::DisplayEventPump pump;
    Pad pad;
    pad.setOpaque(true);
    pad.setBounds(20, 20, 200, 100);
    pad.addToDesktop(0);
    pad.setVisible(true);
    ASSERT_TRUE(screen.display.run({"xdotool", "mousemove", "--sync", "80", "60"}).has_value());
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return pad.entered; })) << "the pointer came into the window";
    // The window's first paints settle: their completions would wake the framework's reader too.
    test::runMessageLoop(500);

    // The click is sent and the server has handled it when xdotool returns; the query's reply comes
    // after it on the framework's connection.
    ASSERT_TRUE(screen.display.run({"xdotool", "click", "1"}).has_value());
    juce::Desktop::getMousePosition();
    ASSERT_GT(platform::DisplayEventPump::queuedEvents(), 0) << "the click waits in the library's queue";
    ASSERT_EQ(pad.downs, 0);
    const int wakesBefore = pump.wakesSent();

    EXPECT_TRUE(test::runMessageLoopUntil([&] { return pad.ups == 1; })) << "the click reached the window";
    EXPECT_EQ(pad.downs, 1);
    EXPECT_GT(pump.wakesSent(), wakesBefore);
}
