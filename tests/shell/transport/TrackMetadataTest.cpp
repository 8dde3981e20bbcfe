#include "library/browser/AlbumBrowser.h"
#include "library/lists/LibraryLists.h"
#include "playback/model/TransportModel.h"
#include "shell/transport/TrackMetadata.h"
#include "tests/library/support/AlbumBrowserProbe.h"
#include "tests/shell/support/CaughtWarnings.h"
#include "tests/shell/support/Pixels.h"
#include "tests/shell/support/RepaintCounter.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/SizeBound.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
struct Box
{
    juce::MessageBoxIconType icon;
    juce::String title, text;
};

std::string bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return {static_cast<const char*>(block.getData()), block.getSize()};
}

struct PanelFixture : ::testing::Test
{
    PanelFixture()
    {
        model = std::make_unique<TransportModel>();
        model->stopTimer();
    }

    // Loads a short WAV at the path (created with its folders) as the current track.
    juce::String load(const juce::String& relativePath)
    {
        const auto file = home.home().getChildFile(relativePath);
        test::writeBytes(file, test::pcmWav(8000, 2, 16, std::vector<int32_t>(1600, 100)));
        model->queue = {file.getFullPathName()};
        model->currentIndex = 0;
        // Without an output the start fails, but the track is loaded and shown.
        model->loadFile(file.getFullPathName(), false);
        EXPECT_TRUE(model->hasTrack());
        return file.getFullPathName();
    }

    // A 96 kHz, 24-bit stereo FLAC of the given length at the path (created with its folders).
    juce::File flac(const juce::String& relativePath, const juce::String& seconds)
    {
        const auto file = home.home().getChildFile(relativePath);
        file.getParentDirectory().createDirectory();
        juce::ChildProcess sox;
        if (sox.start(juce::StringArray{"sox", "-n", "-r", "96000", "-b", "24", "-c", "2", file.getFullPathName(),
                                        "synth", seconds, "sine", "440"}))
            sox.waitForProcessToFinish(20000);
        return file;
    }

    std::unique_ptr<TrackMetadata> makePanel(int width = 964)
    {
        auto panel = std::make_unique<TrackMetadata>(*model);
        panel->stopTimer();
        panel->setSize(width, 194);
        panel->messageBoxForTesting = [this](juce::MessageBoxIconType icon, const juce::String& title,
                                             const juce::String& text) {
            boxes.push_back({icon, title, text});
        };
        return panel;
    }

    test::ScopedTestHome home;
    test::CaughtWarnings warnings;
    std::unique_ptr<TransportModel> model;
    std::vector<Box> boxes;
};

void tick(TrackMetadata& panel, int times)
{
    for (int i = 0; i < times; ++i)
        panel.timerCallback();
}
} // namespace

TEST_F(PanelFixture, ATitleOnePixelTooWideRestsScrollsNinePixelsHoldsAndComesBack)
{
    load("Music/Album/A fairly long title for the box.wav");
    const float width = juce::Font(28.0f, juce::Font::bold).getStringWidthFloat(model->getTitle());
    auto panel = makePanel(static_cast<int>(std::ceil(width)) + 96 - 1);
    const float overflow = panel->titleOverflow();
    ASSERT_GT(overflow, 8.5f);
    ASSERT_LE(overflow, 10.0f);

    tick(*panel, 48);
    EXPECT_EQ(panel->getScrollPhase(), 1) << "rests 48 ticks";
    EXPECT_EQ(panel->getScrollOffset(), 0.0f);
    int forward = 0;
    while (panel->getScrollPhase() == 1 && forward < 100)
        tick(*panel, 1), ++forward;
    EXPECT_EQ(panel->getScrollOffset(), overflow);
    EXPECT_EQ(forward, static_cast<int>(std::ceil((overflow - 0.25f) / 0.75f)));
    tick(*panel, 29);
    EXPECT_EQ(panel->getScrollPhase(), 2);
    tick(*panel, 1);
    EXPECT_EQ(panel->getScrollPhase(), 3);
    int back = 0;
    while (panel->getScrollPhase() == 3 && back < 100)
        tick(*panel, 1), ++back;
    EXPECT_EQ(back, static_cast<int>(std::ceil((overflow - 0.25f) / 1.5f)));
    EXPECT_EQ(panel->getScrollOffset(), 0.0f);
    EXPECT_EQ(panel->getScrollPhase(), 0);

    // Wider by two pixels: it fits and never moves; a new title starts over.
    tick(*panel, 60);
    panel->setSize(panel->getWidth() + 10, 194);
    tick(*panel, 1);
    EXPECT_EQ(panel->getScrollPhase(), 0);
    EXPECT_EQ(panel->getScrollOffset(), 0.0f);
    tick(*panel, 300);
    EXPECT_EQ(panel->getScrollOffset(), 0.0f);
}

