/*
 * Tests the application's main frame: which page it shows, how it lays itself out on a 1680 x 980
 * design, how the guide lies over it, and how a host scales it to a window. Fixtures build a real
 * shell on a temporary home folder; tests then press buttons, call its callbacks or set model
 * flags, and check bounds, visibility and rendered pixels. Model changes arrive as messages, so a
 * test has to run the message loop or deliver them by hand before it looks. Files and audio
 * outputs that a start should find have to be in place before the shell is built.
 */
#include "shell/frame/MainShell.h"
#include "shell/frame/ScaledMainShellHost.h"
#include "tests/library/support/AlbumBrowserProbe.h"
#include "tests/shell/support/Pixels.h"
#include "tests/shell/support/RepaintCounter.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
// Looks at direct children alone, not deeper ones, and returns the first with that exact name, or
// nullptr when none has it.
juce::Component* childNamed(juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name)
            return child;
    return nullptr;
}

// Builds the shell for each test in the constructor body, when the members are already
// constructed, so the temporary home is there before the shell.
struct MainShellTest : ::testing::Test
{
    MainShellTest()
    {
        shell = std::make_unique<MainShell>();
        shell->setVisible(true);
    }

    // Throws for an unknown name instead of returning null, so a renamed view fails the test with
    // its name rather than with a null dereference.
    juce::Component& view(const char* name)
    {
        auto* found = childNamed(*shell, name);
        if (found == nullptr)
            throw std::runtime_error(std::string("no view ") + name);
        return *found;
    }

    // Declared before the shell: members are destroyed in reverse order, so the shell goes while
    // its home still exists.
    test::ScopedTestHome home;
    std::unique_ptr<MainShell> shell;
};
} // namespace

// The page rectangle follows from a 12 pixel margin around the area below the 64 pixel bar: y is
// 64 + 12 = 76, the width 1680 - 24 = 1656 and the height 980 - 76 - 12 = 892.
TEST_F(MainShellTest, LaysOutTheTopBarAndTheCurrentPageOnTheDesign)
{
    EXPECT_EQ(shell->getBounds(), juce::Rectangle<int>(0, 0, 1680, 980));
    EXPECT_EQ(shell->getTopBar().getBounds(), juce::Rectangle<int>(0, 0, 1680, 64));
    EXPECT_EQ(shell->getCurrentPage(), 0);

    // Starts by showing the page that is already current and ends by going back to it, so both a
    // repeated and a returning switch are checked.
    for (int page : {0, 1, 2, 0})
    {
        shell->showPage(page);
        EXPECT_EQ(shell->getCurrentPage(), page);
        EXPECT_EQ(shell->getTopBar().getPage(), page);
        EXPECT_EQ(shell->getPageComponent(page).getBounds(), juce::Rectangle<int>(12, 76, 1656, 892));
        for (int other : {0, 1, 2})
            EXPECT_EQ(shell->getPageComponent(other).isVisible(), other == page) << page << " " << other;
    }

    // These views still exist as children, but they are hidden and have empty bounds, so they take
    // no room from the page.
    for (const char* hidden : {"Sidebar", "Inspector", "StatusBar"})
    {
        EXPECT_FALSE(view(hidden).isVisible()) << hidden;
        EXPECT_TRUE(view(hidden).getBounds().isEmpty()) << hidden;
    }
    ASSERT_NE(shell->getGuide(), nullptr);
    EXPECT_FALSE(shell->getGuide()->isVisible());
    // The guide has its full bounds while still hidden, so opening it needs no layout first.
    EXPECT_EQ(shell->getGuide()->getBounds(), juce::Rectangle<int>(0, 0, 1680, 980));
}

TEST_F(MainShellTest, SmallShellClampsThePageToNothing)
{
    // The bar takes the whole height, min(64, 50) = 50, which puts the page at y = 62. Its size
    // would be 20 - 24 = -4 by 50 - 62 - 12 = -24, and both are clamped to 0.
    shell->setSize(20, 50);
    EXPECT_EQ(shell->getTopBar().getBounds(), juce::Rectangle<int>(0, 0, 20, 50));
    EXPECT_EQ(shell->getPageComponent(0).getBounds(), juce::Rectangle<int>(12, 62, 0, 0));
}

