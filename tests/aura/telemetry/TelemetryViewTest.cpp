/*
 * Tests the live telemetry view with hand-made snapshots and no workspace. Painting works out the
 * layout and stores the rectangles of the panels it draws, and a mouse release is looked up in
 * those, so click tests have to paint first. The words, colours and bars come from the snapshot
 * the view holds at the moment of the call. push stores a snapshot and one history entry, while
 * show also asks for repaints of the parts whose look changed. The last two tests check those
 * areas, first for completeness and then for size.
 */
#include "aura/panel/AuraWorkspace.h"
#include "tests/shell/support/RepaintCounter.h"

#include <gtest/gtest.h>

#include <functional>

using namespace lumentide;
using View = ui::AuraWorkspace::LiveTelemetryView;
using Rect = juce::Rectangle<int>;

namespace
{
const juce::Colour accent(0xff18d3da), amber(0xffee9e14), dim(0xff848e96);

// Paints the view at a size into an image and tells whether any pixel was drawn.
bool paintAt(View& view, int w, int h)
{
    view.setSize(w, h);
    // The image starts out transparent and has at least one pixel even for an empty size, so any
    // alpha found comes from the view.
    juce::Image image(juce::Image::ARGB, std::max(w, 1), std::max(h, 1), true);
    juce::Graphics g(image);
    view.paint(g);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() != 0)
                return true;
    return false;
}

juce::Image wholePicture(View& view)
{
    // Needs a view that already has a size. It draws everything afresh and so serves as the
    // reference for partial repaints.
    juce::Image image(juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
    juce::Graphics g(image);
    view.paintEntireComponent(g, true);
    return image;
}

// The pixels where two pictures differ, and the first of them.
std::pair<int, juce::Point<int>> differences(const juce::Image& a, const juce::Image& b)
{
    // The point stays at (-1, -1) when the pictures are equal. Both must have the same size.
    std::pair<int, juce::Point<int>> found{0, {-1, -1}};
    // The counter goes up only on a pixel that differs, since the comparison stands before it; the
    // test for zero then keeps the first such point in row order.
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y) && found.first++ == 0)
                found.second = {x, y};
    return found;
}

// A playing room: a filter designed, readings everywhere, and a level history already moving.
ui::AuraWorkspace::TelemetrySnapshot playingRoom()
{
    ui::AuraWorkspace::TelemetrySnapshot s;
    s.correctionLive = s.profileArmed = s.firEngaged = true;
    s.roomLock = 0.81;
    s.micTrust = 0.95;
    s.correctionAuthority = 0.6;
    s.measurementConfidence = 0.77;
    s.geometryConfidence = 0.5;
    s.repeatability = 0.9;
    s.snrDb = 31.0;
    // Shown with one decimal this is 10.0, as is the 10.04 one of the ticks below sets.
    s.updateRate = 10.02;
    s.rt60Low = 0.52;
    s.rt60Mid = 0.41;
    s.rt60High = 0.33;
    s.decayConfidence = 0.7;
    s.peakDb = -12.0;
    s.transientCrest = 8.0;
    s.airRatio = 0.2;
    s.pointHz = {63.0, 90.0, 160.0, 2500.0};
    s.leftFirDb = {-3.0, -1.5, 0.0, -0.5};
    s.rightFirDb = {-2.5, -1.0, 0.0, -0.5};
    s.pointEnergy = {0.3, 0.5, 0.2, 0.1};
    s.stateTitle = "LIVE / CORRECTING";
    return s;
}

juce::MouseEvent releaseAt(View& view, int x, int y)
{
    // The same point serves as press and release position, with one click and no drag.
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> p(static_cast<float>(x), static_cast<float>(y));
    return {source, p, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &view, &view, juce::Time(), p, juce::Time(), 1, false};
}
} // namespace

