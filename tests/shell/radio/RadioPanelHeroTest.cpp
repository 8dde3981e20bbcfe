// The hero card's three states, the 83 ms refresh and the page's painting.
#include "tests/shell/support/Pixels.h"
#include "tests/shell/support/RadioPanelHarness.h"
#include "tests/shell/support/RepaintCounter.h"

using namespace lumentide;
using namespace lumentide::ui;
using namespace lumentide::test;

namespace
{
// Fixture for the hero tests: the page opens with the harness defaults, the tests write the
// transport's fields directly, and probe().tick() stands in for the timed refresh, so each state
// is checked right after a tick the test itself asked for.
struct Hero : RadioPanelHarness
{
    Hero() { openPage(); }
    ~Hero() override
    {
        // The page goes before the flags are put back, so no refresh of it can see a half-reset
        // transport. The transport itself belongs to the base and is still alive here.
        page.reset();
        transport.linkNode.joined = 0;
        transport.radioMode = false;
    }

    // Puts the transport on a station without any click on the page, then ticks once so that the
    // hero has caught up on return. Fields the hero should show in that first refresh, such as
    // radioTitle, must be set before the call.
    void playElsewhere(const juce::String& id, const juce::String& title = {})
    {
        transport.radioMode = true;
        setNowPlaying(id, "", title);
        probe().tick();
    }

    // The page as drawn, for a look at the states under a virtual display.
    void screenshot(const juce::String& name)
    {
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile("screenshots");
        folder.createDirectory();
        const juce::Image shot = page->createComponentSnapshot(page->getLocalBounds());
        juce::FileOutputStream out(folder.getChildFile("radio-" + name + ".png"));
        // A folder that cannot be written only costs the picture: the test goes on without a
        // failure.
        if (out.openedOk())
        {
            // FileOutputStream opens an existing file at its end. Without the rewind and the
            // truncation, a second run would append its PNG behind the old one.
            out.setPosition(0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream(shot, out);
        }
    }
};
} // namespace

TEST_F(Hero, NothingPlayingShowsTheSelectedRowReadyToTune)
{
    probe().tick();
    EXPECT_EQ(page->getSelectedIndex(), 0);
    EXPECT_EQ(probe().stationLine(), "Jazz One 320k");
    EXPECT_EQ(probe().titleLine(), "Ready to tune");
    EXPECT_EQ(probe().artistLine(), "");
    // The bitrate belongs to a playing station. An idle one gets the shorter line that
    // detailLineFor gives for false.
    EXPECT_FALSE(probe().detailLine().contains("kbps"));
    EXPECT_EQ(probe().playCaption(), "PLAY");
    EXPECT_TRUE(probe().playEnabled());
    EXPECT_FALSE(page->getTrackArtwork().isValid());
    screenshot("idle");
}

// A station that ended on its own shows why in place of "Ready to tune", only in its own hero.
TEST_F(Hero, AStationThatEndedOnItsOwnSaysWhy)
{
    // The transport still names the station, but radioMode is not set, so the hero treats it as
    // stopped. That pairing lets the failure text replace "Ready to tune" while the caption stays
    // PLAY.
    setNowPlaying("jazz-320", "", "");
    {
        const juce::ScopedLock lock(transport.radioLock);
        transport.radioFailure = "Sandbox exited before PCM / code 2";
    }
    probe().tick();
    EXPECT_EQ(probe().stationLine(), "Jazz One 320k");
    EXPECT_EQ(probe().titleLine(), "Sandbox exited before PCM / code 2");
    EXPECT_EQ(probe().playCaption(), "PLAY");

    ASSERT_GE(rowOf("rmc"), 0);
    // The failure is still stored in the transport at this point. It must not follow the selection
    // to a station that did not fail.
    page->listBoxItemClicked(rowOf("rmc"), mouseAt(*page, 10, 10));
    probe().tick();
    EXPECT_EQ(probe().stationLine(), "RMC");
    EXPECT_EQ(probe().titleLine(), "Ready to tune");
}

TEST_F(Hero, AnotherStationPlayingTakesTheHeroUntilRadioStops)
{
    // Set ahead of playElsewhere, whose tick reads it. As no title is passed there, the title line
    // has to fall back to this one.
    transport.radioTitle = "Morning Show";
    playElsewhere("rmc");
    EXPECT_EQ(page->getSelectedIndex(), -1);
    // The list calls this station "RMC", as the previous test shows, so the hero's name here comes
    // from the transport and not from the row.
    EXPECT_EQ(probe().stationLine(), "Station rmc");
    EXPECT_EQ(probe().titleLine(), "Morning Show"); // no metadata: the stream's title
    EXPECT_EQ(probe().playCaption(), "STOP");
    EXPECT_EQ(probe().playingHeroKey(), "id:rmc");
    EXPECT_FALSE(probe().favoriteButton().isEnabled());

    // A click on another row selects it, and the hero keeps the playing station, through the next
    // refresh too; nothing is played until PLAY, which plays the clicked row.
    const auto detail = probe().detailLine();
    ASSERT_GE(rowOf("flac-name"), 0);
    page->listBoxItemClicked(rowOf("flac-name"), mouseAt(*page, 10, 10));
    EXPECT_EQ(page->getSelectedIndex(), rowOf("flac-name"));
    // The first pass looks at the hero straight after the click, the second after a tick, because
    // a refresh could also hand the hero to the selected row.
    for (int refresh = 0; refresh < 2; ++refresh)
    {
        EXPECT_EQ(probe().stationLine(), "Station rmc");
        EXPECT_EQ(probe().titleLine(), "Morning Show");
        EXPECT_EQ(probe().detailLine(), detail);
        EXPECT_EQ(probe().playCaption(), "STOP");
        EXPECT_EQ(probe().playingHeroKey(), "id:rmc");
        probe().tick();
    }
    EXPECT_TRUE(played.empty());
    // The handler is called directly, so the request is already in played on the next line with no
    // message loop to run.
    probe().playButton().onClick();
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].stationId, "flac-name");

    // The last fallback of the title line: with neither a metadata title nor a stream title it
    // reads "LIVE RADIO".
    transport.radioTitle = "";
    probe().tick();
    EXPECT_EQ(probe().titleLine(), "LIVE RADIO");
    screenshot("playing");

    transport.radioMode = false;
    probe().tick();
    EXPECT_EQ(probe().playingHeroKey(), "");
    EXPECT_EQ(probe().roomHeroKey(), "");
    EXPECT_EQ(probe().playCaption(), "PLAY");
}

