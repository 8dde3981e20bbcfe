#include "shell/transport/WorkspacePathTelemetry.h"
#include "tests/shell/support/ModelViewFixture.h"
#include "tests/shell/support/RepaintCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
const juce::Colour green(0xff84da45), amber(0xffee9e14), teal(0xff18d3da);

std::map<juce::String, juce::String> byLabel(const std::vector<TelemetryRow>& rows)
{
    std::map<juce::String, juce::String> values;
    for (const auto& row : rows)
        values[row.label] = row.value;
    return values;
}

struct TelemetryFixture : test::ModelViewFixture<Workspace::PathTelemetry>
{
    TelemetryFixture()
    {
        buildModels();
        view = std::make_unique<Workspace::PathTelemetry>(*model, *devices);
        view->setSize(1616, 350);
        panel = view.get();
    }

    Workspace::PathTelemetry* panel = nullptr;
};
} // namespace

TEST(PathTelemetry, ColumnsOnTheDesignAndOnANarrowPanel)
{
    auto columns = pathTelemetryColumns(1616, 350);
    EXPECT_EQ(columns[0], juce::Rectangle<int>(16, 44, 182, 293));
    EXPECT_EQ(columns[1], juce::Rectangle<int>(213, 44, 355, 293));
    EXPECT_EQ(columns[2], juce::Rectangle<int>(586, 44, 1014, 293));
    columns = pathTelemetryColumns(500, 40);
    EXPECT_EQ(columns[1].getWidth(), 265);
    EXPECT_EQ(columns[2].getWidth(), 468 - 182 - 15 - 265 - 6);
    EXPECT_EQ(columns[0].getHeight(), 0);
}

TEST(PathTelemetry, SilenceReadsTheFloorEverywhere)
{
    PathTelemetryState s;
    s.mode = TUBE;
    s.meters.bands.fill(-130.0f);
    const auto rows = byLabel(engineTableRows(s));
    EXPECT_EQ(rows.at("Output level"), "-120.0 dBFS");
    EXPECT_EQ(rows.at("Peak headroom"), "120.0 dB");
    EXPECT_EQ(rows.at("Air energy"), "0.0 %");
    EXPECT_EQ(rows.at("Stage activity"), "0.0 %");
    const auto readouts = telemetryReadouts(s.meters);
    EXPECT_EQ(readouts.peak, "-120.0 dBFS");
    EXPECT_EQ(readouts.rms, "-120.0");
    EXPECT_EQ(readouts.crest, "CREST   0.0 dB");
    for (int i = 0; i < 96; ++i)
        EXPECT_LE(spectrumLevelAt(s.meters.bands, i), -120.0f);
}

TEST(PathTelemetry, SpectrumInterpolatesTheBands)
{
    std::array<float, 12> bands{};
    for (size_t i = 0; i < bands.size(); ++i)
        bands[i] = -10.0f * static_cast<float>(i);
    EXPECT_FLOAT_EQ(spectrumLevelAt(bands, 0), 0.0f);
    EXPECT_FLOAT_EQ(spectrumLevelAt(bands, 95), -110.0f);
    EXPECT_NEAR(spectrumLevelAt(bands, 50), -10.0f * 50.0f * 11.0f / 95.0f, 1.0e-3f);
}

TEST(PathTelemetry, FrequenciesFallWhereTheBandsAre)
{
    // Band centres at their band's step, log steps between them, the end steps carried on outside.
    const std::pair<double, double> cases[] = {
        {63.0, 0.0},
        {1000.0, 4.0 / 11.0},
        {18000.0, 1.0},
        {std::sqrt(250.0 * 500.0), 2.5 / 11.0},
        {5000.0, (7.0 - std::log(6.0 / 5.0) / std::log(1.5)) / 11.0},
        {31.5, std::log(31.5 / 63.0) / std::log(125.0 / 63.0) / 11.0},
        {20000.0, (11.0 + std::log(20.0 / 18.0) / std::log(18.0 / 14.0)) / 11.0},
    };
    for (const auto& [hz, fraction] : cases)
        EXPECT_NEAR(spectrumAxisFraction(hz), fraction, 1.0e-9) << hz;
    for (double hz = 40.0; hz < 20000.0; hz *= 1.1)
        EXPECT_LT(spectrumAxisFraction(hz), spectrumAxisFraction(hz * 1.1)) << "rises with frequency at " << hz;
}

