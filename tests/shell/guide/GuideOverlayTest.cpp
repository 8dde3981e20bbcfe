/*
 * Checks the guide overlay: the exact text of its eight pages, the layout, page switching, colours
 * and the ways to close it. The expected table is indexed by page number, and the same number
 * picks the navigation button, so text, buttons and colours are tied to one order. Page text and
 * layout come from plain functions that need no overlay; clicks and keys go to a real one, with
 * the message loop run briefly where a click is posted. The last test opens the guide through the
 * shell, from the radio page.
 */
#include "shell/guide/GuideOverlay.h"
#include "shell/frame/MainShell.h"
#include "shell/frame/TopBar.h"
#include "tests/shell/support/Pixels.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
// The guide's pages as written for it: navigation label, title, headline, body, steps, tip.
const struct
{
    // The position in the table is the page number. Long texts are split into adjacent literals
    // that the language joins with nothing between them, so the space at the end of a piece is
    // part of the expected text.
    const char* nav;
    const char* title;
    const char* headline;
    const char* body;
    // Each pair is a step's heading and its text; makeGuidePage returns them as two parallel
    // arrays, stepTitles and stepTexts.
    std::pair<const char*, const char*> steps[4];
    const char* tip;
} expectedPages[] = {
    {"START LISTENING",
     "WELCOME",
     "Your music. Your DAC. Your listening.",
     "Lumentide is designed so the difficult audio work disappears behind a few musical actions. Add your music once, "
     "choose a record and listen.",
     {{"Add your music", "Open Library and add a Local folder or Network source. Lumentide builds the collection view "
                         "around your own files."},
      {"Choose a record", "Browse the covers and click the record you want. The album page shows the tracks and the "
                          "real digital format of your copy."},
      {"Press Play",
       "Play the whole record or start from any track. Lumentide returns to the Player while the session continues."},
      {"Explore only when you want", "Favorites, Reference Moments, Radio and LINK are there when useful. None of them "
                                     "are required just to listen."}},
     "START SIMPLE  |  Library > Record > Play."},
    {"PLAYER",
     "NOW PLAYING",
     "Everything needed to listen. Nothing you need to manage.",
     "The Player is where Lumentide becomes your audio system: transport, the connected DAC, the current format and "
     "the sound mode all live here.",
     {{"Play, pause and move through the record",
       "Use the central transport normally. Lumentide keeps the active album or station behind it."},
      {"Read the format strip",
       "PCM sample rate, bit depth and DSD rate tell you what source is actually being presented."},
      {"Choose how the record is presented",
       "Direct, Tube, Vinyl and AURA are listening choices. You can change them without digging through settings."},
      {"Move between Library and Radio", "Library is your collection; Radio is live listening. Returning to Transport "
                                         "always brings you back to what is playing."}},
     "TIP  |  If music is already playing, you can keep exploring the Library without losing the current session."},
    {"YOUR LIBRARY",
     "YOUR MUSIC",
     "Your collection should feel like a record shelf.",
     "Collection, Favorites, Playlists and Reference are four different ways to reach the same music. Sources only "
     "tell Lumentide where the files live.",
     {{"Collection", "Browse the albums on the selected Local or Network source."},
      {"Favorites", "Save music you love. A Favorite is personal; it does not mean critical listening."},
      {"Playlists", "Build collections for an evening, a mood or a sequence you want to replay."},
      {"Open a record",
       "Click the cover to inspect the copy, format and tracks. Press Play to start and return to the Player."}},
     "REMEMBER  |  Back returns to the same records and the same scroll position you were browsing."},
    {"REFERENCE LISTENING",
     "REFERENCE LISTENING",
     "Records you know. Passages you remember.",
     "Reference is for music you know well enough to trust when listening critically. Moments let you keep the exact "
     "passages that reveal something important to you.",
     {{"Mark a Reference", "Use MARK AS REFERENCE on an album you know deeply. It remains separate from Favorites."},
      {"Save a Moment", "While the record is playing, save the exact time of a voice, bass line, stage change or "
                        "dynamic event you want to revisit."},
      {"Add a listening note", "Notes are optional. Write why the passage matters: voice, bass, stage, dynamics, decay "
                               "- or simply what you felt."},
      {"Listen again", "Open the Reference album and choose a saved Moment to return directly to that passage."}},
     "REFERENCE IS OPTIONAL  |  Lumentide stays a simple player if you never use it."},
    {"DIRECT / TUBE / VINYL / AURA",
     "LISTENING MODES",
     "Four ways to experience the same recording.",
     "Lumentide keeps the mode choice close to the music. Direct is the unprocessed path; Tube, Vinyl and AURA are "
     "real-time listening treatments with different purposes.",
     {{"DIRECT", "Use the direct output path when you want the source presented without Lumentide sound processing."},
      {"TUBE", "A valve-inspired real-time presentation built for warmth, body and a more physical character."},
      {"VINYL", "A vinyl-inspired presentation layered on the analog-style processing path. It is an interpretation, "
                "not a vinyl rip."},
      {"AURA", "Room-aware processing that uses the measured room profile to adapt playback. Direct remains available "
               "whenever you want it."}},
     "THE MODE IS A CHOICE  |  There is no 'best' mode. Keep the one that makes the record speak to you."},
    {"RADIO",
     "WORLD RADIO",
     "Find a station. Press Play. Keep listening.",
     "Radio is treated like music, not a control panel. Discover stations, keep your favorites and see the useful "
     "format information without managing the audio engine.",
     {{"Discover", "Start with Discover or search by station, city, country or genre."},
      {"Choose a station", "Select a station to see its identity, current track information and stream quality. Press "
                           "Play when you are ready."},
      {"Use Filters only when needed", "Filters stay out of the way until you open them. Narrow by country, language, "
                                       "codec, bitrate or quality policy only when useful."},
      {"Keep your favorites", "Add a station to Favorites and find it again instantly from the Radio page."}},
     "JUST LISTEN  |  Codec, rate and DAC details stay visible; debug and engine status stay behind the interface."},
    {"LINK ROOMS",
     "LUMENTIDE LINK",
     "Different systems. One listening session.",
     "Create a Room on one Lumentide system and join it from another Mac or Windows system. The leading system "
     "controls the programme; joined endpoints follow it.",
     {{"Start music", "Choose an album, track or radio station on the system that will lead the session."},
      {"Create a Room",
       "Create the room from the LINK controls. Lumentide prepares the room state for the other endpoint."},
      {"Join from the other system", "On the other Mac or Windows PC, choose the room and Join. The audio engines and "
                                     "timing remain behind the interface."},
      {"Leave when you want",
       "Leave returns that machine to independent listening without asking you to rebuild the Library."}},
     "YOU OPERATE THE MUSIC  |  Lumentide operates the timing."},
    {"SOURCES & NAS",
     "SOURCES & NAS",
     "Tell Lumentide where your music lives.",
     "A Source is simply a place containing music. It can be a local folder, removable storage or a saved network "
     "location. Removing a Source never deletes the music itself.",
     {{"Add a local source", "Choose + SOURCE and point Lumentide at the folder that contains your records."},
      {"Add a network source",
       "For a NAS, add the network share and credentials when required. Once saved, it stays part of Your Music."},
      {"Open a saved source", "Select the source on the left and browse its albums exactly like a local collection."},
      {"Refresh only when needed", "Use the source menu if files have changed and you want an immediate rescan. Normal "
                                   "listening should not require maintenance."}},
     "SOURCE = LOCATION  |  Favorites, Playlists and Reference are ways of listening, not storage locations."},
};