TEST(TelemetryView, LayoutFollowsTheSizeThresholds)
{
    struct Case
    {
        int w, h;
        bool drawn, compact;
        std::array<bool, 5> shown;
    };
    // Below 80 x 120 nothing is drawn, and one side being too small is enough. Under 300 pixels of
    // height the compact form shows two panels, from 300 on there are four, and the fifth joins
    // once enough height is left over.
    const Case cases[] = {
        {79, 400, false, false, {}},
        {400, 119, false, false, {}},
        {80, 120, true, true, {true, true, false, false, false}},
        {400, 299, true, true, {true, true, false, false, false}},
        {400, 300, true, false, {true, true, true, true, false}},
        {400, 600, true, false, {true, true, true, true, true}},
    };
    for (const auto& c : cases)
    {
        const auto layout = View::layoutFor(static_cast<float>(c.w), static_cast<float>(c.h));
        EXPECT_EQ(layout.drawn, c.drawn) << c.w << "x" << c.h;
        EXPECT_EQ(layout.compact, c.compact) << c.w << "x" << c.h;
        EXPECT_EQ(layout.shown, c.shown) << c.w << "x" << c.h;
    }
    // Full form at 600: 120, 7, 94.6, 7, 112, 7, 55, 7, and the rest.
    const auto full = View::layoutFor(400.0f, 600.0f);
    EXPECT_EQ(full.panels[0], juce::Rectangle<float>(0.0f, 0.0f, 400.0f, 120.0f));
    EXPECT_FLOAT_EQ(full.panels[1].getHeight(), 94.6f);
    // The parts above and their gaps take 409.6 pixels, so the last panel gets the remaining
    // 190.4.
    EXPECT_FLOAT_EQ(full.panels[4].getBottom(), 600.0f);
    // Compact: state min(0.5 H, 94), intelligence everything after the gap.
    const auto compact = View::layoutFor(200.0f, 150.0f);
    EXPECT_EQ(compact.panels[0].getHeight(), 75.0f);
    // Half of 150 is 75, below the limit of 94; after the gap of 7 the second panel starts at 82
    // and has 68 pixels left.
    EXPECT_EQ(compact.panels[1], juce::Rectangle<float>(0.0f, 82.0f, 200.0f, 68.0f));
}

TEST(TelemetryView, ConfidencePanelNeedsEightyTwoPixels)
{
    // Find the height where exactly 82 px remain after MUSIC PROTECTION's gap.
    int threshold = 0;
    // Stops at the first height that shows the fifth panel; the threshold stays 0 if none below
    // 800 does.
    for (int h = 300; h < 800 && threshold == 0; ++h)
        if (View::layoutFor(400.0f, static_cast<float>(h)).shown[4])
            threshold = h;
    // Fails both when no height was found and when the panel is already there at 300.
    ASSERT_GT(threshold, 300);
    const auto at = View::layoutFor(400.0f, static_cast<float>(threshold));
    EXPECT_GE(at.panels[4].getHeight(), 82.0f);
    // One more pixel of view adds at most one to this panel, so the first height that reaches 82
    // cannot leave 83 or more.
    EXPECT_LT(at.panels[4].getHeight(), 83.0f);

    View view;
    EXPECT_TRUE(paintAt(view, 400, threshold + 100));
    const auto tall = view.sectionBounds[4];
    EXPECT_FALSE(tall.isEmpty());
    // One pixel lower the panel is not painted, but the rectangle from the taller paint stays.
    paintAt(view, 400, threshold - 1);
    EXPECT_EQ(view.sectionBounds[4], tall);
    // A new view has no earlier rectangle to keep, so here the same size leaves it empty.
    View fresh;
    paintAt(fresh, 400, threshold - 1);
    EXPECT_TRUE(fresh.sectionBounds[4].isEmpty());
}

TEST(TelemetryView, TooSmallDrawsNothingAndKeepsTheBounds)
{
    View view;
    EXPECT_FALSE(paintAt(view, 79, 119));
    EXPECT_FALSE(paintAt(view, 79, 400));
    EXPECT_EQ(view.sectionBounds[0], Rect());
    EXPECT_TRUE(paintAt(view, 80, 120));
    EXPECT_FALSE(view.sectionBounds[0].isEmpty());
    // 299 is still compact and never reaches the third panel; one pixel more fills its rectangle.
    EXPECT_TRUE(paintAt(view, 420, 299));
    EXPECT_TRUE(view.sectionBounds[2].isEmpty());
    EXPECT_TRUE(paintAt(view, 420, 300));
    EXPECT_FALSE(view.sectionBounds[2].isEmpty());
}

