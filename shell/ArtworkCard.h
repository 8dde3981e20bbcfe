#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace lumentide::ui
{
class TransportModel;

// The cover of what plays, with its title band and "TRACKS" badge, or a drawn placeholder. Listens
// to nothing: its owner repaints it on the model's change messages.
class ArtworkCard : public juce::Component
{
public:
    explicit ArtworkCard(TransportModel& model);
    ~ArtworkCard() override;

    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent&) override;

    std::function<void()> onClick;

private:
    void paintPlaceholder(juce::Graphics& g, float iw, float ih);

    TransportModel& model;
    JUCE_DECLARE_NON_COPYABLE(ArtworkCard)
};
} // namespace lumentide::ui
