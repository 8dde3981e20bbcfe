#pragma once

#include "platform/ui/FrameTimer.h"
#include "playback/catalogue/AudioDeviceModel.h"
#include "aura/panel/AuraWorkspace.h"
#include "shell/transport/SignalPathReadings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

namespace lumentide::ui
{
class TransportModel;

// What one paint of the Inspector reads from the two models.
struct InspectorState : SignalPathReadings
{
    bool radioActive = false;
    bool exclusive = false;
    bool outputActive = false;
    int32_t liveMode = 0;    // the listening mode the live stream is processed with
    uint64_t liveFrames = 0; // live frames rendered so far
    juce::String stationName, country, codec, decoderText, artist, nowPlayingTitle, radioTitle;
    int bitrateKbps = 0;
    std::vector<AudioDeviceModel::OutputDevice> devices;
    AudioDeviceModel::OutputDevice selected;

    // AURA without radio: the outputs card and the AURA workspace, nothing else.
    bool auraLayout() const { return mode == AURA && !radioActive; }

    static InspectorState read(const TransportModel& transport, const AudioDeviceModel& devices);
};

struct ReportRow
{
    juce::String label, value;
    juce::Colour colour;
};

// The signal-path report: the middle card's title and rows for radio, TUBE, VINYL or the direct path.
struct InspectorReport
{
    juce::String title;
    std::vector<ReportRow> rows;
};
InspectorReport inspectorReport(const InspectorState& state);

// The Inspector's cards at a size; the AURA workspace gets `aura` in the AURA layout and the report
// card's place otherwise.
struct InspectorLayout
{
    juce::Rectangle<int> outputs, report, analysis, aura;

    static InspectorLayout of(int width, int height, bool auraLayout);
};

// Up to three output rows inside the outputs card.
std::vector<juce::Rectangle<int>> inspectorOutputRows(juce::Rectangle<int> outputsCard, bool auraLayout,
                                                      size_t deviceCount);
// The DIRECT, TUBE, VINYL and AURA tiles at the bottom of the report card (empty without radio).
std::array<juce::Rectangle<int>, 4> inspectorRoutingTiles(juce::Rectangle<int> reportCard, bool radioActive);

// A spectrum bar's share of the plot height for a band level in dB (never below 1.5 %).
float inspectorBarFraction(float levelDb);
// The meter floor: -90 dBFS while native DSD plays, else -60.
double inspectorMeterFloor(bool nativeDop);
// How much of a meter's track a level fills, 0..1.
double inspectorMeterFill(double levelDb, double floorDb);

// The live signal-path panel: outputs, a report of what plays through which path, spectrum and
// meters. The shell keeps it hidden, but it listens to both models and keeps its AURA workspace.
class Inspector : public juce::Component, public juce::ChangeListener, private platform::FrameTimer
{
public:
    Inspector(AudioDeviceModel& devices, TransportModel& transport);
    ~Inspector() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;

    // Paints the given state (the tests paint chosen states this way).
    void paintState(juce::Graphics& g, const InspectorState& state) const;

    // The geometry that painting and clicks share.
    std::vector<juce::Rectangle<int>> outputRowBounds() const;
    std::array<juce::Rectangle<int>, 4> routingTileBounds() const;

    // The slot the AURA workspace component lives in: shown, and filling everything under the
    // outputs card, exactly in the AURA layout.
    juce::Component& auraWorkspaceSlot() { return auraWorkspace; }

private:
    void timerCallback() override;
    void visibilityChanged() override;
    bool isAuraLayout() const;

    AudioDeviceModel& devices;
    TransportModel& transport;
    AuraWorkspace auraWorkspace;

    JUCE_DECLARE_NON_COPYABLE(Inspector)
};
} // namespace lumentide::ui