TEST_F(MainShellTest, TopBarButtonsSwitchPages)
{
    // The order matters: the shell starts on page 0, so each caption names a page other than the
    // current one and the wait below sees a change. TRANSPORT comes last and brings it back to 0.
    for (const char* caption : {"LIBRARY", "RADIO", "TRANSPORT"})
    {
        auto* button = test::findTextButton(shell->getTopBar(), caption);
        ASSERT_NE(button, nullptr);
        const int before = shell->getCurrentPage();
        button->triggerClick();
        // triggerClick() posts the click as a message, so the page can't change until the message
        // loop runs.
        test::runMessageLoopUntil([&] { return shell->getCurrentPage() != before; });
    }
    EXPECT_EQ(shell->getCurrentPage(), 0);

    auto* library = test::findTextButton(shell->getTopBar(), "LIBRARY");
    library->triggerClick();
    test::runMessageLoopUntil([&] { return shell->getCurrentPage() == 1; });
    EXPECT_TRUE(shell->getPageComponent(1).isVisible());
    EXPECT_FALSE(shell->getPageComponent(0).isVisible());
    EXPECT_EQ(shell->getPageComponent(1).getBounds(), juce::Rectangle<int>(12, 76, 1656, 892));
}

TEST_F(MainShellTest, LibraryPageIsTheEmbeddedBrowser)
{
    auto& library = shell->getLibraryPage();
    // Compares addresses: the library page and page 1 have to be the same object, not two
    // browsers.
    EXPECT_EQ(&shell->getPageComponent(1), &library);
    EXPECT_TRUE(library.isEmbedded());
    AlbumBrowserProbe probe(library);
    EXPECT_FALSE(probe.closeButton().isVisible());
    EXPECT_TRUE(probe.closeButton().getBounds().isEmpty());
    // "LUMENTIDE MUSIC" when built; the first-show step then opens the library home.
    EXPECT_TRUE(test::runMessageLoopUntil([&] { return probe.title().getText() == "LUMENTIDE MUSIC LIBRARY"; }));

    shell->showPage(1);
    // Calling an empty std::function throws, so the test stops here if the shell has not set the
    // callback. Calling it directly then stands for playback started from the browser.
    ASSERT_TRUE(library.onPlaybackStarted != nullptr);
    library.onPlaybackStarted();
    EXPECT_EQ(shell->getCurrentPage(), 0);
    EXPECT_EQ(shell->getTopBar().getPage(), 0);
    EXPECT_TRUE(shell->getPageComponent(0).isVisible());
    EXPECT_FALSE(library.isVisible());
}

TEST_F(MainShellTest, LibraryDropOverlayCoversThePage)
{
    shell->showPage(1);
    auto& library = shell->getLibraryPage();
    AlbumBrowserProbe probe(library);
    const auto plain = test::renderComponent(library);
    // Takes the colours without a drag first. The first point lies on the line where the overlay's
    // top edge will run, the second inside the source list.
    EXPECT_TRUE(test::pixelNear(plain, 28 + 100, 28, 0xff010406, 8));        // only the page's faint gradient
    EXPECT_TRUE(test::pixelNear(plain, 18 + 121, 176 + 200, 0xff080e12, 0)); // the source list

    probe.setDragHover(true);
    // The overlay's outline is inset by 28 pixels on the 1656 x 892 page; 828 and 446 are the
    // middles of its width and height, so each edge is sampled halfway along.
    const auto dragging = test::renderComponent(library);
    EXPECT_TRUE(test::pixelNear(dragging, 828, 28, 0xffee9e14));            // amber outline, top edge
    EXPECT_TRUE(test::pixelNear(dragging, 28, 446, 0xffee9e14));            // left edge
    EXPECT_TRUE(test::pixelNear(dragging, 1656 - 28, 446, 0xffee9e14, 20)); // right edge
    // Inside, the source list shows through the nearly opaque ground only faintly.
    EXPECT_TRUE(test::pixelNear(dragging, 18 + 121, 176 + 200, 0xff010406, 3));
    // The words in amber in the middle.
    int amber = 0;
    // Scans 400 x 32 pixels around the page centre (828, 446). High red with low blue picks out
    // the amber letters together with some of their softened edges, and asking for more than 200
    // such pixels keeps a few stray ones from passing as text.
    for (int x = 628; x < 1028; ++x)
        for (int y = 430; y < 462; ++y)
            amber += dragging.getPixelAt(x, y).getRed() > 150 && dragging.getPixelAt(x, y).getBlue() < 80;
    EXPECT_GT(amber, 200);

    probe.setDragHover(false);
    // The same point has to return to the plain colour in a fresh render, which shows that ending
    // the hover takes the overlay away again.
    EXPECT_TRUE(test::pixelNear(test::renderComponent(library), 828, 28, 0xff010406, 8));
}