TEST_F(PanelFixture, TheTitlesOverflowFollowsTheTitleAndTheBox)
{
    load("Music/Album/A fairly long title for the box.wav");
    auto panel = makePanel();
    const auto overflowOf = [](const juce::String& title, int box)
    {
        return std::max(0.0f, juce::Font(28.0f, juce::Font::bold).getStringWidthFloat(title) - static_cast<float>(box)
                                  + 8.0f);
    };
    const juce::String longTitle = model->getTitle();
    struct Step
    {
        juce::String title;
        int width, box;
    };
    // The box leaves 96 pixels for the heart and the dots, unless the panel is narrower than 177.
    const Step steps[] = {{longTitle, 300, 204}, {"Short", 300, 204},   {longTitle, 300, 204},
                          {longTitle, 420, 324}, {longTitle, 170, 170}, {"", 170, 170}};
    for (const auto& step : steps)
    {
        model->title = step.title;
        panel->setSize(step.width, 194);
        EXPECT_EQ(panel->titleOverflow(), step.title.isEmpty() ? 0.0f : overflowOf(step.title, step.box))
            << step.title << " in " << step.width;
    }
}

TEST_F(PanelFixture, TheTitleIsPolledOnlyWhileItScrollsOrSomethingPlays)
{
    TrackMetadata panel(*model);
    panel.setSize(964, 194);
    panel.refresh();
    EXPECT_FALSE(panel.isTimerRunning()) << "nothing loaded";

    load("Music/Album/A fairly long title for the box.wav"); // loaded, not playing (no output)
    panel.refresh();
    EXPECT_FALSE(panel.isTimerRunning()) << "a title that fits, standing still";

    panel.setSize(200, 194);
    EXPECT_TRUE(panel.isTimerRunning()) << "a title too wide for its box scrolls";
    panel.setSize(964, 194);
    tick(panel, 1);
    EXPECT_FALSE(panel.isTimerRunning()) << "wide enough again, at rest";
}

TEST_F(PanelFixture, ThePanelRepaintsWhenAShownTextChangesAndOnlyThen)
{
    load("Music/Album/First take.wav");
    auto panel = makePanel();
    panel->setVisible(true);
    auto& recorder = test::RepaintCounter::installOn(*panel);

    struct Change
    {
        const char* what;
        std::function<void()> make;
        bool shows;
    };
    const Change changes[] = {
        {"nothing", [] {}, false},
        {"a streamed title", [&] { model->title = "Second take"; }, true},
        {"a source line", [&] { model->sourceName = "Elsewhere"; }, true},
        {"another track", [&] { load("Music/Other/Third take.wav"); }, true},
        {"the same file again at another rate",
         [&]
         {
             const auto path = model->currentTrackPath();
             test::writeBytes(juce::File(path), test::pcmWav(16000, 2, 16, std::vector<int32_t>(3200, 100)));
             model->loadFile(path, false);
         },
         true},
        {"the same file again as it was", [&] { model->loadFile(model->currentTrackPath(), false); }, false},
    };
    for (const auto& change : changes)
    {
        const auto before = test::renderComponent(*panel);
        recorder.areas.clear();
        change.make();
        panel->refresh(); // as the page does on the model's change message
        const auto after = test::renderComponent(*panel);
        EXPECT_EQ(test::differingPixels(recorder.repaintedOver(before), after), 0) << change.what;
        EXPECT_EQ(test::differingPixels(before, after) > 0, change.shows) << change.what;
        EXPECT_EQ(!recorder.areas.isEmpty(), change.shows) << change.what;
    }
}

