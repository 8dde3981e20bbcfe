#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace lumentide::ui
{
// What a panel last drew over its whole bounds, so that a timer tick or a change message whose
// state equals it repaints nothing. A paint that covered only part of the panel is not remembered:
// the rest may still show an older state.
template <typename State>
class DrawnState
{
public:
    bool differs(const State& state) const { return !drawn.has_value() || !(*drawn == state); }

    void painted(const juce::Graphics& g, const juce::Component& panel, const State& state)
    {
        if (g.getClipBounds().contains(panel.getLocalBounds()))
            drawn = state;
        else
            drawn.reset();
    }

private:
    std::optional<State> drawn;
};
} // namespace lumentide::ui