TEST_F(MainShellTest, GuideOpensOnThePageOfTheCurrentViewAndEscapeClosesIt)
{
    // Pairs each shell page with the guide page it opens on. The numbers don't run in step: page 2
    // opens guide page 5.
    const struct
    {
        int page, guidePage;
    } cases[] = {{0, 1}, {1, 2}, {2, 5}};
    for (const auto& c : cases)
    {
        shell->showPage(c.page);
        // Calls the bar's callback directly in place of a click. Each round ends with the guide
        // closed by Escape, so the next one opens it anew on another page.
        shell->getTopBar().onGuideRequested();
        auto* guide = shell->getGuide();
        EXPECT_TRUE(guide->isVisible());
        EXPECT_EQ(guide->getPage(), c.guidePage);
        EXPECT_EQ(shell->getChildren().getLast(), guide); // in front of everything
        EXPECT_TRUE(guide->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
        EXPECT_FALSE(guide->isVisible());
    }
}

TEST_F(MainShellTest, NothingBeneathTheOpenGuideRepaintsAndItLooksTheSame)
{
    // setCachedComponentImage() takes ownership, so the raw pointer needs no delete and stays
    // valid while the shell holds the counter. JUCE passes repaints that reach a component to its
    // cached image, which is how those coming up from child views are counted.
    auto* counter = new test::RepaintCounter(*shell);
    shell->setCachedComponentImage(counter);
    auto& page = shell->getPageComponent(0);
    juce::Component* panel = nullptr;
    // Takes the first visible child with a size, because JUCE drops the repaint of a hidden or
    // empty component and the count would then prove nothing.
    for (auto* child : page.getChildren())
        if (panel == nullptr && child->isVisible() && !child->getBounds().isEmpty())
            panel = child;
    ASSERT_NE(panel, nullptr);
    // Covers two depths: direct children of the shell, and a panel inside the page whose repaint
    // has to travel through the page first.
    std::vector<juce::Component*> beneath{&shell->getTopBar(), &page, panel};
    auto repaintsReachingTheShell = [&]
    {
        // Reset on each call, so the result counts just these repaints: 3 when all get through, 0
        // when the open guide holds them back.
        counter->count = 0;
        for (auto* view : beneath)
            view->repaint();
        return counter->count;
    };
    EXPECT_EQ(repaintsReachingTheShell(), 3);

    shell->getTopBar().onGuideRequested();
    ASSERT_TRUE(shell->getGuide()->isVisible());
    EXPECT_EQ(repaintsReachingTheShell(), 0);
    // The count is still 0 from the call above, so the 1 expected next can come from the guide's
    // repaint alone.
    shell->getGuide()->repaint();
    EXPECT_EQ(counter->count, 1) << "the guide itself still repaints";
    ASSERT_TRUE(shell->getGuide()->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(repaintsReachingTheShell(), 3) << "closed, it lets them through again";
    // Opened again because the comparison that follows is about painting beneath an open guide.
    shell->getTopBar().onGuideRequested();

    // The views paint as ever when the guide's own repaint reaches them.
    const auto gated = test::renderComponent(*shell);
    // Removing the cached images of the views beneath the guide makes them paint directly. Both
    // renders have to match pixel for pixel, so holding back repaints must not change what is
    // drawn.
    for (auto* view : shell->getChildren())
        if (view != shell->getGuide())
            view->setCachedComponentImage(nullptr);
    const auto plain = test::renderComponent(*shell);
    ASSERT_EQ(gated.getBounds(), plain.getBounds());
    int differing = 0;
    for (int y = 0; y < plain.getHeight(); ++y)
        for (int x = 0; x < plain.getWidth(); ++x)
            differing += gated.getPixelAt(x, y) != plain.getPixelAt(x, y);
    EXPECT_EQ(differing, 0);
}

TEST_F(MainShellTest, CtrlKIsConsumedAndOtherKeysTravelOn)
{
    // The same shortcut can arrive with a lower case key code, an upper case one, or the control
    // character as its text: 'K' is 0x4b, and Ctrl keeps the low five bits, 0x0b. All three forms
    // have to be taken.
    EXPECT_TRUE(shell->keyPressed(juce::KeyPress('k', juce::ModifierKeys::ctrlModifier, 'k')));
    EXPECT_TRUE(shell->keyPressed(juce::KeyPress('K', juce::ModifierKeys::ctrlModifier, 'K')));
    EXPECT_TRUE(shell->keyPressed(juce::KeyPress('K', juce::ModifierKeys::ctrlModifier, 0x0b)));
    // Returning false lets JUCE offer the key to others, so K without Ctrl and Ctrl with another
    // letter must both be refused.
    EXPECT_FALSE(shell->keyPressed(juce::KeyPress('k', juce::ModifierKeys(), 'k')));
    EXPECT_FALSE(shell->keyPressed(juce::KeyPress('j', juce::ModifierKeys::ctrlModifier, 'j')));
    EXPECT_EQ(shell->getCurrentPage(), 0); // no visible change
}

TEST_F(MainShellTest, RendersBackgroundTopBarAndLitPage)
{
    shell->showPage(2);
    const auto image = test::renderComponent(*shell);
    EXPECT_TRUE(test::pixelNear(image, 800, 500, 0xff010406, 0)); // background behind the page
    // A point in the margin: the page covers x from 12 to 1667 and y from 76 to 967.
    EXPECT_TRUE(test::pixelNear(image, 5, 975, 0xff010406, 0));
    EXPECT_TRUE(test::pixelNear(image, 700, 30, 0xff05090c, 0)); // top bar ground
    // y = 63 is the last row of the 64 pixel bar.
    EXPECT_TRUE(test::pixelNear(image, 700, 63, 0xff27343c, 0)); // its rule
    EXPECT_GT(test::countAccentPixels(image, {1502, 9, 114, 46}), 10);
    // This area ends at 1274 + 228 = 1502, exactly where the lit one begins, so the accent colour
    // must not spill over to the left.
    EXPECT_EQ(test::countAccentPixels(image, {1274, 9, 228, 46}), 0);
}

// Feeds sequences of observed states to the follower. A step's answer is the page to switch to, or
// none to leave the user where they are.
TEST(PageFollowing, SwitchesPagesOnlyWhenTheFollowedStateChanges)
{
    using Obs = PageFollowing::Observation;
    // The last flag stands for local radio, and the first three build up the room states: joined,
    // then a programme received, then that programme being radio.
    const Obs idle{}, radio{false, false, false, true};
    const Obs roomWaiting{true, false, false, false}, roomTrack{true, true, false, false},
        roomRadio{true, true, true, false};
    const std::optional<int> none;

    // Repeating a state gives none, so a user who has moved to another page is not pulled back by
    // each message. Leaving a room resets local following: after roomRadio, idle gives none rather
    // than 0, and a radio seen first after a room gives 2 even though the last answer was 2 as
    // well.
    const struct
    {
        const char* story;
        std::vector<std::pair<Obs, std::optional<int>>> steps;
    } stories[] = {
        {"radio already playing at the first message", {{radio, 2}, {radio, none}}},
        {"radio stopped at the first message leaves the page", {{idle, none}, {idle, none}}},
        {"radio starts, then stops", {{idle, none}, {radio, 2}, {radio, none}, {idle, 0}}},
        {"joining a room whose leader plays a track",
         {{idle, none}, {roomWaiting, none}, {roomTrack, 0}, {roomTrack, none}}},
        {"the leader switches to a station", {{roomTrack, 0}, {roomRadio, 2}, {roomRadio, none}, {roomTrack, 0}}},
        {"leaving the room starts local following afresh",
         {{roomRadio, 2}, {idle, none}, {roomRadio, 2}, {radio, 2}, {idle, 0}}},
    };
    for (const auto& story : stories)
    {
        // A new follower for each story, because it remembers the previous state and treats its
        // first observation differently: idle seen first gives none, but idle after radio gives 0.
        PageFollowing following;
        int step = 0;
        for (const auto& [observation, expected] : story.steps)
            EXPECT_EQ(following.follow(observation), expected) << story.story << ", step " << step++;
    }
}

TEST(ScaledMainShellHost, LetterBoxesTheDesignAndKeepsTheLastScaleWhenCollapsed)
{
    test::ScopedTestHome home;
    auto host = std::make_unique<ScaledMainShellHost>();
    host->setVisible(true);
    // The scale is the smaller of 1680 / 1680 and 588 / 980, so 0.6. The shell is then 1008 wide,
    // which leaves (1680 - 1008) / 2 = 336 on either side and nothing above or below.
    host->setSize(1680, 588);

    auto& shell = host->getShell();
    EXPECT_EQ(shell.getBounds(), juce::Rectangle<int>(0, 0, 1680, 980));
    EXPECT_EQ(shell.getTransform().mat00, 0.6f);
    EXPECT_NEAR(shell.getTransform().mat02, 336.0f, 1.0e-3f); // bars of 336 left and right
    EXPECT_NEAR(shell.getTransform().mat12, 0.0f, 1.0e-3f);

    const auto image = test::renderComponent(*host);
    EXPECT_TRUE(test::pixelNear(image, 100, 300, 0xff010406, 0));      // left bar
    EXPECT_TRUE(test::pixelNear(image, 1600, 300, 0xff010406, 0));     // right bar
    EXPECT_TRUE(test::pixelNear(image, 336 + 420, 18, 0xff05090c, 1)); // design (700, 30)

    // A width of 0 would give a scale of 0, so the host keeps the last usable one until it has a
    // real size again.
    host->setSize(0, 400);
    EXPECT_EQ(shell.getTransform().mat00, 0.6f);
    // Here the height sets the limit: 980 / 980 = 1 against 2800 / 1680, and the bars are (2800 -
    // 1680) / 2 = 560 wide.
    host->setSize(2800, 980);
    EXPECT_EQ(shell.getTransform().mat00, 1.0f);
    EXPECT_NEAR(shell.getTransform().mat02, 560.0f, 1.0e-3f);
}

TEST(ScaledMainShellHost, FillsOnlyWhatTheScaledShellDoesNotCoverAndLooksTheSame)
{
    test::ScopedTestHome home;
    auto host = std::make_unique<ScaledMainShellHost>();
    host->setVisible(true);
    // The scale is 936 / 980, about 0.955, so the shell is about 1604.6 wide and starts near x =
    // 37.7. Its edge pixels blend with the ground, which is where filling too little would show.
    host->setSize(1680, 936); // the first window on a 1920 x 1040 screen: the corner between pixels
    auto& shell = host->getShell();
    const auto image = test::renderComponent(*host);

    // What the window looked like with the whole ground filled beneath the shell.
    juce::Image filled(juce::Image::RGB, host->getWidth(), host->getHeight(), true);
    {
        // paintEntireComponent() applies neither the component's own transform nor a clip to its
        // bounds, as a parent would, so both are set by hand before the shell is drawn over the
        // filled ground.
        juce::Graphics g(filled);
        g.fillAll(juce::Colour(0xff010406));
        g.addTransform(shell.getTransform());
        g.reduceClipRegion(shell.getBounds());
        shell.paintEntireComponent(g, false);
    }
    EXPECT_EQ(test::differingPixels(image, filled), 0);

    // A repaint inside the shell leaves the ground to it; one across a bar fills the bar.
    const auto marker = juce::Colour(0xff00ff00);
    // The shell spans roughly x 37.7 to 1642.3. The first area, x 400 to 599, lies wholly inside
    // it; the second, x 0 to 59, crosses its left edge and so includes part of the bar.
    for (const auto& [dirty, groundFilled] : {std::pair{juce::Rectangle<int>(400, 300, 200, 100), false},
                                              std::pair{juce::Rectangle<int>(0, 300, 60, 10), true}})
    {
        juce::Image painted(juce::Image::RGB, host->getWidth(), host->getHeight(), true);
        painted.clear(painted.getBounds(), marker);
        juce::Graphics g(painted);
        g.reduceClipRegion(dirty);
        // Calls the host's own paint() without its children, so green left at the sampled point
        // means that the host filled nothing there.
        host->paint(g);
        EXPECT_EQ(painted.getPixelAt(dirty.getX() + 2, dirty.getY() + 2) != marker, groundFilled) << dirty.toString();
    }
}

namespace
{
namespace va = platform::audio::virtualaudio;

// The shell on its real models, with outputs the test makes up.
// Warning boxes recorded as "title|text" instead of shown, while it exists.
struct RecordedBoxes : platform::UiNotifier
{
    // Registers itself by address and unregisters on destruction, so the platform is not left with
    // a pointer to a dead object. It has to exist before start() to catch a box shown by that
    // start.
    RecordedBoxes() { platform::setUiNotifierForTesting(this); }
    ~RecordedBoxes() override { platform::setUiNotifierForTesting(nullptr); }
    void showWarning(const juce::String& title, const juce::String& text) override { shown.add(title + "|" + text); }
    juce::StringArray shown;
};

// Leaves the shell unbuilt until start(), so that a test can first add outputs or write the files
// the shell will read.
struct MainShellModelsTest : ::testing::Test
{
    void addOutput(const wchar_t* id, const wchar_t* name)
    {
        va::EndpointConfig config;
        config.id = id;
        config.friendlyName = name;
        audio->addEndpoint(config);
    }

    void start()
    {
        shell = std::make_unique<MainShell>();
        shell->setVisible(true);
    }

    // Delivers the models' pending change messages to the shell.
    void deliver()
    {
        // sendChangeMessage() merely posts; dispatchPendingMessages() calls the listeners at once,
        // so a test can check the result on its next line without running the message loop.
        shell->getAudioDeviceModel().dispatchPendingMessages();
        shell->getTransportModel().dispatchPendingMessages();
    }

    // The shell is declared last and so destroyed first, while the virtual audio and the home
    // folder it uses are still there.
    test::ScopedTestHome home;
    va::ScopedVirtualAudio audio;
    std::unique_ptr<MainShell> shell;
};
} // namespace

TEST_F(MainShellModelsTest, StartsWithoutAnyOutput)
{
    start();
    EXPECT_TRUE(shell->getAudioDeviceModel().getDevices().empty());
    EXPECT_TRUE(shell->getOutputId().isEmpty());
    EXPECT_EQ(shell->getCurrentPage(), 0);
}

TEST_F(MainShellModelsTest, HandsTheSelectedOutputToThePlaybackModelAndFollowsLaterChoices)
{
    addOutput(L"{speakers}", L"Speakers");
    addOutput(L"{usb-dac}", L"USB DAC");
    audio->setDefaultEndpoint(L"{speakers}");
    start();
    // Checked without deliver(): the default output has to reach the playback model while the
    // shell is being built, not with a later message.
    EXPECT_EQ(shell->getOutputId(), "{speakers}");

    auto& devices = shell->getAudioDeviceModel();
    devices.selectDevice("{usb-dac}");
    deliver();
    EXPECT_EQ(shell->getOutputId(), "{usb-dac}");

    devices.selectDevice("{not-listed}"); // ignored by the catalogue, and so by the shell
    deliver();
    EXPECT_EQ(shell->getOutputId(), "{usb-dac}");
}

TEST_F(MainShellModelsTest, FollowsRadioAndTheRoomProgrammeOfThePlaybackModel)
{
    start();
    auto& transport = shell->getTransportModel();
    const auto announce = [&]
    {
        transport.sendChangeMessage();
        deliver();
    };

    // Moves to page 1 before each change, so the expected page can't be one the shell happened to
    // be on already.
    shell->showPage(1);
    announce(); // first look: no radio, the page stays
    EXPECT_EQ(shell->getCurrentPage(), 1);

    transport.radioMode = true;
    announce();
    EXPECT_EQ(shell->getCurrentPage(), 2);
    EXPECT_TRUE(shell->getPageComponent(2).isVisible());

    shell->showPage(1);
    transport.radioMode = false;
    announce(); // radio stopped while on LIBRARY
    EXPECT_EQ(shell->getCurrentPage(), 0);

    shell->showPage(1);
    transport.linkNode.joined = 1; // following a room whose leader plays a track
    transport.programmeReceived = true;
    transport.programmeIsRadio = false;
    announce();
    EXPECT_EQ(shell->getCurrentPage(), 0);
    // The room stays joined and just its programme changes from track to radio, which alone has to
    // switch the page.
    transport.programmeIsRadio = true;
    announce();
    EXPECT_EQ(shell->getCurrentPage(), 2);
    transport.linkNode.joined = 0;
    transport.programmeReceived = false;
    transport.programmeIsRadio = false;
}

TEST_F(MainShellModelsTest, AModelMessageLaysOutOnlyWhenItSwitchesThePage)
{
    // Counts layouts in an override. Calls made while the MainShell base is being constructed
    // don't reach it, since the derived part does not exist yet.
    struct CountingShell : MainShell
    {
        void resized() override
        {
            ++layouts;
            MainShell::resized();
        }
        int layouts = 0;
    };
    auto counting = std::make_unique<CountingShell>();
    // Keeps access to the counter after ownership moves into the fixture, where the pointer has
    // the type MainShell.
    auto& counted = *counting;
    shell = std::move(counting);
    auto& transport = shell->getTransportModel();
    const auto announce = [&]
    {
        transport.sendChangeMessage();
        deliver();
    };

    counted.layouts = 0;
    for (int i = 0; i < 3; ++i)
        announce(); // position ticks and the like
    EXPECT_EQ(counted.layouts, 0);
    EXPECT_EQ(shell->getPageComponent(0).getBounds(), juce::Rectangle<int>(12, 76, 1656, 892));

    transport.radioMode = true;
    announce();
    EXPECT_EQ(shell->getCurrentPage(), 2);
    // The switch may lay out once and no more, and that one layout has to give the new page its
    // full bounds.
    EXPECT_EQ(counted.layouts, 1);
    EXPECT_EQ(shell->getPageComponent(2).getBounds(), juce::Rectangle<int>(12, 76, 1656, 892));
    transport.radioMode = false;
}

// A large listening history cut short is read on a thread of its own: the start's one box waits for
// it and names it first, as a start that read it at once does, beside a sources.txt past its bound.
TEST_F(MainShellModelsTest, TheStartsBoxWaitsForALargeHistoryAndNamesItFirst)
{
    RecordedBoxes boxes;
    const auto index = home.dataFolder().getChildFile("LibraryIndex");
    const auto sources = index.getChildFile("sources.txt");
    const auto history = index.getChildFile("ListeningHistory.xml");
    ASSERT_TRUE(index.createDirectory());
    // The first line takes 8 bytes, so with the spaces the file is 8 bytes over the bound.
    ASSERT_TRUE(sources.replaceWithText("/Music\r\n" + juce::String::repeatedString(" ", maxSourceListBytes)));
    // Twice the inline limit puts the reading on its own thread, and the text breaks off inside an
    // attribute name, so it can't be parsed.
    ASSERT_TRUE(history.replaceWithText("<listeningHistory version=\"1\">"
                                        + juce::String::repeatedString(" ", 2 * TransportModel::inlineHistoryReadBytes)
                                        + "<album path=\"/Music/A\" sessi"));
    // Manual reset: once signalled it stays open, so the reader gets through whether it arrives
    // before or after the signal. The wait in the gate ends after 60 seconds at the latest.
    juce::WaitableEvent open{true};
    TransportModel::historyReadGateForTesting = [&open] { open.wait(60000); };

    start();
    bool marked = false; // posted after the notice's first look, which it comes after
    juce::MessageManager::callAsync([&marked] { marked = true; });
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return marked; }));
    EXPECT_TRUE(boxes.shown.isEmpty()) << "the box waits for the history";

    open.signal();
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !boxes.shown.isEmpty(); }, 30000));
    // The gate is static and holds a reference to the local event, so it is cleared before that
    // event goes out of scope.
    TransportModel::historyReadGateForTesting = nullptr;
    const auto kept = [](const juce::File& file)
    {
        const auto copies = file.getParentDirectory().findChildFiles(juce::File::findFiles, false,
                                                                     file.getFileName() + ".unreadable-*");
        return file.getFullPathName() + "\nkept as " + (copies.isEmpty() ? juce::String() : copies[0].getFileName());
    };
    // Comparing the whole array checks the number of boxes too: exactly one, with the history
    // named before the source list.
    EXPECT_EQ(boxes.shown, juce::StringArray(juce::String(KeptFilesNotice::title)
                                             + "|Lumentide could not read these files as they were. Each original is "
                                               "kept, unchanged, beside it:\n\n"
                                             + kept(history) + "\n\n" + kept(sources)));
}