// A title too wide for its box moves thirty times a second: each step repaints the title's strip
// with the pixels a whole repaint gives, and works out nothing of the rows below it.
TEST_F(PanelFixture, AScrollingTitlesStepRedrawsTheStripAloneWithTheSamePixels)
{
    load("Music/Album/A title far too long for the narrow box of this panel.wav");
    auto panel = makePanel(300);
    panel->setVisible(true);
    auto& recorder = test::RepaintCounter::installOn(*panel);
    tick(*panel, 48); // at rest
    ASSERT_EQ(panel->getScrollPhase(), 1);
    for (int step = 0; step < 3; ++step)
    {
        const auto before = test::renderComponent(*panel);
        recorder.areas.clear();
        tick(*panel, 1);
        const auto after = test::renderComponent(*panel);
        ASSERT_FALSE(recorder.areas.isEmpty());
        EXPECT_GT(test::differingPixels(before, after), 0) << step;
        EXPECT_EQ(test::differingPixels(recorder.repaintedOver(before), after), 0) << step;
    }

    // The rows below are not even worked out: the library row would read the mount table.
    int asked = 0;
    panel->networkPathProbeForTesting = [&asked](const juce::String&) { return ++asked, false; };
    const auto paintClippedTo = [&panel](const juce::RectangleList<int>& area)
    {
        juce::Image image(juce::Image::ARGB, panel->getWidth(), panel->getHeight(), true);
        juce::Graphics g(image);
        g.reduceClipRegion(area);
        panel->paint(g);
    };
    paintClippedTo(recorder.areas);
    EXPECT_EQ(asked, 0);
    paintClippedTo(juce::RectangleList<int>(panel->getLocalBounds()));
    EXPECT_EQ(asked, 1);
}

TEST_F(PanelFixture, WithoutATrackThePanelShowsTheProductAndPlaceholders)
{
    auto panel = makePanel();
    EXPECT_EQ(panel->badgeText(), "Lumentide");
    EXPECT_EQ(panel->formatLine(), "PCM");
    EXPECT_EQ(panel->libraryRowText(), "--");
    // The heart and the dots do nothing.
    panel->toggleFavourite();
    EXPECT_FALSE(favouritesFile().exists());
    panel->showOverflowMenu();
    EXPECT_TRUE(boxes.empty());
}

TEST_F(PanelFixture, AHighResolutionFlacReadsItsFormatLine)
{
    const auto file = flac("Music/Hi/track.flac", "0.2");
    ASSERT_TRUE(file.existsAsFile());
    model->queue = {file.getFullPathName()};
    model->currentIndex = 0;
    model->loadFile(file.getFullPathName(), false);
    ASSERT_TRUE(model->hasTrack());
    auto panel = makePanel();
    EXPECT_EQ(panel->formatLine(), "FLAC  |  96.0 kHz  |  24 bit  |  2 Stereo");
    EXPECT_EQ(panel->badgeText(), "LOCAL LIBRARY");
    EXPECT_EQ(panel->libraryRowText(), "Local file");
}

