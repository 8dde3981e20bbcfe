#pragma once

#include "shell/transport/Workspace.h"

namespace lumentide::ui
{
// The play queue over the artwork: follows the current track, scrolls by wheel or its own bar,
// and plays a row on click. The page shows and hides it.
class Workspace::TracklistOverlay : public juce::Component, public juce::ChangeListener
{
public:
    explicit TracklistOverlay(TransportModel& transport);
    ~TracklistOverlay() override;

    std::function<void()> onClose; // set by the page to hide the overlay

    void paint(juce::Graphics& g) override;
    void visibilityChanged() override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    int visibleRows() const;
    int maximumScroll() const;
    int getScrollOffset() const { return scrollOffset; }
    juce::Rectangle<int> scrollTrackBounds() const;
    juce::Rectangle<int> scrollThumbBounds() const;

private:
    int headerHeight() const;
    int listHeight() const;
    int listWidth() const;
    void clampScroll();
    void ensureCurrentVisible();
    void scrollToThumbY(int y);

    TransportModel& transport;
    int scrollOffset = 0;
    int lastQueueSize = 0;
    int lastCurrentIndex = -1;
    bool userScrolled = false;
    bool draggingThumb = false;
    bool pressOnScrollbar = false;
    int dragOffset = 0;

    JUCE_DECLARE_NON_COPYABLE(TracklistOverlay)
};
} // namespace lumentide::ui
