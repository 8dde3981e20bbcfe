/*
 * Checks the detail popups, which mirror one section of the workspace as text, a snapshot and a
 * picture. A popup pulls its snapshot and picture through two callbacks, once when it is made and
 * again on each timer poll, and paints from what it last received. The tests call the timer
 * callback by hand, so polls happen at known points. Pictures of telemetry sections depend on
 * bounds that the live view records while painting, so the workspace must be painted before they
 * are asked for.
 */
#include "aura/popups/DetailPopupContent.h"
#include "tests/aura/support/WorkspaceHarness.h"

#include <gtest/gtest.h>

using namespace lumentide;
using Workspace = ui::AuraWorkspace;
using Popup = Workspace::DetailPopupContent;
using Snapshot = Workspace::DetailSnapshot;
using Area = juce::Rectangle<float>;

namespace
{
const juce::Colour red(0xffff0000);

// Samples every second pixel in both directions, so a filled area counts for about a quarter of
// its pixels. The match is exact: blended edge pixels do not count, and zero means that no sampled
// pixel has the colour.
int countPixels(Popup& popup, juce::Colour colour)
{
    juce::Image image(juce::Image::ARGB, popup.getWidth(), popup.getHeight(), true);
    juce::Graphics g(image);
    popup.paint(g);
    int count = 0;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            count += image.getPixelAt(x, y) == colour ? 1 : 0;
    return count;
}

juce::Image solid(int w, int h, juce::Colour colour)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    image.clear(image.getBounds(), colour);
    return image;
}

struct DetailFixture : testing::Test
{
    DetailFixture() { harness.buildWorkspaceWithoutMicrophones(); }
    Workspace& w() { return *harness.workspace; }
    // Paints the workspace once, as the screen would, so that the live view records its panels.
    void paintWorkspace() { w().createComponentSnapshot(w().getLocalBounds()); }
    test::WorkspaceHarness harness;
};
} // namespace

TEST(DetailPopup, TitlesAndExplanationsPerSection)
{
    // The row index is cast to DetailSection, so the rows must stay in the order of the enum
    // values 0 to 5. The last entry of a row is just the start of the explanation.
    const std::array<std::array<const char*, 4>, 6> expected{{
        {"AURA State - Live Room Correction", "AURA STATE", "Exact live mirror of the AURA State panel",
         "AURA is not currently correcting the playback stream."},
        {"AURA Live Intelligence", "LIVE INTELLIGENCE", "Exact live mirror of the Live Intelligence panel",
         "These are the same current decisions shown in the sidebar:"},
        {"AURA Active Correction", "ACTIVE CORRECTION", "Exact live mirror of the Active Correction panel",
         "Cyan shows live signal activity in each measured region."},
        {"AURA Music Protection", "MUSIC PROTECTION", "Exact live mirror of the Music Protection panel",
         "These badges show the protection policy applied by AURA"},
        {"Lumentide Measurement Confidence", "LUMENTIDE CONFIDENCE",
         "Exact live mirror of the Measurement Confidence panel", "Confidence, SNR, repeatability, Room Lock"},
        {"AURA Acoustic Room Twin", "TOP-DOWN ACOUSTIC ROOM TWIN",
         "Exact live mirror of the measured acoustic room panel",
         "The enlarged Room Twin is the very same live component shown in the sidebar."},
    }};
    for (int i = 0; i < 6; ++i)
    {
        const auto section = static_cast<Workspace::DetailSection>(i);
        const auto& [window, header, subtitle, explanation] = expected[static_cast<size_t>(i)];
        EXPECT_EQ(Popup::windowTitle(section), window);
        EXPECT_EQ(Popup::headerTitle(section), header);
        EXPECT_EQ(Popup::subtitle(section), subtitle);
        EXPECT_TRUE(Popup::explanation(section, false).startsWith(explanation)) << i;
        // The live flag changes the wording of section 0 alone; the other five sections must give
        // the same text for both values.
        EXPECT_EQ(Popup::explanation(section, true) != Popup::explanation(section, false), i == 0) << i;
    }
    EXPECT_TRUE(Popup::explanation(Workspace::MeasurementConfidence, false)
                    .endsWith("Live RT60 is diagnostic evidence only in this build and never rewrites the FIR or "
                              "baseline."));
}