// A track that does not load is the current entry, and the panel names it: its title, its kind of file
// with no format, its track information and the heart of its album; nothing of the track before.
TEST_F(PanelFixture, AFailedLoadShowsTheEntryThatDidNotLoad)
{
    const auto good = flac("Music/Hi/track.flac", "1.5");
    ASSERT_TRUE(good.existsAsFile());
    const auto broken = home.home().getChildFile("Music/Hi/broken.wav");
    test::writeBytes(broken, std::vector<uint8_t>(512, 0x5a));
    // A FLAC file of no bytes in another album; the album of the first two is loved.
    const auto empty = home.home().getChildFile("Music/Other/empty.flac");
    ASSERT_TRUE(empty.create().wasOk());
    model->queue = {good.getFullPathName(), broken.getFullPathName(), empty.getFullPathName()};
    model->currentIndex = 0;
    model->loadFile(good.getFullPathName(), false);
    ASSERT_TRUE(model->hasTrack());
    auto panel = makePanel();
    panel->toggleFavourite();
    ASSERT_TRUE(panel->favouriteShown());
    struct Case
    {
        juce::File file;
        const char* format;
        bool loved;
    };
    for (const auto& c : {Case{broken, "WAV", true}, Case{empty, "FLAC", false}})
    {
        SCOPED_TRACE(c.file.getFileName());
        model->currentIndex = model->queue.indexOf(c.file.getFullPathName());
        EXPECT_FALSE(model->loadFile(c.file.getFullPathName(), false));
        panel->timerCallback();
        EXPECT_EQ(model->getTitle(), c.file.getFileNameWithoutExtension());
        EXPECT_EQ(model->getSourceName(), c.file.getParentDirectory().getFileName());
        EXPECT_EQ(panel->formatLine(), c.format);
        EXPECT_EQ(panel->badgeText(), "LOCAL LIBRARY");
        EXPECT_EQ(panel->libraryRowText(), "Local file");
        const auto information = panel->trackInformationText(model->currentTrackPath());
        EXPECT_TRUE(information.startsWith("File: " + c.file.getFileName() + "\nPath: " + c.file.getFullPathName()
                                           + "\nFormat: --\n"))
            << information;
        EXPECT_TRUE(information.endsWith("\nDuration: 0:00")) << information;
        EXPECT_EQ(panel->favouriteShown(), c.loved);
    }
}

TEST_F(PanelFixture, FavouritesKeepForeignLinesAndMatchTrimmedFoldersInTheirOwnCase)
{
    const auto track = load("Music/Album/01.wav");
    const auto folder = juce::File(track).getParentDirectory().getFullPathName();
    const auto file = favouritesFile();

    auto panel = makePanel();
    EXPECT_FALSE(panel->favouriteShown());
    panel->toggleFavourite();
    EXPECT_TRUE(panel->favouriteShown());
    EXPECT_EQ(bytesOf(file), folder.toStdString()) << "no line end after the only line";
    panel->toggleFavourite();
    EXPECT_FALSE(panel->favouriteShown());
    EXPECT_TRUE(file.existsAsFile());
    EXPECT_EQ(bytesOf(file), "") << "removing the only entry leaves an empty file";

    // Blank and foreign lines stay; an entry with spaces around it matches. The folder in another case
    // is another folder here, and matches nothing.
    const auto upper = "  " + folder.toUpperCase().toStdString() + "  \r\n";
    const std::string foreign = "/other/album\r\n\r\n" + upper + "  " + folder.toStdString() + "  \r\n/last";
    file.replaceWithData(foreign.data(), foreign.size());
    auto second = makePanel();
    EXPECT_TRUE(second->favouriteShown());
    second->toggleFavourite();
    EXPECT_FALSE(second->favouriteShown());
    EXPECT_EQ(bytesOf(file), "/other/album\r\n\r\n" + upper + "/last");
    second->toggleFavourite();
    EXPECT_EQ(bytesOf(file), "/other/album\r\n\r\n" + upper + "/last\r\n" + folder.toStdString());

    // Another track of the same folder shares the heart; after a path change it is read again.
    const auto sibling = juce::File(track).getSiblingFile("02.wav");
    test::writeBytes(sibling, test::pcmWav(8000, 2, 16, std::vector<int32_t>(1600, 100)));
    model->queue = {sibling.getFullPathName()};
    model->loadFile(sibling.getFullPathName(), false);
    ASSERT_EQ(model->currentTrackPath(), sibling.getFullPathName());
    panel->timerCallback();
    EXPECT_TRUE(panel->favouriteShown());
    panel->toggleFavourite();
    EXPECT_FALSE(panel->favouriteShown());
    EXPECT_EQ(bytesOf(file), "/other/album\r\n\r\n" + upper + "/last");
}

