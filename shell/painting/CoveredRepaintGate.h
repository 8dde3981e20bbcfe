#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>

namespace lumentide::ui
{
// Installed on a view that can be wholly out of sight: under a full-window overlay, or in a window
// nobody can see. While it is, repaints of the view and of everything inside it stop here instead of
// reaching the window, so a panel's timer redraws nothing that cannot be seen; whenever a repaint
// from above (the overlay's own) reaches the view it paints as always, and the view is repainted
// whole when it shows again (closing the overlay repaints the whole window). Owned by the view it is
// set on.
class CoveredRepaintGate final : public juce::CachedComponentImage
{
public:
    // Closed while the overlay shows.
    CoveredRepaintGate(juce::Component& view, juce::Component& overlay)
        : CoveredRepaintGate(view, [cover = juce::Component::SafePointer<juce::Component>(&overlay)]
                             { return cover != nullptr && cover->isVisible(); })
    {
    }

    // Closed while `covered` says so.
    CoveredRepaintGate(juce::Component& view, std::function<bool()> covered) : view(view), covered(std::move(covered))
    {
    }

    bool isClosed() const { return covered(); }

    void paint(juce::Graphics& g) override { view.paintEntireComponent(g, false); }
    bool invalidateAll() override { return !isClosed(); }
    bool invalidate(const juce::Rectangle<int>&) override { return !isClosed(); }
    void releaseResources() override {}

private:
    juce::Component& view;
    std::function<bool()> covered;
};
} // namespace lumentide::ui
