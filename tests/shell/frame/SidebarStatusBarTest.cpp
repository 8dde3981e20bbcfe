/*
 * Checks the sidebar's hit areas, action codes, labels and painting, and the status bar's text,
 * against a virtual audio system and a temporary home. The fixture owns both models and the views
 * are given references to them, so a test that needs an output calls addOutput before it builds a
 * view. Mouse events are made by hand and passed straight to the handlers, and callbacks collect
 * what was sent into local lists. Painting is judged from pixels of a rendered image, so layout
 * numbers from one test return as coordinates in another.
 */
#include "library/lists/LibraryLists.h"
#include "playback/catalogue/AudioDeviceModel.h"
#include "playback/model/TransportModel.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "shell/frame/MainShell.h"
#include "shell/frame/Sidebar.h"
#include "shell/frame/StatusBar.h"
#include "tests/shell/support/Pixels.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
namespace va = platform::audio::virtualaudio;

// Both models over a virtual output system that has no output until a test adds one.
struct ViewFixture : ::testing::Test
{
    ViewFixture()
    {
        model = std::make_unique<TransportModel>();
        // With its timer stopped the model gets no timer callbacks, so no periodic update can slip
        // in between two expectations.
        model->stopTimer();
        devices = std::make_unique<AudioDeviceModel>();
    }
    ~ViewFixture() override
    {
        devices.reset();
        model.reset(); // before the virtual output goes
    }

    // A model whose one output plays every rate the tests load.
    void addOutput()
    {
        va::EndpointConfig config;
        for (const uint32_t rate : {44100u, 96000u, 192000u})
            config.exclusiveFormats.push_back(va::stereoFormat(rate, 16, 16, false));
        auto endpoint = audio->addEndpoint(config);
        audio->setDefaultEndpoint(endpoint->config().id);
        // The new model is built only once the default endpoint exists, and it replaces the
        // constructor's one, so references taken before this call would dangle. The devices model
        // is left as it was; a test that needs the output listed there rebuilds it too.
        model = std::make_unique<TransportModel>();
        model->stopTimer();
    }

    void loadWav(uint32_t rate)
    {
        const auto file = home.home().getChildFile("Music/tone" + juce::String(rate) + ".wav");
        // rate / 5 * 2 samples are a fifth of a second in stereo: 96000 / 5 * 2 = 38400 samples,
        // or 19200 frames. The rate is in the file name, so loading a second rate leaves the first
        // file alone.
        test::writeBytes(file, test::pcmWav(rate, 2, 16, std::vector<int32_t>(rate / 5 * 2, 500)));
        ASSERT_TRUE(model->loadFile(file.getFullPathName(), false));
    }

    // Declared ahead of the models so that the home and the virtual system are built first and
    // destroyed last.
    test::ScopedTestHome home;
    va::ScopedVirtualAudio audio;
    std::unique_ptr<TransportModel> model;
    std::unique_ptr<AudioDeviceModel> devices;
};

juce::MouseEvent mouseAt(juce::Component& c, float x, float y)
{
    // The component is both the event's target and its originator, so x and y are in its own
    // coordinates. The press position equals the current one and the drag flag is false, which
    // makes this a plain single click.
    const juce::Point<float> position(x, y);
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &c, &c, juce::Time(), position, juce::Time(), 1, false);
}

std::array<bool, 4> litTiles(const Sidebar& sidebar)
{
    return {sidebar.isTileActive(0), sidebar.isTileActive(1), sidebar.isTileActive(2), sidebar.isTileActive(3)};
}
} // namespace

