/*
 * Paints the Inspector's cards and turns clicks on them into model calls. Each paint first copies
 * both models into one InspectorState and draws from that copy; the rectangles come from free
 * functions of size and state, which the click handling calls again with values read from the
 * models. A change message from either model updates the AURA workspace's visibility and bounds
 * and repaints, and a timer adds repaints while a station plays. The card geometry is not stored,
 * so painting and hit testing agree only as long as both go through the same functions.
 */
#include "shell/inspector/Inspector.h"

#include "playback/model/TransportModel.h"
#include "platform/ui/Palette.h"
#include "shell/painting/MeterFigures.h"
#include "shell/painting/Painters.h"
#include "shell/painting/PanelStack.h"

#include <cmath>

namespace lumentide::ui
{
namespace
{
// The fixed heights hold three output rows. Normal layout: 254 less 13 px padding at both ends and
// the 32 px title strip leaves 196, and three 58 px rows with two 7 px gaps need 188. AURA layout:
// 198 - 26 - 26 = 146 for 3 * 43 + 2 * 4 = 137. Change these together with inspectorOutputRows.
constexpr int outputsCardHeight = 254, auraOutputsCardHeight = 198, cardGap = 12;
// The index is the playback mode number: drawRoutingTiles compares it with the mode and mouseDown
// hands it to setPlaybackMode, so the order must not change.
const char* const tileNames[] = {"DIRECT", "TUBE", "VINYL", "AURA"};

juce::Colour levelColour(int32_t mode) { return mode == TUBE || mode == VINYL ? palette::amber() : palette::accent(); }

void drawSectionTitle(juce::Graphics& g, juce::Rectangle<int> card, const juce::String& title)
{
    auto area = card.reduced(14);
    g.setColour(palette::textDim());
    g.setFont(juce::Font(11.5f, juce::Font::bold));
    g.drawText(title, area.removeFromTop(std::min(26, area.getHeight())), juce::Justification::centredLeft, true);
}

void drawOutputsCard(juce::Graphics& g, juce::Rectangle<int> card, const InspectorState& s)
{
    drawPanelCard(g, card.toFloat(), 9.0f, juce::Colours::transparentBlack, false);
    drawSectionTitle(g, card, "CONNECTED OUTPUTS");
    if (s.devices.empty())
    {
        g.setColour(palette::textDim());
        g.setFont(juce::Font(11.0f));
        g.drawText("No active Windows output endpoint", card.reduced(18, 54), juce::Justification::centred, true);
        return;
    }
    const auto rows = inspectorOutputRows(card, s.auraLayout(), s.devices.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& device = s.devices[i];
        const auto row = rows[i];
        const bool selected = device.id == s.selected.id;
        g.setColour(selected ? palette::amber().withAlpha(0.1f) : palette::cardHover());
        g.fillRoundedRectangle(row.toFloat(), 7.0f);
        g.setColour(selected ? palette::amber() : palette::rule());
        g.drawRoundedRectangle(row.toFloat(), 7.0f, selected ? 1.4f : 1.0f);

        PanelStack text(
            {row.getX() + 12, row.getY() + 6, std::max(0, row.getWidth() - 24), std::max(0, row.getHeight() - 6)});
        g.setColour(palette::textBright());
        g.setFont(juce::Font(11.5f, juce::Font::bold));
        g.drawFittedText(device.name, text.take(std::min(row.getHeight() - 12, 20)), juce::Justification::centredLeft,
                         1);
        g.setColour(palette::textDim());
        g.setFont(juce::Font(9.5f));
        g.drawFittedText(device.kind + "  |  " + device.route, text.take(18), juce::Justification::centredLeft, 1);
        if (device.isSystemDefault)
        {
            g.setColour(palette::accent());
            g.setFont(juce::Font(8.5f, juce::Font::bold));
            g.drawText("SYSTEM DEFAULT", row.reduced(10), juce::Justification::centredRight, false);
        }
    }
}

void drawReportRows(juce::Graphics& g, juce::Rectangle<int> card, const InspectorState& s,
                    const InspectorReport& report)
{
    PanelStack area(card.reduced(16));
    area.skip(36);
    // Radio rows are lower because the routing tiles share the bottom of the same card. Eight rows
    // end 16 + 36 + 8 * 23 = 236 px below its top, and the tile block with its padding takes the
    // lowest 108 px, so the two stay apart from a card height of 344.
    const int rowHeight = s.radioActive ? 23 : 29;
    for (const auto& row : report.rows)
    {
        auto line = area.take(rowHeight);
        const auto label = line.removeFromLeft(std::min(line.getWidth(), 130));
        g.setColour(palette::textDim());
        g.setFont(juce::Font(10.5f));
        g.drawText(row.label, label, juce::Justification::centredLeft, true);
        g.setColour(row.colour);
        g.setFont(juce::Font(10.5f, juce::Font::bold));
        g.drawFittedText(row.value, line, juce::Justification::centredRight, 1);
    }
}

void drawRoutingTiles(juce::Graphics& g, juce::Rectangle<int> card, int32_t mode,
                      const std::array<juce::Rectangle<int>, 4>& tiles)
{
    // Without radio the tiles are all empty rectangles, and looking at the first is enough to
    // tell.
    if (tiles[0].getWidth() <= 0 || tiles[0].getHeight() <= 0)
        return;
    const auto inner = card.reduced(16);
    g.setColour(palette::textDim());
    g.setFont(juce::Font(9.5f, juce::Font::bold));
    g.drawText("SIGNAL PATH / LIVE ROUTING",
               tiles[0].translated(0, -20).withX(card.getX() + 16).withWidth(inner.getWidth()),
               juce::Justification::centredLeft, true);
    for (int i = 0; i < 4; ++i)
    {
        const auto tile = tiles[static_cast<size_t>(i)].toFloat();
        const bool current = mode == i;
        g.setColour(current ? palette::accent().withAlpha(0.14f) : palette::cardHover());
        g.fillRoundedRectangle(tile, 7.0f);
        g.setColour(current ? palette::accent() : palette::rule());
        g.drawRoundedRectangle(tile, 7.0f, current ? 1.5f : 1.0f);
        g.setColour(current ? palette::accent() : palette::textBright());
        g.setFont(juce::Font(10.5f, current ? juce::Font::bold : juce::Font::plain));
        g.drawText(tileNames[i], tile, juce::Justification::centred, false);
    }
}

void drawLevelMeter(juce::Graphics& g, juce::Rectangle<int> box, const char* label, double levelDb, double floorDb,
                    juce::Colour colour)
{
    PanelStack stack(box);
    const auto header = stack.take(14);
    g.setFont(juce::Font(8.8f, juce::Font::bold));
    g.setColour(palette::textDim());
    g.drawText(label, header, juce::Justification::centredLeft, false);
    g.setColour(palette::textBright());
    g.drawText(dbfsText(levelDb), header, juce::Justification::centredRight, false);
    const auto track = stack.take(8).toFloat();
    g.setColour(palette::cardHover());
    g.fillRoundedRectangle(track, 3.0f);
    const double fill = inspectorMeterFill(levelDb, floorDb);
    // At or below the floor the track stays bare; anything above it gets at least 1 px, so that a
    // very faint signal still shows.
    if (fill > 0.0)
    {
        g.setColour(colour);
        g.fillRoundedRectangle(track.withWidth(std::max(1.0f, static_cast<float>(fill) * track.getWidth())), 3.0f);
    }
}

void drawAnalysisCard(juce::Graphics& g, juce::Rectangle<int> card, const InspectorState& s)
{
    drawPanelCard(g, card.toFloat(), 9.0f, juce::Colours::transparentBlack, false);
    drawSectionTitle(g, card, "ANALYSIS / DYNAMICS");
    auto content = card.reduced(14);
    content.removeFromTop(std::min(30, content.getHeight()));
    if (s.nativeDop)
    {
        g.setColour(palette::textDim());
        g.setFont(juce::Font(9.3f, juce::Font::bold));
        g.drawText("SOURCE PREVIEW - OUTPUT REMAINS UNTOUCHED DSD",
                   content.removeFromTop(std::min(16, content.getHeight())), juce::Justification::centred, true);
        content.removeFromTop(std::min(2, content.getHeight()));
    }
    auto meters = content;
    const auto spectrum =
        meters.removeFromLeft(std::min(content.getWidth(), juce::roundToInt(0.66 * content.getWidth())));
    g.setColour(palette::rule());
    g.fillRect(spectrum.getRight() + 5, content.getY(), 1, content.getHeight());
    meters.removeFromLeft(std::min(10, meters.getWidth()));

    const auto dim = palette::textDim();
    // The plot is inset from the spectrum area by 26 px left and right and 18 px above and below:
    // the left margin holds the level labels, the bottom one the frequency captions. The content
    // starts 14 px inside the card, hence the offset of 40.
    const juce::Rectangle<float> plot(static_cast<float>(card.getX() + 40), static_cast<float>(content.getY() + 18),
                                      static_cast<float>(std::max(0, spectrum.getWidth() - 52)),
                                      static_cast<float>(std::max(0, content.getHeight() - 36)));
    g.setFont(juce::Font(8.5f));
    for (const int levelDb : {-30, -60, -90})
    {
        const int y = static_cast<int>(plot.getY() + plot.getHeight() * static_cast<float>(-levelDb) / 90.0f);
        g.setColour(dim.withAlpha(0.42f));
        if (plot.getWidth() > 0.0f)
            g.fillRect(juce::Rectangle<float>(plot.getX(), static_cast<float>(y), plot.getWidth(), 1.0f));
        g.drawText(juce::String(levelDb),
                   juce::Rectangle<float>(plot.getX() - 25.0f, static_cast<float>(y - 7), 22.0f, 14.0f),
                   juce::Justification::centredRight, false);
    }

    // Twelve bars leave eleven 3 px gaps, hence 33: a 297 px plot gives bars of 22 px. The loop
    // below runs over the bands themselves, so a different band count needs new figures here. At
    // 33 px or less no bar is drawn.
    const float barWidth = (plot.getWidth() - 33.0f) / 12.0f;
    if (barWidth > 0.0f)
    {
        // The cast picks Colour's 0 to 255 alpha overload rather than the float one, which takes 0
        // to 1; 0xd6 is about 84 %.
        g.setColour(levelColour(s.mode).withAlpha(static_cast<juce::uint8>(0xd6)));
        for (size_t i = 0; i < s.meters.bands.size(); ++i)
        {
            const float height = plot.getHeight() * inspectorBarFraction(s.meters.bands[i]);
            g.fillRoundedRectangle(plot.getX() + static_cast<float>(i) * (barWidth + 3.0f), plot.getBottom() - height,
                                   barWidth, height, 1.5f);
        }
    }
    const float captionY = static_cast<float>(static_cast<int>(plot.getBottom()) + 2);
    g.setColour(dim.withAlpha(static_cast<juce::uint8>(150)));
    g.drawText("20", juce::Rectangle<float>(plot.getX(), captionY, 30.0f, 14.0f), juce::Justification::centredLeft,
               false);
    g.drawText("1k", juce::Rectangle<float>(plot.getCentreX() - 15.0f, captionY, 30.0f, 14.0f),
               juce::Justification::centred, false);
    g.drawText("20k", juce::Rectangle<float>(plot.getRight() - 30.0f, captionY, 30.0f, 14.0f),
               juce::Justification::centredRight, false);

    const double floorDb = inspectorMeterFloor(s.nativeDop);
    const auto f = MeterFigures::of(s.meters);
    PanelStack stack(meters.reduced(10, 8));
    drawLevelMeter(g, stack.take(30), "PEAK", f.peakDb, floorDb, levelColour(s.mode));
    stack.skip(4);
    drawLevelMeter(g, stack.take(30), "RMS", f.outputDb, floorDb, levelColour(s.mode));
    stack.skip(8);
    // The three text lines need 28 + 14 + 16 = 58 px; with less they are left out as a group
    // instead of being cut off.
    if (stack.remaining() > 57)
    {
        g.setColour(palette::accent().withAlpha(static_cast<juce::uint8>(0xda)));
        g.setFont(juce::Font(20.0f));
        g.drawText(oneDecimal(f.outputDb), stack.take(28), juce::Justification::centredLeft, false);
        g.setColour(dim.withAlpha(static_cast<juce::uint8>(150)));
        g.setFont(juce::Font(9.0f, juce::Font::bold));
        g.drawText("RMS dBFS", stack.take(14), juce::Justification::centredLeft, false);
        g.setColour(palette::textBright());
        g.setFont(juce::Font(10.0f));
        g.drawText("Crest  " + f.crestText(), stack.take(16), juce::Justification::centredLeft, false);
    }
}
} // namespace

// Gathers what paintState needs, so that one paint works from one set of values. The radio fields
// are read only while a station is active and otherwise keep their defaults, so check radioActive
// before relying on them.
InspectorState InspectorState::read(const TransportModel& transport, const AudioDeviceModel& deviceModel)
{
    InspectorState s;
    s.readPath(transport);
    s.radioActive = transport.isRadioActive();
    s.exclusive = transport.isExclusiveOutput();
    s.outputActive = transport.isOutputActive();
    if (s.radioActive)
    {
        const auto live = transport.liveStreamSnapshot();
        s.liveMode = live.mode;
        s.liveFrames = live.framesRendered;
        s.stationName = transport.getRadioStationName();
        s.country = transport.getRadioCountry();
        s.codec = transport.getRadioCodec();
        s.bitrateKbps = transport.getRadioBitrateKbps();
        s.decoderText = transport.getRadioDecoderText();
        s.artist = transport.getRadioNowPlayingArtist();
        s.nowPlayingTitle = transport.getRadioNowPlayingTitle();
        s.radioTitle = transport.getRadioTitle();
    }
    s.devices = deviceModel.getDevices();
    s.selected = deviceModel.getSelectedDevice();
    return s;
}

// Negative sizes count as 0. Outside AURA the space under the outputs card is split two to one: a
// height of 866 leaves 866 - 254 - 12 = 600, so the report gets 400 and, after another 12 px gap,
// the analysis 188. In the AURA layout report and analysis stay empty rectangles.
InspectorLayout InspectorLayout::of(int width, int height, bool auraLayout)
{
    InspectorLayout l;
    PanelStack stack({0, 0, std::max(0, width), std::max(0, height)});
    l.outputs = stack.take(auraLayout ? auraOutputsCardHeight : outputsCardHeight);
    stack.skip(cardGap);
    if (auraLayout)
    {
        l.aura = stack.area();
        return l;
    }
    l.report = stack.take(stack.remaining() * 2 / 3);
    stack.skip(cardGap);
    l.analysis = stack.area();
    l.aura = l.report;
    return l;
}

// Row i belongs to device i, and devices after the third get no row. In a card at y = 0 the normal
// rows start at 45, 110 and 175, the AURA rows at 39, 86 and 133.
std::vector<juce::Rectangle<int>> inspectorOutputRows(juce::Rectangle<int> outputsCard, bool auraLayout,
                                                      size_t deviceCount)
{
    PanelStack stack(outputsCard.reduced(13));
    stack.skip(auraLayout ? 26 : 32);
    std::vector<juce::Rectangle<int>> rows;
    for (size_t i = 0; i < std::min<size_t>(3, deviceCount); ++i)
    {
        rows.push_back(stack.take(auraLayout ? 43 : 58));
        stack.skip(auraLayout ? 4 : 7);
    }
    return rows;
}

std::array<juce::Rectangle<int>, 4> inspectorRoutingTiles(juce::Rectangle<int> reportCard, bool radioActive)
{
    std::array<juce::Rectangle<int>, 4> tiles{};
    if (!radioActive)
        return tiles;
    const auto inner = reportCard.reduced(16);
    // The tiles sit in the lowest 92 px of the padded card, or in all of it if it is shorter.
    // After the 20 px caption strip 72 px remain, so each tile is (72 - 7) / 2 = 32 px high; a 300
    // px card has 268 px inside and tiles 130 px wide.
    auto block = inner.withTrimmedTop(inner.getHeight() - std::min(inner.getHeight(), 92));
    block.removeFromTop(std::min(block.getHeight(), 20));
    const int tileWidth = (inner.getWidth() - 7) / 2;
    const int tileHeight = std::max(26, (block.getHeight() - 7) / 2);
    // The left column takes what the block has; the right column keeps the computed size.
    PanelStack left(block);
    for (int row = 0; row < 2; ++row)
    {
        const auto tile = left.take(tileHeight).withWidth(tileWidth);
        // Tiles are numbered row by row, 0 and 1 on top, 2 and 3 below.
        tiles[static_cast<size_t>(2 * row)] = tile;
        tiles[static_cast<size_t>(2 * row + 1)] = {tile.getX() + tileWidth + 7, tile.getY(), tileWidth, tileHeight};
        left.skip(7);
    }
    return tiles;
}

// Maps -84 dB to 0 and 0 dB to 1, so -42 dB gives half the plot height; the lower clamp keeps a
// sliver of bar for silent bands.
float inspectorBarFraction(float levelDb) { return std::clamp(levelDb / 84.0f + 1.0f, 0.015f, 1.0f); }

double inspectorMeterFloor(bool nativeDop) { return nativeDop ? -90.0 : -60.0; }

double inspectorMeterFill(double levelDb, double floorDb)
{
    return std::clamp((levelDb - floorDb) / -floorDb, 0.0, 1.0);
}

Inspector::Inspector(AudioDeviceModel& deviceModel, TransportModel& transportModel)
    : juce::Component("Inspector"), devices(deviceModel), transport(transportModel), auraWorkspace(transportModel)
{
    addAndMakeVisible(auraWorkspace);
    // addAndMakeVisible has just shown the workspace, so its real visibility must be set after it.
    auraWorkspace.setVisible(isAuraLayout());
    devices.addChangeListener(this);
    transport.addChangeListener(this);
}

// The broadcasters keep plain pointers to their listeners, so the Inspector has to deregister
// before it goes; both models must therefore outlive it.
Inspector::~Inspector()
{
    stopTimer();
    devices.removeChangeListener(this);
    transport.removeChangeListener(this);
}

// Must state the same condition as InspectorState::auraLayout(): this one places the workspace and
// the click areas, that one decides what is painted.
bool Inspector::isAuraLayout() const { return transport.playbackMode() == AURA && !transport.isRadioActive(); }

void Inspector::changeListenerCallback(juce::ChangeBroadcaster*)
{
    auraWorkspace.setVisible(isAuraLayout());
    // A mode change does not alter the component's size, so JUCE would not call resized() by
    // itself and the workspace would keep its old bounds.
    resized();
    repaint();
}

// Its timer only redraws a playing station's figures, so it runs only while the panel is shown.
void Inspector::visibilityChanged()
{
    if (isVisible())
        startTimer(83);
    else
        stopTimer();
}

void Inspector::timerCallback()
{
    if (transport.isRadioActive())
        repaint();
}

void Inspector::resized()
{
    auraWorkspace.setBounds(InspectorLayout::of(getWidth(), getHeight(), isAuraLayout()).aura);
}

std::vector<juce::Rectangle<int>> Inspector::outputRowBounds() const
{
    const bool aura = isAuraLayout();
    return inspectorOutputRows(InspectorLayout::of(getWidth(), getHeight(), aura).outputs, aura,
                               devices.getDevices().size());
}

std::array<juce::Rectangle<int>, 4> Inspector::routingTileBounds() const
{
    const auto layout = InspectorLayout::of(getWidth(), getHeight(), isAuraLayout());
    return inspectorRoutingTiles(layout.report, transport.isRadioActive());
}

void Inspector::paint(juce::Graphics& g) { paintState(g, InspectorState::read(transport, devices)); }

// Takes mode, radio and devices from s; only the size is the component's own. For a state other
// than the models' current one, outputRowBounds() and routingTileBounds() therefore need not match
// what was painted.
void Inspector::paintState(juce::Graphics& g, const InspectorState& s) const
{
    const auto layout = InspectorLayout::of(getWidth(), getHeight(), s.auraLayout());
    drawOutputsCard(g, layout.outputs, s);
    if (s.auraLayout())
        return;
    const auto report = inspectorReport(s);
    drawPanelCard(g, layout.report.toFloat(), 9.0f, juce::Colours::transparentBlack, false);
    drawSectionTitle(g, layout.report, report.title);
    drawReportRows(g, layout.report, s, report);
    drawRoutingTiles(g, layout.report, s.mode, inspectorRoutingTiles(layout.report, s.radioActive));
    drawAnalysisCard(g, layout.analysis, s);
}

void Inspector::mouseDown(const juce::MouseEvent& e)
{
    const auto point = e.getPosition();
    if (transport.isRadioActive())
    {
        const auto tiles = routingTileBounds();
        for (int i = 0; i < 4; ++i)
        {
            if (tiles[static_cast<size_t>(i)].contains(point))
            {
                transport.setPlaybackMode(i);
                repaint();
                return;
            }
        }
    }
    const auto rows = outputRowBounds();
    const auto list = devices.getDevices();
    // The rows were computed from an earlier getDevices() call than this list, so the shorter of
    // the two bounds the loop.
    for (size_t i = 0; i < std::min(rows.size(), list.size()); ++i)
    {
        if (rows[i].contains(point))
        {
            devices.selectDevice(list[i].id);
            return;
        }
    }
}
} // namespace lumentide::ui
