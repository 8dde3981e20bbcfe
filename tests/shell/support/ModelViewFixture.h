#pragma once

#include "playback/catalogue/AudioDeviceModel.h"
#include "playback/model/TransportModel.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>

namespace lumentide::test
{
// Both models over a virtual output system (with the outputs a test adds before it builds the
// models) and one view of them, which the derived fixture builds; torn down view first.
template <typename View>
struct ModelViewFixture : ::testing::Test
{
    ~ModelViewFixture() override
    {
        view.reset();
        devices.reset();
        model.reset(); // before the virtual output goes
    }

    void buildModels()
    {
        model = std::make_unique<ui::TransportModel>();
        model->stopTimer();
        devices = std::make_unique<ui::AudioDeviceModel>();
    }

    // The view's paint of a chosen state, at the view's size.
    template <typename State>
    juce::Image paint(const State& state)
    {
        juce::Image image(juce::Image::ARGB, view->getWidth(), view->getHeight(), true);
        juce::Graphics g(image);
        view->paintState(g, state);
        return image;
    }

    ScopedTestHome home;
    platform::audio::virtualaudio::ScopedVirtualAudio audio;
    std::unique_ptr<ui::TransportModel> model;
    std::unique_ptr<ui::AudioDeviceModel> devices;
    std::unique_ptr<View> view;
};
} // namespace lumentide::test