std::vector<GuideNavButton*> navButtons(juce::Component& overlay)
{
    // Children are listed in the order they were added unless moved, so index i is expected to be
    // page i's button; the layout test confirms it through the labels. The pointers belong to the
    // overlay and must not outlive it.
    std::vector<GuideNavButton*> found;
    for (auto* child : overlay.getChildren())
        if (auto* button = dynamic_cast<GuideNavButton*>(child))
            found.push_back(button);
    return found;
}
} // namespace

TEST(GuidePages, EveryTextIsExactAndNumbersOutsideThePagesGiveWelcome)
{
    for (int i = 0; i < 8; ++i)
    {
        const auto& expected = expectedPages[i];
        const auto page = makeGuidePage(i);
        // Text is compared as a whole, so changing any wording in the guide means changing the
        // table with it.
        EXPECT_EQ(guideNavLabel(i), expected.nav);
        EXPECT_EQ(page.title, expected.title);
        EXPECT_EQ(page.headline, expected.headline);
        EXPECT_EQ(page.body, expected.body);
        EXPECT_EQ(page.stepCount, 4);
        for (size_t s = 0; s < 4; ++s)
        {
            EXPECT_EQ(page.stepTitles[s], expected.steps[s].first) << i << " " << s;
            EXPECT_EQ(page.stepTexts[s], expected.steps[s].second) << i << " " << s;
        }
        EXPECT_EQ(page.tip, expected.tip);
    }
    // Unlike setPage on the overlay, which clamps, makeGuidePage answers these numbers with page
    // 0: 8 gives WELCOME, not the last page.
    for (int outside : {-1, 8, 100})
        EXPECT_EQ(makeGuidePage(outside).title, "WELCOME") << outside;
}