TEST(DetailPopup, StateExplanationFollowsThePollsAndTheLineShowsTheFir)
{
    // The flag is shared with the callback, so the test can change what the next poll sees after
    // the popup has been built.
    auto live = std::make_shared<bool>(false);
    Popup popup(Workspace::State,
                [live]
                {
                    Snapshot s;
                    s.correctionLive = *live;
                    s.supremeFir = true;
                    s.latencyMs = 5.804988;
                    return s;
                },
                {});
    EXPECT_TRUE(popup.currentExplanation().startsWith("AURA is not currently correcting"));
    *live = true;
    // The text comes from the stored snapshot. Changing the source has no effect until the timer
    // callback fetches a new one.
    EXPECT_TRUE(popup.currentExplanation().startsWith("AURA is not currently correcting")) << "until the next poll";
    popup.timerCallback();
    EXPECT_TRUE(popup.currentExplanation().startsWith("AURA is physically in the playback path."));
    EXPECT_EQ(Popup::protectionLine(popup.currentSnapshot()),
              "Protection: SAFE / MONITORING   |   SUPREME - 4096 tap FIR   |   FIR latency 5.80 ms");
    // A default snapshot describes the natural mode, with the shorter filter and no latency.
    Snapshot natural;
    EXPECT_EQ(Popup::protectionLine(natural),
              "Protection: SAFE / MONITORING   |   NATURAL - 512 tap FIR   |   FIR latency 0.00 ms");
}

TEST(DetailPopup, PicturesAreScaledIntoTheAreaAndCentred)
{
    // The scale is the smaller of the two side ratios, and the spare room is split evenly. For 800
    // x 200 it is min(0.5, 1.5) = 0.5, giving 400 x 100 at y = 20 + 200 / 2 = 120. For 100 x 150
    // it is min(4, 2) = 2, giving 200 x 300 at x = 10 + 200 / 2 = 110. Small pictures are enlarged
    // too.
    const Area area(10.0f, 20.0f, 400.0f, 300.0f);
    EXPECT_EQ(Popup::pictureBounds(area, 800, 200), Area(10.0f, 120.0f, 400.0f, 100.0f));
    EXPECT_EQ(Popup::pictureBounds(area, 100, 50), Area(10.0f, 70.0f, 400.0f, 200.0f));
    EXPECT_EQ(Popup::pictureBounds(area, 100, 150), Area(110.0f, 20.0f, 200.0f, 300.0f));
    // A picture without size gives an empty rectangle, so callers need no check of their own
    // before dividing by its sides.
    EXPECT_TRUE(Popup::pictureBounds(area, 0, 0).isEmpty());
}

TEST(DetailPopup, LiveIntelligenceDrawsNoPictureAndANullPictureReplacesOne)
{
    // The callback reads through the shared pointer at every call, so assigning a new image below
    // changes what the next poll receives.
    auto picture = std::make_shared<juce::Image>(solid(300, 100, red));
    const auto images = [picture] { return *picture; };
    Popup intelligence(Workspace::LiveIntelligence, {}, images);
    Popup correction(Workspace::ActiveCorrection, {}, images);
    for (auto* popup : {&intelligence, &correction})
        popup->setSize(960, 700);
    // The source does deliver a red picture here; the section itself decides not to show it.
    EXPECT_FALSE(intelligence.showsPicture());
    EXPECT_EQ(countPixels(intelligence, red), 0);
    // At 892 px wide the picture is about 297 px high. Sampling a quarter of 892 x 296 gives 66008
    // hits, and the 600 taken off leave room for the edges.
    EXPECT_TRUE(correction.showsPicture());
    // The mirror card spans 924 - 32 px across: a 300 x 100 picture grows to that width.
    EXPECT_GT(countPixels(correction, red), 892 * 296 / 4 - 600);

    *picture = {};
    // An invalid image must replace the old one at the next poll. Keeping the last good picture
    // would show a panel that is no longer there.
    correction.timerCallback();
    EXPECT_FALSE(correction.showsPicture());
    EXPECT_EQ(countPixels(correction, red), 0);
}

