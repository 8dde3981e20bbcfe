#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumentide::ui
{
// Installed on a view that a full-window overlay can cover. While the overlay shows, repaints of the
// view and of everything inside it stop here instead of reaching the window, so a panel's timer
// redraws nothing beneath the overlay; whenever the overlay's own repaint reaches the view it paints
// as always, and closing the overlay repaints the whole window. Owned by the view it is set on.
class CoveredRepaintGate final : public juce::CachedComponentImage
{
public:
    CoveredRepaintGate(juce::Component& view, juce::Component& overlay) : view(view), overlay(&overlay) {}

    bool isClosed() const { return overlay != nullptr && overlay->isVisible(); }

    void paint(juce::Graphics& g) override { view.paintEntireComponent(g, false); }
    bool invalidateAll() override { return !isClosed(); }
    bool invalidate(const juce::Rectangle<int>&) override { return !isClosed(); }
    void releaseResources() override {}

private:
    juce::Component& view;
    juce::Component::SafePointer<juce::Component> overlay;
};
} // namespace lumentide::ui