TEST(PathTelemetry, EngineTablesPerModeAndPath)
{
    struct Case
    {
        const char* name;
        std::function<void(PathTelemetryState&)> set;
        std::map<juce::String, juce::String> expected;
    };
    const std::vector<Case> cases = {
        {"nothing loaded, no output",
         [](PathTelemetryState&) {},
         {{"Engine", "Lumentide Native PCM Engine"},
          {"Type", "Exclusive native transport"},
          {"Source format", "--"},
          {"Output format", "--"},
          {"Conversion", "NONE / NATIVE RATE"},
          {"Source / output", "--"},
          {"Real-time state", "STATE"},
          {"Telemetry", "Signal derived / live"}}},
        {"DSD without native DoP",
         [](PathTelemetryState& s)
         {
             s.dsdSource = true, s.sourceRate = 2822400, s.sourceBits = 1, s.outputRate = 176400.0;
             s.outputId = "{dac}";
         },
         {{"Engine", "Lumentide DSD -> PCM Direct fallback"},
          {"Type", "WASAPI PCM compatibility path"},
          {"Source format", "2.8224 MHz / 1 bit"},
          {"Output format", "176.4 kHz PCM"},
          {"Conversion", "DSD -> PCM / FIXED REFERENCE"},
          {"Source / output", "WASAPI"}}},
        {"native DoP",
         [](PathTelemetryState& s)
         {
             s.dsdSource = s.nativeDop = true, s.sourceRate = 2822400, s.outputRate = 176400.0;
             s.outputId = "asio:dac", s.outputIsAsio = true, s.xruns = 1;
         },
         {{"Engine", "Raw ASIO DoP"},
          {"Type", "Bit-perfect DSD transport"},
          {"Output format", "176.4 kHz DoP"},
          {"Conversion", "NONE / PAYLOAD PRESERVED"},
          {"Source / output", "ASIO"},
          {"Real-time state", "CHECK"}}},
        {"vinyl",
         [](PathTelemetryState& s) { s.mode = VINYL, s.dspLate = 2; },
         {{"Engine", "Lumentide Vinyl Engine"}, {"Type", "Reference Phono Stage"}, {"Real-time state", "CHECK"}}},
    };
    for (const auto& c : cases)
    {
        PathTelemetryState s;
        c.set(s);
        const auto rows = byLabel(engineTableRows(s));
        for (const auto& [label, value] : c.expected)
            EXPECT_EQ(rows.at(label), value) << c.name << ": " << label;
    }

    PathTelemetryState tube;
    tube.mode = TUBE;
    tube.meters.rms = 0.1f, tube.meters.peak = 0.5f, tube.meters.crestDb = 14.04f, tube.meters.airEnergy = 0.25f;
    const auto rows = engineTableRows(tube);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[0].value, "Signature Analog Engine");
    EXPECT_EQ(rows[0].colour, amber);
    EXPECT_EQ(rows[2].value, "-20.0 dBFS");
    EXPECT_EQ(rows[3].value, "6.0 dB");
    EXPECT_EQ(rows[4].value, "14.0 dB");
    EXPECT_EQ(rows[5].value, "25.0 %");
    EXPECT_TRUE(rows[6].isBar);
    EXPECT_EQ(rows[6].value, "42.5 %");
    EXPECT_EQ(rows[8].colour, green);
    EXPECT_EQ(pathTelemetryTitle(TUBE), "TUBE / LIVING VALVE");
    EXPECT_EQ(pathTelemetryTitle(DIRECT), "DIRECT / EXCLUSIVE PATH");
    EXPECT_EQ(pathTelemetryAccent(VINYL), amber);
    EXPECT_EQ(pathTelemetryAccent(AURA), teal);
}

