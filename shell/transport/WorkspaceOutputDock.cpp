/*
 * Draws a card that lists the available outputs above rows of evidence about the playing signal,
 * and turns a click on an output into a device selection. Change messages from either model and a
 * quarter-second timer both lead to a fresh snapshot, which is compared with the one last painted,
 * so an unchanged card isn't repainted. Painting takes its own snapshot, draws from it alone and
 * then records it for the next comparison. It also rebuilds the click targets, so a click is
 * matched against what was last drawn.
 */
#include "shell/transport/WorkspaceOutputDock.h"

#include "platform/ui/Palette.h"
#include "shell/painting/Painters.h"
#include "shell/painting/PanelStack.h"

namespace lumentide::ui
{
namespace
{
const juce::Colour green(0xff84da45);
const juce::Colour evidenceRule(0xb827343c), footerRule(0x8c27343c);
constexpr int maximumRows = 3;

// One evidence row: drawn only while more than 17 pixels remain.
void drawEvidenceRow(juce::Graphics& g, PanelStack& stack, const EvidenceRow& row)
{
    if (stack.remaining() <= 17)
        return;
    // Above 17 whole pixels, the full 18 fit, so a row is drawn whole or not at all.
    auto area = stack.take(18);
    const auto labelArea = area.removeFromLeft(std::min(76, area.getWidth()));
    g.setColour(palette::textDim());
    g.setFont(juce::Font(8.2f, juce::Font::bold));
    g.drawText(row.label, labelArea, juce::Justification::centredLeft, true);
    g.setColour(row.colour);
    g.setFont(juce::Font(8.8f, juce::Font::bold));
    g.drawFittedText(row.value, area, juce::Justification::centredLeft, 1, 0.78f);
}

void drawOutputRow(juce::Graphics& g, juce::Rectangle<int> row, const AudioDeviceModel::OutputDevice& output,
                   bool selected)
{
    const auto teal = palette::accent();
    if (selected)
    {
        g.setColour(teal.withAlpha(static_cast<juce::uint8>(0x13)));
        g.fillRoundedRectangle(row.toFloat(), 6.0f);
        g.setColour(teal.withAlpha(static_cast<juce::uint8>(0x85)));
        g.drawRoundedRectangle(row.toFloat(), 6.0f, 0.9f);
    }
    // A row 300 by 56 leaves 284 by 46 inside: 68 at the right for the tag, 216 for the text,
    // whose 46 pixels of height split into 23 for the name and 23 for kind and route.
    const int tw = std::max(0, row.getWidth() - 16);
    juce::Rectangle<int> inner(row.getX() + 8, row.getY() + 5, tw, std::max(0, row.getHeight() - 10));
    const auto tag = inner.removeFromRight(std::min(68, tw));
    PanelStack text(inner);

    g.setColour(selected ? teal : palette::textBright());
    g.setFont(juce::Font(10.8f, juce::Font::bold));
    g.drawFittedText(output.name, text.take(23), juce::Justification::centredLeft, 1);
    g.setColour(palette::textDim());
    g.setFont(juce::Font(8.8f));
    g.drawFittedText(output.kind + "  |  " + output.route, text.area(), juce::Justification::centredLeft, 1);

    g.setColour(output.isAsio ? palette::amber() : teal);
    g.setFont(juce::Font(9.0f, juce::Font::bold));
    g.drawText(output.isAsio ? "ASIO" : "WASAPI", tag.withHeight(std::min(25, tag.getHeight())),
               juce::Justification::centredRight, true);

    g.setColour(selected ? green : palette::textDim().withAlpha(static_cast<juce::uint8>(0x85)));
    // In a row 56 high the dot starts 25 below the top, centred on the row and below the middle of
    // the tag's text.
    g.fillEllipse(static_cast<float>(tag.getRight() - 8), static_cast<float>(row.getY() + row.getHeight() / 2 - 3),
                  6.0f, 6.0f);
}
} // namespace

OutputDockState OutputDockState::read(const TransportModel& transport, const AudioDeviceModel& devices)
{
    OutputDockState s;
    s.outputs = devices.getDevices();
    s.selectedId = devices.getSelectedDevice().id;
    s.evidence = transport.transportEvidence();
    app::ClockObserver::Snapshot clock;
    s.hasClock = transport.outputClockSnapshot(clock);
    // Filled by position, so the order must match the fields of DacClockReading.
    if (s.hasClock)
        s.clock = {clock.hasEstimate, clock.locked, clock.deviationPpm, clock.phaseNs, clock.observedSeconds};
    s.roomShown = transport.isLinkFollower() || transport.linkFollowerCount() > 0;
    // Without a room these fields keep their defaults, so room values that aren't shown can't make
    // two states differ.
    if (s.roomShown)
    {
        s.roomState = transport.roomStateText();
        s.roomClockLocked = transport.linkNode.isClockLocked();
        s.roomRoundTripMs = transport.roomRoundTripMs();
    }
    return s;
}

std::vector<EvidenceRow> outputDockEvidenceRows(const OutputDockState& s)
{
    std::vector<EvidenceRow> rows;
    const auto& e = s.evidence;
    const auto teal = palette::accent(), bright = palette::textBright();
    if (!e.dsdPayloadPath)
    {
        rows.push_back({"BIT-PERFECT", "DSD VERIFIER STANDBY", palette::textDim()});
    }
    else
    {
        // The order matters: with no room or no hash there is nothing to compare, so only local
        // preservation is claimed, and a mismatch is reported only once the peers have answered.
        if (!e.roomActive || !e.payloadHashed)
            rows.push_back({"BIT-PERFECT", "LOCAL PAYLOAD PRESERVED", teal});
        else if (!e.peersAnswered)
            rows.push_back({"BIT-PERFECT", "VERIFYING SHA-256", teal});
        else if (!e.hashesMatch)
            rows.push_back({"BIT-PERFECT", "FAILED / HASH MISMATCH", palette::amber()});
        else
            rows.push_back({"BIT-PERFECT", "VERIFIED / SHA-256 MATCH", green});
        if (e.payloadHashed)
            rows.push_back({"HASH L/R", e.hashText, e.hashesMatch ? green : bright});
        // A rate of 2822400 reads "2.8224 MHz"; zero reads "-".
        rows.push_back(
            {"DSD RATE", e.dsdRate == 0 ? juce::String("-") : juce::String(e.dsdRate / 1.0e6, 4) + " MHz", bright});
        rows.push_back({"GENERATION",
                        e.generation == 0 ? juce::String("-") : juce::String(static_cast<juce::uint64>(e.generation)),
                        bright});
    }

    if (s.hasClock && s.clock.locked)
    {
        rows.push_back({"DAC CLOCK", juce::String(s.clock.ppm, 2) + " ppm LOCK", green});
        // Converted to double before dividing, so 1500 ns reads "1.5 us" and keeps its fraction.
        rows.push_back({"PHASE", juce::String(static_cast<double>(s.clock.phaseErrorNs) / 1000.0, 1) + " us", bright});
    }
    else if (s.hasClock && s.clock.hasEstimate)
    {
        rows.push_back({"DAC CLOCK", "SETTLING " + juce::String(s.clock.observedSeconds) + " s", teal});
    }

    if (s.roomShown)
    {
        // A copy, because << appends in place and the state is const.
        auto room = s.roomState;
        if (s.roomClockLocked)
            room << " / RTT " << juce::String(s.roomRoundTripMs, 1) << " ms";
        rows.push_back({"ROOM", room, s.roomClockLocked ? green : teal});
    }
    return rows;
}

Workspace::OutputDock::OutputDock(TransportModel& transportModel, AudioDeviceModel& deviceModel)
    : transport(transportModel), devices(deviceModel)
{
    devices.addChangeListener(this);
    transport.addChangeListener(this);
    // Polling also picks up values that move without a change message.
    startTimer(250);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

Workspace::OutputDock::~OutputDock()
{
    // Both models are still used here, so they must outlive the dock; a listener left registered
    // would be called after its destruction.
    stopTimer();
    transport.removeChangeListener(this);
    devices.removeChangeListener(this);
}

void Workspace::OutputDock::repaintIfChanged()
{
    if (drawn.differs(OutputDockState::read(transport, devices)))
        repaint();
}

void Workspace::OutputDock::paint(juce::Graphics& g)
{
    // Read once for both drawing and recording: with a second read, a change in between would
    // count as drawn without being on screen.
    const auto state = OutputDockState::read(transport, devices);
    paintState(g, state);
    drawn.painted(g, *this, state);
}

void Workspace::OutputDock::paintState(juce::Graphics& g, const OutputDockState& state)
{
    const int w = getWidth(), h = getHeight();
    const auto teal = palette::accent();
    drawPanelCard(g, getLocalBounds().toFloat(), 9.0f, teal.withAlpha(0.2f), true);

    PanelStack box({15, 13, std::max(0, w - 30), std::max(0, h - 26)});
    drawPanelLabel(g, box.take(22), "CONNECTED OUTPUTS", teal);
    box.skip(4);

    // Emptied first, so an output that is gone leaves no click target behind.
    deviceHitAreas.clear();
    const auto n = std::min(static_cast<size_t>(maximumRows), state.outputs.size());
    for (size_t i = 0; i < n; ++i)
    {
        const auto& output = state.outputs[i];
        const auto row = box.take(56);
        // The id is kept rather than the index, so a click picks the output drawn there even if
        // the list has since been reordered.
        deviceHitAreas.push_back({row, output.id});
        drawOutputRow(g, row, output, output.id == state.selectedId);
        box.skip(3);
    }

    box.skip(4);
    const auto rule = box.take(1);
    if (rule.getWidth() > 0)
    {
        g.setColour(evidenceRule);
        g.fillRect(rule);
    }
    box.skip(10);
    drawPanelLabel(g, box.take(20), "TRANSPORT EVIDENCE", teal);
    box.skip(5);
    // The stack only shrinks, so on a short card the last rows drop out first, the room before the
    // payload.
    for (const auto& row : outputDockEvidenceRows(state))
        drawEvidenceRow(g, box, row);

    box.skip(5);
    if (box.remaining() > 1)
    {
        g.setColour(footerRule);
        g.fillRect(box.take(1));
    }
    // More than 22 pixels leaves at least 17 for the text after the gap of 6.
    if (box.remaining() > 22)
    {
        box.skip(6);
        g.setColour(palette::textDim());
        g.setFont(juce::Font(7.7f));
        g.drawFittedText("SHA-256 compares the preserved DSD channel payload before DoP framing. The clock observer "
                         "never changes media bits.",
                         box.take(34), juce::Justification::topLeft, 3, 0.78f);
    }
}

void Workspace::OutputDock::mouseUp(const juce::MouseEvent& e)
{
    for (const auto& area : deviceHitAreas)
    {
        if (area.bounds.contains(e.getPosition()))
        {
            // Nothing is repainted here; the highlight moves once a later snapshot reports the new
            // selection.
            devices.selectDevice(area.id);
            return;
        }
    }
}
} // namespace lumentide::ui