TEST(GuideOverlay, LayoutOnTheDesignAndAtSmallSizes)
{
    LumentideGuideOverlay overlay;
    overlay.setBounds(0, 0, 1680, 980);
    auto* close = test::findTextButton(overlay, "CLOSE");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->getBounds(), juce::Rectangle<int>(1536, 51, 96, 34));
    const auto buttons = navButtons(overlay);
    ASSERT_EQ(buttons.size(), 8u);
    for (int i = 0; i < 8; ++i)
    {
        // Buttons are 42 high on a pitch of 45, leaving 3 between them; the last starts at 116 + 7
        // * 45 = 431 and ends at 473.
        EXPECT_EQ(buttons[size_t(i)]->getBounds(), juce::Rectangle<int>(46, 116 + 45 * i, 220, 42)) << i;
        EXPECT_EQ(buttons[size_t(i)]->label, expectedPages[i].nav);
    }

    // pageLayout needs only a size, so the parts can be checked without asking the overlay where
    // it painted. The tip box found here, y 884 to 928 from x 302, is the one sampled for colour
    // in the next test.
    const auto layout = LumentideGuideOverlay::pageLayout(1680, 980);
    EXPECT_EQ(layout.title, juce::Rectangle<int>(302, 106, 1302, 22));
    EXPECT_EQ(layout.rule.getY(), 270);
    EXPECT_EQ(layout.steps[0].getY(), 291);
    EXPECT_EQ(layout.steps[3].getBottom(), 619);
    EXPECT_EQ(layout.tip, juce::Rectangle<int>(302, 884, 1326, 44));

    // The navigation column alone reaches x 46 + 220 = 266 on the design, so 90 by 40 cannot hold
    // it. Taking margins from such sizes must not leave a negative width or height.
    for (auto size : {juce::Point<int>(0, 0), juce::Point<int>(90, 40), juce::Point<int>(400, 300)})
    {
        overlay.setSize(size.x, size.y);
        const auto small = LumentideGuideOverlay::pageLayout(size.x, size.y);
        // Mixes the computed page parts with the real bounds of the close and navigation buttons,
        // so both kinds of layout are held to the same rule.
        std::vector<juce::Rectangle<int>> parts{small.title, small.headline, small.body,
                                                small.rule,  small.tip,      close->getBounds()};
        parts.insert(parts.end(), small.steps.begin(), small.steps.end());
        for (auto* button : buttons)
            parts.push_back(button->getBounds());
        for (const auto& r : parts)
            EXPECT_TRUE(r.getWidth() >= 0 && r.getHeight() >= 0) << r.toString();
        test::renderComponent(overlay); // paints without a fault
    }
}