TEST(PathTelemetry, ALookAfterAnotherStateShowsThatStatesTableAndFigures)
{
    // A tick builds its look from the one before; whatever changed, it must equal a look built afresh.
    PathTelemetryState playing;
    playing.sourceRate = 44100;
    playing.sourceBits = 16;
    playing.outputRate = 44100.0;
    playing.outputId = "default";
    playing.meters.bands.fill(-40.0f);
    playing.meters.peak = 0.2f;
    playing.meters.rms = 0.05f;

    struct Step
    {
        const char* what;
        std::function<void(PathTelemetryState&)> change;
    };
    const Step steps[] = {
        {"the music moves", [](auto& s) { s.meters.peak = 0.4f, s.meters.bands[3] = -20.0f; }},
        {"an underrun", [](auto& s) { s.xruns = 1; }},
        {"late processing", [](auto& s) { s.dspLate = 2; }},
        {"another source rate", [](auto& s) { s.sourceRate = 96000, s.sourceBits = 24; }},
        {"another output rate", [](auto& s) { s.outputRate = 96000.0; }},
        {"an ASIO output", [](auto& s) { s.outputIsAsio = true; }},
        {"no output", [](auto& s) { s.outputId = {}; }},
        {"a DSD source", [](auto& s) { s.dsdSource = true; }},
        {"native DoP", [](auto& s) { s.dsdSource = s.nativeDop = true; }},
        {"TUBE", [](auto& s) { s.mode = TUBE; }},
        {"TUBE's figures move", [](auto& s) { s.mode = TUBE, s.meters.rms = 0.3f; }},
        {"all of TUBE's figures move", [](auto& s)
         { s.meters.rms = 0.01f, s.meters.peak = 1.0f, s.meters.crestDb = 40.0f, s.meters.airEnergy = 0.7f; }},
        {"TUBE's figures move and an underrun", [](auto& s) { s.meters.peak = 0.3f, s.xruns = 3; }},
        {"VINYL's figures move", [](auto& s) { s.mode = VINYL, s.meters.crestDb = 9.0f; }},
        {"AURA", [](auto& s) { s.mode = AURA, s.meters.peak = 0.9f; }},
    };
    auto before = playing;
    auto beforeLook = PathTelemetryLook::of(before);
    for (const auto& step : steps)
    {
        auto state = before;
        step.change(state);
        const auto look = PathTelemetryLook::after(before, beforeLook, state);
        const auto fresh = PathTelemetryLook::of(state);
        EXPECT_EQ(look.mode, fresh.mode) << step.what;
        EXPECT_EQ(look.rows, fresh.rows) << step.what;
        EXPECT_EQ(look.bands, fresh.bands) << step.what;
        EXPECT_EQ(look.readouts, fresh.readouts) << step.what;
        before = state;
        beforeLook = look;
    }
}

TEST_F(TelemetryFixture, ReadsAnIdleModel)
{
    const auto s = PathTelemetryState::read(*model, *devices);
    EXPECT_EQ(s.sourceRate, 0u);
    EXPECT_EQ(s.outputRate, 0.0);
    EXPECT_TRUE(s.outputId.isEmpty());
    EXPECT_EQ(telemetryReadouts(s.meters).rms, "-120.0");
}

TEST_F(TelemetryFixture, TubeShowsTheValvePictureOrElseTheAmberGlow)
{
    EXPECT_TRUE(panel->hasValvePicture());
    EXPECT_TRUE(panel->hasPhonoPicture());
    PathTelemetryState s;
    s.mode = TUBE;
    const auto centre = pathTelemetryColumns(1616, 350)[0].getCentre();
    const auto pictured = paint(s).getPixelAt(centre.x, centre.y);

    panel->setPicturesForTesting({}, {});
    const auto glow = paint(s).getPixelAt(centre.x, centre.y);
    EXPECT_NE(pictured, glow);
    // The glow disc is amber at its centre: red well above blue.
    EXPECT_GT(glow.getRed(), glow.getBlue() + 10);
    EXPECT_GT(glow.getGreen(), glow.getBlue());
    // Beyond the disc (22 pixels inside the inner area) only the card remains.
    const auto outside = paint(s).getPixelAt(centre.x, 44 + 8 + 10);
    EXPECT_LT(outside.getRed(), 20);
}

