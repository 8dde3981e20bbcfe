/*
 * Paints the telemetry view and works out which parts of it must be painted again. layoutFor
 * places the panels, and the parts functions split four of them into cells; changedAreas and the
 * paint methods both use those cells, so a repaint request covers the place where a part is drawn.
 * changedAreas compares two looks through their texts, rows or key tuples, and paint then skips
 * what lies outside the clip region. A field newly drawn by a paint method must also enter the
 * comparison for its panel, or the old picture stays on screen.
 */
#include "aura/panel/AuraWorkspace.h"

#include "aura/panel/AuraColours.h"
#include "aura/panel/AuraPaint.h"
#include "aura/panel/PlainNumber.h"

#include <algorithm>
#include <cmath>

namespace lumentide::ui
{
using View = AuraWorkspace::LiveTelemetryView;
namespace palette = auraColours;

namespace
{
using namespace auraPaint;

void panelCard(juce::Graphics& g, Area r, double fillAlpha)
{
    g.setColour(palette::withAlpha(palette::card, fillAlpha));
    g.fillRoundedRectangle(r, 7.0f);
    g.setColour(palette::withAlpha(palette::rule, 0.9));
    g.drawRoundedRectangle(r, 7.0f, 1.0f);
}

void tileBar(juce::Graphics& g, Area r, double value, juce::Colour colour)
{
    levelBar(g, r, value, brighter(0.08f), colour.withAlpha(static_cast<juce::uint8>(0xeb)), r.getHeight() / 2.0f);
}

void meterBar(juce::Graphics& g, Area r, double value)
{
    // The qualified name picks the shared meterBar from auraPaint; this wrapper only fixes its
    // colours and last argument.
    auraPaint::meterBar(g, r, value, brighter(0.16f), palette::accent, 4.0f);
}

// 72 history points across an area, oldest first.
juce::Path historyPath(const std::array<float, View::historyLength>& history, int start, Area area,
                       const std::function<float(float, int)>& yOf)
{
    juce::Path path;
    for (int i = 0; i < View::historyLength; ++i)
    {
        // start is the ring's oldest slot, so i counts by age while the index wraps around. yOf
        // receives that same i, not the slot number.
        const float v = history[static_cast<size_t>((start + i) % View::historyLength)];
        // 72 points make 71 steps, which puts the first point on the left edge and the last on the
        // right edge.
        const float x = area.getX() + area.getWidth() * static_cast<float>(i) / 71.0f;
        const float y = yOf(v, i);
        if (i == 0)
            path.startNewSubPath(x, y);
        else
            path.lineTo(x, y);
    }
    return path;
}

// A stroked trace reaches past its points by its mitred joins (three widths at most) and the edge's
// smoothing.
constexpr float traceReach = 6.0f;

// Whether a part drawn inside r (and up to margin beyond it) lies in the area to paint. Text stays
// inside a cell taller than its font.
bool touches(const juce::Graphics& g, Area r, float margin = 4.0f)
{
    return g.clipRegionIntersects(r.expanded(margin).getSmallestIntegerContainer());
}

Area panelInner(Area r, size_t panel)
{
    const float insets[] = {11.0f, 9.0f, 9.0f, 9.0f, 10.0f};
    const float inset = insets[panel];
    // Taking at most half of each side keeps a very small panel from turning inside out: at 12
    // high, an inset of 9 becomes 6 and leaves a height of zero.
    return r.reduced(std::min(inset, r.getWidth() / 2.0f), std::min(inset, r.getHeight() / 2.0f));
}

// Where the parts of each panel lie, for painting and for repainting only what changed.
struct StateParts
{
    Area title, words, wave, meters;
};

// Each take call cuts a strip off the area it is given and returns it, so the order of the calls
// sets the positions and the meters get what remains. The wave is inset from its strip, which
// leaves room for most of the stroke's reach.
StateParts stateParts(Area area)
{
    StateParts p;
    const float w = area.getWidth();
    p.title = takeTop(area, 18.0f);
    auto line = takeTop(area, 32.0f);
    p.words = takeLeft(line, 0.46f * w);
    p.wave = line.reduced(std::min(5.0f, line.getWidth() / 2.0f), std::min(4.0f, line.getHeight() / 2.0f));
    takeTop(area, 2.0f);
    p.meters = area;
    return p;
}

struct TileParts
{
    Area box, label, value, status, bar;
};

struct IntelligenceParts
{
    Area title, summary;
    std::array<TileParts, 5> tiles;
};

// Splits the panel into a title, five equal tiles and, in the compact form only, a summary strip.
// Parts that a form does not use stay empty rectangles: the summary in the full form and each
// tile's status in the compact one.
IntelligenceParts intelligenceParts(Area area, bool compact)
{
    IntelligenceParts p;
    const float w = area.getWidth();
    p.title = takeTop(area, 18.0f);
    takeTop(area, 3.0f);
    if (compact)
    {
        // Taken off the bottom before the tiles are measured, since the tiles fill whatever height
        // is left.
        p.summary = takeBottom(area, 22.0f);
        takeBottom(area, 5.0f);
    }
    // Five tiles and four gaps of 4 share the width: at 316 each tile is 60 wide and starts 64
    // after the one before.
    const float tileWidth = std::max(0.0f, (w - 16.0f) / 5.0f);
    for (size_t i = 0; i < p.tiles.size(); ++i)
    {
        auto& tile = p.tiles[i];
        tile.box =
            Area(area.getX() + static_cast<float>(i) * (tileWidth + 4.0f), area.getY(), tileWidth, area.getHeight());
        const auto r = tile.box;
        auto content = r.reduced(std::min(compact ? 5.0f : 7.0f, r.getWidth() / 2.0f),
                                 std::min(compact ? 2.0f : 7.0f, r.getHeight() / 2.0f));
        tile.label = takeTop(content, compact ? 9.0f : 13.0f);
        tile.value = takeTop(content, compact ? 13.0f : 22.0f);
        if (compact)
            tile.bar = takeBottom(content, 3.0f);
        else
        {
            takeTop(content, 2.0f);
            // The status is taken from the bottom first, so it lies under the bar.
            tile.status = takeBottom(content, 13.0f);
            tile.bar = takeBottom(content, 5.0f);
        }
    }
    return p;
}

struct RowParts
{
    Area line, frequency, status, fir, bar;
};

struct CorrectionParts
{
    Area title;
    std::array<RowParts, 4> rows;
};

CorrectionParts correctionParts(Area area)
{
    CorrectionParts p;
    const float w = area.getWidth();
    p.title = takeTop(area, 18.0f);
    takeTop(area, 3.0f);
    const float rowHeight = area.getHeight() / 4.0f;
    for (auto& row : p.rows)
    {
        // row.line keeps the whole row for the repaint test, while the copy r is cut down to the
        // bar's space.
        auto r = row.line = takeTop(area, rowHeight);
        row.frequency = takeLeft(r, std::min(w, 50.0f));
        // Status and FIR text have fixed widths and the bar takes the rest: a 300 wide row leaves
        // 76 after the 50, 58 and 116 wide cells, and the bar is 70 wide after its side margins.
        row.status = takeRight(r, 58.0f);
        row.fir = takeRight(r, 116.0f);
        row.bar = Area(r.getX() + 3.0f, r.getY() + 0.35f * r.getHeight(), std::max(r.getWidth() - 6.0f, 0.0f),
                       0.3f * r.getHeight());
    }
    return p;
}

// Whether two rows differ only in their energy, which moves the bar alone.
bool onlyEnergyDiffers(View::CorrectionRow a, const View::CorrectionRow& b)
{
    // a is a copy, so its energy can be overwritten before the comparison. An energy that crosses
    // 0.16 during live correction also changes the status text, so the rows still differ and the
    // whole line is repainted.
    a.energy = b.energy;
    return a == b;
}

bool onlyBarDiffers(View::Tile a, const View::Tile& b)
{
    // Works like onlyEnergyDiffers. An air ratio going from 0.30 to 0.31 moves only the bar, while
    // 0.36 to 0.37 also changes the tile's text and needs the whole box.
    a.bar = b.bar;
    return a == b;
}

struct ConfidenceParts
{
    Area title, gauge, metrics, update, rateLabel, rate, rateState, trace, decay;
};

// Sets the decay block aside at the bottom and shares the row above it between gauge, metrics and
// update box. At an inner width of 400 the gauge is 88 wide, the update box 112, and the metrics
// get the 184 left between the two gaps of 8.
ConfidenceParts confidenceParts(Area area)
{
    ConfidenceParts p;
    const float w = area.getWidth();
    p.title = takeTop(area, 18.0f);
    takeTop(area, 5.0f);
    p.decay = takeBottom(area, 88.0f);
    takeBottom(area, 6.0f);
    auto row = area;
    p.gauge = takeLeft(row, std::min(w, std::clamp(0.22f * w, 72.0f, 94.0f)));
    takeLeft(row, 8.0f);
    p.update = takeRight(row, std::min(row.getWidth(), std::clamp(0.28f * w, 96.0f, 138.0f)));
    takeRight(row, 8.0f);
    p.metrics = row;

    auto u = p.update.reduced(std::min(8.0f, p.update.getWidth() / 2.0f), 0.0f);
    takeTop(u, 6.0f);
    p.rateLabel = takeTop(u, 13.0f);
    p.rate = takeTop(u, 18.0f);
    p.rateState = takeTop(u, 12.0f);
    takeTop(u, 3.0f);
    // The trace takes the height left under the three text lines, and the max calls keep its size
    // at zero when there is none.
    p.trace = Area(u.getX() + 2.0f, u.getY() + 3.0f, std::max(0.0f, u.getWidth() - 4.0f),
                   std::max(0.0f, u.getHeight() - 6.0f));
    return p;
}

// What each part draws from, so two looks can be compared part by part.
auto stateKey(const AuraWorkspace::TelemetrySnapshot& s)
{
    // std::tie holds references, so a key is valid only as long as its snapshot; comparing two
    // keys compares the fields' values. Every snapshot field drawn by paintState has to be listed
    // here.
    return std::tie(s.correctionLive, s.profileArmed, s.stateTitle, s.stateMessage, s.roomLock, s.micTrust,
                    s.correctionAuthority);
}

auto confidenceKey(const AuraWorkspace::TelemetrySnapshot& s)
{
    // updateRate is left out on purpose of the comparison: changedAreas checks it apart, so that a
    // new rate repaints the update box and not the whole panel.
    return std::tie(s.correctionLive, s.profileArmed, s.measurementConfidence, s.snrDb, s.repeatability, s.roomLock,
                    s.micTrust, s.rt60Low, s.rt60Mid, s.rt60High, s.liveRt60Low, s.liveRt60Mid, s.liveRt60High,
                    s.liveDecayConfidence, s.roomMusicSeparation, s.liveDecayState, s.decayConfidence);
}

// Used for painting and for comparing, so a rate change too small to alter the printed decimal
// causes no repaint.
juce::String rateText(double rate) { return fixedNumber(rate, 1) + " /s"; }
} // namespace

// Returns the areas where two looks would paint differently, at the view's current size. It tests
// each shown panel from coarse to fine: a change that touches many parts adds the whole panel,
// otherwise only the cells that differ are added. The result is empty when the view is too small
// to draw.
juce::RectangleList<int> View::changedAreas(const Look& before, const Look& after) const
{
    juce::RectangleList<int> areas;
    const auto layout = layoutFor(static_cast<float>(getWidth()), static_cast<float>(getHeight()));
    if (!layout.drawn)
        return areas;
    // Each area runs on to the view's right edge: the renderer takes a 256th of cover off the last
    // column of any shape that crosses the right edge of what it paints, so a cut inside a shape would
    // not match the picture painted whole.
    const auto add = [&](Area r, float margin)
    { areas.add(r.expanded(margin).getSmallestIntegerContainer().withRight(getWidth())); };
    const auto& a = before.snapshot;
    const auto& b = after.snapshot;
    for (size_t i = 0; i < 5; ++i)
    {
        if (!layout.shown[i])
            continue;
        const auto panel = layout.panels[i];
        const auto inner = panelInner(panel, i);
        switch (i)
        {
        case 0:
            if (stateKey(a) != stateKey(b))
                add(panel, 1.0f);
            else if (before.level != after.level)
                add(stateParts(inner).wave, traceReach);
            break;
        case 1:
        {
            // correctionLive changes the title's right-hand text and several tiles at once, and
            // the compact summary has no cell test of its own, so either one repaints the whole
            // panel.
            if (a.correctionLive != b.correctionLive || (layout.compact && summaryLine(a) != summaryLine(b)))
            {
                add(panel, 1.0f);
                break;
            }
            const auto parts = intelligenceParts(inner, layout.compact);
            const auto from = intelligenceTiles(a), to = intelligenceTiles(b);
            for (size_t t = 0; t < parts.tiles.size(); ++t)
                if (!(from[t] == to[t]))
                    add(onlyBarDiffers(from[t], to[t]) ? parts.tiles[t].bar : parts.tiles[t].box, 1.0f);
            break;
        }
        case 2:
        {
            const auto parts = correctionParts(inner);
            const auto from = correctionRows(a), to = correctionRows(b);
            // The FIR marker stands 3 px proud of its bar.
            for (size_t r = 0; r < parts.rows.size(); ++r)
                if (!(from[r] == to[r]))
                    add(onlyEnergyDiffers(from[r], to[r]) ? parts.rows[r].bar : parts.rows[r].line, 4.0f);
            break;
        }
        case 3:
            if (protectionBadges(a) != protectionBadges(b))
                add(panel, 1.0f);
            break;
        default:
        {
            if (confidenceKey(a) != confidenceKey(b))
            {
                add(panel, 1.0f);
                break;
            }
            // Text and activity trace share the update box. The trace is widened by its stroke's
            // reach because a short box may not contain it fully.
            if (rateText(a.updateRate) != rateText(b.updateRate) || before.activity != after.activity)
            {
                const auto parts = confidenceParts(inner);
                add(parts.update.getUnion(parts.trace.expanded(traceReach)), 1.0f);
            }
        }
        }
    }
    return areas;
}

void View::paint(juce::Graphics& g)
{
    const auto layout = layoutFor(static_cast<float>(getWidth()), static_cast<float>(getHeight()));
    if (!layout.drawn)
        return;
    const double alphas[] = {0.9, 0.86, 0.86, 0.86, 0.86};
    for (size_t i = 0; i < 5; ++i)
    {
        if (!layout.shown[i])
            continue;
        const auto r = layout.panels[i];
        // Recorded before the clip test, so a partial repaint still refreshes the click areas of
        // panels it does not draw. sectionAt depends on these bounds.
        sectionBounds[i] = r.toNearestInt();
        if (!touches(g, r))
            continue;
        panelCard(g, r, alphas[i]);
        const auto inner = panelInner(r, i);
        switch (i)
        {
        case 0:
            paintState(g, inner);
            break;
        case 1:
            paintIntelligence(g, inner, layout.compact);
            break;
        case 2:
            paintCorrection(g, inner);
            break;
        case 3:
            paintProtection(g, inner);
            break;
        default:
            paintConfidence(g, inner);
        }
    }
}

void View::paintState(juce::Graphics& g, Area area) const
{
    const float w = area.getWidth();
    const bool live = snapshot.correctionLive;
    const auto parts = stateParts(area);
    auto title = parts.title;
    if (touches(g, title))
    {
        // takeLeft cuts the label's share off title, so the badge below is drawn in what remains
        // on the right.
        text(g, "AURA STATE", takeLeft(title, 0.58f * w), 9.6f, true, palette::accent);
        const auto [badge, badgeColour] = stateBadge();
        g.setColour(badgeColour.withAlpha(static_cast<juce::uint8>(0x24)));
        g.fillRoundedRectangle(title, 7.0f);
        g.setColour(badgeColour.withAlpha(static_cast<juce::uint8>(0xb8)));
        g.drawRoundedRectangle(title, 7.0f, 1.0f);
        text(g, badge, title.reduced(std::min(7.0f, title.getWidth() / 2.0f), 0.0f), 8.2f, true, badgeColour,
             juce::Justification::centred);
    }

    auto words = parts.words;
    if (touches(g, words, 0.0f))
    {
        text(g, snapshot.stateTitle, takeTop(words, 20.0f), 16.5f, true, live ? palette::accent : palette::bright);
        text(g, snapshot.stateMessage, words, 8.6f, false, palette::dim);
    }
    const auto wave = parts.wave;
    const float centre = wave.getCentreY();
    const auto path =
        historyPath(levelHistory, historyIndex, wave,
                    [&](float v, int i)
                    {
                        // The level only scales the height of a fixed sine: -72 dB gives a flat
                        // line, -36 dB half the swing and 0 dB the full 0.42 of the wave's height.
                        const float a = std::clamp((v + 72.0f) / 72.0f, 0.0f, 1.0f);
                        // The phase follows the screen position i, so the ripple stands still
                        // while the levels travel from right to left through it.
                        return centre + std::sin(0.82f * static_cast<float>(i)) * 0.42f * wave.getHeight() * a;
                    });
    g.setColour(palette::withAlpha(live ? palette::accent : palette::dim, 0.8));
    g.strokePath(path, juce::PathStrokeType(1.25f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    area = parts.meters;
    // A repaint that misses the meters can end here, as nothing else is drawn after them.
    if (!touches(g, area, 0.0f))
        return;
    // Three columns share the width with two gaps of 6.
    const float column = std::max(0.0f, (w - 12.0f) / 3.0f);
    const std::pair<const char*, double> meters[] = {{"ROOM LOCK", snapshot.roomLock},
                                                     {"MIC TRUST", snapshot.micTrust},
                                                     {"CORRECTION AUTHORITY", snapshot.correctionAuthority}};
    for (int i = 0; i < 3; ++i)
    {
        auto col = Area(area.getX() + static_cast<float>(i) * (column + 6.0f), area.getY(), column, area.getHeight());
        auto head = takeTop(col, 13.0f);
        // Leaves 42 for the percentage where the column allows it: a 100 wide column gives the
        // label 58, a 50 wide one gives it 30, and a 20 wide one gives it all 20.
        text(g, meters[i].first, takeLeft(head, std::min(column, std::max(column - 42.0f, 30.0f))), 7.4f, true,
             palette::dim);
        text(g, percentText(meters[i].second), head, 8.0f, true, palette::bright, juce::Justification::centredRight);
        takeTop(col, 2.0f);
        meterBar(g, takeTop(col, 7.0f).reduced(std::min(1.0f, col.getWidth() / 2.0f), 0.0f), meters[i].second);
    }
}

void View::paintIntelligence(juce::Graphics& g, Area area, bool compact) const
{
    const float w = area.getWidth();
    const bool live = snapshot.correctionLive;
    const auto parts = intelligenceParts(area, compact);
    auto title = parts.title;
    if (touches(g, title, 0.0f))
    {
        text(g, "LIVE INTELLIGENCE", takeLeft(title, 0.7f * w), 9.5f, true, palette::accent);
        text(g, live ? "UPDATING..." : "STANDBY", title, 7.8f, true, live ? palette::accent : palette::dim,
             juce::Justification::centredRight);
    }
    const auto summary = parts.summary;

    const auto tiles = intelligenceTiles();
    for (size_t i = 0; i < tiles.size(); ++i)
    {
        const auto& tile = tiles[i];
        const auto& r = parts.tiles[i];
        if (!touches(g, r.box))
            continue;
        box(g, r.box, brighter(0.035f), 6.0f, 0.72);
        // getUnion ignores an empty rectangle, so the unused status cell of the compact form does
        // not stretch the tested area. When only a bar has changed, this test can spare the text
        // drawing.
        if (touches(g, r.label.getUnion(r.value).getUnion(r.status), 0.0f))
        {
            text(g, tile.label, r.label, compact ? 6.2f : 7.3f, true, palette::dim);
            text(g, tile.value, r.value, compact ? 8.4f : 11.2f, true, tile.colour);
            if (!compact)
                text(g, tile.status, r.status, 7.1f, true, tile.colour);
        }
        tileBar(g, r.bar, tile.bar, tile.colour);
    }

    // The summary repeats in one line what the confidence panel would show, as that panel is not
    // placed in the compact layout.
    if (compact && !summary.isEmpty() && touches(g, summary, 1.0f))
    {
        g.setColour(brighter(0.03f));
        g.fillRoundedRectangle(summary, 4.0f);
        g.setColour(palette::withAlpha(palette::rule, 0.6));
        g.drawRoundedRectangle(summary, 4.0f, 0.8f);
        text(g, summaryLine(), summary.reduced(std::min(7.0f, summary.getWidth() / 2.0f), 1.0f), 6.8f, true,
             palette::bright, juce::Justification::centred);
    }
}

void View::paintCorrection(juce::Graphics& g, Area area) const
{
    const float w = area.getWidth();
    const auto parts = correctionParts(area);
    auto title = parts.title;
    text(g, "ACTIVE CORRECTION", takeLeft(title, std::min(w, 0.58f * w)), 9.5f, true, palette::accent);
    text(g, "LIVE ENERGY   /   FIR L-R", title, 7.7f, true, palette::dim, juce::Justification::centredRight);
    // Comes from the same builder that changedAreas compares, so the rows match parts.rows by
    // index.
    const auto rows = correctionRows();
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        const auto& r = parts.rows[i];
        if (!touches(g, r.line))
            continue;
        if (touches(g, r.frequency))
            text(g, row.frequency, r.frequency, 8.1f, true, palette::bright);
        if (touches(g, r.status.getUnion(r.fir)))
        {
            text(g, row.status, r.status, 7.0f, true, row.statusColour, juce::Justification::centredRight);
            text(g, row.firText, r.fir, 7.7f, true, palette::amber, juce::Justification::centredRight);
        }
        const auto& bar = r.bar;
        g.setColour(brighter(0.08f));
        g.fillRoundedRectangle(bar, 3.0f);
        g.setColour(palette::withAlpha(palette::accent, 0.82));
        // pointEnergies keeps the energy between 0 and 1, so the fill stays within its track; the
        // max guards against a negative width.
        g.fillRoundedRectangle(bar.withWidth(std::max(0.0f, bar.getWidth() * static_cast<float>(row.energy))), 3.0f);
        g.setColour(palette::amber);
        // Truncating to a whole pixel keeps the one pixel marker sharp. On a bar that starts at
        // 100 and is 70 wide, a fraction of 0.5 puts it at 135; 0 dB puts it at the right edge.
        const float x = std::trunc(bar.getX() + bar.getWidth() * row.markerFraction);
        g.fillRect(x, bar.getY() - 3.0f, 1.0f, bar.getHeight() + 6.0f);
    }
}

// Has no parts function, because changedAreas repaints this panel whole whenever a badge text
// changes.
void View::paintProtection(juce::Graphics& g, Area area) const
{
    const float w = area.getWidth();
    text(g, "MUSIC PROTECTION", takeTop(area, 16.0f), 9.3f, true, palette::accent);
    const float badgeWidth = std::max(0.0f, (w - 16.0f) / 5.0f);
    const auto badges = protectionBadges();
    for (size_t i = 0; i < badges.size(); ++i)
    {
        const Area r(area.getX() + static_cast<float>(i) * (badgeWidth + 4.0f), area.getY(), badgeWidth,
                     area.getHeight());
        g.setColour(palette::withAlpha(palette::accent, 0.08));
        g.fillRoundedRectangle(r, 5.0f);
        auto content = r.reduced(std::min(4.0f, r.getWidth() / 2.0f), 0.0f);
        // The "[OK]" is fixed text before each label; only the second line can vary with the
        // snapshot.
        text(g, "[OK] " + badges[i].first, takeTop(content, 13.0f), 6.8f, true, palette::bright);
        text(g, badges[i].second, content, 6.8f, true, palette::accent);
    }
}

void View::paintConfidence(juce::Graphics& g, Area area) const
{
    const auto& s = snapshot;
    const float w = area.getWidth();
    const bool live = s.correctionLive;
    const auto parts = confidenceParts(area);
    auto title = parts.title;
    text(g, "MEASUREMENT CONFIDENCE", takeLeft(title, std::min(w, 0.62f * w)), 9.5f, true, palette::accent);
    text(g, s.profileArmed ? "SYSTEM RELIABILITY" : "AWAITING ROOM MEASUREMENT", title, 7.2f, true, palette::dim,
         juce::Justification::centredRight);

    const auto boxFill = brighter(0.025f);
    const auto& gauge = parts.gauge;
    const auto& metrics = parts.metrics;
    const auto& update = parts.update;
    const auto& decay = parts.decay;
    // The four boxes are filled before anything else is drawn below the title, so their contents
    // lie on top.
    for (const auto& r : {gauge, metrics, update, decay})
        box(g, r, boxFill, 6.0f, 0.65);

    // Confidence gauge.
    auto inner = gauge.reduced(std::min(7.0f, gauge.getWidth() / 2.0f), std::min(7.0f, gauge.getHeight() / 2.0f));
    // Drawing the caption also cuts its strip off inner, which the ring's size depends on. The
    // ring is drawn under the same clip test, so it is never sized from an uncut area.
    if (touches(g, gauge))
        text(g, "CONFIDENCE", takeTop(inner, 13.0f), 7.0f, true, palette::dim, juce::Justification::centred);
    // The 7 wide stroke reaches 3.5 outside the circle; the 5 taken off here gives 2.5 on each
    // side, and the gauge's inset takes up the rest. A box too small for the ring gives zero or
    // less, and the ring is skipped.
    const float side = std::min(inner.getHeight(), inner.getWidth()) - 5.0f;
    if (side > 0.0f && touches(g, gauge))
    {
        const auto square = Area(side, side).withCentre(inner.getCentre());
        g.setColour(brighter(0.09f));
        g.drawEllipse(square, 7.0f);
        juce::Path arc;
        // JUCE measures arc angles clockwise from twelve o'clock, so the arc starts at 135
        // degrees. Full confidence sweeps 270 degrees over the ring behind it; a confidence of 0.5
        // sweeps 135 and ends at 270.
        const float start = 3.0f * juce::MathConstants<float>::pi / 4.0f;
        arc.addCentredArc(square.getCentreX(), square.getCentreY(), side / 2.0f, side / 2.0f, 0.0f, start,
                          start + 1.5f * juce::MathConstants<float>::pi * static_cast<float>(s.measurementConfidence),
                          true);
        g.setColour(palette::accent);
        g.strokePath(arc, juce::PathStrokeType(7.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        text(g, plainPercent(s.measurementConfidence), square, 15.5f, true, palette::accent,
             juce::Justification::centred);
    }

    // Metrics.
    auto m = metrics.reduced(std::min(8.0f, metrics.getWidth() / 2.0f), 0.0f);
    takeTop(m, 6.0f);
    // Four rows share the height left after 6 above and 6 below.
    const float rowHeight = std::max(0.0f, (metrics.getHeight() - 12.0f) / 4.0f);
    const std::tuple<const char*, juce::String, double> rows[] = {
        {"SNR", fixedNumber(s.snrDb, 1) + " dB", (s.snrDb - 8.0) / 34.0},
        {"REPEATABILITY", plainPercent(s.repeatability), s.repeatability},
        {"ROOM LOCK", plainPercent(s.roomLock), s.roomLock},
        {"MIC PROFILE TRUST", plainPercent(s.micTrust), s.micTrust}};
    for (const auto& [label, value, bar] : rows)
    {
        if (!touches(g, metrics))
            break;
        auto r = takeTop(m, rowHeight);
        auto head = takeTop(r, 13.0f);
        text(g, label, takeLeft(head, 0.57f * head.getWidth()), 7.2f, true, palette::dim);
        text(g, value, head, 7.8f, true, palette::bright, juce::Justification::centredRight);
        takeTop(r, 1.0f);
        // The bar fits into what the 13 high text line leaves, up to 6: a row of 20 gives 5, and a
        // row of 15 or less gives none.
        const float barHeight = std::max(std::min(rowHeight - 13.0f, 8.0f) - 2.0f, 0.0f);
        tileBar(g, takeTop(r, barHeight).reduced(std::min(1.0f, r.getWidth() / 2.0f), 0.0f), bar, palette::accent);
    }

    // Live update.
    if (touches(g, update.getUnion(parts.trace.expanded(traceReach))))
    {
        text(g, "LIVE UPDATE", parts.rateLabel, 7.1f, true, palette::dim);
        text(g, rateText(s.updateRate), parts.rate, 11.0f, true, live ? palette::accent : palette::bright);
        text(g, live ? "ADAPTING SIGNAL VIEW" : "STANDBY", parts.rateState, 6.7f, true,
             live ? palette::accent : palette::dim);
        const auto& trace = parts.trace;
        const auto path = historyPath(activityHistory, historyIndex, trace,
                                      [&](float v, int) { return trace.getBottom() - trace.getHeight() * v; });
        g.setColour((live ? palette::accent : palette::dim).withAlpha(static_cast<juce::uint8>(0xd1)));
        g.strokePath(path, juce::PathStrokeType(1.2f));
    }

    // Decay block.
    if (!touches(g, decay))
        return;
    auto d = decay.reduced(std::min(8.0f, decay.getWidth() / 2.0f), 0.0f);
    takeTop(d, 5.0f);
    const float dw = d.getWidth();
    auto dt = takeTop(d, 18.0f);
    text(g, "ROOM DECAY / RT60", takeLeft(dt, std::min(dw, 0.48f * dw)), 8.3f, true, palette::accent);
    text(g, "SWEEP BASELINE + LIVE DECAY WATCH", dt, 6.5f, true, palette::dim, juce::Justification::centredRight);
    takeTop(d, 2.0f);
    // Four columns share the width with three gaps of 3.
    const float col = std::max(0.0f, (dw - 9.0f) / 4.0f);
    const std::tuple<const char*, double, double, const char*> bands[] = {
        {"RT60 LOW", s.rt60Low, s.liveRt60Low, "63-125 Hz"},
        {"RT60 MID", s.rt60Mid, s.liveRt60Mid, "250 Hz-1 kHz"},
        {"RT60 HIGH", s.rt60High, s.liveRt60High, "2-4 kHz"}};
    for (int i = 0; i < 4; ++i)
    {
        const float x = d.getX() + static_cast<float>(i) * (col + 3.0f);
        // The last column runs to the block's right edge instead of using col, which takes up
        // rounding left over from the division.
        const Area c(x, d.getY(), i == 3 ? std::max(0.0f, d.getRight() - x) : col, d.getHeight());
        g.setColour(i == 3 ? palette::withAlpha(palette::amber, 0.055) : palette::withAlpha(palette::accent, 0.045));
        g.fillRoundedRectangle(c, 4.0f);
        auto t = c.reduced(std::min(5.0f, c.getWidth() / 2.0f), 0.0f);
        takeTop(t, 2.0f);
        // bands has three entries, so the fourth column must not index it; it shows the confidence
        // of the live decay instead.
        if (i < 3)
        {
            const auto& [label, base, liveRt, range] = bands[i];
            text(g, label, takeTop(t, 10.0f), 6.6f, true, palette::dim);
            text(g, "BASE  " + reverberationText(base), takeTop(t, 14.0f), 8.2f, true, palette::accent);
            // A live time of zero or less means there is no value yet, and "watching" stands in
            // its place in the dim colour.
            text(g, "LIVE   " + (liveRt > 0.0 ? fixedNumber(liveRt, 2) + " s" : juce::String("watching")),
                 takeTop(t, 13.0f), 7.2f, true, liveRt > 0.0 ? palette::bright : palette::dim);
            text(g, range, t, 6.0f, false, palette::withAlpha(palette::bright, 0.68));
            continue;
        }
        // One colour serves both the confidence and the state line: accent from 0.55 upwards,
        // amber below.
        const auto [conf, confColour] = liveConfidenceLine();
        text(g, "LIVE DECAY EVIDENCE", takeTop(t, 10.0f), 6.2f, true, palette::dim);
        text(g, conf, takeTop(t, 13.0f), 7.8f, true, confColour);
        text(g, "ROOM/MUSIC  " + plainPercent(s.roomMusicSeparation), takeTop(t, 12.0f), 6.8f, true, palette::bright);
        text(g, s.liveDecayState, takeTop(t, 12.0f), 6.0f, true, confColour);
        text(g, "BASE CONF " + plainPercent(s.decayConfidence), t, 5.8f, false, palette::dim);
    }
}
} // namespace lumentide::ui
