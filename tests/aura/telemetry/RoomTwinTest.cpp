/*
 * Checks the room twin by itself: the tests write its fields directly and read back texts,
 * colours, ring values and rectangles, with no player or timer behind it. Many inputs sit on or
 * just beside a threshold, so a changed comparison shows up as a wrong word or colour. The last
 * test paints into images and sends hand-made mouse releases, so it needs no window.
 */
#include "aura/panel/AuraWorkspace.h"

#include <gtest/gtest.h>

using namespace lumentide;
using Twin = ui::AuraWorkspace::RoomTwinView;

namespace
{
// A figure cell is amber while its evidence is weak or absent and takes the accent colour once it
// is good enough.
const juce::Colour accent(0xff18d3da), amber(0xffee9e14);
}

TEST(RoomTwin, DefaultsReadAsAnEmptyRoom)
{
    const Twin twin;
    const auto cells = twin.figureCells();
    const std::array<std::pair<const char*, const char*>, 4> expected{{{"DIRECT GEOMETRY", "CENTERED / UNRESOLVED"},
                                                                       {"TIMING CONSENSUS", "0% / +/-0.0 cm"},
                                                                       {"EARLY REFLECTION L/R", "none / none"},
                                                                       {"GEOMETRY CONFIDENCE", "0%"}}};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(cells[i].title, expected[i].first);
        EXPECT_EQ(cells[i].value, expected[i].second);
        EXPECT_EQ(cells[i].colour, amber) << i;
    }
    EXPECT_EQ(twin.listenerX, 0.5f);
    EXPECT_EQ(twin.listenerY, 0.72f);
    EXPECT_TRUE(twin.markers.empty());
    EXPECT_TRUE(Twin::boundaryText("L", twin.leftBoundaryInfluence).isEmpty());
    EXPECT_FALSE(twin.ringsShown());
}

TEST(RoomTwin, FiguresOfAResolvedRoom)
{
    Twin twin;
    twin.geometryResolved = true;
    // 0.015 m is the last difference that still counts as centred, in either direction; 0.0151
    // below already names a side.
    twin.directPathDeltaMetres = 0.015;
    twin.timingConsensus = 0.7;
    twin.timingSpreadCm = 1.26;
    twin.leftReflectionDelayMs = 3.24;
    // Two thirds shows as 66.6667%, so this cell is not cut to one decimal as the spread (1.26 to
    // 1.3) and the delay (3.24 to 3.2) are.
    twin.geometryConfidence = 2.0 / 3.0;
    auto cells = twin.figureCells();
    EXPECT_EQ(cells[0].value, "CENTERED  1.5 cm");
    EXPECT_EQ(cells[0].colour, accent);
    EXPECT_EQ(cells[1].value, "70% / +/-1.3 cm");
    EXPECT_EQ(cells[1].colour, accent);
    EXPECT_EQ(cells[2].value, "3.2 ms / none");
    EXPECT_EQ(cells[3].value, "66.6667%");
    EXPECT_EQ(cells[3].colour, accent);

    // The sign picks the side and the text carries the magnitude: -0.42 m reads as the right being
    // closer by 42 cm.
    twin.directPathDeltaMetres = -0.42;
    EXPECT_EQ(twin.figureCells()[0].value, "R CLOSER  42 cm");
    EXPECT_EQ(Twin::sideWord(0.0151), "L CLOSER");
    EXPECT_EQ(Twin::sideWord(-0.015), "CENTERED");
    // 0.55 is not yet enough for the accent colour, while two thirds above was.
    twin.geometryConfidence = 0.55;
    EXPECT_EQ(twin.figureCells()[3].colour, amber);
}

TEST(RoomTwin, BoundaryInfluenceWords)
{
    // A band begins at its own limit: 0.18 is already LOW and 0.38 already MODERATE, while 0.379
    // still belongs to the band below.
    const std::pair<double, const char*> cases[] = {{0.17, ""},
                                                    {0.18, "R BOUNDARY INFLUENCE LOW"},
                                                    {0.379, "R BOUNDARY INFLUENCE LOW"},
                                                    {0.38, "R BOUNDARY INFLUENCE MODERATE"},
                                                    {0.66, "R BOUNDARY INFLUENCE HIGH"}};
    for (const auto& [influence, text] : cases)
        EXPECT_EQ(Twin::boundaryText("R", influence), text) << influence;
}

