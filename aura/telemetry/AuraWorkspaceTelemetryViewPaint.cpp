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
    auraPaint::meterBar(g, r, value, brighter(0.16f), palette::accent, 4.0f);
}

// 72 history points across an area, oldest first.
juce::Path historyPath(const std::array<float, View::historyLength>& history, int start, Area area,
                       const std::function<float(float, int)>& yOf)
{
    juce::Path path;
    for (int i = 0; i < View::historyLength; ++i)
    {
        const float v = history[static_cast<size_t>((start + i) % View::historyLength)];
        const float x = area.getX() + area.getWidth() * static_cast<float>(i) / 71.0f;
        const float y = yOf(v, i);
        if (i == 0)
            path.startNewSubPath(x, y);
        else
            path.lineTo(x, y);
    }
    return path;
}
} // namespace

void View::paint(juce::Graphics& g)
{
    const auto layout = layoutFor(static_cast<float>(getWidth()), static_cast<float>(getHeight()));
    if (!layout.drawn)
        return;
    const double alphas[] = {0.9, 0.86, 0.86, 0.86, 0.86};
    const float insets[] = {11.0f, 9.0f, 9.0f, 9.0f, 10.0f};
    for (size_t i = 0; i < 5; ++i)
    {
        if (!layout.shown[i])
            continue;
        const auto r = layout.panels[i];
        sectionBounds[i] = r.toNearestInt();
        panelCard(g, r, alphas[i]);
        const auto inner =
            r.reduced(std::min(insets[i], r.getWidth() / 2.0f), std::min(insets[i], r.getHeight() / 2.0f));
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
    auto title = takeTop(area, 18.0f);
    text(g, "AURA STATE", takeLeft(title, 0.58f * w), 9.6f, true, palette::accent);
    const auto [badge, badgeColour] = stateBadge();
    g.setColour(badgeColour.withAlpha(static_cast<juce::uint8>(0x24)));
    g.fillRoundedRectangle(title, 7.0f);
    g.setColour(badgeColour.withAlpha(static_cast<juce::uint8>(0xb8)));
    g.drawRoundedRectangle(title, 7.0f, 1.0f);
    text(g, badge, title.reduced(std::min(7.0f, title.getWidth() / 2.0f), 0.0f), 8.2f, true, badgeColour,
         juce::Justification::centred);

    auto line = takeTop(area, 32.0f);
    auto words = takeLeft(line, 0.46f * w);
    text(g, snapshot.stateTitle, takeTop(words, 20.0f), 16.5f, true, live ? palette::accent : palette::bright);
    text(g, snapshot.stateMessage, words, 8.6f, false, palette::dim);
    const auto wave = line.reduced(std::min(5.0f, line.getWidth() / 2.0f), std::min(4.0f, line.getHeight() / 2.0f));
    const float centre = wave.getCentreY();
    const auto path =
        historyPath(levelHistory, historyIndex, wave,
                    [&](float v, int i)
                    {
                        const float a = std::clamp((v + 72.0f) / 72.0f, 0.0f, 1.0f);
                        return centre + std::sin(0.82f * static_cast<float>(i)) * 0.42f * wave.getHeight() * a;
                    });
    g.setColour(palette::withAlpha(live ? palette::accent : palette::dim, 0.8));
    g.strokePath(path, juce::PathStrokeType(1.25f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    takeTop(area, 2.0f);
    const float column = std::max(0.0f, (w - 12.0f) / 3.0f);
    const std::pair<const char*, double> meters[] = {{"ROOM LOCK", snapshot.roomLock},
                                                     {"MIC TRUST", snapshot.micTrust},
                                                     {"CORRECTION AUTHORITY", snapshot.correctionAuthority}};
    for (int i = 0; i < 3; ++i)
    {
        auto col = Area(area.getX() + static_cast<float>(i) * (column + 6.0f), area.getY(), column, area.getHeight());
        auto head = takeTop(col, 13.0f);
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
    auto title = takeTop(area, 18.0f);
    text(g, "LIVE INTELLIGENCE", takeLeft(title, 0.7f * w), 9.5f, true, palette::accent);
    text(g, live ? "UPDATING..." : "STANDBY", title, 7.8f, true, live ? palette::accent : palette::dim,
         juce::Justification::centredRight);
    takeTop(area, 3.0f);
    Area summary;
    if (compact)
    {
        summary = takeBottom(area, 22.0f);
        takeBottom(area, 5.0f);
    }

    const float tileWidth = std::max(0.0f, (w - 16.0f) / 5.0f);
    const auto tiles = intelligenceTiles();
    for (size_t i = 0; i < tiles.size(); ++i)
    {
        const auto& tile = tiles[i];
        const Area r(area.getX() + static_cast<float>(i) * (tileWidth + 4.0f), area.getY(), tileWidth,
                     area.getHeight());
        box(g, r, brighter(0.035f), 6.0f, 0.72);
        auto content = r.reduced(std::min(compact ? 5.0f : 7.0f, r.getWidth() / 2.0f),
                                 std::min(compact ? 2.0f : 7.0f, r.getHeight() / 2.0f));
        text(g, tile.label, takeTop(content, compact ? 9.0f : 13.0f), compact ? 6.2f : 7.3f, true, palette::dim);
        text(g, tile.value, takeTop(content, compact ? 13.0f : 22.0f), compact ? 8.4f : 11.2f, true, tile.colour);
        if (compact)
            tileBar(g, takeBottom(content, 3.0f), tile.bar, tile.colour);
        else
        {
            takeTop(content, 2.0f);
            text(g, tile.status, takeBottom(content, 13.0f), 7.1f, true, tile.colour);
            tileBar(g, takeBottom(content, 5.0f), tile.bar, tile.colour);
        }
    }

    if (compact && !summary.isEmpty())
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
    auto title = takeTop(area, 18.0f);
    text(g, "ACTIVE CORRECTION", takeLeft(title, std::min(w, 0.58f * w)), 9.5f, true, palette::accent);
    text(g, "LIVE ENERGY   /   FIR L-R", title, 7.7f, true, palette::dim, juce::Justification::centredRight);
    takeTop(area, 3.0f);
    const float rowHeight = area.getHeight() / 4.0f;
    for (const auto& row : correctionRows())
    {
        auto r = takeTop(area, rowHeight);
        text(g, row.frequency, takeLeft(r, std::min(w, 50.0f)), 8.1f, true, palette::bright);
        text(g, row.status, takeRight(r, 58.0f), 7.0f, true, row.statusColour, juce::Justification::centredRight);
        text(g, row.firText, takeRight(r, 116.0f), 7.7f, true, palette::amber, juce::Justification::centredRight);
        const Area bar(r.getX() + 3.0f, r.getY() + 0.35f * r.getHeight(), std::max(r.getWidth() - 6.0f, 0.0f),
                       0.3f * r.getHeight());
        g.setColour(brighter(0.08f));
        g.fillRoundedRectangle(bar, 3.0f);
        g.setColour(palette::withAlpha(palette::accent, 0.82));
        g.fillRoundedRectangle(bar.withWidth(std::max(0.0f, bar.getWidth() * static_cast<float>(row.energy))), 3.0f);
        g.setColour(palette::amber);
        const float x = std::trunc(bar.getX() + bar.getWidth() * row.markerFraction);
        g.fillRect(x, bar.getY() - 3.0f, 1.0f, bar.getHeight() + 6.0f);
    }
}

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
        text(g, "[OK] " + badges[i].first, takeTop(content, 13.0f), 6.8f, true, palette::bright);
        text(g, badges[i].second, content, 6.8f, true, palette::accent);
    }
}

void View::paintConfidence(juce::Graphics& g, Area area) const
{
    const auto& s = snapshot;
    const float w = area.getWidth();
    const bool live = s.correctionLive;
    auto title = takeTop(area, 18.0f);
    text(g, "MEASUREMENT CONFIDENCE", takeLeft(title, std::min(w, 0.62f * w)), 9.5f, true, palette::accent);
    text(g, s.profileArmed ? "SYSTEM RELIABILITY" : "AWAITING ROOM MEASUREMENT", title, 7.2f, true, palette::dim,
         juce::Justification::centredRight);
    takeTop(area, 5.0f);
    auto decay = takeBottom(area, 88.0f);
    takeBottom(area, 6.0f);

    auto row = area;
    const auto boxFill = brighter(0.025f);
    const auto gauge = takeLeft(row, std::min(w, std::clamp(0.22f * w, 72.0f, 94.0f)));
    takeLeft(row, 8.0f);
    const auto update = takeRight(row, std::min(row.getWidth(), std::clamp(0.28f * w, 96.0f, 138.0f)));
    takeRight(row, 8.0f);
    const auto metrics = row;
    for (const auto& r : {gauge, metrics, update, decay})
        box(g, r, boxFill, 6.0f, 0.65);

    // Confidence gauge.
    auto inner = gauge.reduced(std::min(7.0f, gauge.getWidth() / 2.0f), std::min(7.0f, gauge.getHeight() / 2.0f));
    text(g, "CONFIDENCE", takeTop(inner, 13.0f), 7.0f, true, palette::dim, juce::Justification::centred);
    const float side = std::min(inner.getHeight(), inner.getWidth()) - 5.0f;
    if (side > 0.0f)
    {
        const auto square = Area(side, side).withCentre(inner.getCentre());
        g.setColour(brighter(0.09f));
        g.drawEllipse(square, 7.0f);
        juce::Path arc;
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
    const float rowHeight = std::max(0.0f, (metrics.getHeight() - 12.0f) / 4.0f);
    const std::tuple<const char*, juce::String, double> rows[] = {
        {"SNR", fixedNumber(s.snrDb, 1) + " dB", (s.snrDb - 8.0) / 34.0},
        {"REPEATABILITY", plainPercent(s.repeatability), s.repeatability},
        {"ROOM LOCK", plainPercent(s.roomLock), s.roomLock},
        {"MIC PROFILE TRUST", plainPercent(s.micTrust), s.micTrust}};
    for (const auto& [label, value, bar] : rows)
    {
        auto r = takeTop(m, rowHeight);
        auto head = takeTop(r, 13.0f);
        text(g, label, takeLeft(head, 0.57f * head.getWidth()), 7.2f, true, palette::dim);
        text(g, value, head, 7.8f, true, palette::bright, juce::Justification::centredRight);
        takeTop(r, 1.0f);
        const float barHeight = std::max(std::min(rowHeight - 13.0f, 8.0f) - 2.0f, 0.0f);
        tileBar(g, takeTop(r, barHeight).reduced(std::min(1.0f, r.getWidth() / 2.0f), 0.0f), bar, palette::accent);
    }

    // Live update.
    auto u = update.reduced(std::min(8.0f, update.getWidth() / 2.0f), 0.0f);
    takeTop(u, 6.0f);
    text(g, "LIVE UPDATE", takeTop(u, 13.0f), 7.1f, true, palette::dim);
    text(g, fixedNumber(s.updateRate, 1) + " /s", takeTop(u, 18.0f), 11.0f, true,
         live ? palette::accent : palette::bright);
    text(g, live ? "ADAPTING SIGNAL VIEW" : "STANDBY", takeTop(u, 12.0f), 6.7f, true,
         live ? palette::accent : palette::dim);
    takeTop(u, 3.0f);
    const Area trace(u.getX() + 2.0f, u.getY() + 3.0f, std::max(0.0f, u.getWidth() - 4.0f),
                     std::max(0.0f, u.getHeight() - 6.0f));
    const auto path = historyPath(activityHistory, historyIndex, trace,
                                  [&](float v, int) { return trace.getBottom() - trace.getHeight() * v; });
    g.setColour((live ? palette::accent : palette::dim).withAlpha(static_cast<juce::uint8>(0xd1)));
    g.strokePath(path, juce::PathStrokeType(1.2f));

    // Decay block.
    auto d = decay.reduced(std::min(8.0f, decay.getWidth() / 2.0f), 0.0f);
    takeTop(d, 5.0f);
    const float dw = d.getWidth();
    auto dt = takeTop(d, 18.0f);
    text(g, "ROOM DECAY / RT60", takeLeft(dt, std::min(dw, 0.48f * dw)), 8.3f, true, palette::accent);
    text(g, "SWEEP BASELINE + LIVE DECAY WATCH", dt, 6.5f, true, palette::dim, juce::Justification::centredRight);
    takeTop(d, 2.0f);
    const float col = std::max(0.0f, (dw - 9.0f) / 4.0f);
    const std::tuple<const char*, double, double, const char*> bands[] = {
        {"RT60 LOW", s.rt60Low, s.liveRt60Low, "63-125 Hz"},
        {"RT60 MID", s.rt60Mid, s.liveRt60Mid, "250 Hz-1 kHz"},
        {"RT60 HIGH", s.rt60High, s.liveRt60High, "2-4 kHz"}};
    for (int i = 0; i < 4; ++i)
    {
        const float x = d.getX() + static_cast<float>(i) * (col + 3.0f);
        const Area c(x, d.getY(), i == 3 ? std::max(0.0f, d.getRight() - x) : col, d.getHeight());
        g.setColour(i == 3 ? palette::withAlpha(palette::amber, 0.055) : palette::withAlpha(palette::accent, 0.045));
        g.fillRoundedRectangle(c, 4.0f);
        auto t = c.reduced(std::min(5.0f, c.getWidth() / 2.0f), 0.0f);
        takeTop(t, 2.0f);
        if (i < 3)
        {
            const auto& [label, base, liveRt, range] = bands[i];
            text(g, label, takeTop(t, 10.0f), 6.6f, true, palette::dim);
            text(g, "BASE  " + reverberationText(base), takeTop(t, 14.0f), 8.2f, true, palette::accent);
            text(g, "LIVE   " + (liveRt > 0.0 ? fixedNumber(liveRt, 2) + " s" : juce::String("watching")),
                 takeTop(t, 13.0f), 7.2f, true, liveRt > 0.0 ? palette::bright : palette::dim);
            text(g, range, t, 6.0f, false, palette::withAlpha(palette::bright, 0.68));
            continue;
        }
        const auto [conf, confColour] = liveConfidenceLine();
        text(g, "LIVE DECAY EVIDENCE", takeTop(t, 10.0f), 6.2f, true, palette::dim);
        text(g, conf, takeTop(t, 13.0f), 7.8f, true, confColour);
        text(g, "ROOM/MUSIC  " + plainPercent(s.roomMusicSeparation), takeTop(t, 12.0f), 6.8f, true, palette::bright);
        text(g, s.liveDecayState, takeTop(t, 12.0f), 6.0f, true, confColour);
        text(g, "BASE CONF " + plainPercent(s.decayConfidence), t, 5.8f, false, palette::dim);
    }
}
} // namespace lumentide::ui
