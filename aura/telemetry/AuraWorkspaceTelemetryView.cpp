/*
 * Keeps the telemetry view's snapshot and trace history and turns them into a layout, texts and
 * repaint requests. Data arrives through show, which also adds a trace point, or through
 * showSnapshot, which leaves the history alone; both go through take, which compares the view
 * before and after and repaints only the areas that differ. The text builders have static versions
 * that accept any snapshot, so painting and comparing follow the same rules. Clicks are matched
 * against the panel bounds that paint records.
 */
#include "aura/panel/AuraWorkspace.h"

#include "aura/panel/AuraColours.h"
#include "aura/panel/PlainNumber.h"

#include <algorithm>
#include <cmath>

namespace lumentide::ui
{
using View = AuraWorkspace::LiveTelemetryView;
namespace palette = auraColours;

View::~LiveTelemetryView() = default;

// Stacks the panels from the top, each as wide as the view. Below 80 by 120 nothing is drawn, and
// below a height of 300 only panels 0 and 1 are placed. At 600 high the panels are 120, 94.6, 112,
// 55 and 190.4 tall, with gaps of 7 between them.
View::Layout View::layoutFor(float w, float h)
{
    Layout layout;
    if (w < 80.0f || h < 120.0f)
        return layout;
    layout.drawn = true;
    layout.compact = h < 300.0f;
    float y = 0.0f;
    const auto place = [&](int panel, float height)
    {
        layout.panels[static_cast<size_t>(panel)] = {0.0f, y, w, height};
        layout.shown[static_cast<size_t>(panel)] = true;
        y += height;
        // The gap shrinks to whatever height is left, so y never passes h and remaining() never
        // turns negative.
        y += std::min(h - y, 7.0f);
    };
    const auto remaining = [&] { return h - y; };
    place(0, std::min(h, layout.compact ? std::min(0.5f * h, 94.0f) : std::clamp(0.2f * h, 112.0f, 140.0f)));
    if (layout.compact)
    {
        place(1, remaining());
        return layout;
    }
    // Each share is taken from the height still left, not from h, and the outer min stops the
    // clamp's lower bound from pushing a panel past the bottom.
    place(1, std::min(remaining(), std::clamp(0.2f * remaining(), 92.0f, 128.0f)));
    place(2, std::min(remaining(), std::clamp(0.25f * remaining(), 112.0f, 150.0f)));
    place(3, std::min(remaining(), std::clamp(0.14f * remaining(), 55.0f, 72.0f)));
    // Panel 4 is dropped, not squeezed, when less than 82 is left; shown stays unset for it, and
    // painting and comparing both skip it.
    if (remaining() >= 82.0f)
        place(4, remaining());
    return layout;
}

int View::strongestPoint() const { return strongestPoint(snapshot); }

int View::strongestPoint(const TelemetrySnapshot& s)
{
    int k = 0;
    // The strict comparison lets the lowest index win a tie, so four silent points give point 0.
    for (int i = 1; i < 4; ++i)
        if (s.pointEnergy[static_cast<size_t>(i)] > s.pointEnergy[static_cast<size_t>(k)])
            k = i;
    return k;
}

std::array<View::Tile, 5> View::intelligenceTiles() const { return intelligenceTiles(snapshot); }

std::array<View::Tile, 5> View::intelligenceTiles(const TelemetrySnapshot& s)
{
    const auto k = static_cast<size_t>(strongestPoint(s));
    // The mean of both channels at the strongest point; -3 dB shows as "-3.0 dB" and gives a bar
    // value of 0.5, because the sign is dropped and 6 dB counts as full.
    const double resonance = (s.leftFirDb[k] + s.rightFirDb[k]) / 2.0;
    const bool live = s.correctionLive;
    const bool transients = s.transientCrest > 10.0;
    return {{
        {"ROOM CONTROL", frequencyText(s.pointHz[k]), live ? "LIVE" : "ARMED", palette::amber, s.pointEnergy[k]},
        {"RESONANCE", fixedNumber(resonance, 1) + " dB", live && s.pointEnergy[k] > 0.16 ? "APPLYING" : "HOLD",
         palette::accent, std::abs(resonance) / 6.0},
        {"VOCAL / BODY", "Protected", live ? "ACTIVE" : "READY", palette::amber, 0.88},
        {"AIR", s.airRatio > 0.36 ? "Preserving" : "Stable", live ? "PRESERVING" : "READY", palette::accent,
         1.7 * s.airRatio},
        {"TRANSIENTS", transients ? "Protected" : "Monitoring", transients ? "ENGAGED" : "SAFE", palette::amber,
         s.transientCrest / 16.0},
    }};
}

float View::firMarkerFraction(double leftDb, double rightDb)
{
    // 0 dB sits at the right end and -6 dB at the left, so L -2 and R -4 average to -3 and give
    // 0.5. A mean boost stays at 1.
    return static_cast<float>(std::clamp(((leftDb + rightDb) / 2.0) / 6.0 + 1.0, 0.0, 1.0));
}

std::array<View::CorrectionRow, 4> View::correctionRows() const { return correctionRows(snapshot); }

std::array<View::CorrectionRow, 4> View::correctionRows(const TelemetrySnapshot& snapshot)
{
    std::array<CorrectionRow, 4> rows;
    for (size_t i = 0; i < 4; ++i)
    {
        auto& row = rows[i];
        const double energy = snapshot.pointEnergy[i];
        row.frequency = frequencyText(snapshot.pointHz[i]);
        row.firText =
            "L " + fixedNumber(snapshot.leftFirDb[i], 1) + " | R " + fixedNumber(snapshot.rightFirDb[i], 1) + " dB";
        // An energy of 0.16 matches a band level of about -63.4 dB; a quieter point reads HOLD
        // even while correction is live.
        const bool applying = snapshot.correctionLive && energy > 0.16;
        row.status = applying ? "APPLYING" : snapshot.correctionLive ? "HOLD" : "ARMED";
        row.statusColour = applying ? palette::accent : palette::dim;
        row.energy = energy;
        row.markerFraction = firMarkerFraction(snapshot.leftFirDb[i], snapshot.rightFirDb[i]);
    }
    return rows;
}

std::pair<juce::String, juce::Colour> View::stateBadge() const
{
    if (snapshot.correctionLive)
        return {"LIVE ROOM CORRECTION", palette::accent};
    return {snapshot.profileArmed ? "PROFILE ARMED" : "SAFE MONITOR", palette::dim};
}

juce::String View::summaryLine() const { return summaryLine(snapshot); }

juce::String View::summaryLine(const TelemetrySnapshot& s)
{
    return "MEASURE " + plainPercent(s.measurementConfidence) + "   |   GEOMETRY " + plainPercent(s.geometryConfidence)
           + "   |   DECAY " + plainPercent(s.decayConfidence) + "   |   RT60  " + reverberationText(s.rt60Low)
           + "  /  " + reverberationText(s.rt60Mid) + "  /  " + reverberationText(s.rt60High);
}

std::array<std::pair<juce::String, juce::String>, 5> View::protectionBadges() const
{
    return protectionBadges(snapshot);
}

std::array<std::pair<juce::String, juce::String>, 5> View::protectionBadges(const TelemetrySnapshot& snapshot)
{
    return {{
        {"TRANSIENTS", snapshot.transientCrest > 10.0 ? "Protected" : "Preserved"},
        {"VOCAL / BODY", "Protected"},
        {"AIR / EXTENSION", snapshot.airRatio > 0.36 ? "Preserving" : "Preserved"},
        {"STAGE DEPTH", "Maintained"},
        {"RECORDED AMBIENCE", "Protected"},
    }};
}

std::pair<juce::String, juce::Colour> View::liveConfidenceLine() const
{
    const double c = snapshot.liveDecayConfidence;
    // A confidence of zero prints "--" instead of a percentage, and takes the amber colour like
    // anything under 0.55.
    return {"CONF  " + (c > 0.0 ? plainPercent(c) : juce::String("--")), c >= 0.55 ? palette::accent : palette::amber};
}

int View::sectionAt(juce::Point<int> p) const
{
    // The bounds are filled in by paint, so a click can match a panel only after it has been
    // painted. The first match wins, and -1 means no panel.
    for (size_t i = 0; i < sectionBounds.size(); ++i)
        if (sectionBounds[i].contains(p))
            return static_cast<int>(i);
    return -1;
}

void View::mouseUp(const juce::MouseEvent& e)
{
    if (!onSectionClicked)
        return;
    const int section = sectionAt(e.getPosition());
    // The panel index is cast straight to DetailSection, so the enum's order must follow the panel
    // order in layoutFor.
    if (section >= 0)
        onSectionClicked(static_cast<DetailSection>(section));
}

void View::push(const TelemetrySnapshot& s)
{
    snapshot = s;
    pushTrace(s.peakDb, s.pointEnergy);
}

// Writes into the slot at historyIndex and then moves on, which leaves historyIndex at the oldest
// entry; look and the painted traces both start reading there. Nothing is repainted here, so it
// can run while the view is hidden.
void View::pushTrace(double peakDb, const std::array<double, 4>& pointEnergy)
{
    const auto i = static_cast<size_t>(historyIndex);
    levelHistory[i] = static_cast<float>(std::clamp(peakDb, -72.0, 0.0));
    // The fourth point does not feed the activity trace.
    activityHistory[i] = static_cast<float>(std::max({pointEnergy[0], pointEnergy[1], pointEnergy[2]}));
    historyIndex = (historyIndex + 1) % historyLength;
}

View::Look View::look() const
{
    constexpr auto n = static_cast<size_t>(historyLength);
    Look l{snapshot, {}, {}};
    for (size_t i = 0; i < n; ++i)
    {
        // Unrolls the ring to oldest first. Two looks then compare as they appear on screen, so a
        // new point equal to all the others causes no trace repaint.
        const auto from = (static_cast<size_t>(historyIndex) + i) % n;
        l.level[i] = levelHistory[from];
        l.activity[i] = activityHistory[from];
    }
    return l;
}

void View::show(const TelemetrySnapshot& s) { take(s, true); }

void View::showSnapshot(const TelemetrySnapshot& s) { take(s, false); }

void View::take(const TelemetrySnapshot& s, bool historyEntry)
{
    // Must be taken before the snapshot or the history changes, or there would be nothing to
    // compare with.
    const auto before = look();
    if (historyEntry)
        push(s);
    else
        snapshot = s;
    for (const auto& r : changedAreas(before, look()))
        repaint(r);
}
} // namespace lumentide::ui
