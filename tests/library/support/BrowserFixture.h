#pragma once

#include "library/browser/AlbumBrowser.h"
#include "playback/model/TransportModel.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace lumentide::test
{
// A private home with its library folder, a music folder and a playback model (its timer stopped),
// and browsers built as their owner builds them, after the deferred first-show step.
struct BrowserFixture : ::testing::Test
{
    BrowserFixture()
    {
        model = std::make_unique<ui::TransportModel>();
        model->stopTimer();
        index.createDirectory();
    }

    std::unique_ptr<ui::AlbumBrowser> makeBrowser(ui::LibraryLaunchMode mode = ui::LibraryLaunchMode::Home)
    {
        auto browser = std::make_unique<ui::AlbumBrowser>(*model, mode, juce::String());
        browser->setBounds(0, 0, 1656, 892);
        runMessageLoop(30);
        return browser;
    }

    ScopedTestHome home;
    juce::File index = home.dataFolder().getChildFile("LibraryIndex");
    TempFolder music;
    std::unique_ptr<ui::TransportModel> model;
};
} // namespace lumentide::test
