/*
 * Checks the inspector in two layers: plain functions that turn a size or a state into rectangles,
 * meter values and report rows, and a live view driven by the models. Report tests fill an
 * InspectorState by hand and look rows up by label, so no device is needed. View tests run on five
 * virtual outputs; they change a model, call the view's change callback themselves where it must
 * react, then read bounds, send clicks or paint a state. The last test goes through the shell,
 * where the model's own change messages reach the inspector.
 */
#include "playback/catalogue/AudioDeviceModel.h"
#include "playback/model/TransportModel.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "shell/inspector/Inspector.h"
#include "shell/frame/MainShell.h"
#include "shell/painting/MeterFigures.h"
#include "tests/shell/support/Pixels.h"
#include "tests/shell/support/ModelViewFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
namespace va = platform::audio::virtualaudio;

// In the report's state rows teal marks a state in order and amber one that calls for attention,
// such as RATE MISMATCH or CHECK.
const juce::Colour amber(0xffee9e14), teal(0xff18d3da), bright(0xffeff1f3);

juce::MouseEvent mouseAt(juce::Component& c, juce::Point<int> point)
{
    const auto position = point.toFloat();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &c, &c, juce::Time(), position, juce::Time(), 1, false);
}

std::vector<int> rowTops(const std::vector<juce::Rectangle<int>>& rows)
{
    std::vector<int> tops;
    for (const auto& row : rows)
        tops.push_back(row.getY());
    return tops;
}

// The pointer aims into the report's own rows and lasts no longer than the report; with a
// temporary report it is good to the end of that statement. Null means no such row, which some
// tests expect.
const ReportRow* find(const InspectorReport& report, const juce::String& label)
{
    for (const auto& row : report.rows)
        if (row.label == label)
            return &row;
    return nullptr;
}

// The callers join these with commas, so a missing, extra or reordered row fails in one
// comparison.
juce::StringArray labels(const InspectorReport& report)
{
    juce::StringArray all;
    for (const auto& row : report.rows)
        all.add(row.label);
    return all;
}

// A PCM file at 44.1 kHz on an open 96 kHz output.
InspectorState playing(int32_t mode)
{
    // The differing rates make a mismatch the starting point; tests that need agreement change
    // outputRate. Devices and meters stay at their defaults, which the reports show as Not
    // available and -120.0 dBFS.
    InspectorState s;
    s.mode = mode;
    s.sourceRate = 44100;
    s.sourceBits = 24;
    s.outputRate = 96000.0;
    s.outputActive = s.exclusive = true;
    return s;
}

struct InspectorFixture : test::ModelViewFixture<Inspector>
{
    InspectorFixture()
    {
        // Five outputs, two more than the card has rows for, so the limit of three can be seen.
        // They are added before buildModels so that the models are built with the outputs in
        // place, and the inspector comes last because it takes both models.
        for (const auto* id : {L"{a}", L"{b}", L"{c}", L"{d}", L"{e}"})
        {
            va::EndpointConfig config;
            config.id = id;
            config.friendlyName = id;
            audio->addEndpoint(config);
        }
        buildModels();
        rebuildInspector();
    }

    void rebuildInspector()
    {
        view = std::make_unique<Inspector>(*devices, *model);
        view->setSize(420, 900);
    }

    void setRadio(bool on)
    {
        // Sets the flag directly and then calls the listener itself, so the view has updated by
        // the time this returns and no message loop is needed.
        model->radioMode = on;
        view->changeListenerCallback(model.get());
    }
};
} // namespace