TEST_F(TelemetryFixture, TheVinylPictureIsDrawnAtFullStrength)
{
    // The card's outline colour, translucent, is the current one when the picture is drawn.
    const juce::Colour wine(128, 48, 64);
    juce::Image phono(juce::Image::RGB, 64, 64, false);
    phono.clear(phono.getBounds(), wine);
    panel->setPicturesForTesting({}, phono);
    PathTelemetryState s;
    s.mode = VINYL;
    const auto centre = pathTelemetryColumns(1616, 350)[0].getCentre();
    EXPECT_EQ(paint(s).getPixelAt(centre.x, centre.y), wine);
}

TEST_F(TelemetryFixture, SilentSpectrumLiesOnTheBaseline)
{
    PathTelemetryState s;
    s.meters.bands.fill(-120.0f);
    const auto image = paint(s);
    // The plot of column 3: card from y 44 + 27, 20 pixels in; the curve is stroked along the bottom.
    const auto column = pathTelemetryColumns(1616, 350)[2];
    const int plotLeft = column.getX() + 42, plotBottom = column.getBottom() - 20;
    const int plotTop = column.getY() + 27 + 20;
    const int x = plotLeft + 200;
    EXPECT_GT(image.getPixelAt(x, plotBottom).getGreen(), 100) << "teal curve on the baseline";
    EXPECT_LT(image.getPixelAt(x, (plotTop + plotBottom) / 2 + 3).getGreen(), 60) << "nothing above it";
}

TEST_F(TelemetryFixture, ASinesPeakSitsOverItsFrequencyLabel)
{
    // A 1 kHz sine lifts the fifth band; the curve peaks there and the "1k" label stands under it.
    PathTelemetryState s;
    s.meters.bands.fill(-120.0f);
    s.meters.bands[4] = -6.0f;
    const auto image = paint(s);
    const auto column = pathTelemetryColumns(1616, 350)[2];
    const int plotLeft = column.getX() + 42, plotWidth = column.getWidth() - 150 - 16 - 84;
    const int plotTop = column.getY() + 27 + 20, plotBottom = column.getBottom() - 20;

    int peakX = -1, peakY = plotBottom;
    for (int x = plotLeft; x < plotLeft + plotWidth; ++x)
        for (int y = plotTop; y < peakY; ++y)
            if (image.getPixelAt(x, y).getGreen() > 150)
            {
                peakX = x, peakY = y;
                break;
            }
    ASSERT_GE(peakX, 0);
    EXPECT_NEAR(peakX, plotLeft + 4 * plotWidth / 11, 3);

    // The labels' row: the text pixels around the peak are centred on it; where equal steps put
    // "1k" (5 of 9) nothing is written.
    const auto labelPixelsCentre = [&](int from, int to)
    {
        int count = 0, sum = 0;
        for (int x = from; x < to; ++x)
            for (int y = plotBottom + 2; y < plotBottom + 14; ++y)
                if (image.getPixelAt(x, y).getBrightness() > 0.25f)
                    ++count, sum += x;
        return count > 0 ? sum / count : -1;
    };
    EXPECT_NEAR(labelPixelsCentre(peakX - 17, peakX + 18), peakX, 2);
    const int equalStep = plotLeft + 5 * plotWidth / 9;
    EXPECT_EQ(labelPixelsCentre(equalStep - 6, equalStep + 6), -1);
}

