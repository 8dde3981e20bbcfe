/*
 * Builds a small library on disk, opens it in an AlbumBrowser and a TrackMetadata panel over a
 * virtual audio output, then makes the data folder read-only and attempts a table of changes. A
 * table row joins an action, the exact text of the box it must raise and a check of what the
 * window shows afterwards. The order matters: the files exist before the window reads them, the
 * background workers finish before the folder is locked, and the listing that the final state is
 * compared with is taken after that.
 */
#include "library/browser/AlbumBrowser.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "platform/ui/UiNotifier.h"
#include "playback/model/TransportModel.h"
#include "shell/transport/TrackMetadata.h"
#include "tests/library/support/AlbumBrowserProbe.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
namespace va = platform::audio::virtualaudio;

// The system's text for EROFS, and the last line of each expected box. A failure for another
// reason, such as a missing folder, would not match.
const juce::String readOnly = "Read-only file system";

// Every file below the folder with its bytes.
std::map<juce::String, juce::String> filesBelow(const juce::File& folder)
{
    std::map<juce::String, juce::String> files;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, true, "*"))
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData(bytes);
        files[file.getFullPathName()] = bytes.toString();
    }
    return files;
}

// The files added, removed or changed between two listings.
juce::StringArray changedFiles(const std::map<juce::String, juce::String>& before,
                               const std::map<juce::String, juce::String>& after)
{
    // The first pass finds files that are new or hold other bytes, the second those that are gone.
    // Before {a:1, b:2} and after {a:9, c:3} give a, c, b; equal listings give an empty array.
    juce::StringArray changed;
    for (const auto& [file, bytes] : after)
        if (const auto found = before.find(file); found == before.end() || found->second != bytes)
            changed.add(file);
    for (const auto& [file, bytes] : before)
        if (after.count(file) == 0)
            changed.add(file);
    return changed;
}

// A user's library as the window shows it: one source holding one album, which plays, and a saved
// share; the album is a favourite and on the Reference Shelf, has a note, a role and a moment. The
// boxes of the player go to `boxes`, the heart panel's own to `panelBoxes`, as "title|text".
struct SavedLibrary : ::testing::Test, platform::UiNotifier
{
    // Uses EXPECT throughout, because ASSERT returns from the function and cannot be used in a
    // constructor.
    SavedLibrary()
    {
        va::EndpointConfig config;
        // Offers the virtual output the 44100 Hz, 16-bit format of the tracks written below.
        config.exclusiveFormats.push_back(va::stereoFormat(44100, 16, 16, false));
        audio->setDefaultEndpoint(audio->addEndpoint(config)->config().id);
        test::writeBytes(track, test::pcmWav(44100, 2, 16, std::vector<int32_t>(8820, 500)));
        // This folder is not listed in sources.txt. It is the one that the "+ SOURCE" and new
        // network source actions try to add.
        test::writeBytes(more.getChildFile("Record/1.wav"), test::pcmWav(44100, 2, 16, std::vector<int32_t>(8820, 5)));
        nasRoot.createDirectory();
        index.createDirectory();
        const auto album = albumFolder.getFullPathName();
        EXPECT_TRUE(index.getChildFile("sources.txt").replaceWithText(music.getFullPathName()));
        // One share per line: the network path, a tab, and the local folder it is reached through.
        EXPECT_TRUE(
            index.getChildFile("network-sources.txt").replaceWithText("\\\\nas\\music\t" + nasRoot.getFullPathName()));
        EXPECT_TRUE(index.getChildFile("album_favorites.txt").replaceWithText(album));
        // Exists but is empty, so the album starts out unmarked, and the file is part of the
        // listing compared at the end.
        EXPECT_TRUE(index.getChildFile("references.txt").create().wasOk());
        // A different list from album_favorites.txt: the heart in the panel writes this one, the
        // FAVORITE button the other.
        EXPECT_TRUE(index.getChildFile("favorites.txt").replaceWithText(album));
        EXPECT_TRUE(AlbumBrowserProbe::notesFile(album).replaceWithText("old note"));
        EXPECT_TRUE(AlbumBrowserProbe::dnaFile(album).replaceWithText("VOCALS"));
        EXPECT_TRUE(AlbumBrowserProbe::momentsFile(album).replaceWithText(
            "<referenceMoments><moment track=\"" + track.getFullPathName()
            + "\" seconds=\"0.1\" roles=\"VOCALS\" note=\"kept\"/></referenceMoments>"));

        // Set before the browser exists, so a warning raised while it opens lands in boxes too and
        // upsets the count in the test.
        platform::setUiNotifierForTesting(this);
        model = std::make_unique<TransportModel>();
        // Keeps the model's own timer from firing while the test runs the message loop.
        model->stopTimer();
        model->queue = {track.getFullPathName()};
        model->currentIndex = 0;
        EXPECT_TRUE(model->loadFile(track.getFullPathName(), false));
        panel = std::make_unique<TrackMetadata>(*model);
        // The panel reports through this hook and not through the notifier, hence the second list.
        panel->messageBoxForTesting = [this](juce::MessageBoxIconType, const juce::String& title,
                                             const juce::String& text) { panelBoxes.add(title + "|" + text); };
        browser = std::make_unique<AlbumBrowser>(*model, LibraryLaunchMode::Home, juce::String());
        browser->setBounds(0, 0, 1656, 892);
        probe = std::make_unique<AlbumBrowserProbe>(*browser);
        // The album list fills while the message loop runs, so opening album 0 has to wait until
        // it is there.
        EXPECT_TRUE(test::runMessageLoopUntil([&] { return probe->albumFolders().size() == 1; }));
        probe->openAlbumAt(0);
        EXPECT_EQ(probe->currentAlbum(), album);
    }
    ~SavedLibrary() override
    {
        // Takes things down in reverse: the probe refers to the browser, and the browser and panel
        // refer to the model. The notifier stays until they are gone, so a late warning still has
        // somewhere to go.
        probe.reset();
        browser.reset();
        panel.reset();
        model.reset(); // before the virtual output goes
        platform::setUiNotifierForTesting(nullptr);
    }

