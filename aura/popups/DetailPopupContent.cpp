/*
 * Shows one workspace panel enlarged, with a card below it that explains the panel. A timer copies
 * a snapshot and a picture from the two sources into members, and paint draws from those copies,
 * so one frame uses one consistent set of values. Painting works from top to bottom: each takeTop
 * call cuts a strip from the area that is left, so the order of the calls is the layout. Most
 * sections scale the polled picture into the upper card, while the intelligence section draws its
 * meters, tiles and evidence cells directly from the snapshot.
 */
#include "aura/popups/DetailPopupContent.h"

#include "aura/panel/AuraColours.h"
#include "aura/panel/AuraPaint.h"
#include "aura/popups/AuraPopupWindow.h"
#include "aura/panel/PlainNumber.h"

#include <algorithm>

namespace lumentide::ui
{
using Popup = AuraWorkspace::DetailPopupContent;
using View = AuraWorkspace::LiveTelemetryView;
namespace palette = auraColours;
using namespace auraPaint;

namespace
{
// Holds pointers to string literals, which stay valid for the whole run, so the table needs no
// ownership.
struct SectionTexts
{
    const char* windowTitle;
    const char* headerTitle;
    const char* subtitle;
};

// Indexed by the section's integer value, so the rows must stay in the order of the enum. A new
// section needs a row here and a wider clamp in textsOf.
const SectionTexts sectionTexts[] = {
    {"AURA State - Live Room Correction", "AURA STATE", "Exact live mirror of the AURA State panel"},
    {"AURA Live Intelligence", "LIVE INTELLIGENCE", "Exact live mirror of the Live Intelligence panel"},
    {"AURA Active Correction", "ACTIVE CORRECTION", "Exact live mirror of the Active Correction panel"},
    {"AURA Music Protection", "MUSIC PROTECTION", "Exact live mirror of the Music Protection panel"},
    {"Lumentide Measurement Confidence", "LUMENTIDE CONFIDENCE",
     "Exact live mirror of the Measurement Confidence panel"},
    {"AURA Acoustic Room Twin", "TOP-DOWN ACOUSTIC ROOM TWIN", "Exact live mirror of the measured acoustic room panel"},
};

const SectionTexts& textsOf(AuraWorkspace::DetailSection section)
{
    // The clamp keeps the index inside the six rows: a value below 0 reads the first row and one
    // above 5 the last.
    return sectionTexts[std::clamp(static_cast<int>(section), 0, 5)];
}

// Returns the full card, outline included; callers take off their own padding before they draw
// inside it.
Area popupCard(juce::Graphics& g, Area r)
{
    box(g, r, palette::card, 10.0f, 0.78);
    return r;
}

// Popup text: up to three lines, left-aligned unless told.
void write(juce::Graphics& g, const juce::String& s, Area cell, float size, bool bold, juce::Colour colour,
           juce::Justification j = juce::Justification::centredLeft)
{
    text(g, s, cell, size, bold, colour, j, 3);
}

// Takes off at most half of each dimension, so a small area shrinks to zero and never becomes
// negative. With d = 16, a width of 20 loses 10 on each side and ends at 0.
Area inset(Area r, float d) { return r.reduced(std::min(d, r.getWidth() / 2.0f), std::min(d, r.getHeight() / 2.0f)); }
} // namespace

Popup::DetailPopupContent(DetailSection detailSection, std::function<DetailSnapshot()> snapshots,
                          std::function<juce::Image()> images)
    : section(detailSection), snapshotSource(std::move(snapshots)), imageSource(std::move(images))
{
    // The first poll happens here so that the first paint already has values and does not wait 50
    // ms for the timer. Either source may be empty; its member then keeps its default.
    if (snapshotSource)
        snapshot = snapshotSource();
    if (imageSource)
        panelImage = imageSource();
    addCloseButton(*this, closeButton);
    startTimer(50);
}

// Stops the polling before the members that the callback uses are destroyed.
Popup::~DetailPopupContent() { stopTimer(); }

void Popup::timerCallback()
{
    if (snapshotSource)
        snapshot = snapshotSource();
    if (imageSource)
        panelImage = imageSource();
    repaint();
}

// The button follows the width alone, so it has to be placed again whenever the window is resized.
void Popup::resized() { closeButton.setBounds(closeButtonBounds(getWidth())); }

juce::String Popup::windowTitle(DetailSection s) { return textsOf(s).windowTitle; }
juce::String Popup::headerTitle(DetailSection s) { return textsOf(s).headerTitle; }
juce::String Popup::subtitle(DetailSection s) { return textsOf(s).subtitle; }

// Only the AURA state text depends on correctionLive; the other sections return the same words
// either way. The room twin shares the default branch, so an unexpected value still gets an
// explanation.
juce::String Popup::explanation(DetailSection s, bool correctionLive)
{
    switch (s)
    {
    case State:
        return correctionLive ? "AURA is physically in the playback path. The same live state, waveform, Room Lock, "
                                "Mic Trust and Correction Authority shown in the sidebar are enlarged here without "
                                "changing their presentation."
                              : "AURA is not currently correcting the playback stream. This view mirrors the sidebar "
                                "state exactly and continues updating while the popup remains open.";
    case LiveIntelligence:
        return "These are the same current decisions shown in the sidebar: dominant room-control region, measured FIR "
               "target and the active musical-protection states. The popup does not reinterpret or replace the panel.";
    case ActiveCorrection:
        return "Cyan shows live signal activity in each measured region. Amber shows the correction target actually "
               "designed into the current FIR. The enlarged view is the same live panel, not a separate snapshot or "
               "alternate graph.";
    case MusicProtection:
        return "These badges show the protection policy applied by AURA to transients, vocal/body, air, stage depth "
               "and recorded ambience. The popup mirrors the sidebar continuously so a state change appears in both "
               "places at the same time.";
    case MeasurementConfidence:
        return "Confidence, SNR, repeatability, Room Lock and Mic Profile Trust come from the same telemetry used by "
               "the sidebar. ROOM DECAY / RT60 shows estimated reverberation time in seconds for LOW (63-125 Hz), MID "
               "(250 Hz-1 kHz) and HIGH (2-4 kHz). AURA derives the BASELINE from the post-sweep decay and selects "
               "the strongest valid EDT/T20/T30 fit internally. LIVE DECAY WATCH keeps the microphone open during "
               "playback and only estimates a live trend after the source itself falls sharply. ROOM/MUSIC "
               "separation is a veto: recorded ambience or unclear source decay preserves the sweep baseline. Live "
               "RT60 is diagnostic evidence only in this build and never rewrites the FIR or baseline.";
    case RoomTwin:
    default:
        return "The enlarged Room Twin is the very same live component shown in the sidebar. Direct-path geometry and "
               "measured reflection evidence are enlarged without substituting a different drawing or guessed room "
               "objects.";
    }
}

// The filter wording comes from supremeFir alone, while the latency is the snapshot's own value
// with two decimals. A false flag, for instance, reads "NATURAL - 512 tap FIR".
juce::String Popup::protectionLine(const DetailSnapshot& s)
{
    return "Protection: " + s.protectionText + "   |   "
           + (s.supremeFir ? "SUPREME - 4096 tap FIR" : "NATURAL - 512 tap FIR") + "   |   FIR latency "
           + fixedNumber(s.latencyMs, 2) + " ms";
}

juce::Rectangle<float> Popup::pictureBounds(juce::Rectangle<float> area, int pictureWidth, int pictureHeight)
{
    // A picture without a size would make the scale divide by zero, so it gets an empty rectangle.
    if (pictureWidth <= 0 || pictureHeight <= 0)
        return {};
    const float w = static_cast<float>(pictureWidth), h = static_cast<float>(pictureHeight);
    // The smaller ratio wins, so the whole picture fits and keeps its proportions. A 400 x 300
    // picture in an 800 x 400 area has the ratios 2 and 1.33; it is drawn at 1.33, about 533 x
    // 400, with equal space left and right.
    const float scale = std::min(area.getHeight() / h, area.getWidth() / w);
    return juce::Rectangle<float>(w * scale, h * scale).withCentre(area.getCentre());
}

void Popup::paint(juce::Graphics& g)
{
    g.fillAll(palette::background);
    // Leaves a margin of 18 on each side. The max with 0 keeps the areas from turning negative
    // when the window is smaller than its margins.
    const float w = std::max(0.0f, static_cast<float>(getWidth()) - 36.0f);
    Area rest(18.0f, 18.0f, w, std::max(0.0f, static_cast<float>(getHeight()) - 36.0f));

    auto header = takeTop(rest, 72.0f);
    write(g, headerTitle(section), takeTop(header, 31.0f), 22.0f, true, palette::accent);
    write(g, subtitle(section), header, 11.5f, false, palette::dim);
    takeTop(rest, 8.0f);

    // This section has a fixed height of 356 because paintIntelligence stacks rows of fixed
    // height; the other sections share out the height that remains.
    if (section == LiveIntelligence)
        paintIntelligence(g, popupCard(g, takeTop(rest, 356.0f)));
    else
    {
        const float remaining = rest.getHeight();
        // The picture card takes 62 percent of the remaining height but asks for at least 250. At
        // the initial 960 x 700, 584 remain below the header, so the card is about 362 high and
        // the explanation gets the rest after a gap of 12.
        const auto area = inset(popupCard(g, takeTop(rest, std::max(0.62f * remaining, 250.0f))), 16.0f);
        if (panelImage.isValid())
        {
            // The picture keeps its own opacity, not that of the card's outline.
            g.setOpacity(1.0f);
            g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
            g.drawImage(panelImage, pictureBounds(area, panelImage.getWidth(), panelImage.getHeight()));
        }
        else
            write(g, "LIVE PANEL INITIALISING...", area, 15.0f, true, palette::dim, juce::Justification::centred);
    }

    takeTop(rest, 12.0f);
    const auto card = popupCard(g, rest);
    Area inner(card.getX() + 18.0f, card.getY() + 18.0f, std::max(0.0f, card.getWidth() - 36.0f),
               std::max(0.0f, card.getHeight() - 36.0f));
    write(g, "WHAT THIS MEANS", takeTop(inner, 24.0f), 11.5f, true, palette::accent);
    const float r = inner.getHeight();
    // Keeps 34 at the bottom of the card free for the protection line, unless that would leave the
    // words less than 54. The intelligence section has no such line and gives its words the whole
    // area.
    const auto words = section == LiveIntelligence ? inner : takeTop(inner, std::max(r - 34.0f, 54.0f));
    write(g, currentExplanation(), words, 12.5f, false, palette::bright);
    if (section == State)
        write(g, protectionLine(snapshot), inner, 10.5f, true, palette::amber);
}

// Lays out four rows, each cut from the top of the content: title, meters, tiles and evidence.
// With the gaps they need 273 of the 324 that the card of 356 leaves after its padding, so a
// taller row must fit into the remaining 51.
void Popup::paintIntelligence(juce::Graphics& g, Area card) const
{
    const auto& s = snapshot;
    auto content = inset(card, 16.0f);
    const float width = content.getWidth();
    const bool live = s.correctionLive;

    auto title = takeTop(content, 25.0f);
    // The heading takes 64 percent of the row, and what stays in title belongs to the status text
    // on the right.
    write(g, "LIVE INTELLIGENCE", takeLeft(title, std::min(width, 0.64f * width)), 12.5f, true, palette::accent);
    write(g, live ? "UPDATING..." : "STANDBY", title, 9.0f, true, live ? palette::accent : palette::dim,
          juce::Justification::centredRight);
    takeTop(content, 8.0f);

    auto meterRow = takeTop(content, 46.0f);
    // Three columns with two gaps of 10 between them. At the initial window size the width is 892,
    // which gives columns of about 290.7.
    const float meterWidth = std::max(0.0f, (width - 20.0f) / 3.0f);
    const std::pair<const char*, double> meters[] = {
        {"ROOM LOCK", s.roomLock}, {"MIC TRUST", s.micTrust}, {"CORRECTION AUTHORITY", s.correctionAuthority}};
    for (int i = 0; i < 3; ++i)
    {
        Area column(meterRow.getX() + static_cast<float>(i) * (meterWidth + 10.0f), meterRow.getY(), meterWidth,
                    meterRow.getHeight());
        auto head = takeTop(column, 16.0f);
        // Cuts the label's share from the head first; the percentage is then right-aligned in what
        // is left.
        write(g, meters[i].first, takeLeft(head, 0.66f * meterWidth), 8.0f, true, palette::dim);
        write(g, percentText(meters[i].second), head, 9.2f, true, palette::bright, juce::Justification::centredRight);
        meterBar(g, takeTop(column, 8.0f), meters[i].second, brighter(0.11f), palette::accent, 4.0f);
    }
    takeTop(content, 12.0f);

    auto tileRow = takeTop(content, 104.0f);
    // The 28 is four gaps of 7 between five tiles, so the divisor, the gap and this sum must
    // change together. A width of 892 gives tiles of 172.8.
    const float tileWidth = std::max(0.0f, (width - 28.0f) / 5.0f);
    // The tiles come from the same function of the telemetry view, so label, value, colour and bar
    // are decided there and only the drawing is done here.
    const auto tiles = View::intelligenceTiles(s);
    for (size_t i = 0; i < tiles.size(); ++i)
    {
        const auto& tile = tiles[i];
        const Area r(tileRow.getX() + static_cast<float>(i) * (tileWidth + 7.0f), tileRow.getY(), tileWidth,
                     tileRow.getHeight());
        box(g, r, brighter(0.035f), 7.0f, 0.72);
        auto inner = r.reduced(std::min(8.0f, r.getWidth() / 2.0f), std::min(7.0f, r.getHeight() / 2.0f));
        write(g, tile.label, takeTop(inner, 14.0f), 7.8f, true, palette::dim);
        write(g, tile.value, takeTop(inner, 24.0f), 12.0f, true, tile.colour);
        write(g, tile.status, takeTop(inner, 15.0f), 7.6f, true, tile.colour);
        // Anchored to the bottom of the tile, so the bars of all tiles line up whatever the texts
        // above them do.
        levelBar(g, takeBottom(inner, 6.0f), tile.bar, brighter(0.12f), tile.colour, 3.0f);
    }
    takeTop(content, 12.0f);

    auto evidenceRow = takeTop(content, 66.0f);
    // Six cells with five gaps of 6, which add up to 30; a width of 892 gives cells of about
    // 143.7.
    const float evidenceWidth = std::max(0.0f, (width - 30.0f) / 6.0f);
    // A share turns from amber to the accent colour at 0.55, the limit itself included: 0.54 is
    // amber and 0.55 is accent. Overall measurement confidence does not use this rule and stays in
    // the accent colour.
    const auto shareColour = [](double v) { return v >= 0.55 ? palette::accent : palette::amber; };
    // The texts are formatted again at every paint from the current snapshot. The order here is
    // the order of the cells from left to right, and the loop below expects six entries.
    const std::tuple<const char*, juce::String, juce::Colour> evidence[] = {
        {"MEASUREMENT", percentText(s.measurementConfidence), palette::accent},
        {"GEOMETRY", percentText(s.geometryConfidence), shareColour(s.geometryConfidence)},
        {"DECAY", percentText(s.decayConfidence), shareColour(s.decayConfidence)},
        {"RT60 LOW", reverberationText(s.rt60Low), palette::amber},
        {"RT60 MID", reverberationText(s.rt60Mid), palette::amber},
        {"RT60 HIGH", reverberationText(s.rt60High), palette::amber},
    };
    for (size_t i = 0; i < 6; ++i)
    {
        const auto& [label, value, colour] = evidence[i];
        const Area r(evidenceRow.getX() + static_cast<float>(i) * (evidenceWidth + 6.0f), evidenceRow.getY(),
                     evidenceWidth, evidenceRow.getHeight());
        g.setColour(brighter(0.025f));
        g.fillRoundedRectangle(r, 6.0f);
        g.setColour(palette::withAlpha(palette::rule, 0.62));
        g.drawRoundedRectangle(r, 6.0f, 0.8f);
        auto inner = inset(r, 5.0f);
        write(g, label, takeTop(inner, 16.0f), 7.0f, true, palette::dim, juce::Justification::centred);
        write(g, value, inner, 10.2f, true, colour, juce::Justification::centred);
    }
}
} // namespace lumentide::ui
