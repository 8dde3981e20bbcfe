#pragma once

#include "aura/panel/AuraWorkspace.h"
#include "shell/transport/ArtworkCard.h"
#include "shell/painting/LayerCache.h"
#include "shell/transport/ModeSelector.h"
#include "shell/transport/TrackMetadata.h"
#include "shell/transport/WaveformTransport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace lumentide::ui
{
class AudioDeviceModel;
class TransportModel;

// The TRANSPORT page: artwork, now-playing panel, waveform transport, mode cards, the page's own
// panels, the library and room buttons, and the AURA workspace in the telemetry panel's place while
// the mode is AURA.
class Workspace : public juce::Component, public juce::ChangeListener
{
public:
    class SignalRail;
    class OutputDock;
    class PathTelemetry;
    class TracklistOverlay;

    Workspace(TransportModel& transport, AudioDeviceModel& devices);
    ~Workspace() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void updateRoomButton();
    // The page's dark ground with its soft glow, over the page's rectangle (which a panel on the page
    // gives in its own coordinates).
    static void paintGround(juce::Graphics& g, juce::Rectangle<int> page);

    TransportModel& transport;
    AudioDeviceModel& devices;
    std::unique_ptr<SignalRail> signalRail;
    std::unique_ptr<OutputDock> outputDock;
    std::unique_ptr<PathTelemetry> pathTelemetry;
    std::unique_ptr<TracklistOverlay> tracklistOverlay;
    juce::TextButton openLibraryButton{"OPEN LIBRARY"};
    juce::TextButton joinRoomButton{"JOIN ROOM"};
    juce::Label roomLabel;
    ArtworkCard artworkCard{transport};
    TrackMetadata trackMetadata{transport};
    WaveformTransport waveformTransport{transport};
    ModeSelector modeSelector{transport};
    AuraWorkspace auraWorkspace{transport};

    // Component access for layout checks (the nested panels are complete types only in the .cpp).
    juce::Component& signalRailComponent() const;
    juce::Component& outputDockComponent() const;
    juce::Component& pathTelemetryComponent() const;
    juce::Component& tracklistOverlayComponent() const;

private:
    LayerCache ground;
    // The room line's colour as last set (green when synced): setting a colour looks up its name.
    std::optional<bool> roomLabelSynced;

    JUCE_DECLARE_NON_COPYABLE(Workspace)
};

// Panel captions: bold 10.4, upper case, one line, centred left.
void drawPanelLabel(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text, juce::Colour colour);
// "--" for no rate; "2.8224 MHz" from 1 MHz up; else "44.1 kHz".
juce::String formatSampleRate(double rateHz);
} // namespace lumentide::ui
