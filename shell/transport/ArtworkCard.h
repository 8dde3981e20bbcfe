#pragma once

#include "shell/painting/DrawnState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace lumentide::ui
{
class TransportModel;

// The cover of what plays, with its title band and "TRACKS" badge, or a drawn placeholder. Listens
// to nothing: its owner calls refresh() on the model's change messages.
class ArtworkCard : public juce::Component
{
public:
    explicit ArtworkCard(TransportModel& model);
    ~ArtworkCard() override;

    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent&) override;
    // Repaints when the cover, the title or whether a track is loaded changed since the last paint.
    void refresh();

    std::function<void()> onClick;

private:
    void paintPlaceholder(juce::Graphics& g, float iw, float ih);

    struct Shown
    {
        juce::Image image;
        juce::String title;
        bool namesTrack = false;

        bool operator==(const Shown&) const = default;
    };
    Shown shown() const;

    TransportModel& model;
    DrawnState<Shown> drawn;
    JUCE_DECLARE_NON_COPYABLE(ArtworkCard)
};
} // namespace lumentide::ui