TEST(InspectorGeometry, CardsRowsAndTilesAtTheDesignSize)
{
    auto layout = InspectorLayout::of(420, 900, false);
    // Cards are 12 apart and fill the height: 254 + 12 = 266, 266 + 422 + 12 = 700, and 700 + 200
    // = 900.
    EXPECT_EQ(layout.outputs, juce::Rectangle<int>(0, 0, 420, 254));
    EXPECT_EQ(layout.report, juce::Rectangle<int>(0, 266, 420, 422));
    EXPECT_EQ(layout.analysis, juce::Rectangle<int>(0, 700, 420, 200));
    EXPECT_EQ(rowTops(inspectorOutputRows(layout.outputs, false, 5)), (std::vector<int>{45, 110, 175}));
    EXPECT_EQ(inspectorOutputRows(layout.outputs, false, 2).size(), 2u);

    layout = InspectorLayout::of(420, 900, true);
    // The flag swaps report and analysis for one AURA area: 198 + 12 = 210 and 210 + 690 = 900.
    // The output rows close up from 65 to 47 apart.
    EXPECT_EQ(layout.outputs, juce::Rectangle<int>(0, 0, 420, 198));
    EXPECT_EQ(layout.aura, juce::Rectangle<int>(0, 210, 420, 690));
    EXPECT_TRUE(layout.report.isEmpty() && layout.analysis.isEmpty());
    EXPECT_EQ(rowTops(inspectorOutputRows(layout.outputs, true, 3)), (std::vector<int>{39, 86, 133}));

    const auto report = InspectorLayout::of(420, 900, false).report;
    for (const auto& tile : inspectorRoutingTiles(report, false))
        EXPECT_TRUE(tile.isEmpty());
    const auto tiles = inspectorRoutingTiles(report, true);
    // Bottom 92 pixels of the card's inner area: a 20-pixel caption, then two rows of 32.
    EXPECT_EQ(tiles[0], juce::Rectangle<int>(16, 600, 190, 32));
    EXPECT_EQ(tiles[1], juce::Rectangle<int>(213, 600, 190, 32));
    EXPECT_EQ(tiles[2], juce::Rectangle<int>(16, 639, 190, 32));
    EXPECT_EQ(tiles[3], juce::Rectangle<int>(213, 639, 190, 32));
}

TEST(InspectorMeters, FloorsFillsBarsAndTexts)
{
    EXPECT_EQ(inspectorMeterFloor(false), -60.0);
    EXPECT_EQ(inspectorMeterFloor(true), -90.0);
    EXPECT_EQ(inspectorMeterFill(0.0, -60.0), 1.0);
    EXPECT_EQ(inspectorMeterFill(3.0, -60.0), 1.0);
    EXPECT_EQ(inspectorMeterFill(-60.0, -60.0), 0.0);
    EXPECT_EQ(inspectorMeterFill(-120.0, -90.0), 0.0);
    // Fill runs linearly from the floor to 0 dB and is held between 0 and 1: -45 over a floor of
    // -90 is half, and 3 is still full.
    EXPECT_DOUBLE_EQ(inspectorMeterFill(-45.0, -90.0), 0.5);
    EXPECT_FLOAT_EQ(inspectorBarFraction(-84.0f), 0.015f);
    EXPECT_FLOAT_EQ(inspectorBarFraction(-120.0f), 0.015f);
    // The results fit (dB + 84) / 84 held between 0.015 and 1: -42 gives 0.5, 6 would give 1.07
    // and is cut to 1, and silence keeps a sliver.
    EXPECT_FLOAT_EQ(inspectorBarFraction(-42.0f), 0.5f);
    EXPECT_FLOAT_EQ(inspectorBarFraction(6.0f), 1.0f);
    EXPECT_EQ(dbfsText(-120.0), "-120.0 dBFS");
}