TEST_F(Hero, AnEmptiedTitleReleasesTheCoverAndPublishesTheLogo)
{
    juce::Image logo(juce::Image::ARGB, 8, 8, true);
    logo.clear(logo.getBounds(), juce::Colours::blue);
    playElsewhere("rmc", "Song");
    // The logo is set while a track title is showing. Emptying the title afterwards must make the
    // tick publish the logo, and the blue pixel tells it from any other image.
    probe().setStationLogo(logo);
    setNowPlaying("rmc", "", "");
    probe().tick();
    EXPECT_FALSE(page->getTrackArtwork().isValid());
    const juce::ScopedLock lock(transport.radioArtworkLock);
    ASSERT_TRUE(transport.radioArtwork.isValid());
    EXPECT_EQ(transport.radioArtwork.getPixelAt(2, 2), juce::Colours::blue);
}

TEST_F(Hero, AFollowerShowsTheRoomRadio)
{
    // A follower is made of these two flags alone. radioMode stays unset, since the radio plays in
    // the room and not on this machine, which is why PLAY and the favourite button are disabled.
    transport.linkNode.joined = 1;
    transport.programmeIsRadio = true;
    juce::Image cover(juce::Image::RGB, 64, 64, true);
    cover.clear(cover.getBounds(), juce::Colours::crimson);
    transport.artwork = cover;
    {
        const juce::ScopedLock lock(transport.radioLock);
        // With an empty id the hero key is built from the name instead, and an empty name leaves
        // just "name:". A station with an id gives a key such as "id:rmc".
        transport.radioStationId = "";
        transport.radioStationName = "";
        transport.radioCountry = "Italy";
        transport.radioCodec = "aac";
        transport.radioBitrateKbps = 64;
        transport.radioNowPlayingTitle = "Room Song";
    }
    probe().tick();
    EXPECT_EQ(probe().stationLine(), "ROOM RADIO");
    EXPECT_EQ(probe().titleLine(), "Room Song");
    EXPECT_EQ(probe().detailLine(), "Italy  |  aac  |  64 kbps");
    EXPECT_EQ(probe().playCaption(), "ROOM RADIO");
    EXPECT_FALSE(probe().playEnabled());
    EXPECT_FALSE(probe().favoriteButton().isEnabled());
    EXPECT_EQ(probe().roomHeroKey(), "name:");
    EXPECT_EQ(page->getTrackArtwork().getPixelAt(1, 1), juce::Colours::crimson);
    screenshot("follower-room-radio");
}

