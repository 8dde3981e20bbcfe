#pragma once

#include "shell/frame/MainShell.h"

namespace lumentide::ui
{
// The main window's content: holds the shell by value and shows its fixed design scaled uniformly
// to the window, letter-boxed in the background colour.
class ScaledMainShellHost : public juce::Component
{
public:
    ScaledMainShellHost();

    void paint(juce::Graphics& g) override;
    void resized() override;

    MainShell& getShell() { return shell; }

private:
    MainShell shell;

    JUCE_DECLARE_NON_COPYABLE(ScaledMainShellHost)
};
} // namespace lumentide::ui