TEST(InspectorReportRows, DirectPathRatesAndDevices)
{
    auto s = playing(DIRECT);
    auto report = inspectorReport(s);
    EXPECT_EQ(report.title, "DIRECT PATH");
    EXPECT_EQ(find(report, "Resampling")->value, "RATE MISMATCH");
    EXPECT_EQ(find(report, "Resampling")->colour, amber);
    EXPECT_EQ(find(report, "Source format")->value, "44.1 kHz / 24 bit");
    EXPECT_EQ(find(report, "Output format")->value, "96.0 kHz PCM");
    EXPECT_EQ(find(report, "Driver path")->value, "WASAPI Exclusive");
    EXPECT_EQ(find(report, "Exclusive mode")->value, "Engine active / bit-perfect capable");
    EXPECT_EQ(labels(report).joinIntoString(","),
              "Output device,Device class,Device association,Endpoint role,Driver path,Exclusive mode,Source format,"
              "Output format,Resampling,DSP path");
    // No devices at all.
    EXPECT_EQ(report.rows[0].value, "Not available");
    EXPECT_EQ(report.rows[1].value, "--");
    EXPECT_EQ(report.rows[2].value, "--");
    EXPECT_EQ(report.rows[3].value, "Selected in Lumentide");

    // The source is 44100 and the output 44100.4: a difference this far under one hertz counts as
    // the native rate.
    s.outputRate = 44100.4;
    EXPECT_EQ(find(inspectorReport(s), "Resampling")->value, "OFF / native rate");
    EXPECT_EQ(find(inspectorReport(s), "Resampling")->colour, teal);
    s.outputRate = 0.0;
    s.outputActive = false;
    report = inspectorReport(s);
    EXPECT_EQ(find(report, "Resampling")->value, "--");
    EXPECT_EQ(find(report, "Output format")->value, "--");
    // exclusive is still true at this point, so a closed output is reported as such whatever that
    // flag says.
    EXPECT_EQ(find(report, "Exclusive mode")->value, "Not opened");

    s.exclusive = false;
    s.outputActive = true;
    s.selected.name = "Speakers", s.selected.kind = "Speakers", s.selected.route = "HDMI";
    s.selected.isSystemDefault = true;
    report = inspectorReport(s);
    EXPECT_EQ(find(report, "Driver path")->value, "WASAPI Shared fallback");
    EXPECT_EQ(find(report, "Exclusive mode")->value, "Fallback active / system mixer");
    EXPECT_EQ(find(report, "Endpoint role")->value, "System default");
    EXPECT_EQ(report.rows[0].value, "Speakers");
}

TEST(InspectorReportRows, DsdNativelyAndThroughThePcmView)
{
    auto s = playing(DIRECT);
    s.dsdSource = s.nativeDop = true;
    s.sourceRate = 2822400;
    s.sourceBits = 1;
    // The carrier is the DSD rate over 16: 2822400 / 16 = 176400, shown as 176.4 kHz. The name
    // DSD64 comes from 2822400 / 44100 = 64.
    s.outputRate = 176400.0;
    auto report = inspectorReport(s);
    EXPECT_EQ(labels(report).joinIntoString(","),
              "Output device,Device class,Device association,Endpoint role,Driver path,Exclusive mode,Source format,"
              "Output signal,Transport,Carrier,DAC lock,Conversion,DSP path");
    EXPECT_EQ(find(report, "Driver path")->value, "ASIO raw / DoP");
    EXPECT_EQ(find(report, "Output signal")->value, "DSD64 / 2.8224 MHz");
    EXPECT_EQ(find(report, "Carrier")->value, "176.4 kHz / 24-bit");
    EXPECT_EQ(find(report, "DAC lock")->value, "Not exposed by driver");
    EXPECT_EQ(find(report, "DAC lock")->colour, amber);
    EXPECT_EQ(find(report, "Conversion")->value, "None - DSD payload preserved");

    // The source stays DSD, so the PCM path replaces the output signal row with a DSD transport
    // row and still shows no Resampling row.
    s.nativeDop = false;
    report = inspectorReport(s);
    EXPECT_EQ(find(report, "DSD transport")->value, "Safe PCM compatibility");
    EXPECT_EQ(find(report, "Conversion")->value, "DSD -> PCM high-rate");
    EXPECT_EQ(find(report, "Resampling"), nullptr);
    EXPECT_EQ(find(report, "Output signal"), nullptr);
}

TEST(InspectorReportRows, TubeAndVinylFiguresAndState)
{
    for (const int32_t mode : {TUBE, VINYL})
    {
        auto s = playing(mode);
        auto report = inspectorReport(s);
        EXPECT_EQ(report.title, mode == TUBE ? "LUMENTIDE LIVING VALVE" : "REFERENCE PHONO SOURCE");
        EXPECT_EQ(report.rows.size(), mode == TUBE ? 10u : 11u);
        EXPECT_EQ(find(report, "Source / output")->value, "44.1 -> 96.0 kHz PCM");
        EXPECT_EQ(find(report, "Output level")->value, "-120.0 dBFS");
        EXPECT_EQ(find(report, "Peak headroom")->value, "120.0 dB");
        EXPECT_EQ(find(report, "Real-time state")->value, "STABLE");
        EXPECT_EQ(find(report, "Real-time state")->colour, teal);
        s.outputRate = 0.0;
        // One counter is raised per mode, xruns for tube and dspLate for vinyl, so either alone
        // must be enough for CHECK.
        s.xruns = mode == TUBE ? 1 : 0;
        s.dspLate = mode == VINYL ? 3 : 0;
        report = inspectorReport(s);
        EXPECT_EQ(find(report, "Source / output")->value, "--");
        EXPECT_EQ(find(report, "Real-time state")->value, "CHECK");
        EXPECT_EQ(find(report, "Real-time state")->colour, amber);
    }
    auto tube = inspectorReport(playing(TUBE));
    EXPECT_EQ(find(tube, "Air energy")->value, "0.0 %");
    EXPECT_EQ(find(tube, "Stage activity")->value, "0.0 %");
    EXPECT_EQ(tube.rows[0].colour, amber);
}