TEST(GuideOverlay, PagesClampOnlyPageThreeIsAmberAndEscapeAloneCloses)
{
    LumentideGuideOverlay overlay;
    overlay.setBounds(0, 0, 1680, 980);
    const auto buttons = navButtons(overlay);
    ASSERT_EQ(buttons.size(), 8u);
    EXPECT_EQ(overlay.getPage(), 0);
    overlay.setPage(-3);
    EXPECT_EQ(overlay.getPage(), 0);
    EXPECT_TRUE(buttons[0]->selected);
    overlay.setPage(12);
    // The jump from 0 to 7 shows that a number above the range is held to the last page, not
    // ignored.
    EXPECT_EQ(overlay.getPage(), 7);
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ(buttons[i]->selected, i == 7);
        // Page 7 is selected while this runs, so button 3 must be amber by its own page and not by
        // being selected.
        EXPECT_EQ(buttons[i]->accent, juce::Colour(i == 3 ? 0xffee9e14 : 0xff18d3da)) << i;
    }
    buttons[3]->triggerClick();
    // triggerClick posts the click; five milliseconds of dispatching deliver it before the page is
    // read.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    EXPECT_EQ(overlay.getPage(), 3);

    // The badges and the tip in amber on page 3 only: its red channel outweighs its blue.
    const auto warmth = [&](int page)
    {
        overlay.setPage(page);
        const auto image = test::renderComponent(overlay);
        int warm = 0, cool = 0;
        for (int y = 884; y < 928; ++y)
            for (int x = 302; x < 700; ++x)
            {
                // Amber 0xee9e14 has red 238 over blue 20 and teal 0x18d3da has blue 218 over red
                // 24, so a gap of 60 sorts them clearly. Greys and the dark ground count as
                // neither. The area is the left part of the tip box; the badges are not sampled.
                const auto c = image.getPixelAt(x, y);
                if (c.getRed() > 120 && c.getRed() > c.getBlue() + 60)
                    ++warm;
                if (c.getBlue() > 120 && c.getBlue() > c.getRed() + 60)
                    ++cool;
            }
        return std::make_pair(warm, cool);
    };
    for (int page = 0; page < 8; ++page)
    {
        const auto [warm, cool] = warmth(page);
        // Both counts are compared as true or false for every page, so the amber page must also
        // lack teal and the others must lack amber. The limit of 20 leaves room for a few blended
        // pixels.
        EXPECT_EQ(warm > 20, page == 3) << page;
        EXPECT_EQ(cool > 20, page != 3) << page;
    }

    // Shown first, because the checks below that it stays open need it to be visible from the
    // start.
    overlay.setVisible(true);
    for (auto mods :
         {juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier})
    {
        // Returning false tells the framework that the key was not used, so it may go on to other
        // handlers; the overlay also has to stay open.
        EXPECT_FALSE(overlay.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, mods, 0)));
        EXPECT_TRUE(overlay.isVisible());
    }
    EXPECT_FALSE(overlay.keyPressed(juce::KeyPress('a')));
    EXPECT_TRUE(overlay.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(overlay.isVisible());
    overlay.setVisible(true);
    test::findTextButton(overlay, "CLOSE")->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    EXPECT_FALSE(overlay.isVisible());
}

TEST(GuideOverlay, OpenedFromRadioItShowsWorldRadioAndTakesTheClicks)
{
    // Declared before the shell, so the temporary home is in force when the shell is built and
    // goes only after it.
    test::ScopedTestHome home;
    MainShell shell;
    // getComponentAt finds nothing in a hidden component, so the last check needs the shell
    // visible.
    shell.setVisible(true);
    shell.showPage(TopBar::Radio);
    // Calls the callback directly in place of a click on the guide button, so no message loop is
    // needed.
    shell.getTopBar().onGuideRequested();
    auto* guide = shell.getGuide();
    ASSERT_NE(guide, nullptr);
    // Compared by title because the two numberings differ: radio is page 2 of the top bar but page
    // 5 of the guide, where 2 is the library.
    EXPECT_EQ(makeGuidePage(guide->getPage()).title, "WORLD RADIO");
    // The point lies right of the navigation column and away from the close button, so the answer
    // must be the overlay itself, not one of its children or the page beneath.
    EXPECT_EQ(shell.getComponentAt(700, 500), guide);
}