// The country's place is kept even when it is empty, hence the leading separator. Of "jazz,blues"
// only the first tag is shown, and the codec and bitrate come between language and tag only when
// the second argument is true.
TEST_F(Hero, DetailLinesSeparateEvenWithoutACountry)
{
    RadioStation station;
    station.language = "french";
    station.tags = "jazz,blues";
    station.codec = "MP3";
    station.bitrate = 128;
    EXPECT_EQ(probe().detailLineFor(station, false), "  |  french  |  jazz");
    EXPECT_EQ(probe().detailLineFor(station, true), "  |  french  |  MP3  |  128 kbps  |  jazz");
}

// The 83 ms tick repaints the spectrum box and the chip strip only when what they show moved, and the
// list when the playing station's codec or bitrate moved: a page at rest repaints nothing and still
// looks as painted whole.
TEST_F(Hero, ATickRepaintsTheSpectrumAndTheChipsOnlyWhenTheyMove)
{
    // A follower on the room's radio: the levels and the codec are the model's to set here.
    transport.linkNode.joined = 1;
    transport.programmeIsRadio = true;
    setNowPlaying("jazz-320", "", "");
    {
        const juce::ScopedLock lock(transport.radioLock);
        transport.radioCodec = "mp3";
    }
    const auto setBand = [this](size_t band, float level)
    {
        const juce::ScopedLock lock(transport.programmeLock);
        transport.programmeMeters.bands[band] = level;
    };
    setBand(0, -130.0f);
    probe().tick();
    // These rectangles repeat the page's own layout and must change with it. The box covers
    // heroTop + 40 to + 144 and the strip heroTop + 181 to + 209, so they do not overlap and a
    // repaint of one cannot pass for the other.
    const int contentWidth = page->getWidth() - 40;
    const juce::Rectangle<int> box(contentWidth - 146, probe().heroTop() + 40, 132, 104);
    const juce::Rectangle<int> strip(208, probe().heroTop() + 224 - 43, contentWidth - 208, 28);
    page->setVisible(true); // a hidden view passes no repaint on
    auto& counter = test::RepaintCounter::installOn(*page);
    // Painting the whole page once gives the picture to compare with. The tick above came before
    // the counter was installed, so its repaints are not counted.
    auto before = test::renderComponent(*page);

    struct Step
    {
        const char* what;
        std::function<void()> change;
        bool box, strip;   // which of the two areas the tick must repaint; neither: nothing at all
        bool list = false; // the playing station's row (its codec) too
    };
    // The steps build on each other and their order matters: "the same levels" is at rest only
    // because the step before it has already shown the raised band.
    const Step steps[] = {
        {"at rest", [] {}, false, false},
        {"still at rest", [] {}, false, false},
        {"a band rises", [&] { setBand(3, -20.0f); }, true, false},
        {"the same levels", [] {}, false, false},
        {"the codec changes",
         [this]
         {
             const juce::ScopedLock lock(transport.radioLock);
             transport.radioCodec = "aac";
         },
         false, true, true},
        {"at rest again", [] {}, false, false},
        // Half of the box painted (by another view's repaint) shows no one state of it.
        {"a paint covered half the box",
         [&]
         {
             juce::Image part(juce::Image::ARGB, page->getWidth(), page->getHeight(), true);
             juce::Graphics g(part);
             // The clip leaves the right half of the box unpainted, so the page can no longer rely
             // on what it last drew there and the next tick has to repaint the box although no
             // level moved.
             g.reduceClipRegion(box.withWidth(box.getWidth() / 2));
             page->paintEntireComponent(g, true);
         },
         true, false},
    };
    for (const auto& step : steps)
    {
        step.change();
        // Cleared after the change and before the tick, so that only repaints asked for by the
        // tick count.
        counter.count = 0;
        counter.areas.clear();
        probe().tick();
        const auto after = test::renderComponent(*page);
        if (!step.box && !step.strip)
        {
            EXPECT_EQ(counter.count, 0) << step.what;
            // A tick that asks for no repaint is right only if a full paint would look the same.
            // This catches a change the tick overlooked, which the counter alone would miss.
            EXPECT_EQ(test::differingPixels(before, after), 0) << step.what;
        }
        EXPECT_EQ(counter.areas.intersects(box), step.box) << step.what;
        EXPECT_EQ(counter.areas.intersects(strip), step.strip) << step.what;
        EXPECT_EQ(counter.areas.intersects(probe().list().getBounds()), step.list) << step.what;
        before = after;
    }
}

