#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace lumentide::ui
{
class TransportModel;

// The four listening-mode cards. A click only asks the model; the lit card always mirrors the
// model's mode, so a switch the model refuses leaves the old card lit.
class ModeSelector : public juce::Component, public juce::ChangeListener
{
public:
    class ModeCard : public juce::Button
    {
    public:
        ModeCard(juce::String title, juce::String subtitle, juce::Colour accent, int mode, bool showsLogo);
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

        const juce::String title;
        const juce::String subtitle;
        const juce::Colour accent;
        const int mode;
        const bool showsLogo;
        juce::Image logo;

    private:
        void paintGlyph(juce::Graphics& g, float bw, float bh, juce::Colour colour) const;
    };

    explicit ModeSelector(TransportModel& model);
    ~ModeSelector() override;

    void resized() override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;

    std::array<std::unique_ptr<ModeCard>, 4> cards;

private:
    void syncCards();

    TransportModel& model;
    JUCE_DECLARE_NON_COPYABLE(ModeSelector)
};
} // namespace lumentide::ui
