#pragma once

#include "shell/painting/LayerCache.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace lumentide::ui
{
class TransportModel;

// The waveform strip of the TRANSPORT page: levels and the played part, playhead and times, seek by
// click and drag (issued once, on release), and the five round transport buttons below it.
class WaveformTransport : public juce::Component, public juce::ChangeListener
{
public:
    class TransportButton : public juce::Button
    {
    public:
        TransportButton(int kind, bool isPlayButton, TransportModel& model);
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

        const int kind;
        const bool isPlayButton;

    private:
        TransportModel& model;
    };

    explicit WaveformTransport(TransportModel& model);
    ~WaveformTransport() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;

    juce::Rectangle<float> waveformArea() const;
    // The proportion the playhead shows: the dragged or released position while one is held.
    double shownProportion() const;
    // The strip a playhead at this proportion changes (its halo, knob and the played part's edge).
    juce::Rectangle<int> playheadStrip(double proportion) const;
    juce::Rectangle<int> elapsedTimeArea() const;
    // Whether the background read of a local file's waveform has finished.
    bool thumbnailRead() const { return thumbnail.isFullyLoaded(); }

    std::unique_ptr<TransportButton> previous, playPause, next, shuffle, repeat;

    juce::String currentPath;
    std::vector<float> overviewBins;
    bool dragging = false;
    bool seekPending = false;
    double dragProportion = 0.0;
    double seekIssuedMs = 0.0;

private:
    // What the playhead and the elapsed time show; the paint draws this, so that a position tick
    // repaints only where the playhead was and is.
    struct Playhead
    {
        double proportion = 0.0;
        juce::String elapsed;

        bool operator==(const Playhead&) const = default;
    };
    // Everything else drawn from the model; a change repaints the whole strip and its buttons.
    struct Backdrop
    {
        juce::String path;
        std::vector<float> bins;
        int thumbnailChannels = 0;
        juce::int64 thumbnailSamples = 0;
        double thumbnailLength = 0.0;
        bool hasTrack = false;
        juce::String length;
        bool playing = false;
        bool aura = false;
        bool shuffle = false;
        int repeatMode = 0;

        bool operator==(const Backdrop&) const = default;
    };
    Playhead currentPlayhead() const;
    Backdrop currentBackdrop() const;
    void showCurrentState();

    void refreshWaveformSource();
    void updateDragPosition(const juce::MouseEvent& e);
    void releaseSeekHold();
    void paintBins(juce::Graphics& g, juce::Rectangle<float> area, juce::Rectangle<int> clip,
                   juce::Colour colour) const;
    void paintBackdrop(juce::Graphics& g);
    juce::Rectangle<int> innerWaveformArea() const;
    juce::String backdropKey() const;
    // What the key was made of (page, place, track, levels' hash and count, reading, track loaded):
    // a playhead's repaint, many a second, finds it unchanged and the key is not written again.
    using KeyInputs = std::tuple<juce::Rectangle<int>, juce::Point<int>, juce::String, juce::uint64, size_t, int,
                                 juce::int64, double, bool>;
    mutable std::optional<KeyInputs> keyInputs;
    mutable juce::String key;

    TransportModel& model;
    juce::AudioFormatManager formatManager;
    juce::AudioThumbnailCache thumbnailCache{12};
    juce::AudioThumbnail thumbnail{512, formatManager, thumbnailCache};
    Playhead playhead;
    Backdrop backdrop;
    LayerCache backdropLayer;

    JUCE_DECLARE_NON_COPYABLE(WaveformTransport)
};

// Icon kinds: 0 previous, 1 play, 2 pause, 3 next, 4 shuffle, 5 repeat.
void drawTransportIcon(juce::Graphics& g, juce::Rectangle<float> area, int kind, juce::Colour colour);
// Rounded m:ss (minutes unbounded); non-numbers, negatives and values past 32 bits read 0:00.
juce::String formatTrackTime(double seconds);
} // namespace lumentide::ui
