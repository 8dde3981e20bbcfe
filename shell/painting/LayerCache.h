#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace lumentide::ui
{
// A layer of a view that changes rarely but costs much to draw (large gradients, pictures): drawn
// once into an image at the screen's pixel scale and then copied, one image pixel to one screen
// pixel, at every paint until its size, scale, place on the pixel grid or key changes.
class LayerCache
{
public:
    // Draws the layer over `area`; `paintLayer` draws it afresh (in the area's own coordinates, with
    // the origin at the area's top left) when the cached image does not fit. `rasterOrigin` is where
    // the area lies in the frame the view is painted in: curves are rasterised there, so their edges
    // come out exactly as a direct paint's (the float rounding of an edge depends on where it lies).
    void draw(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& key,
              const std::function<void(juce::Graphics&)>& paintLayer, juce::Point<float> rasterOrigin = {});
    void invalidate() { image = {}; }

private:
    juce::Image image;
    juce::String imageKey;
    // Where the layer was rasterised: its area's corner in the frame, on the screen's pixels.
    juce::AffineTransform imageFrame;
};

// Where a view's corner lies in its window: the `rasterOrigin` of a layer over the whole view.
juce::Point<float> positionInWindow(const juce::Component& view);
} // namespace lumentide::ui