TEST(TelemetryView, ReleasesOpenThePanelUnderThem)
{
    View view;
    // Painting fills the rectangles that the releases are looked up in, and 700 pixels leave room
    // for the fifth panel.
    paintAt(view, 400, 700);
    std::vector<int> opened;
    // No callback: nothing happens.
    view.mouseUp(releaseAt(view, 10, 10));
    view.onSectionClicked = [&](ui::AuraWorkspace::DetailSection s) { opened.push_back(s); };
    view.mouseUp(releaseAt(view, 10, 10));
    // Three pixels into the gap of seven, where no panel lies.
    const auto gapY = view.sectionBounds[0].getBottom() + 3;
    view.mouseUp(releaseAt(view, 10, gapY));
    // The bottom edge does not belong to the panel, so this release opens nothing.
    view.mouseUp(releaseAt(view, 10, view.sectionBounds[0].getBottom()));
    view.mouseUp(releaseAt(view, 10, view.sectionBounds[4].getY() + 5));
    // The view covers x from 0 to 399, so 400 is already outside.
    view.mouseUp(releaseAt(view, 400, view.sectionBounds[4].getY() + 5));
    // Five releases came after the callback was set, and two of them hit a panel.
    EXPECT_EQ(opened, (std::vector<int>{ui::AuraWorkspace::State, ui::AuraWorkspace::MeasurementConfidence}));
}

TEST(TelemetryView, TileWordsAndThresholds)
{
    View view;
    auto& s = view.snapshot;
    s.pointHz = {63.0, 90.0, 1000.0, 2500.0};
    // With equal energies the first point counts as strongest, although the third has the deeper
    // cut.
    s.pointEnergy = {0.3, 0.3, 0.3, 0.3};
    s.leftFirDb = {-3.0, 0.0, -9.0, 1.0};
    s.rightFirDb = {-3.0, 0.0, -9.0, 1.0};
    // 10 and 0.36 lie exactly on their limits and do not pass them yet, so the calmer words are
    // expected.
    s.transientCrest = 10.0;
    s.airRatio = 0.36;
    auto tiles = view.intelligenceTiles();
    EXPECT_EQ(view.strongestPoint(), 0);
    EXPECT_EQ(tiles[0].value, "63 Hz");
    EXPECT_EQ(tiles[0].status, "ARMED");
    EXPECT_EQ(tiles[1].value, "-3.0 dB");
    EXPECT_EQ(tiles[1].status, "HOLD");
    // A cut of 3 dB fills half the bar.
    EXPECT_DOUBLE_EQ(tiles[1].bar, 0.5);
    EXPECT_EQ(tiles[3].value, "Stable");
    EXPECT_EQ(tiles[4].value, "Monitoring");
    EXPECT_EQ(tiles[4].status, "SAFE");
    EXPECT_EQ(view.protectionBadges()[0].second, "Preserved");
    EXPECT_EQ(view.protectionBadges()[2].second, "Preserved");

    s.correctionLive = true;
    // Now the third point leads, and its 9 dB cut is what the tiles describe.
    s.pointEnergy[2] = 0.5;
    s.transientCrest = 10.5;
    s.airRatio = 0.37;
    // The tiles were built from the earlier values and have to be asked for again.
    tiles = view.intelligenceTiles();
    EXPECT_EQ(tiles[0].value, "1000.0 Hz");
    EXPECT_EQ(tiles[0].status, "LIVE");
    EXPECT_EQ(tiles[1].status, "APPLYING");
    EXPECT_EQ(tiles[3].value, "Preserving");
    EXPECT_EQ(tiles[4].status, "ENGAGED");
    EXPECT_EQ(view.protectionBadges()[0].second, "Protected");
    EXPECT_EQ(view.protectionBadges()[2].second, "Preserving");
}

TEST(TelemetryView, CorrectionRowsPlaceTheFirMarker)
{
    // 0 dB puts the marker at 1 and -3 dB on both channels at 0.5. Deeper cuts stop at 0 and
    // boosts stop at 1.
    EXPECT_FLOAT_EQ(View::firMarkerFraction(-3.0, -3.0), 0.5f);
    EXPECT_FLOAT_EQ(View::firMarkerFraction(0.0, 0.0), 1.0f);
    EXPECT_FLOAT_EQ(View::firMarkerFraction(-9.0, -7.0), 0.0f);
    EXPECT_FLOAT_EQ(View::firMarkerFraction(2.0, 2.0), 1.0f);

    View view;
    view.snapshot.pointHz = {999.5, 90.0, 160.0, 2500.0};
    view.snapshot.leftFirDb = {-2.0, 0.0, 0.0, 0.0};
    // -4.04 prints as -4.0, so the text has one decimal.
    view.snapshot.rightFirDb = {-4.04, 0.0, 0.0, 0.0};
    view.snapshot.pointEnergy = {0.17, 0.16, 0.0, 0.0};
    auto rows = view.correctionRows();
    EXPECT_EQ(rows[0].frequency, "999.5 Hz");
    EXPECT_EQ(rows[0].firText, "L -2.0 | R -4.0 dB");
    EXPECT_EQ(rows[0].status, "ARMED");
    view.snapshot.correctionLive = true;
    rows = view.correctionRows();
    EXPECT_EQ(rows[0].status, "APPLYING");
    EXPECT_EQ(rows[0].statusColour, accent);
    // The second row has no cut to apply, so it holds even while the correction is live.
    EXPECT_EQ(rows[1].status, "HOLD");
    EXPECT_EQ(rows[1].statusColour, dim);
}

