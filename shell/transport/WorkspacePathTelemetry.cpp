#include "shell/transport/WorkspacePathTelemetry.h"

#include "playback/catalogue/AudioDeviceModel.h"
#include "platform/ui/Palette.h"
#include "playback/model/MeterBands.h"
#include "resources/LumentideImages.h"
#include "shell/painting/MeterFigures.h"
#include "shell/painting/Painters.h"
#include "shell/painting/PanelStack.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace lumentide::ui
{
namespace
{
const juce::Colour green(0xff84da45);
constexpr int spectrumPoints = 96;

juce::Colour withAlpha(juce::Colour c, int alpha) { return c.withAlpha(static_cast<juce::uint8>(alpha)); }

juce::String outputApiText(const PathTelemetryState& s)
{
    if (s.outputId.isEmpty())
        return "--";
    return s.outputIsAsio ? "ASIO" : "WASAPI";
}

TelemetryRow realTimeRow(const PathTelemetryState& s)
{
    if (s.xruns > 0 || s.dspLate > 0)
        return {"Real-time state", "CHECK", palette::amber()};
    return {"Real-time state", "STATE", green};
}

// The labels stay put while the panel shows one mode, so they are drawn with the backdrop.
void drawTableLabel(juce::Graphics& g, juce::Rectangle<int> row, const juce::String& label)
{
    g.setColour(palette::textDim());
    g.setFont(juce::Font(9.6f));
    g.drawText(label, row.withWidth(std::min(112, row.getWidth())), juce::Justification::centredLeft, true);
}

juce::Font tableValueFont() { return juce::Font(9.8f, juce::Font::bold); }

// A row's value stands right of its label, or on the stage activity row right of the bar, flush
// with the column's right edge.
juce::Rectangle<int> tableValueArea(juce::Rectangle<int> area, bool isBar)
{
    const int labelWidth = std::min(112, area.getWidth());
    if (!isBar)
        return area.withTrimmedLeft(labelWidth);
    const int valueWidth = std::min(58, area.getWidth() - labelWidth);
    return area.withTrimmedLeft(area.getWidth() - valueWidth);
}

juce::Rectangle<float> stageTrack(juce::Rectangle<int> area)
{
    const int labelWidth = std::min(112, area.getWidth());
    const int rest = area.getWidth() - labelWidth;
    return {static_cast<float>(area.getX() + labelWidth + 6), static_cast<float>(area.getY() + 8),
            static_cast<float>(std::max(0, rest - 58 - 12)), static_cast<float>(std::max(0, area.getHeight() - 16))};
}

constexpr float stageCorner = 3.0f;

// The pixels a row's value touches, within the row: a plain row's value is fitted to its box, the
// stage activity's cut short with an ellipsis.
juce::Rectangle<int> tableValueInk(LaidOutText& text, juce::Rectangle<int> area, const TelemetryRow& row)
{
    const auto box = tableValueArea(area, row.isBar);
    const auto ink = row.isBar ? text.lineInk(tableValueFont(), row.value, box, juce::Justification::centredRight, true)
                               : text.fittedInk(tableValueFont(), row.value, box, juce::Justification::centredRight, 1);
    return ink.getIntersection(area);
}

void drawTableRow(juce::Graphics& g, juce::Rectangle<int> area, const TelemetryRow& row, LaidOutText& text)
{
    g.setColour(row.colour);
    text.drawFitted(g, tableValueFont(), row.value, tableValueArea(area, false), juce::Justification::centredRight, 1);
}

void drawStageActivity(juce::Graphics& g, juce::Rectangle<int> area, const TelemetryRow& row, juce::Colour accent,
                       LaidOutText& text)
{
    g.setColour(palette::textBright());
    text.drawLine(g, tableValueFont(), row.value, tableValueArea(area, true), juce::Justification::centredRight, true);
    const auto track = stageTrack(area);
    // A fill's edge table spans the painted area's bounds, which reach across the panel when the
    // spectrum repaints too; cut to the bar, it spans the bar's few lines.
    juce::Graphics::ScopedSaveState saved(g);
    g.reduceClipRegion(track.getSmallestIntegerContainer().expanded(1));
    g.setColour(palette::cardHover());
    g.fillRoundedRectangle(track, stageCorner);
    g.setColour(withAlpha(accent, 0xeb));
    g.fillRoundedRectangle(track.withWidth(track.getWidth() * row.barFraction), stageCorner);
}

// Row i of the engine table takes the i-th 22 pixels of the column, as far as the column reaches.
template <typename EachRow>
void forEachTableRow(juce::Rectangle<int> column, size_t rows, EachRow&& eachRow)
{
    PanelStack stack(column);
    for (size_t i = 0; i < rows; ++i)
        eachRow(i, stack.take(22));
}

LaidOutText& valueText(std::vector<LaidOutText>& values, size_t row)
{
    if (values.size() <= row)
        values.resize(row + 1);
    return values[row];
}

void drawEngineTable(juce::Graphics& g, juce::Rectangle<int> column, juce::Colour accent,
                     const std::vector<TelemetryRow>& rows, std::vector<LaidOutText>& values)
{
    forEachTableRow(column, rows.size(),
                    [&](size_t i, juce::Rectangle<int> area)
                    {
                        if (!g.clipRegionIntersects(area))
                            return;
                        if (rows[i].isBar)
                            drawStageActivity(g, area, rows[i], accent, valueText(values, i));
                        else
                            drawTableRow(g, area, rows[i], valueText(values, i));
                    });
}

// Where the table differs between two looks of one mode: each changed value's text, old and new,
// and the stage bar when it moves. The labels lie in the backdrop.
juce::Rectangle<int> tableChanges(juce::Rectangle<int> column, const std::vector<TelemetryRow>& before,
                                  const std::vector<TelemetryRow>& after, std::vector<LaidOutText>& values)
{
    juce::Rectangle<int> changed, bar;
    forEachTableRow(column, after.size(),
                    [&](size_t i, juce::Rectangle<int> area)
                    {
                        const auto &a = before[i], &b = after[i];
                        if (b.isBar)
                            bar = stageTrack(area).getSmallestIntegerContainer().expanded(1);
                        if (a == b)
                            return;
                        if (a.label != b.label || a.isBar != b.isBar)
                        {
                            changed = changed.getUnion(area);
                            return;
                        }
                        auto& text = valueText(values, i);
                        if (a.value != b.value || a.colour != b.colour)
                            changed =
                                changed.getUnion(tableValueInk(text, area, a)).getUnion(tableValueInk(text, area, b));
                        if (a.isBar && a.barFraction != b.barFraction)
                            changed = changed.getUnion(bar);
                    });
    // Every fill is made over the painted area's bounds, and what lies beyond their left or right
    // edge lands in the edge's column; so the area holds the stage bar whole or not at all.
    if (changed.intersects(bar))
        changed = changed.getUnion(bar);
    return changed;
}

void drawNativeSignalFigure(juce::Graphics& g, juce::Rectangle<float> inner)
{
    const auto teal = palette::accent();
    const auto figure = inner.reduced(20.0f);
    g.setGradientFill(juce::ColourGradient(withAlpha(teal, 0x38), figure.getCentreX(), figure.getCentreY(),
                                           juce::Colours::transparentBlack, figure.getRight(), figure.getBottom(),
                                           true));
    g.fillRoundedRectangle(figure, 8.0f);
    g.setColour(juce::Colour(0xb83d4f58));
    g.drawRoundedRectangle(figure, 8.0f, 1.0f);

    const float midY = figure.getCentreY();
    g.setColour(withAlpha(teal, 0xc7));
    g.drawLine(figure.getX() + 18.0f, midY, figure.getRight() - 18.0f, midY, 1.25f);
    for (int i = 0; i < 7; ++i)
    {
        const float x = figure.getX() + 22.0f + static_cast<float>(i) * (figure.getWidth() - 44.0f) / 6.0f;
        const bool centre = i == 3;
        const float height = centre ? 46.0f : static_cast<float>((7 * i) % 17 + 20);
        const auto colour = centre ? palette::textBright().withAlpha(0.92f) : teal.withAlpha(0.56f);
        g.setColour(colour);
        g.drawLine(x, midY - height / 2.0f, x, midY + height / 2.0f, centre ? 1.8f : 0.8f);
        g.fillEllipse(x - 2.5f, midY - 2.5f, 5.0f, 5.0f);
    }

    g.setColour(withAlpha(palette::textDim(), 0xe0));
    g.setFont(juce::Font(8.4f, juce::Font::bold));
    const auto captionHeight = std::min(22.0f, inner.getHeight());
    g.drawText("NATIVE SIGNAL DOMAIN", inner.withTrimmedTop(inner.getHeight() - captionHeight),
               juce::Justification::centred, true);
}

constexpr float peakFontHeight = 13.0f, rmsFontHeight = 28.0f, crestFontHeight = 10.0f;

void drawReadoutLabel(juce::Graphics& g, juce::Rectangle<int> labelArea, const juce::String& label)
{
    g.setColour(palette::textDim());
    g.setFont(juce::Font(9.0f, juce::Font::bold));
    g.drawText(label, labelArea, juce::Justification::centredLeft, false);
}

void drawReadout(juce::Graphics& g, juce::Rectangle<int> valueArea, const juce::String& value, juce::Colour colour,
                 float fontHeight)
{
    g.setColour(colour);
    g.setFont(juce::Font(fontHeight, juce::Font::bold));
    g.drawText(value, valueArea, juce::Justification::centredLeft, false);
}

// The readout strip's lines from the top: PEAK and its value, RMS and its value, the unit, crest.
struct ReadoutAreas
{
    juce::Rectangle<int> peakLabel, peak, rmsLabel, rms, unit, crest;

    explicit ReadoutAreas(juce::Rectangle<int> strip)
    {
        PanelStack stack(strip.withTrimmedLeft(4).withTrimmedTop(8).withTrimmedRight(8).withTrimmedBottom(16));
        peakLabel = stack.take(18);
        peak = stack.take(static_cast<int>(peakFontHeight) + 10);
        stack.skip(9);
        rmsLabel = stack.take(18);
        rms = stack.take(static_cast<int>(rmsFontHeight) + 10);
        stack.skip(9);
        unit = stack.take(16);
        stack.skip(10);
        crest = stack.take(20);
    }
};

// Column 3 split into the heading, the plot card with its plot area, and the readout strip.
struct DynamicsAreas
{
    juce::Rectangle<int> heading, card, plot, strip;

    explicit DynamicsAreas(juce::Rectangle<int> column)
    {
        auto plotSide = column;
        strip = plotSide.removeFromRight(std::min(150, plotSide.getWidth()));
        plotSide.removeFromRight(std::min(16, plotSide.getWidth()));
        PanelStack plotStack(plotSide);
        heading = plotStack.take(22);
        plotStack.skip(5);
        card = plotStack.area();
        plot = card.withTrimmedLeft(42).withTrimmedRight(42).withTrimmedTop(20).withTrimmedBottom(20);
    }
};

// What stays put between paints: heading, plot card, grid and labels.
void drawDynamicsBackdrop(juce::Graphics& g, juce::Rectangle<int> column, juce::Colour accent)
{
    const DynamicsAreas areas(column);
    const auto card = areas.card, plot = areas.plot;
    drawPanelLabel(g, areas.heading, "ANALYSIS / DYNAMICS", accent);
    const auto rule = palette::rule();
    drawPanelCard(g, card.toFloat(), 8.0f, rule.withAlpha(0.18f), false);
    const float bottom = static_cast<float>(plot.getBottom()), plotHeight = static_cast<float>(plot.getHeight());

    g.setFont(juce::Font(7.8f));
    for (int step = 0; step <= 6; ++step)
    {
        const int db = -20 * step;
        const int y = juce::roundToInt(bottom - plotHeight * (static_cast<float>(db) / 120.0f + 1.0f));
        g.setColour(rule.withAlpha(step % 2 == 0 ? 0.4f : 0.2f));
        g.fillRect(plot.getX(), y, plot.getWidth(), 1);
        g.setColour(withAlpha(palette::textDim(), 0xb2));
        g.drawText(juce::String(db), card.getX() + 4, y - 6, 30, 12, juce::Justification::centredRight, false);
    }
    // Each label where its frequency falls on the bands' axis. One beyond the card is left out, a
    // box is kept inside the card, and one that would cover the label before it is left out.
    static const std::pair<double, const char*> frequencies[] = {
        {20.0, "20"},   {50.0, "50"},   {100.0, "100"}, {200.0, "200"},   {500.0, "500"},
        {1000.0, "1k"}, {2000.0, "2k"}, {5000.0, "5k"}, {10000.0, "10k"}, {20000.0, "20k"}};
    int lastLabelRight = std::numeric_limits<int>::min();
    for (const auto& [hz, text] : frequencies)
    {
        const int x = plot.getX() + juce::roundToInt(spectrumAxisFraction(hz) * static_cast<double>(plot.getWidth()));
        if (x < card.getX() || x > card.getRight())
            continue;
        if (x >= plot.getX() && x < plot.getRight())
        {
            g.setColour(withAlpha(rule, 0x2e));
            g.fillRect(x, plot.getY(), 1, plot.getHeight());
        }
        const int boxX = std::clamp(x - 18, card.getX(), std::max(card.getX(), card.getRight() - 36));
        if (boxX < lastLabelRight)
            continue;
        lastLabelRight = boxX + 36;
        g.setColour(withAlpha(palette::textDim(), 0xb8));
        g.drawText(text, boxX, plot.getBottom() + 2, 36, 12, juce::Justification::centred, false);
    }
}

std::array<juce::Point<float>, spectrumPoints> spectrumPointsIn(juce::Rectangle<int> plot,
                                                                const std::array<float, 12>& bands)
{
    const float left = static_cast<float>(plot.getX()), bottom = static_cast<float>(plot.getBottom());
    const float plotWidth = static_cast<float>(plot.getWidth()), plotHeight = static_cast<float>(plot.getHeight());
    std::array<juce::Point<float>, spectrumPoints> points;
    for (int i = 0; i < spectrumPoints; ++i)
    {
        const float level = std::clamp(spectrumLevelAt(bands, i) / 120.0f + 1.0f, 0.0f, 1.0f);
        points[static_cast<size_t>(i)] = {left + static_cast<float>(i) * plotWidth / 95.0f,
                                          bottom - level * plotHeight};
    }
    return points;
}

// Everything the spectrum of these bands covers: the plot's width from the highest point down, with
// room for the line's width, its round ends and the edges' smoothing.
juce::Rectangle<int> spectrumArea(juce::Rectangle<int> plot, const std::array<float, 12>& bands)
{
    float top = static_cast<float>(plot.getBottom());
    for (const auto& p : spectrumPointsIn(plot, bands))
        top = std::min(top, p.y);
    return juce::Rectangle<int>::leftTopRightBottom(plot.getX(), static_cast<int>(std::floor(top)), plot.getRight(),
                                                    plot.getBottom())
        .expanded(3);
}

// Where two spectra differ: across the runs of a few segments that changed, from the highest to the
// lowest point of both curves in them, with room for the line's width, its round joins and the edges'
// smoothing. Below both curves the fill and the stalks look the same. It goes as one area: each area
// of a repaint is one more rectangle that every path fill of the next paint is cut to, which costs
// more than painting the few pixels between the runs.
void addSpectrumChanges(juce::RectangleList<int>& changes, juce::Rectangle<int> plot,
                        const std::array<float, 12>& before, const std::array<float, 12>& after)
{
    constexpr size_t run = 8, last = spectrumPoints - 1;
    constexpr int margin = 3;
    const auto a = spectrumPointsIn(plot, before), b = spectrumPointsIn(plot, after);
    std::optional<size_t> firstChanged;
    size_t lastChanged = 0;
    float top = 0.0f, low = 0.0f;
    for (size_t first = 0; first < last; first += run)
    {
        const size_t end = std::min(first + run, last);
        bool same = true;
        for (size_t i = first; i <= end && same; ++i)
            same = a[i] == b[i];
        if (same)
            continue;
        if (!firstChanged.has_value())
        {
            firstChanged = first;
            top = low = a[first].y;
        }
        lastChanged = end;
        for (size_t i = first; i <= end; ++i)
        {
            top = std::min({top, a[i].y, b[i].y});
            low = std::max({low, a[i].y, b[i].y});
        }
    }
    if (!firstChanged.has_value())
        return;
    const auto area = juce::Rectangle<float>::leftTopRightBottom(a[*firstChanged].x, top, a[lastChanged].x, low)
                          .getSmallestIntegerContainer()
                          .expanded(margin);
    // A fill lays what it has right of the painted area's bounds in their last column, so the areas
    // reach past the spectrum's right end with one pixel beside the plot.
    changes.add({plot.getRight() + 2, area.getY(), 1, 1});
    changes.add(area);
}

void drawSpectrum(juce::Graphics& g, juce::Rectangle<int> plot, juce::Colour accent, const std::array<float, 12>& bands)
{
    const float left = static_cast<float>(plot.getX()), bottom = static_cast<float>(plot.getBottom());
    const auto points = spectrumPointsIn(plot, bands);
    juce::Path curve, area;
    curve.preallocateSpace(3 * spectrumPoints + 3);
    area.preallocateSpace(3 * spectrumPoints + 9);
    curve.startNewSubPath(points[0]);
    area.startNewSubPath(left, bottom);
    for (const auto& p : points)
    {
        area.lineTo(p);
        if (&p != &points[0])
            curve.lineTo(p);
    }
    area.lineTo(points.back().x, bottom);
    area.closeSubPath();
    g.setGradientFill(juce::ColourGradient(withAlpha(accent, 0x57), 0.0f, static_cast<float>(plot.getY()),
                                           withAlpha(accent, 0x04), 0.0f, bottom, false));
    g.fillPath(area);
    g.setColour(withAlpha(accent, 0x57));
    drawSpectrumStalks(g, points, bottom);
    g.setColour(withAlpha(palette::accent(), 0xf0));
    g.strokePath(curve, juce::PathStrokeType(1.45f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// The spectrum and the readouts over the backdrop, as far as they reach into the area being painted.
void drawDynamics(juce::Graphics& g, juce::Rectangle<int> column, juce::Colour accent, const PathTelemetryLook& look)
{
    // Each part is drawn cut to its own box, which holds all it draws: every fill is first made into
    // an edge table over the clip's bounds and then cut to the repainted areas.
    const DynamicsAreas areas(column);
    if (g.clipRegionIntersects(spectrumArea(areas.plot, look.bands)))
    {
        juce::Graphics::ScopedSaveState saved(g);
        g.reduceClipRegion(areas.plot.expanded(3));
        drawSpectrum(g, areas.plot, accent, look.bands);
    }

    if (!g.clipRegionIntersects(areas.strip))
        return;
    juce::Graphics::ScopedSaveState saved(g);
    g.reduceClipRegion(areas.strip);
    const auto& readouts = look.readouts;
    const ReadoutAreas lines(areas.strip);
    drawReadout(g, lines.peak, readouts.peak, accent, peakFontHeight);
    drawReadout(g, lines.rms, readouts.rms, palette::accent(), rmsFontHeight);
    g.setColour(palette::textBright());
    g.setFont(juce::Font(crestFontHeight, juce::Font::bold));
    g.drawText(readouts.crest, lines.crest, juce::Justification::centredLeft, false);
}
} // namespace

PathTelemetryState PathTelemetryState::read(const TransportModel& transport, const AudioDeviceModel& devices)
{
    PathTelemetryState s;
    s.readPath(transport);
    const auto output = devices.getSelectedDevice();
    s.outputId = output.id;
    s.outputIsAsio = output.isAsio;
    return s;
}

juce::Colour pathTelemetryAccent(int32_t mode)
{
    return mode == TUBE || mode == VINYL ? palette::amber() : palette::accent();
}

juce::String pathTelemetryTitle(int32_t mode)
{
    switch (mode)
    {
    case TUBE:
        return "TUBE / LIVING VALVE";
    case VINYL:
        return "VINYL / REFERENCE PHONO";
    case AURA:
        return "AURA / ROOM CORRECTION";
    default:
        return "DIRECT / EXCLUSIVE PATH";
    }
}

namespace
{
// TUBE's and VINYL's rows from output level to stage activity follow the meters.
constexpr size_t firstMeteredRow = 2;

void writeMeteredRows(std::vector<TelemetryRow>& rows, const MeterSnapshot& meters)
{
    const auto f = MeterFigures::of(meters);
    auto* row = &rows[firstMeteredRow];
    row[0].value = f.outputLevelText();
    row[1].value = f.headroomText();
    row[2].value = f.crestText();
    row[3].value = f.airText();
    row[4].value = f.stageText();
    row[4].barFraction = static_cast<float>(f.stagePercent / 100.0);
}
} // namespace

std::vector<TelemetryRow> engineTableRows(const PathTelemetryState& s)
{
    const auto bright = palette::textBright();
    std::vector<TelemetryRow> rows;
    if (s.mode == TUBE || s.mode == VINYL)
    {
        const bool tube = s.mode == TUBE;
        rows.push_back({"Engine", tube ? "Signature Analog Engine" : "Lumentide Vinyl Engine", palette::amber()});
        rows.push_back({"Type", tube ? "Tube processing engine" : "Reference Phono Stage", bright});
        rows.push_back({"Output level", {}, bright});
        rows.push_back({"Peak headroom", {}, bright});
        rows.push_back({"Dynamic crest", {}, bright});
        rows.push_back({"Air energy", {}, bright});
        rows.push_back({"Stage activity", {}, bright, true});
        writeMeteredRows(rows, s.meters);
    }
    else
    {
        const auto accent = pathTelemetryAccent(s.mode);
        const bool fallback = s.dsdSource && !s.nativeDop;
        rows.push_back({"Engine",
                        s.nativeDop ? "Raw ASIO DoP"
                        : fallback  ? "Lumentide DSD -> PCM Direct fallback"
                                    : "Lumentide Native PCM Engine",
                        accent});
        rows.push_back({"Type",
                        s.nativeDop ? "Bit-perfect DSD transport"
                        : fallback  ? "WASAPI PCM compatibility path"
                                    : "Exclusive native transport",
                        bright});
        rows.push_back({"Source format",
                        s.sourceRate == 0
                            ? juce::String("--")
                            : formatSampleRate(s.sourceRate) + " / " + juce::String(s.sourceBits) + " bit",
                        bright});
        rows.push_back(
            {"Output format",
             s.outputRate > 0.0 ? formatSampleRate(s.outputRate) + (s.nativeDop ? " DoP" : " PCM") : juce::String("--"),
             bright});
        rows.push_back({"Conversion",
                        s.nativeDop ? "NONE / PAYLOAD PRESERVED"
                        : fallback  ? "DSD -> PCM / FIXED REFERENCE"
                                    : "NONE / NATIVE RATE",
                        accent});
    }
    rows.push_back({"Source / output", outputApiText(s), bright});
    rows.push_back(realTimeRow(s));
    rows.push_back({"Telemetry", "Signal derived / live", bright});
    return rows;
}

TelemetryReadouts telemetryReadouts(const MeterSnapshot& meters)
{
    const auto f = MeterFigures::of(meters);
    TelemetryReadouts r{dbfsText(f.peakDb), oneDecimal(f.outputDb), "CREST   " + f.crestText()};
    const auto width = [](const juce::String& text, float fontHeight)
    { return juce::Font(fontHeight, juce::Font::bold).getStringWidthFloat(text); };
    r.peakWidth = width(r.peak, peakFontHeight);
    r.rmsWidth = width(r.rms, rmsFontHeight);
    r.crestWidth = width(r.crest, crestFontHeight);
    return r;
}

PathTelemetryLook PathTelemetryLook::of(const PathTelemetryState& state)
{
    return {state.mode, engineTableRows(state), state.meters.bands, telemetryReadouts(state.meters)};
}

PathTelemetryLook PathTelemetryLook::after(const PathTelemetryState& before, const PathTelemetryLook& beforeLook,
                                           const PathTelemetryState& state)
{
    // Only TUBE's and VINYL's tables show figures of the meters; the others follow the formats, the
    // output and the counters, which stay put while a track plays. In TUBE and VINYL, while only the
    // meters move, only their figures are written again.
    auto unmetered = before;
    unmetered.meters = state.meters;
    auto rows = unmetered == state ? beforeLook.rows : engineTableRows(state);
    if ((state.mode == TUBE || state.mode == VINYL) && unmetered == state && !(before.meters == state.meters))
        writeMeteredRows(rows, state.meters);
    return {state.mode, std::move(rows), state.meters.bands, telemetryReadouts(state.meters)};
}

juce::RectangleList<int> pathTelemetryChanges(const PathTelemetryLook& before, const PathTelemetryLook& after, int w,
                                              int h, std::vector<LaidOutText>& tableValues)
{
    juce::RectangleList<int> changes;
    if (before.mode != after.mode)
    {
        changes.add({0, 0, w, h});
        return changes;
    }
    const auto columns = pathTelemetryColumns(w, h);
    if (before.rows.size() != after.rows.size())
        changes.add(columns[1]);
    else
        changes.add(tableChanges(columns[1], before.rows, after.rows, tableValues));

    const DynamicsAreas areas(columns[2]);
    if (before.bands != after.bands)
        addSpectrumChanges(changes, areas.plot, before.bands, after.bands);
    // The readouts that changed go as one area: each area is one more rectangle to paint and send.
    // Each is written from its line's left edge and cut at its right, so it reaches only as far as the
    // wider of its two texts; a little beyond, for glyphs that overhang their advance and the edges'
    // smoothing.
    const ReadoutAreas lines(areas.strip);
    juce::Rectangle<int> readouts;
    const auto& was = before.readouts;
    const auto& is = after.readouts;
    const auto addIf = [&readouts](bool changed, float wasWidth, float isWidth, juce::Rectangle<int> line)
    {
        if (!changed)
            return;
        const int width = std::min(line.getWidth(), static_cast<int>(std::ceil(std::max(wasWidth, isWidth) + 4.0f)));
        readouts = readouts.getUnion(line.withWidth(width).expanded(2));
    };
    addIf(was.peak != is.peak, was.peakWidth, is.peakWidth, lines.peak);
    addIf(was.rms != is.rms, was.rmsWidth, is.rmsWidth, lines.rms);
    addIf(was.crest != is.crest, was.crestWidth, is.crestWidth, lines.crest);
    changes.add(readouts);
    return changes;
}

std::array<juce::Rectangle<int>, 3> pathTelemetryColumns(int w, int h)
{
    const int iw = std::max(0, w - 32);
    PanelStack inner({16, 13, iw, std::max(0, h - 26)});
    inner.skip(26);
    inner.skip(5);
    auto rest = inner.area();
    const auto column1 = rest.removeFromLeft(std::min(182, rest.getWidth()));
    rest.removeFromLeft(std::min(15, rest.getWidth()));
    const auto column2 = rest.removeFromLeft(std::min(std::clamp(rest.getWidth() / 3, 265, 355), rest.getWidth()));
    rest.removeFromLeft(std::min(18, rest.getWidth()));
    return {column1, column2, rest};
}

double spectrumAxisFraction(double hz)
{
    const auto& centres = meterBandCentres;
    constexpr int last = static_cast<int>(centres.size()) - 1;
    int band = 0;
    while (band < last - 1 && hz > centres[static_cast<size_t>(band + 1)])
        ++band;
    const double low = centres[static_cast<size_t>(band)], high = centres[static_cast<size_t>(band + 1)];
    const double position = band + std::log(std::max(hz, 1.0) / low) / std::log(high / low);
    return position / last;
}

float spectrumLevelAt(const std::array<float, 12>& bands, int i)
{
    const float position = static_cast<float>(i) * 11.0f / 95.0f;
    const int index = std::clamp(static_cast<int>(std::floor(position)), 0, 11);
    const int next = std::min(index + 1, 11);
    const float t = position - static_cast<float>(index);
    const auto a = bands[static_cast<size_t>(index)], b = bands[static_cast<size_t>(next)];
    return a + (b - a) * t;
}

void drawSpectrumStalks(juce::Graphics& g, const std::array<juce::Point<float>, 96>& points, float bottom)
{
    constexpr float width = 0.7f;
    // Stalks two pixels apart or more touch no pixel in common, so one fill of them all lays the same
    // pixels as a fill of each, at a fraction of the cost; closer ones blend where they meet.
    if (points[2].x - points[0].x >= 2.0f)
    {
        juce::Path stalks;
        stalks.preallocateSpace(static_cast<int>(points.size() / 2) * 18);
        for (size_t i = 0; i < points.size(); i += 2)
            stalks.addLineSegment({points[i].x, points[i].y, points[i].x, bottom}, width);
        g.fillPath(stalks);
        return;
    }
    for (size_t i = 0; i < points.size(); i += 2)
        g.drawLine(points[i].x, points[i].y, points[i].x, bottom, width);
}

void drawSignalDomain(juce::Graphics& g, juce::Rectangle<int> column, int32_t mode, juce::Colour accent,
                      const juce::Image& picture)
{
    drawPanelCard(g, column.toFloat(), 10.0f, withAlpha(accent, 0x3d), false);
    const auto inner = column.reduced(8).toFloat();
    const bool pictured = (mode == TUBE || mode == VINYL) && picture.isValid();
    if (pictured)
    {
        {
            juce::Graphics::ScopedSaveState saved(g);
            juce::Path clip;
            clip.addRoundedRectangle(inner, 7.0f);
            g.reduceClipRegion(clip);
            if (mode == TUBE)
            {
                const auto centre = inner.getCentre();
                g.setGradientFill(juce::ColourGradient(withAlpha(accent, 0x33), centre.x, centre.y + 10.0f,
                                                       juce::Colours::transparentBlack, centre.x, inner.getY(), true));
                g.fillRoundedRectangle(inner, 7.0f);
                const float scale = 1.025f
                                    * std::max(inner.getHeight() / static_cast<float>(picture.getHeight()),
                                               inner.getWidth() / static_cast<float>(picture.getWidth()));
                const auto box = juce::Rectangle<float>(static_cast<float>(picture.getWidth()) * scale,
                                                        static_cast<float>(picture.getHeight()) * scale)
                                     .withCentre({centre.x - 9.0f, centre.y + 2.0f});
                g.drawImage(picture, box, juce::RectanglePlacement::stretchToFit);
                g.setGradientFill(juce::ColourGradient(juce::Colours::transparentBlack, centre.x, inner.getY(),
                                                       withAlpha(accent, 0x24), centre.x, inner.getBottom(), false));
                g.fillRoundedRectangle(inner, 7.0f);
            }
            else
            {
                // At full strength, not at the card outline's opacity.
                g.setOpacity(1.0f);
                g.drawImage(picture, inner, juce::RectanglePlacement::fillDestination);
            }
        }
        g.setColour(withAlpha(accent, 0x94));
        g.drawRoundedRectangle(inner.reduced(0.5f), 7.0f, 0.9f);
    }
    else if (mode == DIRECT)
    {
        drawNativeSignalFigure(g, inner);
    }
    else
    {
        const auto glow = inner.reduced(22.0f);
        g.setGradientFill(juce::ColourGradient(withAlpha(accent, 0x33), inner.getCentreX(), inner.getCentreY(),
                                               withAlpha(accent, 0), inner.getCentreX(), inner.getBottom(), true));
        g.fillEllipse(glow);
    }
}

Workspace::PathTelemetry::PathTelemetry(TransportModel& transportModel, AudioDeviceModel& deviceModel)
    : transport(transportModel), devices(deviceModel)
{
    valveImage = juce::ImageCache::getFromMemory(resources::lumentide_living_valve_png,
                                                 resources::lumentide_living_valve_pngSize);
    phonoImage =
        juce::ImageCache::getFromMemory(resources::vinyl_reference_phono_png, resources::vinyl_reference_phono_pngSize);
    // The backdrop paints the page's ground under the card's corners, so nothing beneath need repaint.
    setOpaque(true);
    startTimer(66);
}

Workspace::PathTelemetry::~PathTelemetry() { stopTimer(); }

void Workspace::PathTelemetry::timerCallback() { update(PathTelemetryState::read(transport, devices)); }

void Workspace::PathTelemetry::update(PathTelemetryState state)
{
    if (!shown.has_value())
    {
        shownLook = PathTelemetryLook::of(state);
        shown = std::move(state);
        repaint();
        return;
    }
    if (*shown == state && mayLag.isEmpty())
        return;
    auto changes = std::exchange(mayLag, {});
    show(std::move(state), changes);
    for (const auto& area : changes)
        repaint(area);
}

void Workspace::PathTelemetry::show(PathTelemetryState state, juce::RectangleList<int>& changes)
{
    if (*shown == state)
        return;
    auto look = PathTelemetryLook::after(*shown, shownLook, state);
    changes.add(pathTelemetryChanges(shownLook, look, getWidth(), getHeight(), tableValues));
    shown = std::move(state);
    shownLook = std::move(look);
}

void Workspace::PathTelemetry::paint(juce::Graphics& g)
{
    // A paint of the whole panel shows the latest state; one of a part keeps to what the rest shows.
    if (!shown.has_value())
    {
        shown = PathTelemetryState::read(transport, devices);
        shownLook = PathTelemetryLook::of(*shown);
    }
    else if (g.getClipBounds().contains(getLocalBounds()))
    {
        // A clip of several areas may span the panel yet leave parts of it unpainted.
        show(PathTelemetryState::read(transport, devices), mayLag);
    }
    paintLook(g, shown->mode, shownLook);
}

void Workspace::PathTelemetry::paintBackdrop(juce::Graphics& g, int32_t mode) const
{
    const int w = getWidth(), h = getHeight();
    // The page's ground under the card's rounded corners, so that the page need not repaint behind
    // the panel at every tick.
    if (const auto* page = getParentComponent())
        Workspace::paintGround(g, page->getLocalBounds() - getPosition());
    const auto accent = pathTelemetryAccent(mode);
    drawPanelCard(g, getLocalBounds().toFloat(), 9.0f, withAlpha(accent, 0x94), true);

    const int iw = std::max(0, w - 32);
    PanelStack inner({16, 13, iw, std::max(0, h - 26)});
    auto titleRow = inner.take(26);
    drawPanelLabel(g, titleRow.removeFromLeft(std::min(430, iw)), pathTelemetryTitle(mode), accent);
    g.setColour(palette::textDim());
    g.setFont(juce::Font(9.0f, juce::Font::bold));
    g.drawText("LIVE / SIGNAL-DERIVED", titleRow, juce::Justification::centredRight, true);

    const auto columns = pathTelemetryColumns(w, h);
    drawSignalDomain(g, columns[0], mode, accent, mode == TUBE ? valveImage : phonoImage);
    drawDynamicsBackdrop(g, columns[2], accent);

    // The table's and the readouts' labels, which only the mode changes.
    PathTelemetryState labelled;
    labelled.mode = mode;
    const auto rows = engineTableRows(labelled);
    forEachTableRow(columns[1], rows.size(),
                    [&](size_t i, juce::Rectangle<int> area) { drawTableLabel(g, area, rows[i].label); });
    const ReadoutAreas lines(DynamicsAreas(columns[2]).strip);
    drawReadoutLabel(g, lines.peakLabel, "PEAK");
    drawReadoutLabel(g, lines.rmsLabel, "RMS");
    g.setColour(palette::textDim());
    g.setFont(juce::Font(8.8f));
    g.drawText("RMS dBFS", lines.unit, juce::Justification::centredLeft, false);
}

void Workspace::PathTelemetry::paintState(juce::Graphics& g, const PathTelemetryState& state)
{
    if (shown.has_value() && *shown == state)
        paintLook(g, state.mode, shownLook);
    else
        paintLook(g, state.mode, PathTelemetryLook::of(state));
}

void Workspace::PathTelemetry::paintLook(juce::Graphics& g, int32_t mode, const PathTelemetryLook& look)
{
    // The cards, pictures and grids change only with the size and the mode, but their gradients are
    // most of the panel's cost.
    const auto* page = getParentComponent();
    const auto key = juce::String(mode) + " " + (page != nullptr ? page->getLocalBounds().toString() : "") + " "
                     + getPosition().toString();
    backdrop.draw(
        g, getLocalBounds(), key, [this, mode](juce::Graphics& layer) { paintBackdrop(layer, mode); },
        positionInWindow(*this));

    const auto accent = pathTelemetryAccent(mode);
    const auto columns = pathTelemetryColumns(getWidth(), getHeight());
    if (g.clipRegionIntersects(columns[1]))
        drawEngineTable(g, columns[1], accent, look.rows, tableValues);
    drawDynamics(g, columns[2], accent, look);
}
} // namespace lumentide::ui
