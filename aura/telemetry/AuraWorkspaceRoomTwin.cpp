/*
 * Works out what the room drawing shows: the words and figures, the pulsing rings and the
 * rectangles everything is placed in. It draws nothing itself; paint calls these methods, so sizes
 * and thresholds are changed here.
 */
#include "aura/panel/AuraWorkspace.h"

#include "aura/panel/AuraColours.h"
#include "aura/panel/PlainNumber.h"

#include <algorithm>
#include <cmath>

namespace lumentide::ui
{
using Twin = AuraWorkspace::RoomTwinView;
namespace palette = auraColours;

void Twin::mouseUp(const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

void Twin::setMarkers(std::vector<Marker> newMarkers)
{
    markers = std::move(newMarkers);
    repaint();
}

// A positive difference means the left speaker is nearer. Differences up to 1.5 cm either way read
// as centred, so 0.02 m gives "L CLOSER" and 0.015 m "CENTERED".
juce::String Twin::sideWord(double deltaMetres)
{
    if (deltaMetres > 0.015)
        return "L CLOSER";
    if (deltaMetres < -0.015)
        return "R CLOSER";
    return "CENTERED";
}

// Below 0.18 the text is empty, which tells paint to draw no label; 0.5 reads "MODERATE".
juce::String Twin::boundaryText(const juce::String& side, double influence)
{
    if (influence < 0.18)
        return {};
    const char* level = influence >= 0.66 ? "HIGH" : influence >= 0.38 ? "MODERATE" : "LOW";
    return side + " BOUNDARY INFLUENCE " + level;
}

std::array<Twin::FigureCell, 4> Twin::figureCells() const
{
    const auto delay = [](double ms) { return ms > 0.0 ? fixedNumber(ms, 1) + " ms" : juce::String("none"); };
    const auto direct = geometryResolved ? sideWord(directPathDeltaMetres) + "  "
                                               + plainNumber(std::abs(directPathDeltaMetres) * 100.0) + " cm"
                                         : juce::String("CENTERED / UNRESOLVED");
    return {{
        {"DIRECT GEOMETRY", direct, geometryResolved ? palette::accent : palette::amber},
        {"TIMING CONSENSUS", plainNumber(timingConsensus * 100.0) + "% / +/-" + fixedNumber(timingSpreadCm, 1) + " cm",
         timingConsensus >= 0.7 ? palette::accent : palette::amber},
        {"EARLY REFLECTION L/R", delay(leftReflectionDelayMs) + " / " + delay(rightReflectionDelayMs), palette::amber},
        {"GEOMETRY CONFIDENCE", plainNumber(geometryConfidence * 100.0) + "%",
         geometryConfidence > 0.55 ? palette::accent : palette::amber},
    }};
}

// The sine is mapped to 0..1 and adds up to 11 pixels, so ring 2 swings between 96 and 107.
float Twin::ringRadius(int ring) const
{
    const float p = (std::sin(phase) * 0.5f + 0.5f) * 11.0f;
    return 34.0f + 31.0f * static_cast<float>(ring) + p;
}

// Outer rings are fainter: at full energy and authority ring 0 has 0.18 and ring 4 has 0.076. The
// lower limit keeps them faintly visible at zero energy.
float Twin::ringOpacity(int ring) const
{
    const float a = (0.18f - 0.026f * static_cast<float>(ring)) * liveEnergy * (0.6f + 0.4f * liveAuthority);
    return std::clamp(a, 0.018f, 0.2f);
}

// Without rings the radii and opacities keep their initial values.
Twin::LiveLook Twin::liveLook() const
{
    LiveLook look;
    look.field = liveField;
    look.rings = ringsShown();
    if (look.rings)
        for (int i = 0; i < 5; ++i)
        {
            look.radius[static_cast<size_t>(i)] = ringRadius(i);
            look.opacity[static_cast<size_t>(i)] = ringOpacity(i);
        }
    return look;
}

juce::Point<float> Twin::Geometry::at(float fx, float fy) const
{
    return {plan.getX() + fx * plan.getWidth(), plan.getY() + fy * plan.getHeight()};
}

// Height is handed out in order: header, figure strip, gap, legend band, and the plan gets the
// rest. At 400 by 300 the room spans y 35 to 290, the band starts at 245 and the plan runs from 71
// to 243. The limits keep sizes from going negative in a tiny panel; at height 60 the strip takes
// all 15 pixels left and the plan is empty.
Twin::Geometry Twin::geometryFor(float w, float h)
{
    Geometry g;
    g.headerHeight = std::max(0.0f, std::min(h, 25.0f));
    g.room = {13.0f, g.headerHeight + 10.0f, std::max(0.0f, w - 26.0f), std::max(0.0f, h - g.headerHeight - 20.0f)};
    const float strip = std::min(g.room.getHeight(), 30.0f);
    g.strip = g.room.withHeight(strip);
    const float rest = g.room.getHeight() - strip;
    const float gap = std::min(rest, 4.0f);
    g.bandHeight = std::min(rest - gap, 45.0f);
    g.bandTop = g.room.getBottom() - g.bandHeight;
    g.plan = {17.0f, g.room.getY() + strip + gap + 2.0f, std::max(0.0f, g.room.getWidth() - 8.0f),
              std::max(0.0f, rest - gap - g.bandHeight - 4.0f)};
    return g;
}
} // namespace lumentide::ui