TEST_F(ViewFixture, SidebarItemsSendTheirCodesAndTheShellOpensTheirLibraryViews)
{
    Sidebar sidebar(*model, *devices);
    sidebar.setSize(280, 980);
    EXPECT_EQ(sidebar.getSearchEditor().getBounds(), juce::Rectangle<int>(41, 14, 163, 34));

    struct Case
    {
        // item is what itemAt must return and code what the click must send, with -1 for none. Two
        // items may share a code: 106 and 203 both send 1 and so open mode 5.
        float x, y;
        int item, code, mode;
    };
    // Rows at 14 + offset: browse 84 + 27 i, tiles 333 and 382 (123 wide), output 461, sources
    // 563 + 29 k, now playing the bottom 92 of the inner area (874).
    const Case cases[] = {
        {100, 97, 100, 0, 0},
        {100, 124, 101, 10, 1},
        {100, 151, 102, 11, 2},
        {100, 178, 103, 12, 3},
        {100, 205, 104, 6, 10},
        {100, 232, 105, 13, 4},
        {100, 259, 106, 1, 5},
        {100, 286, 107, 2, 6},
        {20, 340, 200, 3, 7},
        {200, 340, 201, 4, 8},
        {20, 420, 202, 5, 9},
        {250, 420, 203, 1, 5},
        {100, 470, 300, -1, 0},
        {100, 570, 400, 0, 0},
        {100, 600, 401, 8, 12},
        {100, 630, 402, 9, 13},
        {100, 660, 403, 7, 11},
        {100, 900, 500, 0, 0},
        // Outside every item: the search row, the caption gaps, the inner margin, between tiles.
        {100, 30, -1, -1, 0},
        {100, 70, -1, -1, 0},
        {10, 97, -1, -1, 0},
        {140, 340, -1, -1, 0},
        {270, 97, -1, -1, 0},
        {100, 700, -1, -1, 0},
    };
    std::vector<int> sent;
    sidebar.onAction = [&sent](int code) { sent.push_back(code); };
    for (const auto& c : cases)
    {
        EXPECT_EQ(sidebar.itemAt(c.x, c.y), c.item) << c.x << "," << c.y;
        // Emptied for each case, so the comparison below demands exactly one code, or none, from
        // this click.
        sent.clear();
        sidebar.mouseUp(mouseAt(sidebar, c.x, c.y));
        EXPECT_EQ(sent, c.code >= 0 ? std::vector<int>{c.code} : std::vector<int>{}) << c.item;
        if (c.code >= 0)
        {
            EXPECT_EQ(libraryModeForSidebarAction(c.code), c.mode) << c.code;
        }
    }
    // The table uses codes 0 to 13, so 14 is the first one past the end. Such codes fall back to
    // mode 0, which code 0 gives too.
    for (const int outside : {-1, 14, 99})
        EXPECT_EQ(libraryModeForSidebarAction(outside), 0);

    // The output card shows the pointing hand but sends nothing (checked above).
    sidebar.mouseMove(mouseAt(sidebar, 100, 470));
    EXPECT_EQ(sidebar.getHoveredItem(), Sidebar::outputItem);
    EXPECT_EQ(sidebar.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
    sidebar.mouseExit(mouseAt(sidebar, 300, 470));
    EXPECT_EQ(sidebar.getHoveredItem(), Sidebar::noItem);

    // A short column squeezes from the bottom: the rows below its inner height collapse.
    sidebar.setSize(280, 300);
    // At 300 high the inner area ends at 300 - 14 = 286. Row 103 starts at 84 + 3 * 27 = 165 and
    // keeps its place, while row 107 starts at 273 and is cut from 27 to 13 high.
    EXPECT_EQ(sidebar.itemAt(100, 97), 100);
    EXPECT_EQ(sidebar.itemAt(100, 181), 103);
    // The now-playing card (the bottom 92) lies under the last rows, which are tested first.
    EXPECT_EQ(sidebar.itemAt(100, 280), 107);
    EXPECT_EQ(sidebar.itemAt(100, 240), 105);
    EXPECT_EQ(sidebar.itemAt(100, 287), -1);
}

TEST_F(ViewFixture, TheShellWiresTheSidebarToLibraryWindows)
{
    MainShell shell;
    EXPECT_TRUE(shell.getSidebar().onAction != nullptr);
    EXPECT_TRUE(shell.getSidebar().onSearch != nullptr);
    EXPECT_FALSE(shell.getSidebar().isVisible());
    EXPECT_FALSE(shell.getStatusBar().isVisible());
}

TEST_F(ViewFixture, SearchSendsTheTrimmedTextAndNothingForBlanks)
{
    Sidebar sidebar(*model, *devices);
    sidebar.setSize(280, 980);
    juce::StringArray searches;
    sidebar.onSearch = [&searches](const juce::String& text) { searches.add(text); };
    auto& editor = sidebar.getSearchEditor();
    for (const char* typed : {"   ", "", "  Kind of Blue  "})
    {
        editor.setText(typed);
        // The handler is called directly, so no focus or key event is needed. Text of spaces trims
        // to nothing and is dropped, which leaves one search from three tries.
        editor.onReturnKey();
    }
    EXPECT_EQ(searches, juce::StringArray("Kind of Blue"));
    EXPECT_EQ(editor.getTextToShowWhenEmpty(), "Search library...");
}

TEST_F(ViewFixture, QuickFilterTilesLightForWhatPlays)
{
    addOutput();
    Sidebar sidebar(*model, *devices);
    sidebar.setSize(280, 980);
    EXPECT_EQ(litTiles(sidebar), (std::array<bool, 4>{false, false, false, false}));

    const auto tileTint = [&sidebar]
    {
        // Red minus blue tells amber from the dark ground: 0xee9e14 gives 238 - 20 = 218, while a
        // ground such as 0x0d151b gives 13 - 27 = -14.
        const auto image = test::renderComponent(sidebar);
        const auto pixel = image.getPixelAt(60, 365); // inside the Hi-Res tile, below its text
        return pixel.getRed() - pixel.getBlue();
    };
    const int quiet = tileTint();

    loadWav(96000);
    EXPECT_EQ(litTiles(sidebar), (std::array<bool, 4>{false, true, false, false}));
    loadWav(192000);
    EXPECT_EQ(litTiles(sidebar), (std::array<bool, 4>{true, true, false, false}));
    EXPECT_GT(tileTint(), quiet + 5); // the lit tile takes the amber tint
}

TEST_F(ViewFixture, TheNetworkRowIsNamedByTheFirstSavedShare)
{
    const auto file = networkSourcesFile(libraryIndexFolder());
    struct Case
    {
        const char* content;
        const char* name;
        const char* subtitle;
    };
    // Each name is the last part of the path before the tab. The cases cover backslashes and
    // forward slashes, a trailing separator, a blank first line with indentation, and %0A turning
    // back into a line break on an ESC line; an empty file gives the default labels.
    const Case cases[] = {
        {"\\\\nas\\media\\music\t/run/user/1000/gvfs/smb-share:server=nas,share=media/music", "music",
         "Network source"},
        {"\r\n  \\\\nas\\media\\music\\\t/mnt/a\r\n\\\\other\\x\t/mnt/b", "music", "Network source"},
        {"smb://nas/media/music/\t/mnt/a", "music", "Network source"},
        // A share whose folder name holds a line break, on its escaped line.
        {"ESC\t\\\\nas\\Vinyl%0ARips\t/mnt/Vinyl%0ARips", "Vinyl\nRips", "Network source"},
        {"", "NAS", "Network Share"},
    };
    for (const auto& c : cases)
    {
        file.replaceWithText(c.content);
        // Built anew for each case, after the file is written, so the label comes from that
        // content.
        Sidebar sidebar(*model, *devices);
        EXPECT_EQ(sidebar.sourceLabel(3).name, c.name) << c.content;
        EXPECT_EQ(sidebar.sourceLabel(3).subtitle, c.subtitle) << c.content;
    }
    file.deleteFile();
    Sidebar sidebar(*model, *devices);
    EXPECT_EQ(sidebar.sourceLabel(3).name, "NAS");
    EXPECT_EQ(sidebar.sourceLabel(0).name, "Library");
    // The first drive row names the home folder.
    EXPECT_EQ(sidebar.sourceLabel(1).name, home.home().getFullPathName());
    EXPECT_EQ(sidebar.sourceLabel(1).subtitle, "Local Disk");
}

TEST_F(ViewFixture, TheSidebarPaintsItsCardsAtTheDesignSize)
{
    addOutput();
    // addOutput renews only the transport model, so the device model is rebuilt here, after the
    // endpoint exists and before the sidebar takes its reference.
    devices = std::make_unique<AudioDeviceModel>();
    Sidebar sidebar(*model, *devices);
    sidebar.setSize(280, 980);
    const auto image = test::renderComponent(sidebar);
    // The coordinates follow the layout above: row 100 starts at 84 and is 27 high, so 84 + 13 is
    // its middle, and 874 is 980 - 14 - 92.
    EXPECT_TRUE(test::pixelNear(image, 14, 84 + 13, 0xffee9e14, 20));        // the amber bar of "All Music"
    EXPECT_TRUE(test::pixelNear(image, 30, 14 + 3, 0xff0d151b, 6));          // the search row's ground
    EXPECT_TRUE(test::pixelNear(image, 280 - 27, 461 + 12, 0xff18d3da, 30)); // the output card's dot
    EXPECT_TRUE(test::pixelNear(image, 200, 874 + 3, 0xff0d151b, 6));        // the now-playing card
    EXPECT_TRUE(test::pixelNear(image, 14 + 200, 308, 0xff27343c, 6));       // the rule under the browse rows
    EXPECT_GT(test::countAccentPixels(image, {240, 461 + 44, 40, 14}), 0);   // "SYSTEM DEFAULT"
}

TEST_F(ViewFixture, TheStatusBarReadsThePathAndCounters)
{
    // Fixes the mode that the expected prefix names. Only the prefix is compared, as the buffer
    // figure after it is not pinned down.
    model->player.setMode(lumentide::DIRECT);
    StatusBar bar(*devices, *model);
    EXPECT_EQ(bar.outputText(), "OUTPUT TARGET: No output");
    EXPECT_TRUE(bar.pathText().startsWith("PATH: DIRECT   SOURCE: --   OUTPUT: --   BUFFER: ")) << bar.pathText();

    struct Case
    {
        StatusReadings readings;
        const char* expected;
    };
    StatusReadings pcm;
    pcm.sourceRate = 44100;
    pcm.outputRate = 96000.0;
    // 2822400 / 44100 = 64 gives the name DSD64, and 2822400 / 16 = 176400 is the rate that
    // carries it over DoP.
    StatusReadings dop;
    dop.mode = 2;
    dop.sourceRate = 2822400;
    dop.dsdSource = true;
    dop.nativeDop = true;
    dop.outputRate = 176400.0;
    // Copied once dop is complete: the same rates without native DoP must print the plain output
    // rate, and mode 7, which has no name of its own, must print DIRECT.
    StatusReadings dsdAsPcm = dop;
    dsdAsPcm.nativeDop = false;
    dsdAsPcm.mode = 7;
    StatusReadings counters;
    counters.mode = 3;
    counters.bufferFrames = 480;
    // The largest 64-bit unsigned value must print in full, without turning negative. The worst
    // times are microseconds shown as milliseconds to two places: 1234567 becomes 1234.57 and 5
    // becomes 0.01.
    counters.xruns = 18446744073709551615ull;
    counters.dspLate = 2;
    counters.timingMisses = 3;
    counters.starves = 4;
    counters.worstDspMicros = 1234567;
    counters.worstJitterMicros = 5;
    const Case cases[] = {
        {pcm, "PATH: DIRECT   SOURCE: 44.1 kHz   OUTPUT: 96.0 kHz   BUFFER: 0   XRUN API: 0   DSP LATE: 0   "
              "TIMING MISS: 0   STARVE: 0   DSP WORST: 0.00 ms   JITTER WORST: 0.00 ms"},
        {dop, "PATH: VINYL REF   SOURCE: 2822.4 kHz   OUTPUT: DSD64 / 2.8224 MHz   BUFFER: 0   XRUN API: 0   "
              "DSP LATE: 0   TIMING MISS: 0   STARVE: 0   DSP WORST: 0.00 ms   JITTER WORST: 0.00 ms"},
        {dsdAsPcm, "PATH: DIRECT   SOURCE: 2822.4 kHz   OUTPUT: 176.4 kHz   BUFFER: 0   XRUN API: 0   DSP LATE: 0   "
                   "TIMING MISS: 0   STARVE: 0   DSP WORST: 0.00 ms   JITTER WORST: 0.00 ms"},
        {counters, "PATH: AURA   SOURCE: --   OUTPUT: --   BUFFER: 480   XRUN API: 18446744073709551615   "
                   "DSP LATE: 2   TIMING MISS: 3   STARVE: 4   DSP WORST: 1234.57 ms   JITTER WORST: 0.01 ms"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(statusPathText(c.readings), c.expected);
}

TEST_F(ViewFixture, ANarrowStatusBarPaintsOnlyItsGroundAndRule)
{
    StatusBar bar(*devices, *model);
    bar.setSize(31, 28);
    const auto narrow = test::renderComponent(bar);
    // With tolerance 0, row 0 must be the rule and the other 27 rows the ground, so a single stray
    // text pixel fails. ASSERT stops at the first miss instead of reporting hundreds.
    for (int y = 0; y < 28; ++y)
        for (int x = 0; x < 31; ++x)
            ASSERT_TRUE(test::pixelNear(narrow, x, y, y == 0 ? 0xff27343c : 0xff05090c, 0)) << x << "," << y;

    bar.setSize(900, 28);
    const auto wide = test::renderComponent(bar);
    EXPECT_GT(test::countAccentPixels(wide, {16, 1, 300, 27}), 50); // "OUTPUT TARGET: No output"
}
