#pragma once

#include "aura/panel/AuraWorkspace.h"
#include "platform/ui/FrameTimer.h"

#include <functional>

namespace lumentide::ui
{
// What a detail popup polls: the telemetry and the chosen correction length. Plain value.
struct AuraWorkspace::DetailSnapshot : AuraWorkspace::TelemetrySnapshot
{
    bool supremeFir = false;
};

// One panel of the AURA workspace enlarged in a window of its own, with what it means. It shows a
// live picture of the panel (LIVE INTELLIGENCE is redrawn larger instead) and learns about the
// workspace only through its two sources, polled every 50 ms. Message thread.
class AuraWorkspace::DetailPopupContent : public juce::Component, public platform::FrameTimer
{
public:
    DetailPopupContent(DetailSection section, std::function<DetailSnapshot()> snapshotSource,
                       std::function<juce::Image()> imageSource);
    ~DetailPopupContent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    // One poll: the next snapshot and picture, a repaint.
    void timerCallback() override;

    const DetailSnapshot& currentSnapshot() const { return snapshot; }
    // The picture is drawn: one has come and the section mirrors a picture.
    bool showsPicture() const { return section != LiveIntelligence && panelImage.isValid(); }
    juce::String currentExplanation() const { return explanation(section, snapshot.correctionLive); }
    juce::TextButton& closeControl() { return closeButton; }

    static juce::String windowTitle(DetailSection section);
    static juce::String headerTitle(DetailSection section);
    static juce::String subtitle(DetailSection section);
    static juce::String explanation(DetailSection section, bool correctionLive);
    // The line under the AURA STATE explanation.
    static juce::String protectionLine(const DetailSnapshot& s);
    // Where a picture of the given size goes in an area: scaled to meet the area's width or height
    // and centred.
    static juce::Rectangle<float> pictureBounds(juce::Rectangle<float> area, int pictureWidth, int pictureHeight);

private:
    void paintIntelligence(juce::Graphics& g, juce::Rectangle<float> card) const;

    const DetailSection section;
    std::function<DetailSnapshot()> snapshotSource;
    std::function<juce::Image()> imageSource;
    DetailSnapshot snapshot;
    juce::Image panelImage;
    juce::TextButton closeButton;
};
} // namespace lumentide::ui