namespace
{
int differingPixels(const juce::Image& a, const juce::Image& b)
{
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += a.getPixelAt(x, y) != b.getPixelAt(x, y);
    return differing;
}

// Music on a 96 kHz output: a falling spectrum with some movement, one tick of the analyzer apart.
PathTelemetryState playing(int32_t mode, int tick)
{
    PathTelemetryState s;
    s.mode = mode;
    s.sourceRate = 96000, s.sourceBits = 24, s.outputRate = 96000.0, s.outputId = "{dac}";
    const float t = static_cast<float>(tick);
    for (size_t i = 0; i < s.meters.bands.size(); ++i)
        s.meters.bands[i] = -18.0f - 4.5f * static_cast<float>(i) + 6.0f * std::sin(static_cast<float>(i) + t);
    s.meters.rms = 0.12f + 0.01f * t, s.meters.peak = 0.85f - 0.02f * t, s.meters.crestDb = 17.0f + 0.3f * t;
    s.meters.airEnergy = 0.3f + 0.01f * t;
    return s;
}

struct RepaintFixture : TelemetryFixture
{
    RepaintFixture()
    {
        // On its page, whose ground the panel paints under its corners.
        page.setBounds(0, 0, 1656, 900);
        page.addAndMakeVisible(*panel);
        panel->setTopLeftPosition(20, 528);
        recorder = new test::RepaintCounter(*panel, false);
        panel->setCachedComponentImage(recorder);
    }

    // The panel showing `before` whole, then painted by its own paint over only the areas it asked
    // to repaint on its way to `after`.
    juce::Image paintedByParts(const PathTelemetryState& before)
    {
        auto image = paint(before);
        juce::Graphics g(image);
        g.reduceClipRegion(recorder->areas);
        panel->paint(g);
        return image;
    }

    juce::Component page;
    test::RepaintCounter* recorder = nullptr; // owned by the panel, keeps the repaints
};
} // namespace

TEST_F(RepaintFixture, APlayingTickRepaintsOnlyWhatChangedAndLooksAsIfPaintedWhole)
{
    const auto columns = pathTelemetryColumns(1616, 350);
    const juce::Rectangle<int> whole(0, 0, 1616, 350);
    const int plotWidth = columns[2].getWidth() - 150 - 16 - 84;
    const auto tableRow = [&](int row) { return columns[1].withY(columns[1].getY() + 22 * row).withHeight(22); };
    // The right end of a row's value, which every value of the column reaches.
    const auto valueEnd = [&](int row)
    { return tableRow(row).withTrimmedLeft(columns[1].getWidth() - 20).reduced(0, 7); };
    struct Step
    {
        const char* name;
        std::function<void(PathTelemetryState&)> change;
        // Where the repaint must stay, and what it must reach; an empty `within` for nothing at all.
        juce::Rectangle<int> within, reaches;
        int mostPixels = 1616 * 350;
    };
    const std::vector<Step> steps = {
        {"DIRECT, the next tick", [](PathTelemetryState& s) { s = playing(DIRECT, 1); }, columns[2], {}},
        {"the same again", [](PathTelemetryState&) {}, {}, {}},
        {"a quiet passage",
         [](PathTelemetryState& s)
         {
             for (auto& band : s.meters.bands)
                 band -= 60.0f;
         },
         columns[2],
         {}},
        // The spectrum repaints from its highest point down.
        {"quiet, the top band moves",
         [](PathTelemetryState& s) { s.meters.bands[11] -= 3.0f; },
         columns[2].withTrimmedTop(columns[2].getHeight() / 2),
         {}},
        // Band 5 moves the points from 35 to 51 of 96: the runs of eight segments from point 32 to 56,
        // a few pixels high.
        {"one band moves a little",
         [](PathTelemetryState& s) { s.meters.bands[5] += 0.5f; },
         columns[2],
         {},
         (24 * plotWidth / 95 + 8) * 12},
        {"an underrun", [](PathTelemetryState& s) { s.xruns = 1; }, tableRow(6).withTrimmedLeft(112), valueEnd(6)},
        {"to TUBE", [](PathTelemetryState& s) { s = playing(TUBE, 1), s.xruns = 1; }, whole, whole},
        // The engine table follows the levels in TUBE: output level to stage activity.
        {"TUBE, the next tick", [](PathTelemetryState& s) { s = playing(TUBE, 2), s.xruns = 1; },
         columns[1].getUnion(columns[2]), valueEnd(2).getUnion(valueEnd(6))},
        {"the output goes", [](PathTelemetryState& s) { s.outputId = {}; }, tableRow(7).withTrimmedLeft(112),
         valueEnd(7)},
    };

    auto state = playing(DIRECT, 0);
    panel->update(state);
    recorder->areas.clear();
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.name);
        const auto before = state;
        step.change(state);
        panel->update(state);
        const auto& areas = recorder->areas;
        if (step.within.isEmpty())
        {
            EXPECT_TRUE(areas.isEmpty());
        }
        EXPECT_TRUE(step.within.contains(areas.getBounds()) || areas.isEmpty()) << areas.getBounds().toString();
        EXPECT_TRUE(areas.containsRectangle(step.reaches) || step.reaches.isEmpty());
        int pixels = 0;
        for (const auto& area : areas)
            pixels += area.getWidth() * area.getHeight();
        EXPECT_LE(pixels, step.mostPixels);
        EXPECT_FALSE(areas.intersectsRectangle(columns[0]) && step.within != whole) << "the emblem stays";
        if (!areas.isEmpty() && step.within != whole)
        {
            EXPECT_EQ(differingPixels(paintedByParts(before), paint(state)), 0);
        }
        recorder->areas.clear();
    }
}