// A large radio state cut short is read on a thread of its own too: the start's box waits for it and
// names it after what the window kept while it was built, as a start that read it at once does, also
// when a file of the user's was kept while it was read, and when it is in before a large history.
TEST_F(MainShellModelsTest, TheStartsBoxWaitsForALargeRadioStateAndNamesItWhereItWasRead)
{
    RecordedBoxes boxes;
    const auto index = home.dataFolder().getChildFile("LibraryIndex");
    const auto sources = index.getChildFile("sources.txt");
    const auto history = index.getChildFile("ListeningHistory.xml");
    const auto radio = RadioPanel::stateFile();
    ASSERT_TRUE(index.createDirectory());
    ASSERT_TRUE(sources.replaceWithText("/Music\r\n" + juce::String::repeatedString(" ", maxSourceListBytes)));
    ASSERT_TRUE(history.replaceWithText("<listeningHistory version=\"1\">"
                                        + juce::String::repeatedString(" ", 2 * TransportModel::inlineHistoryReadBytes)
                                        + "<album path=\"/Music/A\" sessi"));
    ASSERT_TRUE(radio.replaceWithText(
        "{\"favorites\": [" + juce::String::repeatedString(" ", 2 * RadioPanel::inlineStateReadBytes) + "{\"id"));
    // One gate for each reader lets the test choose the order in which they finish: the radio
    // state first, the history last.
    juce::WaitableEvent historyOpen{true}, radioOpen{true};
    TransportModel::historyReadGateForTesting = [&historyOpen] { historyOpen.wait(60000); };
    RadioPanel::stateReadGateForTesting = [&radioOpen] { radioOpen.wait(60000); };
    const auto kept = [](const juce::File& file)
    {
        const auto copies = file.getParentDirectory().findChildFiles(juce::File::findFiles, false,
                                                                     file.getFileName() + ".unreadable-*");
        return file.getFullPathName() + "\nkept as " + (copies.isEmpty() ? juce::String() : copies[0].getFileName());
    };

    start();
    auto& radioPage = dynamic_cast<RadioPanel&>(shell->getPageComponent(TopBar::Radio));
    // The reader is still held at its gate here; without that, the file noted next would not fall
    // within the reading.
    ASSERT_TRUE(radioPage.isReadingState());
    const auto later = index.getChildFile("album_favorites.txt"); // read again, cut into by another program
    ASSERT_TRUE(later.replaceWithText("/Music/A\r\n/Mus"));
    // Noted while the radio state is still being read, so this file is kept before the radio's and
    // yet has to be named after it.
    platform::noteUsersFileRead(later, false);
    radioOpen.signal();
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !radioPage.isReadingState(); }, 30000));
    bool marked = false; // posted after the radio state was taken in
    juce::MessageManager::callAsync([&marked] { marked = true; });
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return marked; }));
    EXPECT_TRUE(boxes.shown.isEmpty()) << "the box waits for the history";

    historyOpen.signal();
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !boxes.shown.isEmpty(); }, 30000));
    TransportModel::historyReadGateForTesting = nullptr;
    RadioPanel::stateReadGateForTesting = nullptr;
    // The files are named by where their reading belongs, not by when it ended: history, sources,
    // radio, then the later file, although the history finished last.
    EXPECT_EQ(boxes.shown, juce::StringArray(juce::String(KeptFilesNotice::title)
                                             + "|Lumentide could not read these files as they were. Each original is "
                                               "kept, unchanged, beside it:\n\n"
                                             + kept(history) + "\n\n" + kept(sources) + "\n\n" + kept(radio) + "\n\n"
                                             + kept(later)));
}

