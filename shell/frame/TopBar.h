#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace lumentide::ui
{
// The strip across the top of the main window: logo, title, the three page buttons and the guide
// button. It tells its owner what the user picked; the owner tells it which page is shown.
class TopBar : public juce::Component
{
public:
    enum Page
    {
        Transport = 0,
        Library = 1,
        Radio = 2
    };

    // The circular "i" that asks for the guide.
    class GuideButton : public juce::Button
    {
    public:
        GuideButton();
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    };

    TopBar();
    ~TopBar() override;

    std::function<void(Page)> onPageSelected;
    std::function<void()> onGuideRequested;

    // Lights the button of that page; a page outside 0..2 leaves all three dim.
    void setPage(int page);
    int getPage() const { return currentPage; }
    bool hasLogo() const { return logo.isValid(); }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void pageButtonClicked(int page);

    juce::Image logo;
    juce::TextButton transportButton{"TRANSPORT"};
    juce::TextButton libraryButton{"LIBRARY"};
    juce::TextButton radioButton{"RADIO"};
    int currentPage = 0;
    juce::TextButton settingsButton{"SETTINGS"};
    GuideButton guideButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TopBar)
};
} // namespace lumentide::ui