// The heart changes its own line only: every other line keeps its bytes and its line end, whatever
// its encoding. A UTF-16 list cannot keep them beside a UTF-8 line: it is kept aside first.
TEST_F(PanelFixture, TheHeartKeepsTheBytesOfEveryLineItDidNotChange)
{
    const auto track = load("Music/Album/01.wav");
    const auto folder = juce::File(track).getParentDirectory().getFullPathName().toStdString();
    const auto file = favouritesFile();
    // Bytes of any value but a line end, so the file is one line.
    std::string random;
    juce::Random generator(84);
    for (int i = 0; i < 64; ++i)
        if (const auto byte = static_cast<char>(generator.nextInt(256)); byte != '\r' && byte != '\n')
            random += byte;
    struct Case
    {
        const char* what;
        std::string before, first, second; // the file before and after each toggle
    };
    const std::string latin = "Caf\xe9 - Album\r\n/m\xfasica\r\n/last";
    const Case cases[] = {
        {"Latin-1 and CR LF lines", latin, latin + "\r\n" + folder, latin},
        {"random bytes", random, random + "\r\n" + folder, random},
        // Read as lines of text, the file ends in an empty line, which stays before the album.
        {"a last line end", "Caf\xe9\r\n", "Caf\xe9\r\n\r\n" + folder, "Caf\xe9\r\n"},
        {"the album between Latin-1 lines", "Caf\xe9\n" + folder + "\r\n\xe9t\xe9", "Caf\xe9\n\xe9t\xe9",
         "Caf\xe9\n\xe9t\xe9\r\n" + folder},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(file.replaceWithData(c.before.data(), c.before.size())) << c.what;
        auto panel = makePanel();
        const bool listed = panel->favouriteShown();
        panel->toggleFavourite();
        EXPECT_EQ(panel->favouriteShown(), !listed) << c.what;
        EXPECT_EQ(bytesOf(file), c.first) << c.what;
        panel->toggleFavourite();
        EXPECT_EQ(panel->favouriteShown(), listed) << c.what;
        EXPECT_EQ(bytesOf(file), c.second) << c.what;
        EXPECT_TRUE(test::keptAsideCopies(file).isEmpty()) << c.what;
    }

    const auto utf16 = juce::String("/other/album\r\n") + juce::String(folder);
    juce::MemoryOutputStream wide;
    wide.writeShort(static_cast<short>(0xfeff));
    for (auto p = utf16.toUTF16(); *p != 0; ++p)
        wide.writeShort(static_cast<short>(*p));
    ASSERT_TRUE(file.replaceWithData(wide.getData(), wide.getDataSize()));
    auto panel = makePanel();
    EXPECT_TRUE(panel->favouriteShown());
    panel->toggleFavourite();
    EXPECT_FALSE(panel->favouriteShown());
    EXPECT_EQ(bytesOf(file), "/other/album");
    const auto kept = test::keptAsideCopies(file);
    ASSERT_EQ(kept.size(), 1);
    juce::MemoryBlock original;
    ASSERT_TRUE(kept[0].loadFileAsData(original));
    EXPECT_TRUE(original.matches(wide.getData(), wide.getDataSize()));
}

