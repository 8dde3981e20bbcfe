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

void ScaledMainShellHost::paint(juce::Graphics& g)
{
    // The shell fills its whole area (the framework does not leave out a scaled child when it paints
    // the parent beneath), so only the letter-box bars and the shell's edge pixels need the ground.
    g.excludeClipRegion(pixelsWellInside(shell.getBounds().toFloat().transformedBy(shell.getTransform())));
    g.fillAll(palette::background());
}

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