// A start with a sources.txt past its bound and a listening history cut short: one box names each and
// where its original is kept, and the library opens empty. Read again in the same run (a library
// window of its own), neither is told again nor kept aside once more. A cache kept aside is never named.
TEST_F(MainShellModelsTest, AStartTellsInOneBoxOfTheUsersFilesKeptAside)
{
    RecordedBoxes boxes;
    const auto index = home.dataFolder().getChildFile("LibraryIndex");
    const auto sources = index.getChildFile("sources.txt");
    const auto history = index.getChildFile("ListeningHistory.xml");
    const auto music = home.home().getChildFile("Music");
    ASSERT_TRUE(music.getChildFile("Album").createDirectory());
    ASSERT_TRUE(index.createDirectory());
    // The first line names a real folder that contains an album, so a list read in part would give
    // the library a root and the check for an empty one would fail.
    const auto oversized = music.getFullPathName() + "\r\n" + juce::String::repeatedString(" ", maxSourceListBytes);
    ASSERT_TRUE(sources.replaceWithText(oversized));
    const juce::String cutShort = "<listeningHistory version=\"1\"><album path=\"/Music/A\" sessi";
    ASSERT_TRUE(history.replaceWithText(cutShort));
    const auto keptCopies = [](const juce::File& file)
    {
        return file.getParentDirectory().findChildFiles(juce::File::findFiles, false,
                                                        file.getFileName() + ".unreadable-*");
    };
    const auto named = [](const juce::File& file, const juce::File& kept)
    { return file.getFullPathName() + "\nkept as " + kept.getFileName(); };

    start();
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !boxes.shown.isEmpty(); }));
    const auto keptSources = keptCopies(sources), keptHistory = keptCopies(history);
    // Both counts are asserted before the first copies are used below, and they show that one
    // start makes a single copy of each file.
    ASSERT_EQ(keptSources.size(), 1);
    ASSERT_EQ(keptHistory.size(), 1);
    EXPECT_EQ(keptSources[0].loadFileAsString(), oversized);
    EXPECT_EQ(keptHistory[0].loadFileAsString(), cutShort);
    EXPECT_EQ(boxes.shown,
              juce::StringArray(juce::String(KeptFilesNotice::title)
                                + "|Lumentide could not read these files as they were. Each original is "
                                  "kept, unchanged, beside it:\n\n"
                                + named(history, keptHistory[0]) + "\n\n" + named(sources, keptSources[0])));
    EXPECT_EQ(sources.loadFileAsString(), oversized) << "left in its place";
    AlbumBrowserProbe library(shell->getLibraryPage());
    EXPECT_TRUE(library.roots().isEmpty());
    EXPECT_TRUE(library.albumFolders().isEmpty());
    EXPECT_EQ(library.gridEmptyText(), "Your records will appear here");

    // Read again in this run: the same kept name, no box more.
    const auto keptSoFar = platform::keptAsideFiles().size();
    // A second browser on the same model reads the same source list again. The number of kept
    // files, the copies on disk and the recorded boxes all have to stay as they were.
    AlbumBrowser window(shell->getTransportModel(), LibraryLaunchMode::Home, {});
    EXPECT_TRUE(AlbumBrowserProbe(window).roots().isEmpty());
    EXPECT_EQ(platform::keptAsideFiles().size(), keptSoFar) << "nothing new to tell";
    EXPECT_EQ(keptCopies(sources).size(), 1);
    EXPECT_EQ(boxes.shown.size(), 1);

    // Passes pairs of original and kept path straight to the text builder. With nothing but cache
    // files in the list the text is empty, so there is nothing to show.
    EXPECT_TRUE(KeptFilesNotice::textFor({{index.getChildFile("TechnicalIndex/1.txt"),
                                           index.getChildFile("TechnicalIndex/1.txt.unreadable-20250101T000000Z")},
                                          {index.getChildFile("1a2b"), index.getChildFile("1a2b.unreadable")}})
                    .isEmpty());
}
