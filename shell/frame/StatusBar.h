#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace lumentide::ui
{
class AudioDeviceModel;
class TransportModel;

// What the status strip reads of the playback model at one paint.
struct StatusReadings
{
    int mode = 0;
    uint32_t sourceRate = 0;
    bool dsdSource = false;
    bool nativeDop = false;
    double outputRate = 0.0;
    uint32_t bufferFrames = 0;
    uint64_t xruns = 0, dspLate = 0, timingMisses = 0, starves = 0;
    uint64_t worstDspMicros = 0, worstJitterMicros = 0;

    static StatusReadings read(const TransportModel& model);
};

// "PATH: DIRECT   SOURCE: 44.1 kHz   OUTPUT: 96.0 kHz   BUFFER: ..." up to the worst jitter.
juce::String statusPathText(const StatusReadings& readings);

// A one-line engineering strip: the selected output on the left, the signal path and the output
// engine's health counters on the right. Kept hidden in the main window; it paints whatever size it
// is given and takes no input.
class StatusBar : public juce::Component, public juce::ChangeListener
{
public:
    StatusBar(AudioDeviceModel& devices, TransportModel& transport);
    ~StatusBar() override;

    // "OUTPUT TARGET: " and the selected output's name, or "No output".
    juce::String outputText() const;
    juce::String pathText() const { return statusPathText(StatusReadings::read(transport)); }

    void paint(juce::Graphics& g) override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override { repaint(); }

private:
    AudioDeviceModel& devices;
    TransportModel& transport;

    JUCE_DECLARE_NON_COPYABLE(StatusBar)
};
} // namespace lumentide::ui