TEST_F(RepaintFixture, TheFiguresRepaintTheirValuesAndTheStageBarOnly)
{
    // From one set of figures to the next in TUBE and VINYL: texts that grow and shrink at the right
    // edge, the stage bar full, empty, shorter than its rounded ends, or moving while its figure
    // stays. Only the values and the bar repaint, never the labels, and the panel looks as if
    // painted whole.
    const auto columns = pathTelemetryColumns(1616, 350);
    auto figureRows = columns[1].withY(columns[1].getY() + 2 * 22).withHeight(5 * 22);
    const auto valuesAndBar = figureRows.withTrimmedLeft(112 + 6 - 1);
    const auto stageRow = figureRows.withTrimmedTop(4 * 22);
    struct Figures
    {
        const char* name;
        float rms, peak, crestDb, air;
        juce::Rectangle<int> within;
    };
    const std::vector<Figures> steps = {
        {"loud: 0.0 dBFS, 100 %, the bar full", 1.0f, 1.0f, 0.0f, 1.0f, valuesAndBar},
        {"silent: -120.0 dBFS, 123.4 dB, the bar empty", 0.0f, 0.0f, 123.4f, 0.0f, valuesAndBar},
        {"barely: the bar shorter than its ends", 0.32f, 0.0143f, 123.4f, 0.001f, valuesAndBar},
        {"the crest alone, shorter", 0.32f, 0.0143f, 9.9f, 0.001f, figureRows.withTrimmedLeft(112)},
        {"halfway", 0.12f, 0.5f, 9.9f, 0.3f, valuesAndBar},
        {"the bar alone, a hair", 0.12f, 0.500001f, 9.9f, 0.3f, stageRow.withTrimmedLeft(112 + 6 - 1)},
    };
    for (const int32_t mode : {TUBE, VINYL})
    {
        auto state = playing(mode, 0);
        panel->update(state);
        for (const auto& step : steps)
        {
            SCOPED_TRACE(juce::String(mode) + ", " + step.name);
            const auto before = state;
            state.meters.rms = step.rms, state.meters.peak = step.peak, state.meters.crestDb = step.crestDb;
            state.meters.airEnergy = step.air;
            recorder->areas.clear();
            panel->update(state);
            juce::RectangleList<int> table(recorder->areas);
            table.clipTo(columns[1].expanded(8, 0));
            ASSERT_FALSE(table.isEmpty());
            EXPECT_TRUE(step.within.contains(table.getBounds())) << table.getBounds().toString();
            EXPECT_EQ(differingPixels(paintedByParts(before), paint(state)), 0);
        }
    }
}

namespace
{
// A spectrum far from smooth: neighbouring bands up to 100 dB apart, so that some of the curve's
// segments rise or fall several pixels within one column, and every band moves at each tick.
PathTelemetryState jagged(int32_t mode, int tick)
{
    auto s = playing(mode, tick);
    const float t = static_cast<float>(tick);
    for (size_t i = 0; i < s.meters.bands.size(); ++i)
    {
        const float x = static_cast<float>(i);
        s.meters.bands[i] = -60.0f + 50.0f * std::sin(2.3f * x + 1.7f * t) + 9.0f * std::cos(0.9f * x * t);
    }
    return s;
}
} // namespace