TEST(InspectorReportRows, LiveRadioBeforeAndAfterMetadata)
{
    InspectorState s;
    s.radioActive = true;
    // Set to a mode other than the live one: Processing path must follow liveMode, first DIRECT by
    // default and later VINYL, while this stays AURA.
    s.mode = AURA;
    s.radioTitle = "LIVE RADIO";
    s.bitrateKbps = 128;
    auto report = inspectorReport(s);
    EXPECT_EQ(report.title, "LUMENTIDE LIVE RADIO");
    EXPECT_EQ(labels(report).joinIntoString(","),
              "Station,Country,Stream,Decoder,Artist,Track,Processing path,DSP pipeline");
    EXPECT_EQ(find(report, "Station")->value, "LIVE RADIO");
    EXPECT_EQ(find(report, "Country")->value, "--");
    EXPECT_EQ(find(report, "Stream")->value, " / 128 kbps");
    EXPECT_EQ(find(report, "Decoder")->value, "Probing");
    EXPECT_EQ(find(report, "Artist")->value, "Metadata pending");
    EXPECT_EQ(find(report, "Track")->value, "LIVE RADIO");
    EXPECT_EQ(find(report, "Processing path")->value, "DIRECT");
    EXPECT_EQ(find(report, "DSP pipeline")->value, "WAITING");
    EXPECT_EQ(find(report, "DSP pipeline")->colour, amber);

    s.bitrateKbps = 0;
    EXPECT_EQ(find(inspectorReport(s), "Stream")->value, "Network PCM");
    // Once a track title arrives it replaces the radio title in Track, and a frame count above
    // zero turns the pipeline from WAITING to LOCKED / VERIFIED.
    s.codec = "FLAC", s.bitrateKbps = 900, s.decoderText = "FLAC 44.1 kHz", s.artist = "Artist",
    s.nowPlayingTitle = "Song", s.liveMode = VINYL, s.liveFrames = 4800;
    report = inspectorReport(s);
    EXPECT_EQ(find(report, "Stream")->value, "FLAC / 900 kbps");
    EXPECT_EQ(find(report, "Track")->value, "Song");
    EXPECT_EQ(find(report, "Processing path")->value, "VINYL");
    EXPECT_EQ(find(report, "DSP pipeline")->value, "LOCKED / VERIFIED");
    EXPECT_EQ(find(report, "DSP pipeline")->colour, teal);
}

TEST_F(InspectorFixture, ReadsTheModelsAndListsTheFirstThreeOutputs)
{
    model->radioMode = true;
    {
        // The station fields are written under radioLock, and the inner scope lets it go before
        // the state is read.
        const juce::ScopedLock lock(model->radioLock);
        model->radioStationName = "Station One";
        model->radioBitrateKbps = 320;
    }
    const auto s = InspectorState::read(*model, *devices);
    EXPECT_TRUE(s.radioActive);
    EXPECT_EQ(s.stationName, "Station One");
    EXPECT_EQ(s.bitrateKbps, 320);
    EXPECT_EQ(s.devices.size(), 5u);
    EXPECT_EQ(view->outputRowBounds().size(), 3u);

    // A click on the third row selects the third output; below the rows nothing happens.
    const auto rows = view->outputRowBounds();
    // Row index and device index are the same, so the centre of rows[2] must pick devices[2].
    view->mouseDown(mouseAt(*view, rows[2].getCentre()));
    EXPECT_EQ(devices->selectedDeviceId(), s.devices[2].id);
    view->mouseDown(mouseAt(*view, {200, rows[2].getBottom() + 20}));
    EXPECT_EQ(devices->selectedDeviceId(), s.devices[2].id);
}

