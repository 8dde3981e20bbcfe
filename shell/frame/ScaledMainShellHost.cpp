#include "shell/frame/ScaledMainShellHost.h"

#include "platform/ui/Palette.h"
#include "shell/frame/ShellGeometry.h"

namespace lumentide::ui
{
ScaledMainShellHost::ScaledMainShellHost()
{
    setOpaque(true);
    addAndMakeVisible(shell);
    shell.setBounds(0, 0, designWidth, designHeight);
}

void ScaledMainShellHost::paint(juce::Graphics& g) { g.fillAll(palette::background()); }

void ScaledMainShellHost::resized()
{
    const int w = getWidth(), h = getHeight();
    // A collapsed (e.g. minimised) window keeps the last transform.
    if (w <= 0 || h <= 0)
        return;
    shell.setBounds(0, 0, designWidth, designHeight);
    shell.setTransform(designTransformFor(w, h));
}
} // namespace lumentide::ui