TEST_F(RepaintFixture, ARunOfTicksPaintedPieceByPieceLooksAsIfPaintedWhole)
{
    // Each tick paints only the areas it asked for over what the window showed after the tick
    // before, so a missed pixel stays wrong and is seen at the end, if not at once.
    struct Run
    {
        const char* name;
        std::function<PathTelemetryState(int)> state;
    };
    const std::vector<Run> runs = {
        {"DIRECT, music", [](int tick) { return playing(DIRECT, tick); }},
        {"DIRECT, a jagged spectrum", [](int tick) { return jagged(DIRECT, tick); }},
        {"TUBE, a jagged spectrum", [](int tick) { return jagged(TUBE, tick); }},
        {"VINYL, music turning quiet and loud",
         [](int tick)
         {
             auto s = tick % 5 == 4 ? jagged(VINYL, tick) : playing(VINYL, tick);
             if (tick % 3 == 1)
                 for (auto& band : s.meters.bands)
                     band -= 50.0f;
             return s;
         }},
    };
    for (const auto& run : runs)
    {
        SCOPED_TRACE(run.name);
        auto shown = run.state(0);
        panel->update(shown);
        auto window = paint(shown);
        for (int tick = 1; tick <= 12; ++tick)
        {
            recorder->areas.clear();
            const auto next = run.state(tick);
            panel->update(next);
            {
                juce::Graphics g(window);
                g.reduceClipRegion(recorder->areas);
                panel->paint(g);
            }
            ASSERT_EQ(differingPixels(window, paint(next)), 0) << "tick " << tick;
        }
    }
}

TEST_F(RepaintFixture, TicksPaintedPieceByPieceOnAScaledWindowLookAsIfPaintedWhole)
{
    // The player's first window on a 1920 x 1040 screen shows the design scaled, so the panel's
    // corner falls between pixels. The window repaints the pixels its areas touch.
    const auto toWindow = juce::AffineTransform::scale(936.0f / 980.0f).translated(56.8f, 504.3f);
    const auto windowArea = panel->getLocalBounds().toFloat().transformedBy(toWindow).getSmallestIntegerContainer();
    const auto paintInWindow = [&](juce::Image& window, const juce::RectangleList<int>* areas, const auto& state)
    {
        juce::Graphics g(window);
        if (areas != nullptr)
        {
            juce::RectangleList<int> pixels;
            for (const auto& area : *areas)
                pixels.add(area.toFloat().transformedBy(toWindow).getSmallestIntegerContainer());
            g.reduceClipRegion(pixels);
        }
        g.addTransform(toWindow);
        if (areas != nullptr)
            panel->paint(g);
        else
            panel->paintState(g, state);
    };
    for (const int32_t mode : {DIRECT, TUBE})
    {
        SCOPED_TRACE(mode);
        auto shown = jagged(mode, 0);
        panel->update(shown);
        juce::Image window(juce::Image::ARGB, windowArea.getRight(), windowArea.getBottom(), true);
        paintInWindow(window, nullptr, shown);
        for (int tick = 1; tick <= 8; ++tick)
        {
            recorder->areas.clear();
            const auto next = jagged(mode, tick);
            panel->update(next);
            paintInWindow(window, &recorder->areas, next);
            juce::Image whole(juce::Image::ARGB, window.getWidth(), window.getHeight(), true);
            paintInWindow(whole, nullptr, next);
            ASSERT_EQ(differingPixels(window, whole), 0) << "tick " << tick;
        }
    }
}

TEST_F(RepaintFixture, AMovingSpectrumAndTableRepaintInAFewAreas)
{
    // Every band, figure and table row of TUBE moves: the spectrum in one area and the pixel beside
    // it (inside the area when the change reaches the spectrum's end), the table's changed rows in
    // one, the readouts in one. Each area is one more rectangle that
    // every path fill of the paint is cut to.
    for (int tick = 1; tick <= 6; ++tick)
    {
        panel->update(jagged(TUBE, tick - 1));
        recorder->areas.clear();
        panel->update(jagged(TUBE, tick));
        EXPECT_LE(recorder->areas.getNumRectangles(), 1 + 1 + 1 + 1) << "tick " << tick;
    }
}

