/*
 * Drives the track list overlay with hand-made mouse events and checks its scrolling, bar geometry
 * and clicks against fixed pixel values. A test fills the model's queue, builds a 414 by 370
 * overlay on that model, sends it presses, releases or wheel turns, and then reads the scroll
 * offset, the model's current index and the fixture's count of closes. After changing the index a
 * test calls changeListenerCallback() itself, so the overlay reacts at once and no message loop
 * has to run.
 */
#include "playback/model/TransportModel.h"
#include "shell/transport/WorkspaceTracklistOverlay.h"
#include "tests/shell/support/CaughtWarnings.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
juce::MouseEvent at(juce::Component& c, int x, int y)
{
    const juce::Point<float> position(static_cast<float>(x), static_cast<float>(y));
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &c, &c, juce::Time(), position, juce::Time(), 1, false);
}

juce::MouseWheelDetails wheel(float deltaY)
{
    juce::MouseWheelDetails d{};
    d.deltaY = deltaY;
    return d;
}

struct OverlayFixture : ::testing::Test
{
    OverlayFixture()
    {
        model = std::make_unique<TransportModel>();
        // Stopped so that no timer tick changes the model between two steps of a test.
        model->stopTimer();
    }

    void setQueue(int size)
    {
        juce::StringArray paths;
        for (int i = 0; i < size; ++i)
            paths.add("/music/Album/" + juce::String(i + 1).paddedLeft('0', 3) + " Track.flac");
        model->queue = paths;
    }

    std::unique_ptr<Workspace::TracklistOverlay> makeOverlay()
    {
        auto overlay = std::make_unique<Workspace::TracklistOverlay>(*model);
        overlay->setSize(414, 370);
        overlay->onClose = [this] { ++closes; };
        return overlay;
    }

    test::ScopedTestHome home;
    test::CaughtWarnings warnings;
    std::unique_ptr<TransportModel> model;
    int closes = 0;
};
} // namespace

TEST_F(OverlayFixture, AHundredEntriesGiveEightRowsAndAMinimumThumb)
{
    setQueue(100);
    auto overlay = makeOverlay();
    // Rows are 31 pixels high, so the 248 pixel track spans 248 / 31 = 8 of them and the last
    // offset is 100 - 8 = 92. A thumb in proportion would be 248 * 8 / 100, about 20 pixels; the
    // expected 28 is the lower limit.
    EXPECT_EQ(overlay->visibleRows(), 8);
    EXPECT_EQ(overlay->maximumScroll(), 92);
    EXPECT_EQ(overlay->scrollTrackBounds(), juce::Rectangle<int>(389, 106, 8, 248));
    EXPECT_EQ(overlay->scrollThumbBounds(), juce::Rectangle<int>(389, 106, 8, 28));

    // The wheel moves three rows and stays within bounds.
    overlay->mouseWheelMove(at(*overlay, 100, 200), wheel(1.0f));
    EXPECT_EQ(overlay->getScrollOffset(), 0);
    overlay->mouseWheelMove(at(*overlay, 100, 200), wheel(-1.0f));
    EXPECT_EQ(overlay->getScrollOffset(), 3);
    overlay->mouseWheelMove(at(*overlay, 100, 200), wheel(-0.0005f));
    EXPECT_EQ(overlay->getScrollOffset(), 3);
    for (int i = 0; i < 40; ++i)
        overlay->mouseWheelMove(at(*overlay, 100, 200), wheel(-1.0f));
    EXPECT_EQ(overlay->getScrollOffset(), 92);
    EXPECT_EQ(overlay->scrollThumbBounds().getBottom(), 354);

    // A press on the bar, released over a row, plays nothing; the thumb jump centres it.
    overlay->mouseDown(at(*overlay, 392, 106 + 124));
    // The press is half way down the track, 124 of 248. With its centre there the 28 pixel thumb
    // has its top 110 into the 220 pixels it can travel, and half of 92 is 46.
    EXPECT_NEAR(overlay->getScrollOffset(), 46, 1);
    overlay->mouseUp(at(*overlay, 100, 200));
    EXPECT_EQ(model->currentQueueIndex(), -1);
    EXPECT_EQ(closes, 0);

    // After scrolling away a new current track of the same queue does not move the list.
    const int offset = overlay->getScrollOffset();
    model->setCurrentQueueIndex(2);
    overlay->changeListenerCallback(model.get());
    EXPECT_EQ(overlay->getScrollOffset(), offset);
    // A queue of another size returns to the top and follows again.
    setQueue(60);
    model->setCurrentQueueIndex(30);
    overlay->changeListenerCallback(model.get());
    // Entry 30 lands in the last of the eight visible rows, 23 to 30, which is the smallest scroll
    // that shows it: 30 - 7 = 23.
    EXPECT_EQ(overlay->getScrollOffset(), 23);
}

TEST_F(OverlayFixture, AShortQueueHasNoBarAndIgnoresTheWheel)
{
    setQueue(8);
    auto overlay = makeOverlay();
    EXPECT_TRUE(overlay->scrollTrackBounds().isEmpty());
    EXPECT_TRUE(overlay->scrollThumbBounds().isEmpty());
    overlay->mouseWheelMove(at(*overlay, 100, 200), wheel(-1.0f));
    EXPECT_EQ(overlay->getScrollOffset(), 0);
    // A click under the last row and one on the close box play nothing.
    setQueue(3);
    // Rows start at y 104, so this is row 5 counted from 0: inside the list's area but past its
    // three entries.
    overlay->mouseUp(at(*overlay, 100, 104 + 31 * 5));
    EXPECT_EQ(model->currentQueueIndex(), -1);
    overlay->mouseUp(at(*overlay, 414 - 25, 20));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(model->currentQueueIndex(), -1);
}

TEST_F(OverlayFixture, ARowClickLoadsThatEntryAndCloses)
{
    const auto folder = home.home().getChildFile("Music/Album");
    juce::StringArray paths;
    for (int i = 0; i < 3; ++i)
    {
        const auto file = folder.getChildFile("0" + juce::String(i + 1) + ".wav");
        test::writeBytes(file, test::pcmWav(8000, 2, 16, std::vector<int32_t>(1600, 100)));
        paths.add(file.getFullPathName());
    }
    model->queue = paths;
    auto overlay = makeOverlay();
    // Ten pixels into the second row, 104 + 31 + 10 = 145, which must give index 1. The release
    // plays the row.
    overlay->mouseDown(at(*overlay, 100, 104 + 31 + 10));
    overlay->mouseUp(at(*overlay, 100, 104 + 31 + 10));
    EXPECT_EQ(model->currentQueueIndex(), 1);
    EXPECT_EQ(model->currentTrackPath(), paths[1]);
    EXPECT_EQ(model->getTitle(), "02");
    EXPECT_EQ(closes, 1);
    model->stop();
}