// An album whose folder name holds a line break is one escaped line of the heart's list, read back by
// the next panel; halves an earlier build wrote stay as they were. A playlist cannot carry its tracks:
// the addition is refused with the playlist's box, and the playlist stays as it was.
TEST_F(PanelFixture, AnAlbumWhoseNameHoldsALineBreakIsOneLineOfTheHeartAndNoPlaylistLine)
{
    const struct
    {
        const char* what;
        juce::String name;
        std::string line; // the name as the list writes it
    } cases[] = {
        {"LF", "New\nLine Album", "New%0ALine Album"},
        {"CR", "Car\rReturn", "Car%0DReturn"},
        {"CR LF", "100% \r\n Both", "100%25 %0D%0A Both"},
    };
    const auto mix = playlistsFolder().getChildFile("Mix.m3u8");
    ASSERT_TRUE(mix.replaceWithText("#EXTM3U\n"));
    for (const auto& c : cases)
    {
        const auto track = load("Music/" + c.name + "/01.wav");
        const auto folder = juce::File(track).getParentDirectory().getFullPathName();
        const auto file = favouritesFile();
        // As an earlier build wrote it: the folder cut in two.
        const auto original = "/other/album\r\n" + folder.toStdString();
        ASSERT_TRUE(file.replaceWithData(original.data(), original.size())) << c.what;

        auto panel = makePanel();
        EXPECT_FALSE(panel->favouriteShown()) << c.what;
        panel->toggleFavourite();
        EXPECT_TRUE(panel->favouriteShown()) << c.what;
        const auto parent = juce::File(folder).getParentDirectory().getFullPathName().toStdString();
        EXPECT_EQ(bytesOf(file), original + "\r\nESC\t" + parent + "/" + c.line) << c.what;
        EXPECT_TRUE(makePanel()->favouriteShown()) << c.what;
        panel->toggleFavourite();
        EXPECT_FALSE(panel->favouriteShown()) << c.what;
        EXPECT_EQ(bytesOf(file), original) << c.what;

        boxes.clear();
        const auto refusal = "Lumentide could not update the selected playlist.\n\n" + mix.getFullPathName()
                             + "\nThe track's path holds a line break, which a playlist line cannot carry.";
        panel->handleMenuResult(100, track, {mix});
        ASSERT_EQ(boxes.size(), 1u) << c.what;
        EXPECT_EQ(boxes[0].icon, juce::MessageBoxIconType::WarningIcon);
        EXPECT_EQ(boxes[0].title, "Playlist error");
        EXPECT_EQ(boxes[0].text, refusal) << c.what;
        EXPECT_EQ(bytesOf(mix), "#EXTM3U\r\n") << c.what;
    }

    // A playlist created for such a track is made, and the track refused in the same box.
    boxes.clear();
    makePanel()->createPlaylistNamed("Night");
    const auto night = playlistsFolder().getChildFile("Night.m3u8");
    EXPECT_EQ(bytesOf(night), "#EXTM3U\r\n");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Lumentide could not update the selected playlist.\n\n" + night.getFullPathName()
                                 + "\nThe track's path holds a line break, which a playlist line cannot carry.");
}

TEST_F(PanelFixture, TheListIsReadWithinItsSizeBound)
{
    const auto track = load("Music/Album/01.wav");
    const auto folder = juce::File(track).getParentDirectory().getFullPathName().toStdString();
    test::expectSizeBoundsHold({{"favorites.txt", favouritesFile(), maxAlbumListBytes, folder + "\r\n", "",
                                 [this] { return makePanel()->favouriteShown(); }}});
}