TEST(RadioPainting, SpectrumLogoTileAndChips)
{
    // The shortest bar is 4% of 104 pixels, or 4.16. On a straight scale from -96 to 0 dB, -92.16
    // dB is just where it is reached: 3.84 / 96 = 0.04. Lower levels stay at that height, and
    // levels above 0 dB stay at 104.
    EXPECT_FLOAT_EQ(spectrumBarHeight(-92.16f), 0.04f * 104.0f);
    EXPECT_FLOAT_EQ(spectrumBarHeight(-140.0f), 0.04f * 104.0f);
    EXPECT_FLOAT_EQ(spectrumBarHeight(0.0f), 104.0f);
    EXPECT_FLOAT_EQ(spectrumBarHeight(6.0f), 104.0f);
    // The letters are trimmed, put in capitals and cut to two; an empty name gives "NR".
    EXPECT_EQ(logoTileLetters(" k "), "K");
    EXPECT_EQ(logoTileLetters(""), "NR");
    EXPECT_EQ(logoTileLetters("radio"), "RA");

    juce::Image logo(juce::Image::ARGB, 100, 80, true);
    logo.clear({20, 10, 30, 40}, juce::Colours::white);
    logo.setPixelAt(90, 70, juce::Colours::white.withAlpha(uint8_t(12))); // not above 12
    EXPECT_EQ(visibleLogoBounds(logo), juce::Rectangle<int>(20, 10, 30, 40));
    // With no visible pixel the whole image is returned, not an empty rectangle.
    EXPECT_EQ(visibleLogoBounds(juce::Image(juce::Image::ARGB, 9, 7, true)), juce::Rectangle<int>(0, 0, 9, 7));

    const juce::StringArray items{"MP3", "320 kbps", "SOURCE 44.1 kHz", "DAC 48.0 kHz", "DIRECT", "Speakers"};
    const auto all = layoutHeroChips(items, 4000);
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0].getX(), 208);
    EXPECT_EQ(all[0].getWidth(), 48); // short texts take the minimum
    EXPECT_EQ(all[1].getX(), all[0].getRight() + 12);
    // A chip is shown whole or left out: a limit 5 pixels past the third chip's right edge keeps
    // three, and one pixel short of that edge keeps two.
    const auto some = layoutHeroChips(items, all[2].getRight() + 5);
    EXPECT_EQ(some.size(), 3u);
    EXPECT_EQ(layoutHeroChips(items, all[2].getRight() - 1).size(), 2u);
    EXPECT_EQ(playbackModeName(1), "TUBE");
    EXPECT_EQ(playbackModeName(2), "VINYL");
    EXPECT_EQ(playbackModeName(3), "AURA");
    EXPECT_EQ(playbackModeName(0), "DIRECT");
    EXPECT_EQ(playbackModeName(9), "DIRECT");
}

TEST_F(Hero, OverflowingChipsOnANarrowPage)
{
    transport.radioMode = true;
    {
        const juce::ScopedLock lock(transport.radioLock);
        transport.radioCodec = "flac";
        transport.radioBitrateKbps = 1411;
    }
    // By the layout used above, a width of 560 leaves 560 - 40 - 208 = 312 pixels for the chips.
    page->setSize(560, 892);
    probe().tick();
    screenshot("overflowing-chips");
    EXPECT_EQ(probe().playCaption(), "STOP");
}