TEST_F(InspectorFixture, RoutingTilesOnlyWhileRadioRuns)
{
    model->setPlaybackMode(DIRECT);
    // Worked out from the layout function, since the view itself has no tiles while radio is off
    // and the ignored click still needs a place to aim at.
    const auto tilesWithRadio = inspectorRoutingTiles(InspectorLayout::of(420, 900, false).report, true);
    const auto vinylTile = tilesWithRadio[2].getCentre();

    setRadio(false);
    for (const auto& tile : view->routingTileBounds())
        EXPECT_TRUE(tile.isEmpty());
    view->mouseDown(mouseAt(*view, vinylTile));
    EXPECT_EQ(model->playbackMode(), DIRECT);

    setRadio(true);
    EXPECT_EQ(view->routingTileBounds(), tilesWithRadio);
    view->mouseDown(mouseAt(*view, vinylTile));
    EXPECT_EQ(model->playbackMode(), VINYL);
    // The tile of the new mode is teal at once.
    auto s = InspectorState::read(*model, *devices);
    const auto image = paint(s);
    EXPECT_TRUE(test::pixelNear(image, tilesWithRadio[2].getX() + 8, tilesWithRadio[2].getY() + 4, 0xff0d2c31, 10));
    EXPECT_TRUE(test::pixelNear(image, tilesWithRadio[0].getX() + 8, tilesWithRadio[0].getY() + 4, 0xff0d151b, 4));
    setRadio(false);
}

TEST_F(InspectorFixture, AuraWithoutRadioLeavesTheWorkspaceEverythingUnderTheOutputsCard)
{
    auto& slot = view->auraWorkspaceSlot();
    EXPECT_EQ(slot.getParentComponent(), view.get());
    model->setPlaybackMode(DIRECT);
    view->changeListenerCallback(model.get());
    EXPECT_FALSE(slot.isVisible());
    // While hidden the slot lies over the report card's area; in AURA without radio it takes
    // everything below the outputs card.
    EXPECT_EQ(slot.getBounds(), juce::Rectangle<int>(0, 266, 420, 422));

    model->setPlaybackMode(AURA);
    view->changeListenerCallback(model.get());
    EXPECT_TRUE(slot.isVisible());
    EXPECT_EQ(slot.getBounds(), juce::Rectangle<int>(0, 210, 420, 690));
    EXPECT_EQ(rowTops(view->outputRowBounds()), (std::vector<int>{39, 86, 133}));

    // Only the 198-high outputs card is painted.
    auto s = InspectorState::read(*model, *devices);
    auto image = paint(s);
    // 190 is inside the card, 205 in the 12-high gap, and 500 and 800 in the area left to the
    // workspace, which must stay fully transparent.
    EXPECT_GT(image.getPixelAt(200, 190).getAlpha(), 200);
    EXPECT_EQ(image.getPixelAt(200, 205).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(200, 500).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(200, 800).getAlpha(), 0);

    // With radio playing AURA keeps the full three-card layout.
    setRadio(true);
    EXPECT_FALSE(slot.isVisible());
    s = InspectorState::read(*model, *devices);
    image = paint(s);
    EXPECT_GT(image.getPixelAt(200, 300).getAlpha(), 200);
    EXPECT_GT(image.getPixelAt(200, 800).getAlpha(), 200);
    setRadio(false);
}