TEST(TelemetryView, StateBadgeSummaryAndDecayEvidence)
{
    View view;
    EXPECT_EQ(view.stateBadge().first, "SAFE MONITOR");
    view.snapshot.profileArmed = true;
    EXPECT_EQ(view.stateBadge().first, "PROFILE ARMED");
    // profileArmed is still set: a live correction takes precedence over an armed profile.
    view.snapshot.correctionLive = true;
    EXPECT_EQ(view.stateBadge(), std::make_pair(juce::String("LIVE ROOM CORRECTION"), accent));

    view.snapshot.measurementConfidence = 0.875;
    view.snapshot.rt60Mid = 0.456;
    // A reverberation time of zero appears as dashes, while a confidence of zero is written as 0%.
    EXPECT_EQ(view.summaryLine(), "MEASURE 87.5%   |   GEOMETRY 0%   |   DECAY 0%   |   RT60  --  /  0.46 s  /  --");

    // Unlike the figures in the summary, a live confidence of zero shows dashes. The colour
    // changes at 0.55 itself, so 0.549 stays amber.
    EXPECT_EQ(view.liveConfidenceLine(), std::make_pair(juce::String("CONF  --"), amber));
    view.snapshot.liveDecayConfidence = 0.549;
    EXPECT_EQ(view.liveConfidenceLine(), std::make_pair(juce::String("CONF  54.9%"), amber));
    view.snapshot.liveDecayConfidence = 0.55;
    EXPECT_EQ(view.liveConfidenceLine(), std::make_pair(juce::String("CONF  55%"), accent));
}

TEST(TelemetryView, PushWritesTheNextHistoryEntry)
{
    View view;
    ui::AuraWorkspace::TelemetrySnapshot s;
    s.peakDb = -80.0;
    s.pointEnergy = {0.1, 0.4, 0.2, 0.9}; // the fourth point does not count
    // The last slot of the ring: the entry goes to 71 and the index wraps to 0.
    view.historyIndex = 71;
    view.push(s);
    EXPECT_EQ(view.historyIndex, 0);
    // -80 dB lies below the range of the trace and is held at -72.
    EXPECT_EQ(view.levelHistory[71], -72.0f);
    // The largest of the first three energies. The 0.9 of the fourth stays out of the trace but is
    // kept in the snapshot.
    EXPECT_FLOAT_EQ(view.activityHistory[71], 0.4f);
    EXPECT_EQ(view.snapshot.pointEnergy[3], 0.9);
}

