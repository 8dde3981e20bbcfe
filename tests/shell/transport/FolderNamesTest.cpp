#include "library/browser/AlbumBrowser.h"
#include "library/lists/LibraryLists.h"
#include "library/reference/ReferenceConsole.h"
#include "playback/model/TransportModel.h"
#include "shell/transport/TrackMetadata.h"
#include "tests/library/support/AlbumBrowserProbe.h"
#include "tests/library/support/ReferenceConsoleProbe.h"
#include "tests/shell/support/CaughtWarnings.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
// A private home, a playback model (its timer stopped), and the heart and the library as their owners
// build them.
struct FolderNamesFixture : ::testing::Test
{
    FolderNamesFixture()
    {
        model = std::make_unique<TransportModel>();
        model->stopTimer();
    }

    // An album folder below the music folder holding one short track; its full path.
    juce::String album(const juce::String& name) const
    {
        const auto track = home.home().getChildFile("Music").getChildFile(name).getChildFile("01.wav");
        EXPECT_TRUE(test::writeBytes(track, test::pcmWav(8000, 2, 16, std::vector<int32_t>(1600, 100))));
        return track.getParentDirectory().getFullPathName();
    }

    void play(const juce::String& folder)
    {
        const auto track = folder + "/01.wav";
        model->queue = {track};
        model->currentIndex = 0;
        model->loadFile(track, false);
        ASSERT_EQ(model->currentTrackPath(), track);
    }

    std::unique_ptr<TrackMetadata> heart()
    {
        auto panel = std::make_unique<TrackMetadata>(*model);
        panel->stopTimer();
        panel->setSize(964, 194);
        panel->messageBoxForTesting = [this](juce::MessageBoxIconType, const juce::String& title, const juce::String&)
        { boxes.add(title); };
        return panel;
    }

    std::unique_ptr<AlbumBrowser> library()
    {
        auto browser = std::make_unique<AlbumBrowser>(*model, LibraryLaunchMode::Home, juce::String());
        browser->setBounds(0, 0, 1656, 892);
        test::runMessageLoop(30);
        return browser;
    }

    static void click(juce::Button& button)
    {
        button.triggerClick();
        test::runMessageLoop(5);
    }

    static juce::StringArray sorted(juce::StringArray folders)
    {
        folders.sort(false);
        return folders;
    }

    std::string bytesOf(const char* name) const
    {
        juce::MemoryBlock block;
        index.getChildFile(name).loadFileAsData(block);
        return {static_cast<const char*>(block.getData()), block.getSize()};
    }

    test::ScopedTestHome home;
    test::CaughtWarnings warnings; // the model's, for a track it cannot start without an output
    juce::File index = libraryIndexFolder();
    std::unique_ptr<TransportModel> model;
    juce::StringArray boxes;
};
} // namespace

// White space at either end of a folder's name and its letter case are part of the name. Each folder
// is hearted, made a favourite and a reference and added with + SOURCE beside a twin already in every
// list whose name differs only there; the next heart, library and console show it as set and the twin
// as it was, and taking it off again gives every list back byte for byte.
TEST_F(FolderNamesFixture, EveryListKeepsAFoldersExactNameBesideItsTwin)
{
    const struct
    {
        const char* what;
        const char* name;
        const char* twin;
        bool escaped; // whether the lists write the folder's line escaped
    } cases[] = {
        {"ending in a space", "Trail Album ", "Trail Album", true},
        {"beginning with a space", " Lead Album", "Lead Album", false},
        {"ending in a tab", "Tab Album\t", "Tab Album", true},
        {"differing only in case", "Rock/Same", "rock/Same", false},
    };
    const char* lists[] = {"favorites.txt", "album_favorites.txt", "references.txt", "sources.txt"};
    const auto dot = juce::String::charToString(0x00b7);
    for (const auto& c : cases)
    {
        const auto folder = album(c.name), twin = album(c.twin);
        const auto before = "/elsewhere/A\r\n" + twin.toStdString();
        for (const auto* list : lists)
            ASSERT_TRUE(index.getChildFile(list).replaceWithData(before.data(), before.size())) << c.what;
        play(folder);
        {
            auto panel = heart();
            EXPECT_FALSE(panel->favouriteShown()) << c.what;
            panel->toggleFavourite();
            EXPECT_TRUE(panel->favouriteShown()) << c.what;

            auto browser = library();
            AlbumBrowserProbe probe(*browser);
            probe.chooseWith(juce::File(folder));
            click(probe.addSourceButton());
            ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.albumFolders() == juce::StringArray(folder); }))
                << c.what;
            probe.openAlbumAt(0);
            EXPECT_EQ(probe.favoriteButton().getButtonText(), "FAVORITE") << c.what;
            EXPECT_EQ(probe.referenceButton().getButtonText(), "MARK AS REFERENCE") << c.what;
            click(probe.favoriteButton());
            click(probe.referenceButton());
        }
        const auto set = before + "\r\n" + (c.escaped ? "ESC\t" : "") + folder.toStdString();
        for (const auto* list : lists)
            EXPECT_EQ(bytesOf(list), set) << c.what << ", " << list;

        // Read back by a new heart, library and console.
        EXPECT_TRUE(heart()->favouriteShown()) << c.what;
        auto browser = library();
        AlbumBrowserProbe probe(*browser);
        EXPECT_EQ(probe.roots(), juce::StringArray("/elsewhere/A", twin, folder)) << c.what;
        EXPECT_EQ(probe.rowDetail(folder), "LOCAL  " + dot + "  " + folder) << c.what;
        probe.rootList().selectRow(2);
        ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.albumFolders() == juce::StringArray(folder); }))
            << c.what;
        probe.openAlbumAt(0);
        EXPECT_EQ(probe.favoriteButton().getButtonText(), "FAVORITED") << c.what;
        EXPECT_EQ(probe.referenceButton().getButtonText(), "YOUR REFERENCE") << c.what;
        for (const int shelf : {1, 3})
        {
            click(*probe.chips()[static_cast<size_t>(shelf)]);
            EXPECT_EQ(sorted(probe.albumFolders()), sorted({twin, folder})) << c.what << ", shelf " << shelf;
        }
        {
            ReferenceConsole console(*model);
            EXPECT_EQ(sorted(ReferenceConsoleProbe(console).albums()), sorted({"/elsewhere/A", twin, folder}))
                << c.what;
        }

        // Taken off again.
        click(*probe.chips()[0]);
        ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.albumFolders() == juce::StringArray(folder); }))
            << c.what;
        probe.openAlbumAt(0);
        click(probe.favoriteButton());
        click(probe.referenceButton());
        EXPECT_EQ(probe.favoriteButton().getButtonText(), "FAVORITE") << c.what;
        EXPECT_EQ(probe.referenceButton().getButtonText(), "MARK AS REFERENCE") << c.what;
        ASSERT_EQ(probe.rootList().getSelectedRow(), 2) << c.what;
        click(probe.removeSourceButton());
        EXPECT_EQ(probe.roots(), juce::StringArray("/elsewhere/A", twin)) << c.what;
        auto panel = heart();
        panel->toggleFavourite();
        EXPECT_FALSE(panel->favouriteShown()) << c.what;
        for (const auto* list : lists)
            EXPECT_EQ(bytesOf(list), before) << c.what << ", " << list;
    }
    EXPECT_TRUE(boxes.isEmpty()) << boxes.joinIntoString("\n");
    EXPECT_FALSE(warnings.titles.contains(librarySaveFailureTitle)) << warnings.texts.joinIntoString("\n");
}