TEST_F(PanelFixture, TheHeartShowsWhatTheFileSaysWhenTheWriteFails)
{
    load("Music/Album/01.wav");
    auto panel = makePanel();
    // A folder where the list should be: nothing can replace it.
    ASSERT_TRUE(favouritesFile().createDirectory().wasOk());
    panel->toggleFavourite();
    EXPECT_FALSE(panel->favouriteShown()) << "nothing was saved";
    EXPECT_TRUE(favouritesFile().isDirectory());
    // Told in the panel's own box, with the file and the system's reason.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Reference Shelf error");
    EXPECT_EQ(boxes[0].text, "Lumentide could not update the Reference Shelf.\n\n" + favouritesFile().getFullPathName()
                                 + "\nIs a directory");

    // A list the heart would take past the bound it is read within is not written either.
    ASSERT_TRUE(favouritesFile().deleteRecursively());
    const auto full = "/" + std::string(static_cast<size_t>(maxAlbumListBytes) - 1, 'x');
    ASSERT_TRUE(favouritesFile().replaceWithData(full.data(), full.size()));
    panel->toggleFavourite();
    EXPECT_FALSE(panel->favouriteShown());
    EXPECT_EQ(bytesOf(favouritesFile()), full);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "Lumentide could not update the Reference Shelf.\n\n" + favouritesFile().getFullPathName()
                                 + "\nThe file would grow past 16 MB, more than Lumentide reads back.");
}

TEST_F(PanelFixture, PlaylistsCreatedAndExtendedFromThePanel)
{
    const auto track = load("Music/Album/01.wav");
    auto panel = makePanel();

    panel->createPlaylistNamed(" Live: 1/2 ");
    const auto live = playlistsFolder().getChildFile("Live 12.m3u8");
    ASSERT_TRUE(live.existsAsFile());
    EXPECT_EQ(bytesOf(live), "#EXTM3U\r\n\r\n" + track.toStdString() + "\r\n");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Added to playlist");
    EXPECT_EQ(boxes[0].text, "'01' was added to 'Live 12'.");

    panel->createPlaylistNamed(" Live 12");
    EXPECT_EQ(boxes.back().title, "Playlist already exists");
    EXPECT_EQ(boxes.back().text, "A playlist named 'Live 12' already exists.");
    panel->createPlaylistNamed(" <>:\"/\\|?* ");
    EXPECT_EQ(boxes.back().title, "Playlist name required");
    EXPECT_EQ(boxes.back().text, "Enter a valid playlist name.");

    // A line relative to the playlist's folder names the track: nothing is written.
    const auto relative = home.home().getChildFile("Music/Lists/rel.m3u8");
    const std::string relativeText = "#EXTM3U\r\n..\\Album\\01.wav\r\n";
    relative.getParentDirectory().createDirectory();
    relative.replaceWithData(relativeText.data(), relativeText.size());
    boxes.clear();
    EXPECT_TRUE(panel->addCurrentTrackToPlaylist(relative));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Already in playlist");
    EXPECT_EQ(boxes[0].text, "'01' is already in 'rel'.");
    EXPECT_EQ(bytesOf(relative), relativeText);

    // A 0-byte playlist gets the header first.
    const auto empty = playlistsFolder().getChildFile("empty.m3u");
    ASSERT_TRUE(empty.create().wasOk());
    EXPECT_TRUE(panel->addCurrentTrackToPlaylist(empty));
    EXPECT_EQ(bytesOf(empty), "#EXTM3U\r\n" + track.toStdString() + "\r\n");

    // The menu keeps the list of its moment: a playlist deleted meanwhile fails with the box.
    const auto listed = listPlaylistFiles();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].getFileName(), "empty.m3u");
    EXPECT_EQ(listed[1].getFileName(), "Live 12.m3u8");
    ASSERT_TRUE(live.deleteFile());
    boxes.clear();
    panel->handleMenuResult(101, track, listed);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Playlist error");
    EXPECT_EQ(boxes[0].text, "Lumentide could not update the selected playlist.");
    EXPECT_FALSE(live.exists());
    panel->handleMenuResult(102, track, listed);
    EXPECT_EQ(boxes.size(), 1u) << "beyond the remembered list nothing happens";
}

