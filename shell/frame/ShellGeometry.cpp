/*
 * Computes how the fixed design is scaled and centred in a window, which pixels it surely covers,
 * and how large the window first opens.
 */
#include "shell/frame/ShellGeometry.h"

#include <cmath>

namespace lumentide::ui
{
float designScaleFor(int w, int h)
{
    // The tighter side decides, so the whole design fits: 840 x 980 gives 0.5, from the width.
    const float s = std::min((float)h / (float)designHeight, (float)w / (float)designWidth);
    return std::max(0.01f, s);
}

juce::AffineTransform designTransformFor(int w, int h)
{
    const float s = designScaleFor(w, h);
    // At 1920 x 1080 the scale is about 1.102, the design about 1851 wide, and each side bar about
    // 34.
    return juce::AffineTransform::scale(s).translated(((float)w - (float)designWidth * s) / 2.0f,
                                                      ((float)h - (float)designHeight * s) / 2.0f);
}

juce::Rectangle<int> pixelsWellInside(juce::Rectangle<float> area)
{
    const int left = static_cast<int>(std::ceil(area.getX())) + 1, top = static_cast<int>(std::ceil(area.getY())) + 1;
    const int right = static_cast<int>(std::floor(area.getRight())) - 1;
    const int bottom = static_cast<int>(std::floor(area.getBottom())) - 1;
    // An area too small to leave a whole pixel gives an empty rectangle.
    if (right <= left || bottom <= top)
        return {};
    return juce::Rectangle<int>::leftTopRightBottom(left, top, right, bottom);
}

juce::Point<int> firstWindowSize(const juce::Rectangle<int>* userArea)
{
    // A desktop that reports no display (a display server still starting) gets the design size,
    // which lies inside the window's resize limits.
    if (userArea == nullptr)
        return {designWidth, designHeight};

    // A user area of 1920 x 1040 gives 1680 x 936.
    const int w = juce::jlimit(900, designWidth, juce::roundToInt(userArea->getWidth() * 0.92));
    const int h = juce::jlimit(600, designHeight, juce::roundToInt(userArea->getHeight() * 0.90));
    return {w, h};
}
} // namespace lumentide::ui