TEST_F(RepaintFixture, ChangedReadoutsRepaintOnlyAsFarAsTheirTextsReach)
{
    // The figures are written from their lines' left edge: a tick that changes them and nothing else
    // repaints them as one area, about as wide as the widest text (a line is 138 wide).
    const auto strip = pathTelemetryColumns(1616, 350)[2].removeFromRight(150);
    struct Case
    {
        const char* name;
        std::function<void(PathTelemetryState&)> change;
    };
    const std::vector<Case> cases = {
        {"peak, RMS and crest",
         [](PathTelemetryState& s) { s.meters.peak *= 0.5f, s.meters.rms *= 0.5f, s.meters.crestDb += 3.0f; }},
        {"the peak goes silent", [](PathTelemetryState& s) { s.meters.peak = 0.0f; }},
        {"RMS only", [](PathTelemetryState& s) { s.meters.rms *= 0.7f; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto state = playing(DIRECT, 3);
        panel->update(state);
        recorder->areas.clear();
        const auto before = state;
        c.change(state);
        panel->update(state);
        const auto& areas = recorder->areas;
        ASSERT_EQ(areas.getNumRectangles(), 1);
        EXPECT_TRUE(strip.contains(areas.getBounds())) << areas.getBounds().toString();
        EXPECT_LE(areas.getBounds().getWidth(), 100) << areas.getBounds().toString();
        EXPECT_EQ(differingPixels(paintedByParts(before), paint(state)), 0);
    }
}

TEST_F(RepaintFixture, APaintSpanningThePanelInPiecesIsMendedAtTheNextTick)
{
    // Shown: music. Painted now over two corners only, yet the clip's bounds are the whole panel, so
    // the paint takes the model's state (idle, silent) for the panel's.
    const auto idle = PathTelemetryState::read(*model, *devices);
    const auto music = playing(idle.mode, 0);
    panel->update(music);
    auto image = paint(music);
    {
        juce::Graphics g(image);
        juce::RectangleList<int> corners({0, 0, 1, 1});
        corners.add({1615, 349, 1, 1});
        g.reduceClipRegion(corners);
        panel->paint(g);
    }
    ASSERT_FALSE(idle == music);
    recorder->areas.clear();
    panel->update(idle);
    ASSERT_FALSE(recorder->areas.isEmpty()) << "the spectrum and figures still show the music";

    juce::Graphics g(image);
    g.reduceClipRegion(recorder->areas);
    panel->paint(g);
    EXPECT_EQ(differingPixels(image, paint(idle)), 0);
}

TEST(PathTelemetry, TheSpectrumsStalksLookTheSameFilledTogetherAsOneByOne)
{
    // From the design's plot down to one so narrow that neighbouring stalks share pixels.
    for (const float span : {764.25f, 190.0f, 95.0f, 60.0f})
    {
        std::array<juce::Point<float>, 96> points;
        for (size_t i = 0; i < points.size(); ++i)
            points[i] = {10.3f + static_cast<float>(i) * span / 95.0f,
                         20.4f + 30.0f * (1.0f + std::sin(0.4f * static_cast<float>(i)))};
        const float bottom = 90.0f;
        const auto draw = [&](auto&& stalks)
        {
            juce::Image image(juce::Image::ARGB, 800, 100, true);
            juce::Graphics g(image);
            g.fillAll(juce::Colour(0xff0b1014));
            g.setColour(teal.withAlpha(static_cast<juce::uint8>(0x57)));
            stalks(g);
            return image;
        };
        const auto together = draw([&](juce::Graphics& g) { drawSpectrumStalks(g, points, bottom); });
        const auto apart = draw(
            [&](juce::Graphics& g)
            {
                for (size_t i = 0; i < points.size(); i += 2)
                    g.drawLine(points[i].x, points[i].y, points[i].x, bottom, 0.7f);
            });
        EXPECT_EQ(differingPixels(together, apart), 0) << span;
    }
}
