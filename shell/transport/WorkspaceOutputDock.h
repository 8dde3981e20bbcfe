#pragma once

#include "platform/ui/FrameTimer.h"
#include "playback/catalogue/AudioDeviceModel.h"
#include "playback/model/TransportModel.h"
#include "shell/painting/DrawnState.h"
#include "shell/transport/Workspace.h"

#include <vector>

namespace lumentide::ui
{
// A DAC clock observer's state as the dock shows it.
struct DacClockReading
{
    bool hasEstimate = false; // more than two samples
    bool locked = false;
    double ppm = 0.0;
    int64_t phaseErrorNs = 0;
    double observedSeconds = 0.0;

    bool operator==(const DacClockReading&) const = default;
};

// What one paint of the output dock reads from the two models.
struct OutputDockState
{
    std::vector<AudioDeviceModel::OutputDevice> outputs;
    juce::String selectedId;
    TransportModel::TransportEvidence evidence;
    bool hasClock = false; // an ASIO engine runs whose clock is observed
    DacClockReading clock;
    bool roomShown = false; // this player follows a leader or leads followers
    juce::String roomState;
    bool roomClockLocked = false;
    double roomRoundTripMs = 0.0;

    static OutputDockState read(const TransportModel& transport, const AudioDeviceModel& devices);

    bool operator==(const OutputDockState&) const = default;
};

struct EvidenceRow
{
    juce::String label, value;
    juce::Colour colour;
};

// The TRANSPORT EVIDENCE rows, top to bottom: payload, DAC clock, room.
std::vector<EvidenceRow> outputDockEvidenceRows(const OutputDockState& state);

// The right-hand card of the page's top band: the first three outputs, picked with a click, and
// the evidence that the signal arrives unaltered.
class Workspace::OutputDock : public juce::Component, public juce::ChangeListener, private platform::FrameTimer
{
public:
    struct DeviceHitArea
    {
        juce::Rectangle<int> bounds;
        juce::String id;
    };

    OutputDock(TransportModel& transport, AudioDeviceModel& devices);
    ~OutputDock() override;

    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override { repaintIfChanged(); }

    // Paints the given state; the rows it draws become the click targets.
    void paintState(juce::Graphics& g, const OutputDockState& state);
    const std::vector<DeviceHitArea>& hitAreas() const { return deviceHitAreas; }

private:
    void timerCallback() override { repaintIfChanged(); }
    void repaintIfChanged();

    TransportModel& transport;
    AudioDeviceModel& devices;
    std::vector<DeviceHitArea> deviceHitAreas; // as last painted
    DrawnState<OutputDockState> drawn;

    JUCE_DECLARE_NON_COPYABLE(OutputDock)
};
} // namespace lumentide::ui