    void showWarning(const juce::String& title, const juce::String& text) override { boxes.add(title + "|" + text); }

    // Gives -1 for a folder that is not listed, which is what the checks for a refused source look
    // for.
    int rowOf(const juce::File& root) const { return probe->roots().indexOf(root.getFullPathName()); }

    // The declaration order counts. The files below are built from home, so it must come first,
    // and as members are destroyed in reverse, home and audio outlive the rest.
    test::ScopedTestHome home;
    va::ScopedVirtualAudio audio;
    juce::File index = home.dataFolder().getChildFile("LibraryIndex");
    juce::File music = home.home().getChildFile("Music"), more = home.home().getChildFile("More");
    juce::File albumFolder = music.getChildFile("Album"), track = albumFolder.getChildFile("1.wav");
    juce::File nasRoot = home.home().getChildFile("nas");
    std::unique_ptr<TransportModel> model;
    std::unique_ptr<TrackMetadata> panel;
    std::unique_ptr<AlbumBrowser> browser;
    std::unique_ptr<AlbumBrowserProbe> probe;
    juce::StringArray boxes, panelBoxes;
};
} // namespace

// With the player's data folder read-only (a read-only home, a full disk), every change the user asks
// for is told, once per attempt, with what could not be done, the file and the system's reason; the
// files stay as they were, and the window shows what they hold.
TEST_F(SavedLibrary, AChangeThatCannotBeSavedIsToldAtEachAttemptAndTheWindowShowsTheFiles)
{
    const auto album = albumFolder.getFullPathName();
    const auto click = [](juce::Button& button) { button.triggerClick(); }; // carried out through the loop
    // Both act and expectShown run on every attempt, so an action has to set up its own selection
    // or text again and must not rely on the attempt before.
    struct Action
    {
        const char* what;
        std::function<void()> act;
        juce::String box; // title|what could not be done, then the file
        std::function<void()> expectShown;
    };
    // Builds the expected text: title, bar, what failed, an empty line, the file's path, then the
    // system's reason on its own line.
    const auto library = [&](const char* text, const juce::File& file)
    { return juce::String(librarySaveFailureTitle) + "|" + text + "\n\n" + file.getFullPathName() + "\n" + readOnly; };
    const auto notes = AlbumBrowserProbe::notesFile(album);
    const auto roles = AlbumBrowserProbe::dnaFile(album);
    const auto moments = AlbumBrowserProbe::momentsFile(album);
    const auto sources = index.getChildFile("sources.txt");
    const auto shares = index.getChildFile("network-sources.txt");
    const Action actions[] = {
        {"the heart", [&] { panel->toggleFavourite(); },
         "Reference Shelf error|Lumentide could not update the Reference Shelf.\n\n"
             + index.getChildFile("favorites.txt").getFullPathName() + "\n" + readOnly,
         [&] { EXPECT_TRUE(panel->favouriteShown()); }},
        {"FAVORITE", [&] { click(probe->favoriteButton()); },
         library("Lumentide could not take the album off the favorites.", index.getChildFile("album_favorites.txt")),
         [&]
         {
             // The album is already a favourite, so the click tries to remove it, and the button
             // has to go on showing the saved state.
             EXPECT_EQ(probe->favoriteButton().getButtonText(), "FAVORITED");
             EXPECT_EQ(probe->lists().albumFavorites, juce::StringArray(album));
         }},
        {"MARK AS REFERENCE", [&] { click(probe->referenceButton()); },
         library("Lumentide could not mark the album as a reference.", index.getChildFile("references.txt")),
         [&]
         {
             EXPECT_EQ(probe->referenceButton().getButtonText(), "MARK AS REFERENCE");
             EXPECT_TRUE(probe->lists().references.isEmpty());
         }},
        {"a role", [&] { click(probe->roleButton(1)); }, library("Lumentide could not save the album's roles.", roles),
         [&]
         {
             // The saved file holds one role, shown by button 0. Button 1, just clicked, must fall
             // back to off.
             EXPECT_TRUE(probe->roleButton(0).getToggleState());
             EXPECT_FALSE(probe->roleButton(1).getToggleState());
         }},
        {"the note",
         [&]
         {
             // Typing alone does not save; running out the timer by hand triggers the save without
             // a real wait.
             probe->notes().setText("a new note", true);
             probe->expireNoteTimer();
         },
         library("Lumentide could not save the album's notes.", notes),
         [&] { EXPECT_EQ(probe->notes().getText(), "old note"); }},
        {"SAVE THIS MOMENT",
         [&]
         {
             probe->momentNote().setText("loud here", true);
             click(probe->saveMomentButton());
         },
         library("Lumentide could not save the album's moments.", moments),
         [&]
         {
             // An ASSERT because the next line reads element 0. It leaves just this lambda, so the
             // remaining actions still run.
             ASSERT_EQ(probe->moments().size(), 1);
             EXPECT_EQ(probe->moments()[0].note, "kept");
             EXPECT_EQ(probe->momentNote().getText(), "loud here") << "the note typed for it stays";
         }},
        {"REMOVE MOMENT",
         [&]
         {
             // Selects the moment again on each attempt, as the button needs a selected row.
             probe->momentList().selectRow(0);
             click(probe->removeMomentButton());
         },
         library("Lumentide could not save the album's moments.", moments),
         [&] { EXPECT_EQ(probe->moments().size(), 1); }},
        {"+ SOURCE",
         [&]
         {
             probe->chooseWith(more);
             click(probe->addSourceButton());
         },
         library("Lumentide could not save the new library source.", sources),
         [&]
         {
             EXPECT_EQ(rowOf(more), -1);
             EXPECT_FALSE(probe->lists().localSources.contains(more.getFullPathName()));
             EXPECT_EQ(probe->selectedRoot(), music.getFullPathName()) << "the new folder is not opened";
             EXPECT_EQ(probe->albumFolders(), juce::StringArray(album));
         }},
        {"REMOVE on the local source",
         [&]
         {
             // The row is looked up by path each time. Had the first attempt dropped the source,
             // the second would get -1.
             probe->rootList().selectRow(rowOf(music));
             click(probe->removeSourceButton());
         },
         library("Lumentide could not remove the library source.", sources),
         [&]
         {
             EXPECT_GE(rowOf(music), 0);
             EXPECT_TRUE(probe->lists().localSources.contains(music.getFullPathName()));
         }},
        {"REMOVE on the network source",
         [&]
         {
             probe->rootList().selectRow(rowOf(nasRoot));
             click(probe->removeSourceButton());
         },
         library("Lumentide could not remove the network source.", shares),
         [&]
         {
             EXPECT_GE(rowOf(nasRoot), 0);
             EXPECT_EQ(probe->sharePathFor(nasRoot.getFullPathName()), "\\\\nas\\music");
         }},
        {"a new network source that connected",
         [&] {
             // Hands over the result of a successful connection directly, so no network is
             // involved; what is left to fail is writing the share to its file.
             probe->finishConnect({true, "\\\\other\\music", more.getFullPathName(), {}});
         },
         library("Lumentide could not save the network source.", shares),
         [&]
         {
             EXPECT_EQ(rowOf(more), -1);
             EXPECT_TRUE(probe->sharePathFor(more.getFullPathName()).isEmpty());
             // Still the one share from the fixture, so the new one was not kept in memory either.
             EXPECT_EQ(probe->lists().networkSources.size(), 1);
             EXPECT_EQ(probe->subtitle().getText(), "NETWORK / NAS  |  NOT SAVED  |  \\\\other\\music");
             EXPECT_NE(probe->selectedRoot(), more.getFullPathName()) << "not opened as a source";
         }},
    };

    // The workers the window started write the library's caches outside the read-only view: they
    // finish first, so that what the files hold now is what the actions must leave.
    ASSERT_TRUE(test::runMessageLoopUntil(
        [&]
        {
            // READY alone is not enough: the scan and the artwork have workers of their own, and
            // any of them could still write.
            return probe->technicalStatus().startsWith("TECH INDEX | READY") && !probe->technicalRunning()
                   && !probe->scanning() && !probe->artworkRunning();
        }))
        << probe->technicalStatus();
    // A local of the test body, so it is destroyed before the fixture takes the window down.
    test::ScopedReadOnlyFolder readOnlyData(home.dataFolder());
    ASSERT_TRUE(readOnlyData.ok()) << readOnlyData.whatFailed();
    const auto before = filesBelow(home.dataFolder());
    int told = 0;
    for (const auto& action : actions)
    {
        SCOPED_TRACE(action.what);
        // The second attempt shows that a failure is neither remembered nor silenced: the same
        // action must raise the same box again.
        for (int attempt = 1; attempt <= 2; ++attempt)
        {
            action.act();
            ++told;
            // Waits with >=, so a surplus box ends the wait as well; the exact count is checked
            // next. If no box comes, the wait runs out and fails here.
            EXPECT_TRUE(test::runMessageLoopUntil([&] { return boxes.size() + panelBoxes.size() >= told; }));
            EXPECT_EQ(boxes.size() + panelBoxes.size(), told)
                << "one box for each attempt: " << boxes.joinIntoString(" / ");
            // The title tells which list to look in: library failures go through the notifier, the
            // heart's through the panel.
            const auto& shown = action.box.startsWith(librarySaveFailureTitle) ? boxes : panelBoxes;
            // With no box at all the index is -1, for which StringArray gives an empty string, so
            // this fails as a plain mismatch.
            EXPECT_EQ(shown[shown.size() - 1], action.box);
            action.expectShown();
        }
    }
    // Joined into one string so that a failure prints the paths of the changed files.
    EXPECT_EQ(changedFiles(before, filesBelow(home.dataFolder())).joinIntoString("\n").toStdString(), "")
        << "every file as it was";
}