// Each tick repaints only the parts it changed; painting those over the earlier picture gives the
// picture painted whole, whatever field moved, in the full and the compact form.
TEST(TelemetryView, TicksRepaintedPartByPartMatchTheWholePicture)
{
    using Snapshot = ui::AuraWorkspace::TelemetrySnapshot;
    // The changes build up, since the snapshot is not reset between ticks. Order therefore
    // matters: the crest goes to 9.5 and then past 10 to 12, and the correction stops before it
    // goes live again.
    const std::pair<const char*, std::function<void(Snapshot&)>> ticks[] = {
        {"same look", [](Snapshot&) {}},
        {"level", [](Snapshot& s) { s.peakDb = -3.0; }},
        {"level again", [](Snapshot& s) { s.peakDb = -40.0; }},
        {"energy",
         [](Snapshot& s) {
             s.pointEnergy = {0.9, 0.1, 0.25, 0.1};
         }},
        {"crest bar", [](Snapshot& s) { s.transientCrest = 9.5; }},
        {"crest word", [](Snapshot& s) { s.transientCrest = 12.0; }},
        {"air bar", [](Snapshot& s) { s.airRatio = 0.3; }},
        {"air word", [](Snapshot& s) { s.airRatio = 0.4; }},
        {"rate within its figure", [](Snapshot& s) { s.updateRate = 10.04; }},
        {"rate figure", [](Snapshot& s) { s.updateRate = 9.7; }},
        {"filter", [](Snapshot& s) { s.leftFirDb[1] = -4.0; }},
        {"points", [](Snapshot& s) { s.pointHz[0] = 71.0; }},
        {"state words", [](Snapshot& s) { s.stateMessage = "Another message"; }},
        {"meters", [](Snapshot& s) { s.correctionAuthority = 0.2; }},
        {"confidence", [](Snapshot& s) { s.measurementConfidence = 0.4; }},
        {"geometry", [](Snapshot& s) { s.geometryConfidence = 0.9; }},
        {"decay", [](Snapshot& s) { s.rt60Low = 0.7; }},
        {"live decay", [](Snapshot& s) { s.liveRt60Mid = 0.38; }},
        {"live evidence",
         [](Snapshot& s)
         {
             s.liveDecayConfidence = 0.6;
             s.roomMusicSeparation = 0.4;
             s.liveDecayState = "DECAY CAPTURED";
         }},
        {"snr", [](Snapshot& s) { s.snrDb = 24.0; }},
        {"armed", [](Snapshot& s) { s.profileArmed = false; }},
        {"stopped", [](Snapshot& s) { s.correctionLive = false; }},
        {"live again", [](Snapshot& s) { s.correctionLive = true; }},
    };
    // Two full and two compact sizes; 440 x 720 has room for the fifth panel.
    for (const auto& [w, h] : {std::pair{440, 720}, std::pair{640, 190}, std::pair{300, 140}, std::pair{420, 310}})
    {
        View view;
        view.setSize(w, h);
        view.setVisible(true);
        auto s = playingRoom();
        // A steady level fills the histories, so a tick that moves nothing has the same look.
        for (int i = 0; i < View::historyLength; ++i)
            view.push(s);
        auto* counter = new test::RepaintCounter(view, false);
        view.setCachedComponentImage(counter);
        for (const auto& [name, change] : ticks)
        {
            // Taken before the change, as the picture still on screen when the tick arrives.
            const auto before = wholePicture(view);
            // Cleared after that picture is drawn, so only repaints asked for by this tick are
            // counted.
            counter->count = 0;
            counter->areas.clear();
            change(s);
            view.show(s);
            const auto [count, first] = differences(counter->repaintedOver(before), wholePicture(view));
            EXPECT_EQ(count, 0) << name << " at " << w << "x" << h << ", first at " << first.toString();
            // With a level trace that is flat from end to end, moving on by one entry looks the
            // same. Once the level has changed the trace moves at every tick, so even a rate that
            // rounds to the same figure brings a repaint.
            if (std::string(name) == "same look")
                EXPECT_EQ(counter->count, 0) << name;
            else
                EXPECT_GT(counter->count, 0) << name;
            // A repaint of the whole view would pass the picture comparison as well; this bound
            // rules it out.
            EXPECT_LT(counter->area(), static_cast<juce::int64>(w) * h) << name;
        }
    }
}

// While music plays through no measured room, a tick moves the level trace and a few bars: those
// alone repaint, not the view.
TEST(TelemetryView, APlayingTickRepaintsTheTraceAndTheBarsOnly)
{
    View view;
    view.setSize(640, 190); // the player's compact column
    view.setVisible(true);
    ui::AuraWorkspace::TelemetrySnapshot s;
    s.peakDb = -20.0;
    s.airRatio = 0.1;
    s.transientCrest = 4.0;
    view.push(s);
    auto& counter = test::RepaintCounter::installOn(view);
    counter.passOn = false;
    counter.count = 0;
    counter.areas.clear();
    s.peakDb = -18.0;
    // Both readings stay below their limits of 0.36 and 10, so the bars move while the words
    // beside them stay.
    s.airRatio = 0.12;
    s.transientCrest = 5.0;
    s.pointEnergy = {0.4, 0.3, 0.2, 0.1};
    view.show(s);
    // The trace, and one strip through the bars of ROOM CONTROL, AIR and TRANSIENTS.
    EXPECT_EQ(counter.count, 2);
    // An eighth of the view is 15200 of its 121600 pixels.
    EXPECT_LT(counter.area(), 640 * 190 / 8);
    for (const auto& r : counter.areas)
        EXPECT_LE(r.getHeight(), 45) << r.toString();
}