TEST_F(DetailFixture, SnapshotAndPicturesComeFromTheWorkspace)
{
    w().modeSupreme = true;
    const auto s = w().buildDetailSnapshot();
    EXPECT_TRUE(s.supremeFir);
    EXPECT_EQ(s.stateTitle, w().buildTelemetrySnapshot().stateTitle);
    EXPECT_EQ(s.protectionText, "SAFE / MONITORING");

    // Nothing drawn yet: no picture of a panel; the room twin has its size.
    EXPECT_FALSE(w().detailPicture(Workspace::State).isValid());
    // The room twin is a component of its own, so its picture needs no earlier paint, just a size.
    // Pictures are made at twice the size on screen.
    const auto twin = w().detailPicture(Workspace::RoomTwin);
    EXPECT_EQ(twin.getWidth(), 2 * w().roomTwin.getWidth());
    EXPECT_EQ(twin.getHeight(), 2 * w().roomTwin.getHeight());
    w().roomTwin.setSize(0, 0);
    EXPECT_FALSE(w().detailPicture(Workspace::RoomTwin).isValid());

    paintWorkspace();
    // Read after painting, because the live view fills in these bounds as it draws.
    const auto area = w().telemetryView.sectionBounds[Workspace::State];
    ASSERT_FALSE(area.isEmpty());
    const auto state = w().detailPicture(Workspace::State);
    EXPECT_EQ(state.getWidth(), 2 * area.getWidth());
    EXPECT_EQ(state.getHeight(), 2 * area.getHeight());
}

TEST_F(DetailFixture, ConfidenceOpenedFromACompactViewWaitsForItsPanel)
{
    // The rows above and the bottom margin use 152 px, so the live view is 148 px high here, and
    // in that compact form it gives no confidence panel to mirror.
    w().setSize(900, 300);
    paintWorkspace();
    ASSERT_LT(w().telemetryView.getHeight(), 300) << "the live view is compact";
    auto confidence = w().makeDetailPopup(Workspace::MeasurementConfidence);
    auto state = w().makeDetailPopup(Workspace::State);
    EXPECT_EQ(confidence->getWidth(), 960);
    EXPECT_EQ(confidence->getHeight(), 700);
    for (int poll = 0; poll < 3; ++poll)
    {
        // The workspace is painted before each poll, so a missing picture comes from the compact
        // view and not from a missing paint. The State popup, polled alongside, proves that
        // pictures do arrive.
        paintWorkspace();
        confidence->timerCallback();
        state->timerCallback();
        EXPECT_FALSE(confidence->showsPicture());
        EXPECT_TRUE(state->showsPicture());
    }
    EXPECT_GT(countPixels(*confidence, juce::Colour(0xff848e96)), 0) << "the waiting text";
}

TEST_F(DetailFixture, AnOpenPopupOutlivesItsWorkspace)
{
    w().modeSupreme = true;
    paintWorkspace();
    auto popup = w().makeDetailPopup(Workspace::State);
    auto twin = w().makeDetailPopup(Workspace::RoomTwin);
    EXPECT_TRUE(popup->showsPicture());
    EXPECT_TRUE(twin->showsPicture());
    EXPECT_TRUE(popup->currentSnapshot().supremeFir);

    // Destroys the workspace while both popups are still held. Their callbacks must cope with
    // that: the next poll yields a default snapshot and no picture, so the supreme mode set above
    // is gone.
    harness.workspace.reset();
    for (auto* p : {popup.get(), twin.get()})
    {
        p->timerCallback();
        EXPECT_FALSE(p->showsPicture());
        EXPECT_FALSE(p->currentSnapshot().supremeFir);
        EXPECT_EQ(p->currentSnapshot().stateMessage, "Calibrate microphone and measure room");
        // The count is ignored; the call is there to run paint once without a workspace.
        countPixels(*p, red);
    }
}