TEST(RoomTwin, RingsShowOnlyWhileLiveAndStayWithinTheirOpacity)
{
    Twin twin;
    // Full energy alone shows nothing; the live flag has to be set as well.
    twin.liveEnergy = 1.0f;
    EXPECT_FALSE(twin.ringsShown());
    twin.liveField = true;
    // The energy must exceed 0.01, so exactly 0.01 keeps the rings hidden.
    twin.liveEnergy = 0.01f;
    EXPECT_FALSE(twin.ringsShown());
    twin.liveEnergy = 0.011f;
    EXPECT_TRUE(twin.ringsShown());
    // 7 and 3 lie far above the normal range of 0 to 1; the opacity has to stay between 0.018 and
    // 0.2 for them too.
    for (const float energy : {0.011f, 0.5f, 1.0f, 7.0f})
        for (const float authority : {0.0f, 1.0f, 3.0f})
        {
            twin.liveEnergy = energy;
            twin.liveAuthority = authority;
            for (int i = 0; i < 5; ++i)
            {
                EXPECT_GE(twin.ringOpacity(i), 0.018f);
                EXPECT_LE(twin.ringOpacity(i), 0.2f);
            }
        }
    twin.liveEnergy = 0.5f;
    twin.liveAuthority = 0.5f;
    // 0.072 lies inside the limits, so this checks the formula itself and not the clamp.
    EXPECT_FLOAT_EQ(twin.ringOpacity(0), 0.18f * 0.5f * 0.8f);
    // The radius depends on the phase, so the phase is fixed before ring 2 is expected at 101.5.
    twin.phase = 0.0f;
    EXPECT_FLOAT_EQ(twin.ringRadius(2), 34.0f + 62.0f + 5.5f);
}

TEST(RoomTwin, GeometryNeverGoesNegative)
{
    // At 400 x 300 the room is 26 pixels narrower and 45 lower than the view. The same insets at
    // 10 x 20 would give -16 x -25, which is why sizes have to stop at zero.
    for (const auto& [w, h] : {std::pair{0.0f, 0.0f}, {10.0f, 20.0f}, {30.0f, 60.0f}, {400.0f, 300.0f}})
    {
        const auto g = Twin::geometryFor(w, h);
        for (const auto& r : {g.room, g.strip, g.plan})
        {
            EXPECT_GE(r.getWidth(), 0.0f) << w << "x" << h;
            EXPECT_GE(r.getHeight(), 0.0f) << w << "x" << h;
        }
        EXPECT_GE(g.bandHeight, 0.0f);
    }
    const auto g = Twin::geometryFor(400.0f, 300.0f);
    EXPECT_EQ(g.room, juce::Rectangle<float>(13.0f, 35.0f, 374.0f, 255.0f));
    EXPECT_EQ(g.plan, juce::Rectangle<float>(17.0f, 71.0f, 366.0f, 172.0f));
    EXPECT_EQ(g.bandTop, 245.0f);
    // Fractions count within the plan: half of 366 from 17 is 200, and the full 172 from 71 is
    // 243.
    EXPECT_EQ(g.at(0.5f, 1.0f), juce::Point<float>(200.0f, 243.0f));
}

TEST(RoomTwin, PaintsAtAnySizeAndClicksReachTheOwner)
{
    Twin twin;
    twin.liveField = true;
    twin.liveEnergy = 0.8f;
    twin.leftBoundaryInfluence = 0.7;
    // The second marker has values above 1 and an empty label, which painting must accept.
    twin.setMarkers({{0.1f, 0.5f, 0.12f, 0.3f, 0.9f, "L WALL"}, {0.9f, 0.5f, 2.0f, 2.0f, 0.2f, ""}});
    for (const auto& [w, h] : {std::pair{1, 1}, {12, 18}, {40, 60}, {420, 320}})
    {
        twin.setSize(w, h);
        juce::Image image(juce::Image::ARGB, w, h, true);
        juce::Graphics g(image);
        twin.paint(g);
        // The image starts out transparent, so any alpha at the centre was put there by paint.
        EXPECT_NE(image.getPixelAt(w / 2, h / 2).getAlpha(), 0) << w << "x" << h;
    }
    int clicks = 0;
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent e(source, {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &twin, &twin, juce::Time(), {}, juce::Time(),
                             1, false);
    // No handler is set yet, so this release must pass without effect; the count of 1 below
    // belongs to the second one.
    twin.mouseUp(e);
    twin.onClick = [&] { ++clicks; };
    twin.mouseUp(e);
    EXPECT_EQ(clicks, 1);
}
