#pragma once

#include "platform/ui/FrameTimer.h"
#include "shell/painting/DrawnState.h"
#include "shell/transport/Workspace.h"

namespace lumentide::ui
{
// What one paint of the signal rail reads from the two models.
struct SignalRailState
{
    int32_t mode = 0;
    bool active = false;
    bool dsdSource = false;
    bool nativeDop = false;
    bool asioPcmOpen = false;
    bool asioPcmRunning = false;
    double sourceRate = 0.0;
    juce::String engineLabel;
    uint32_t bufferFrames = 0;
    uint64_t xruns = 0, dspLate = 0, timingMisses = 0, starvation = 0;
    bool shareStalled = false; // the track's stream waits on a share that does not answer
    juce::String outputId, outputName;

    static SignalRailState read(const TransportModel& transport, const AudioDeviceModel& devices);

    bool operator==(const SignalRailState&) const = default;
};

struct SignalRailTexts
{
    juce::String signal, dacOut, stream;
    juce::Colour signalColour, stateColour;
};

SignalRailTexts signalRailTexts(const SignalRailState& state);

// The three text boxes of a rail w wide and h high.
std::array<juce::Rectangle<int>, 3> signalRailBoxes(int w, int h);

// The 40-pixel strip across the top of the page: signal path, output and stream health.
class Workspace::SignalRail : public juce::Component, private platform::FrameTimer
{
public:
    SignalRail(TransportModel& transport, AudioDeviceModel& devices);
    ~SignalRail() override;

    void paint(juce::Graphics& g) override;

private:
    void timerCallback() override;

    TransportModel& transport;
    AudioDeviceModel& devices;
    DrawnState<SignalRailState> drawn;

    JUCE_DECLARE_NON_COPYABLE(SignalRail)
};
} // namespace lumentide::ui
