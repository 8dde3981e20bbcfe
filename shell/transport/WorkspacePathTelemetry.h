#pragma once

#include "platform/ui/FrameTimer.h"
#include "shell/painting/LaidOutText.h"
#include "shell/painting/LayerCache.h"
#include "shell/transport/SignalPathReadings.h"
#include "shell/transport/Workspace.h"

#include <array>
#include <optional>
#include <vector>

namespace lumentide::ui
{
// What one paint of the path telemetry panel reads from the two models.
struct PathTelemetryState : SignalPathReadings
{
    juce::String outputId;
    bool outputIsAsio = false;

    static PathTelemetryState read(const TransportModel& transport, const AudioDeviceModel& devices);

    bool operator==(const PathTelemetryState&) const = default;
};

// One row of the engine table; the stage activity row is drawn as a bar with its value beside it.
struct TelemetryRow
{
    juce::String label, value;
    juce::Colour colour;
    bool isBar = false;
    float barFraction = 0.0f;

    bool operator==(const TelemetryRow&) const = default;
};

// Amber for TUBE and VINYL, teal otherwise.
juce::Colour pathTelemetryAccent(int32_t mode);
juce::String pathTelemetryTitle(int32_t mode);
std::vector<TelemetryRow> engineTableRows(const PathTelemetryState& state);

struct TelemetryReadouts
{
    juce::String peak, rms, crest;
    // How far each text reaches from its line's left edge, measured once for the ticks that follow.
    float peakWidth = 0.0f, rmsWidth = 0.0f, crestWidth = 0.0f;

    bool operator==(const TelemetryReadouts&) const = default;
};
TelemetryReadouts telemetryReadouts(const MeterSnapshot& meters);

// What the panel shows of a state, part by part: the table's rows, the spectrum and the readouts.
// A part that looks the same in two states is not repainted between them.
struct PathTelemetryLook
{
    int32_t mode = DIRECT;
    std::vector<TelemetryRow> rows;
    std::array<float, 12> bands{};
    TelemetryReadouts readouts;

    static PathTelemetryLook of(const PathTelemetryState& state);
    // The look of `state` after `before`, whose look was `beforeLook`: the engine table is built
    // again only when what it reads changed.
    static PathTelemetryLook after(const PathTelemetryState& before, const PathTelemetryLook& beforeLook,
                                   const PathTelemetryState& state);
};

// The areas of a panel w x h that change when it goes from showing `before` to showing `after`;
// empty when both look the same. `tableValues` keeps the table's values laid out, row by row.
juce::RectangleList<int> pathTelemetryChanges(const PathTelemetryLook& before, const PathTelemetryLook& after, int w,
                                              int h, std::vector<LaidOutText>& tableValues);

// The three columns of a panel w x h: signal domain, engine table, analysis and dynamics.
std::array<juce::Rectangle<int>, 3> pathTelemetryColumns(int w, int h);

// Where a frequency falls across the plot (0 at the lowest band, 1 at the highest), between band
// centres on a log scale, beyond them as the outer band steps run on.
double spectrumAxisFraction(double hz);

// The level in dB at spectrum point i of 96, interpolated between the twelve bands.
float spectrumLevelAt(const std::array<float, 12>& bands, int i);

// The spectrum's stalks: a line 0.7 wide from every other point down to the baseline.
void drawSpectrumStalks(juce::Graphics& g, const std::array<juce::Point<float>, 96>& points, float bottom);

// Paints the signal-domain column: the mode's picture when it has one, the native-signal figure for
// DIRECT, else a glow in the accent.
void drawSignalDomain(juce::Graphics& g, juce::Rectangle<int> column, int32_t mode, juce::Colour accent,
                      const juce::Image& picture);

// The bottom card of the TRANSPORT page outside AURA: what the signal path does right now.
class Workspace::PathTelemetry : public juce::Component, private platform::FrameTimer
{
public:
    PathTelemetry(TransportModel& transport, AudioDeviceModel& devices);
    ~PathTelemetry() override;

    void paint(juce::Graphics& g) override;
    void paintState(juce::Graphics& g, const PathTelemetryState& state);
    // What each tick does with the state it read: repaints the parts that look different from what
    // the panel shows.
    void update(PathTelemetryState state);

    bool hasValvePicture() const { return valveImage.isValid(); }
    bool hasPhonoPicture() const { return phonoImage.isValid(); }
    // Stands in for pictures that did not decode.
    void setPicturesForTesting(juce::Image valve, juce::Image phono)
    {
        valveImage = std::move(valve);
        phonoImage = std::move(phono);
        backdrop.invalidate();
    }

private:
    void timerCallback() override;
    // Takes `state` as what the panel shows, adding to `changes` where it looks different from before.
    void show(PathTelemetryState state, juce::RectangleList<int>& changes);
    void paintLook(juce::Graphics& g, int32_t mode, const PathTelemetryLook& look);
    // Everything that does not follow the signal: cards, title, signal domain, plot grid.
    void paintBackdrop(juce::Graphics& g, int32_t mode) const;

    TransportModel& transport;
    AudioDeviceModel& devices;
    juce::Image valveImage, phonoImage;
    LayerCache backdrop;
    // What the panel shows, or will once the repaints asked for are painted: a paint of part of the
    // panel draws this state, so that the part matches the rest.
    std::optional<PathTelemetryState> shown;
    // How `shown` looks, its figures formatted once.
    PathTelemetryLook shownLook;
    // Where the panel may still show an older state than `shown`, repainted at the next tick.
    juce::RectangleList<int> mayLag;
    // The table's values as laid out to be drawn, row by row: they change at every tick in TUBE and VINYL.
    std::vector<LaidOutText> tableValues;

    JUCE_DECLARE_NON_COPYABLE(PathTelemetry)
};
} // namespace lumentide::ui