TEST_F(InspectorFixture, RendersRowsBarsAndMeters)
{
    auto s = playing(TUBE);
    s.devices = devices->getDevices();
    s.selected = s.devices[1];
    s.meters.bands.fill(-100.0f);
    s.meters.bands[0] = 0.0f;
    s.meters.peak = 1.0f;
    s.meters.rms = 0.001f; // -60 dB: on the floor, no fill
    const auto image = paint(s);
    // The selected row carries the amber tint, the others the dark fill.
    EXPECT_TRUE(test::pixelNear(image, 30, 110 + 50, 0xff1f1d1a, 10));
    EXPECT_TRUE(test::pixelNear(image, 30, 45 + 50, 0xff0d151b, 4));

    // The analysis card (0, 700, 420, 200): content from y 744 to 886, plot 18 in and 18 short.
    const int plotTop = 744 + 18, plotBottom = 886 - 18;
    // 0.66 * 392 + 0.5 truncates to 259, and (259 - 52 - 33) / 12 = 14, so bar 0 is sampled at x
    // 47 and bar 1 at x 64.
    const int barWidth = (static_cast<int>(0.66 * 392 + 0.5) - 52 - 33) / 12;
    EXPECT_TRUE(test::pixelNear(image, 40 + barWidth / 2, plotTop + 2, 0xffd08a15, 12)) << "full bar, amber";
    // A band at -100 dB gets the least height, 0.015 of the 106-high plot. That is under two
    // pixels, so the bar shows one pixel above the bottom and is gone at four.
    EXPECT_TRUE(test::pixelNear(image, 40 + barWidth + 3 + barWidth / 2, plotBottom - 1, 0xffd08a15, 40))
        << "a quiet band still stands";
    EXPECT_FALSE(test::pixelNear(image, 40 + barWidth + 3 + barWidth / 2, plotBottom - 4, 0xffd08a15, 40));

    // Meters: PEAK full, RMS empty; tracks at y 14 below each meter's top.
    const int metersX = 14 + 259 + 10 + 10, meterTrackY = 744 + 8 + 14 + 4;
    EXPECT_TRUE(test::pixelNear(image, metersX + 60, meterTrackY, 0xffee9e14, 8));
    EXPECT_TRUE(test::pixelNear(image, metersX + 60, meterTrackY + 34, 0xff0d151b, 4));

    // Native DSD: the meter floor drops to -90 dBFS, so -60 dB fills a third.
    s.nativeDop = true;
    s.mode = DIRECT;
    const auto dsd = paint(s);
    // The fill is 1 - 60 / 90 = 1/3, so 5 units in is filled and 60 in is not. The meters also sit
    // 18 lower than in the first picture.
    const int shifted = meterTrackY + 18 + 34;
    EXPECT_TRUE(test::pixelNear(dsd, metersX + 5, shifted, 0xff18d3da, 8));
    EXPECT_TRUE(test::pixelNear(dsd, metersX + 60, shifted, 0xff0d151b, 4));
}

TEST_F(InspectorFixture, WithoutOutputsOnlyTheNoticeAndNoRows)
{
    for (const auto* id : {L"{a}", L"{b}", L"{c}", L"{d}", L"{e}"})
        audio->removeEndpoint(id);
    // The old view refers to the device model about to be replaced, so it goes first. The new
    // model is built after the outputs are removed and starts with an empty list.
    view.reset();
    devices = std::make_unique<AudioDeviceModel>();
    rebuildInspector();
    EXPECT_TRUE(view->outputRowBounds().empty());
    // Aimed at the first row's place, which starts at y 45 when there is an output.
    view->mouseDown(mouseAt(*view, {200, 70}));
    EXPECT_TRUE(devices->selectedDeviceId().isEmpty());
    auto s = InspectorState::read(*model, *devices);
    EXPECT_TRUE(s.devices.empty());
    const auto image = paint(s);
    // The notice is centred in the card; no row fill above it.
    EXPECT_TRUE(test::pixelNear(image, 30, 70, image.getPixelAt(30, 200).getARGB(), 6));
    s.mode = DIRECT;
    const auto report = inspectorReport(s);
    EXPECT_EQ(report.rows[0].value, "Not available");
}

TEST(InspectorInShell, BuiltHiddenAndStillFollowingTheModels)
{
    test::ScopedTestHome home;
    va::ScopedVirtualAudio audio;
    auto shell = std::make_unique<MainShell>();
    shell->setVisible(true);
    auto& inspector = shell->getInspector();
    EXPECT_FALSE(inspector.isVisible());
    EXPECT_TRUE(inspector.getBounds().isEmpty());
    auto& transport = shell->getTransportModel();
    transport.setPlaybackMode(AURA);
    // Delivers the model's pending change message at once, so the inspector's own registration as
    // a listener is tested instead of a callback made by hand.
    transport.dispatchPendingMessages();
    // isVisible reports a component's own flag and not its parents', so the slot can read visible
    // inside a hidden inspector.
    EXPECT_TRUE(inspector.auraWorkspaceSlot().isVisible());
    transport.setPlaybackMode(DIRECT);
    transport.dispatchPendingMessages();
    EXPECT_FALSE(inspector.auraWorkspaceSlot().isVisible());
    EXPECT_FALSE(inspector.isVisible());
}