TEST_F(PanelFixture, TheOverflowMenuListsItsItemsAndTrackInformation)
{
    const auto track = load("Music/Album/01.wav");
    auto panel = makePanel();
    playlistsFolder().getChildFile("b.m3u8").create();
    playlistsFolder().getChildFile("A.m3u").create();
    playlistsFolder().getChildFile("notes.txt").create();
    const auto menu = panel->buildOverflowMenu(listPlaylistFiles());
    juce::StringArray items;
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
    {
        const auto& item = it.getItem();
        if (!item.isSeparator)
            items.add(juce::String(item.itemID) + " " + item.text);
    }
    EXPECT_EQ(items.joinIntoString("|"),
              "1 Save album to Reference Shelf|0 Add current track to playlist|10 + New playlist...|100 A|101 b|"
              "2 Show in Explorer|3 Copy file path|4 Track information");

    panel->handleMenuResult(4, track, {});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Track information");
    EXPECT_EQ(boxes[0].text, "File: 01.wav\nPath: " + track
                                 + "\nFormat: Lumentide Native PCM Engine\nSource rate: 8.0 kHz\nBit depth: 16 bit\n"
                                   "Channels: 2\nDuration: 0:00");
}

TEST_F(PanelFixture, TheOverflowMenuOpensUnderItsDots)
{
    load("Music/Album/01.wav");
    auto panel = makePanel();
    juce::Component page;
    page.setSize(1600, 900);
    page.addAndMakeVisible(*panel);
    panel->setTopLeftPosition(320, 60);

    const auto options = panel->overflowMenuOptions();
    EXPECT_EQ(options.getTargetComponent(), panel.get());
    const auto area = panel->getLocalArea(nullptr, options.getTargetScreenArea());
    EXPECT_LT(area.getWidth(), 40) << "not the whole panel";
    EXPECT_LT(area.getHeight(), 40);

    // The area is where the three dots are drawn (amber, right of the heart).
    const auto image = panel->createComponentSnapshot(panel->getLocalBounds(), false, 1.0f);
    int dots = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto c = image.getPixelAt(x, y); c.getRed() > 150 && c.getBlue() < 80)
                ++dots;
    EXPECT_GT(dots, 6);
    page.removeChildComponent(panel.get());
}

// Additions to a large playlist, from the library and from this panel, wait in one queue and land in
// the order chosen; the panel's boxes keep their titles and texts, each told once.
TEST_F(PanelFixture, AdditionsToALargePlaylistFromTheLibraryAndThePanelLandInTurn)
{
    const auto track = load("Music/Album/01.wav");
    const auto other = home.home().getChildFile("Music/Album/02.wav");
    ASSERT_TRUE(other.replaceWithText("x"));
    const auto big = playlistsFolder().getChildFile("Big.m3u8");
    const std::string text =
        "#EXTM3U\r\n#" + std::string(static_cast<size_t>(PlaylistChanges::atOnceBytes), ' ') + "\r\n";
    ASSERT_TRUE(big.replaceWithData(text.data(), text.size()));
    auto panel = makePanel();
    AlbumBrowser library(*model, LibraryLaunchMode::Home, {});
    AlbumBrowserProbe probe(library);

    juce::WaitableEvent open{true};
    PlaylistChanges::gateForTesting = [&open] { open.wait(60000); };
    probe.trackMenuChosen(100, other, 0, {big});
    panel->handleMenuResult(100, track, {big});
    panel->handleMenuResult(100, track, {big});
    PlaylistChanges::gateForTesting = nullptr;
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(bytesOf(big), text) << "held";

    open.signal();
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return boxes.size() == 2; }, 30000));
    EXPECT_EQ(boxes[0].icon, juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ(boxes[0].title, "Added to playlist");
    EXPECT_EQ(boxes[0].text, "'01' was added to 'Big'.");
    EXPECT_EQ(boxes[1].title, "Already in playlist");
    EXPECT_EQ(boxes[1].text, "'01' is already in 'Big'.");
    EXPECT_EQ(readPlaylist(big), (juce::Array<juce::File>{other, juce::File(track)}));
    test::runMessageLoop(30);
    EXPECT_EQ(boxes.size(), 2u);
}
