#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace lumentide::ui
{
// What a panel, or one area of a view, last drew over the whole of it, so that a timer tick or a
// change message whose state equals it repaints nothing. A paint that covered only part of it is not
// remembered: the rest may still show an older state.
template <typename State>
class DrawnState
{
public:
    bool differs(const State& state) const { return !drawn.has_value() || !(*drawn == state); }

    // For a timer that repaints an area of a larger view: whether the area must repaint to show
    // `state`, which it must also when the state moved since the timer's previous call. A paint of
    // several areas can span this one yet leave part of it as it was; a change is thus never left to
    // what such a paint remembered.
    bool differsOrMoved(const State& state)
    {
        const bool moved = !ticked.has_value() || !(*ticked == state);
        ticked = state;
        return moved || differs(state);
    }

    void painted(const juce::Graphics& g, const juce::Component& panel, const State& state)
    {
        painted(g, panel.getLocalBounds(), state);
    }

    void painted(const juce::Graphics& g, juce::Rectangle<int> area, const State& state)
    {
        if (g.getClipBounds().contains(area))
            drawn = state;
        else if (g.clipRegionIntersects(area))
            drawn.reset();
    }

    // The area shows something else now.
    void forget() { drawn.reset(); }

private:
    std::optional<State> drawn, ticked;
};
} // namespace lumentide::ui
