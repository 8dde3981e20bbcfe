/*
 * Runs a real AlbumBrowser on a temporary home folder and checks the small files it keeps for an
 * album: its note, its roles and its captured moments. The fixture generates the tracks, names
 * their folder as a source and waits until the browser lists both albums. The tests then act
 * through the probe and compare the files on disk, or plant a file and open the album to see how
 * it is read. Opening the other album and coming back makes the browser save what is pending and
 * load the files anew. Clicks and typing arrive as messages, so the message loop has to run before
 * a result is checked.
 */
#include "library/browser/AlbumBrowser.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/PathKey.h"
#include "playback/model/TransportModel.h"
#include "tests/library/support/AlbumBrowserProbe.h"
#include "tests/library/support/LibraryTree.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
namespace va = platform::audio::virtualaudio;

// A void function of its own, since ASSERT_TRUE returns on failure and cannot stand in a
// constructor such as the fixture's. A failure leaves only this function: the constructor goes on.
void writeTone(const juce::File& file, int seconds) { ASSERT_TRUE(test::writeTone(file, seconds)); }

// One source holding two albums: "Album" with 2.wav, 10.wav and a disc folder, and "Other".
struct NotesFixture : ::testing::Test
{
    // Sets up in the order of use: the output before the model, the tracks and sources.txt before
    // the browser. The wait at the end counts on sources.txt, which names the Music folder as a
    // source.
    NotesFixture()
    {
        va::EndpointConfig config;
        config.exclusiveFormats.push_back(va::stereoFormat(8000, 16, 16, false));
        audio->setDefaultEndpoint(audio->addEndpoint(config)->config().id);
        // 400 s puts the moment at 200 s used further down exactly halfway. The names 2 and 10
        // tell number order from text order, in which "10.wav" would come first. The other tracks
        // only have to exist.
        writeTone(album.getChildFile("2.wav"), 400);
        writeTone(album.getChildFile("10.wav"), 1);
        writeTone(album.getChildFile("CD1/1.wav"), 1);
        writeTone(other.getChildFile("1.wav"), 1);
        const auto index = home.dataFolder().getChildFile("LibraryIndex");
        index.createDirectory();
        EXPECT_TRUE(index.getChildFile("sources.txt").replaceWithText(root.getFullPathName()));
        model = std::make_unique<TransportModel>();
        model->stopTimer();
        browser = std::make_unique<AlbumBrowser>(*model, LibraryLaunchMode::Home, juce::String());
        browser->setBounds(0, 0, 1656, 892);
        probe = std::make_unique<AlbumBrowserProbe>(*browser);
        // The albums are listed while the message loop runs, so the count is polled. It is two
        // although three folders hold tracks, because CD1 belongs to "Album".
        EXPECT_TRUE(test::runMessageLoopUntil([&] { return probe->albumFolders().size() == 2; }));
    }

    // Takes down each user before what it uses: the probe refers to the browser, and the browser
    // to the model.
    ~NotesFixture() override
    {
        probe.reset();
        browser.reset();
        model.reset(); // before the virtual output goes
    }

    // indexOf gives -1 for a folder that is not listed; the check of the current album is there to
    // report that. The assertion returns from this function only, so a test continues after a
    // failed opening.
    void open(const juce::File& folder)
    {
        probe->openAlbumAt(probe->albumFolders().indexOf(folder.getFullPathName()));
        ASSERT_EQ(probe->currentAlbum(), folder.getFullPathName());
    }
    // Replaces the whole text, so a call stands for the state after a keystroke, not for added
    // characters. The true asks the editor for its change message, which the loop then delivers;
    // without it the browser would not learn of the typing.
    void type(const juce::String& text)
    {
        probe->notes().setText(text, true);
        test::runMessageLoop(2);
    }
    // triggerClick only posts the click, so the button's action runs inside the message loop that
    // follows.
    static void click(juce::Button& button)
    {
        button.triggerClick();
        test::runMessageLoop(5);
    }

    test::ScopedTestHome home;
    va::ScopedVirtualAudio audio;
    juce::File root = home.home().getChildFile("Music");
    juce::File album = root.getChildFile("Album"), other = root.getChildFile("Other");
    std::unique_ptr<TransportModel> model;
    std::unique_ptr<AlbumBrowser> browser;
    std::unique_ptr<AlbumBrowserProbe> probe;
};
} // namespace

TEST_F(NotesFixture, TheNoteIsWrittenOnceAfterTheLastKeystrokeWithCrLfLineEnds)
{
    open(album);
    const auto file = AlbumBrowserProbe::notesFile(album.getFullPathName());
    // The file is named by the key of the album's path and lies outside the album. That is what
    // lets the last step below write a note whose album folder is gone.
    EXPECT_EQ(file.getParentDirectory().getFileName(), "AlbumNotes");
    EXPECT_EQ(file.getFileName(), platform::pathKey(album.getFullPathName()) + ".txt");

    // Two keystrokes: each restarts the 650 ms wait; nothing is written before it ends.
    type("a");
    EXPECT_TRUE(probe->noteTimerRunning());
    type("a\nb\r\nc  ");
    EXPECT_TRUE(probe->noteTimerRunning());
    EXPECT_FALSE(file.exists());
    probe->expireNoteTimer();
    EXPECT_FALSE(probe->noteTimerRunning());
    // Both kinds of line end come out as CR LF, the existing one without a second CR, and the two
    // spaces at the end are trimmed.
    EXPECT_EQ(file.loadFileAsString(), "a\r\nb\r\nc");
    ASSERT_TRUE(file.deleteFile());
    probe->expireNoteTimer(); // written once: nothing is pending any more
    EXPECT_FALSE(file.exists());

    type("   ");
    // Planted because no file is left from the step above: without it, writing nothing and
    // deleting the note would look alike.
    ASSERT_TRUE(file.replaceWithText("old"));
    probe->expireNoteTimer();
    EXPECT_FALSE(file.exists()) << "spaces only delete the note";

    // Opening the album again loads the note without marking it changed.
    type("kept");
    probe->expireNoteTimer();
    open(other);
    EXPECT_EQ(probe->notes().getText(), "");
    open(album);
    EXPECT_EQ(probe->notes().getText(), "kept");
    EXPECT_FALSE(probe->noteTimerRunning());

    // A note typed before its folder vanishes is still written.
    type("before the share dropped");
    ASSERT_TRUE(album.deleteRecursively());
    open(other);
    EXPECT_EQ(file.loadFileAsString(), "before the share dropped");
}

TEST_F(NotesFixture, LeavingForTheNetworkViewSavesThePendingNote)
{
    open(album);
    const auto file = AlbumBrowserProbe::notesFile(album.getFullPathName());
    type("written before the network view");
    // Guards the meaning of the test: had the wait already ended, the file would be there without
    // the network view having saved anything.
    ASSERT_TRUE(probe->noteTimerRunning());
    probe->showNetworkView();
    EXPECT_EQ(file.loadFileAsString(), "written before the network view");
    EXPECT_FALSE(probe->noteTimerRunning());
}

TEST_F(NotesFixture, RolesAreStoredAsKeywordsAndRemovedWhenNoneIsLeft)
{
    open(album);
    const auto file = AlbumBrowserProbe::dnaFile(album.getFullPathName());
    click(probe->roleButton(3)); // DYNAMICS
    EXPECT_EQ(file.loadFileAsString(), "TRANSIENTS");
    click(probe->roleButton(0));
    // The order is that of the buttons, not of the clicks: button 3 was pressed first, yet its
    // keyword follows that of button 0.
    EXPECT_EQ(file.loadFileAsString(), "VOCALS\r\nTRANSIENTS");
    click(probe->roleButton(0));
    click(probe->roleButton(3));
    EXPECT_FALSE(file.exists());

    // Spaces around a keyword, mixed case, bare line feeds and an unknown word: " vocals " still
    // turns on button 0 and "Decay" button 4, while "foo" is ignored. The album is open at this
    // point, hence the trip to the other one to have the file read.
    ASSERT_TRUE(file.replaceWithText(" vocals \nfoo\nDecay"));
    open(other);
    open(album);
    EXPECT_TRUE(probe->roleButton(0).getToggleState());
    EXPECT_FALSE(probe->roleButton(1).getToggleState());
    EXPECT_TRUE(probe->roleButton(4).getToggleState());
    EXPECT_EQ(probe->roleButton(0).findColour(juce::TextButton::buttonOnColourId), juce::Colour(0xd1ee9e14));

    // The reference line.
    EXPECT_EQ(probe->summary().getText(), "REFERENCE DNA  |  WAV  |  3 TRACKS  |  LOCAL");
    probe->toggleAlbumList(LibraryList::references);
    EXPECT_EQ(probe->summary().getText(), "REFERENCE DNA  |  WAV  |  3 TRACKS  |  REFERENCE SAVED  |  LOCAL");
    // Under a network source's root (here a mounted share) the album reads NETWORK, once its share
    // has given its tracks.
    ASSERT_TRUE(probe->addNetworkSource("\\\\nas\\music", album.getFullPathName()));
    open(album);
    EXPECT_TRUE(test::runMessageLoopUntil(
        [&] { return probe->summary().getText().endsWith("3 TRACKS  |  REFERENCE SAVED  |  NETWORK"); }))
        << probe->summary().getText();
}

TEST_F(NotesFixture, MomentsAreCapturedSavedRemovedAndPlayTheirOwnTrack)
{
    open(album);
    const auto file = AlbumBrowserProbe::momentsFile(album.getFullPathName());
    // Nothing plays from this album: the hint shows, nothing is kept, and the hint never becomes a note.
    ASSERT_TRUE(model->playQueue({other.getChildFile("1.wav").getFullPathName()}, 0));
    click(probe->saveMomentButton());
    EXPECT_TRUE(probe->moments().isEmpty());
    EXPECT_EQ(probe->momentNote().getText(), "Play a track from this album before capturing a moment.");
    EXPECT_FALSE(file.exists());

    const auto two = album.getChildFile("2.wav").getFullPathName();
    ASSERT_TRUE(model->playQueue({two}, 0));
    click(probe->roleButton(0));
    click(probe->roleButton(2));
    click(probe->saveMomentButton());
    ASSERT_EQ(probe->moments().size(), 1);
    // The refused capture left its hint in the note box; the empty note shows that it was not
    // taken for typed text.
    EXPECT_EQ(probe->moments()[0].note, "");
    EXPECT_EQ(probe->moments()[0].roles, "VOCALS+STAGE");
    probe->momentNote().setText("  the snare  ", true);
    click(probe->saveMomentButton());
    ASSERT_EQ(probe->moments().size(), 2);
    EXPECT_EQ(probe->moments()[1].note, "the snare");
    EXPECT_EQ(probe->momentList().getSelectedRow(), 1);
    EXPECT_EQ(probe->momentNote().getText(), "");

    const auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "referenceMoments");
    EXPECT_EQ(xml->getNumAttributes(), 0);
    auto* first = xml->getChildByName("moment");
    ASSERT_NE(first, nullptr);
    juce::StringArray names;
    for (int i = 0; i < first->getNumAttributes(); ++i)
        names.add(first->getAttributeName(i));
    EXPECT_EQ(names, juce::StringArray("track", "seconds", "roles", "note"));
    EXPECT_EQ(first->getStringAttribute("track"), two);
    EXPECT_TRUE(file.loadFileAsString().contains("\r\n"));

    // A moment at 200 s of the 400 s "2.wav": that track plays (not 10.wav), from the middle.
    ASSERT_TRUE(file.replaceWithText("<referenceMoments><moment track=\"" + two
                                     + "\" seconds=\"200\" roles=\"\" note=\"\"/><moment track=\"/elsewhere/x.wav\" "
                                       "seconds=\"1\"/><moment seconds=\"3\"/></referenceMoments>"));
    open(other);
    open(album);
    ASSERT_EQ(probe->moments().size(), 2); // the one without a track is skipped
    // Another track has to be playing first: only then does an unchanged current track show that
    // the moment outside the album did nothing.
    ASSERT_TRUE(model->playQueue({other.getChildFile("1.wav").getFullPathName()}, 0));
    probe->playFromMoment(1); // not a track of the album: nothing happens
    EXPECT_EQ(model->currentTrackPath(), other.getChildFile("1.wav").getFullPathName());
    probe->playFromMoment(0);
    EXPECT_EQ(model->currentTrackPath(), two);
    // 200 s of 400 s is 0.5, and the tolerance of 0.01 allows 4 s either way.
    EXPECT_NEAR(model->progressFraction(), 0.5, 0.01);
    EXPECT_EQ(probe->trackList().getSelectedRow(), 0);

    // Removing the last moments deletes the file.
    for (int i = 0; i < 2; ++i)
    {
        probe->momentList().selectRow(0);
        click(probe->removeMomentButton());
    }
    EXPECT_TRUE(probe->moments().isEmpty());
    EXPECT_FALSE(probe->removeMomentButton().isEnabled());
    EXPECT_FALSE(file.exists());
}

// The moments button counts the moments of the album that is open, from its first opening on, and
// again once the panel is hidden.
TEST_F(NotesFixture, TheMomentsButtonCountsTheOpenAlbumsMoments)
{
    const auto moment = [](const juce::File& track)
    { return "<moment track=\"" + track.getFullPathName() + "\" seconds=\"1\"/>"; };
    ASSERT_TRUE(AlbumBrowserProbe::momentsFile(album.getFullPathName())
                    .replaceWithText("<referenceMoments>" + moment(album.getChildFile("2.wav"))
                                     + moment(album.getChildFile("10.wav")) + moment(album.getChildFile("CD1/1.wav"))
                                     + "</referenceMoments>"));
    open(other);
    EXPECT_EQ(probe->momentsButton().getButtonText(), "MOMENTS + NOTES");
    open(album);
    EXPECT_EQ(probe->momentsButton().getButtonText(), "3 MOMENTS + NOTES");
    // The count gives way to HIDE while the panel is open, and the second click must bring it
    // back, not the bare text.
    click(probe->momentsButton());
    EXPECT_EQ(probe->momentsButton().getButtonText(), "HIDE MOMENTS + NOTES");
    click(probe->momentsButton());
    EXPECT_EQ(probe->momentsButton().getButtonText(), "3 MOMENTS + NOTES");
    open(other);
    EXPECT_EQ(probe->momentsButton().getButtonText(), "MOMENTS + NOTES");
}

// A note and the moments stay within their files' bounds, so they read back as written: the note
// editor takes no more than its file holds, and a moment the album's file cannot hold is refused with
// the box of a moment that could not be saved, its typed note kept.
TEST_F(NotesFixture, NotesAndMomentsStayWithinTheirFilesBounds)
{
    open(album);
    const auto notes = AlbumBrowserProbe::notesFile(album.getFullPathName());
    // Lines of characters of four bytes each, the most UTF-8 takes, pasted past what the editor holds.
    const auto line = juce::String::repeatedString(juce::String::charToString(0x1F3B5), 7) + "\n";
    // A quarter of the bytes, for the worst case of four bytes a character. Line ends grow to two
    // bytes in the file and still fit: a full line has 8 characters, 32 bytes by this reckoning,
    // but takes 7 * 4 + 2 = 30. The 100 extra lines make the paste at least 793 characters too
    // long.
    const int most = static_cast<int>(maxAlbumNoteBytes / 4);
    probe->notes().insertTextAtCaret(juce::String::repeatedString(line, most / 8 + 100));
    EXPECT_EQ(probe->notes().getTotalNumChars(), most);
    test::runMessageLoop(2);
    probe->expireNoteTimer();
    ASSERT_TRUE(notes.existsAsFile());
    EXPECT_LE(notes.getSize(), maxAlbumNoteBytes);
    const auto typed = probe->notes().getText().trim();
    open(other);
    open(album);
    EXPECT_EQ(probe->notes().getText(), typed);

    const auto moments = AlbumBrowserProbe::momentsFile(album.getFullPathName());
    const auto two = album.getChildFile("2.wav").getFullPathName();
    const auto momentsBytes = [&](int noteLength)
    {
        return platform::textFileBytes(
            referenceMomentsXml({{two, 12.0, "", juce::String::repeatedString("x", noteLength)}}),
            platform::LineEnds::crlf);
    };
    // The size with an empty note is the fixed part and each x adds one byte, so the file ends 20
    // bytes below the bound. The tag and attribute names of a further moment alone take more.
    const auto full = momentsBytes(static_cast<int>(maxMomentsFileBytes - 20 - momentsBytes(0).size()));
    ASSERT_TRUE(moments.replaceWithData(full.data(), full.size()));
    open(other);
    open(album);
    ASSERT_EQ(probe->moments().size(), 1);
    auto& boxes = probe->captureWarnings();
    ASSERT_TRUE(model->playQueue({two}, 0));
    probe->momentNote().setText("the bass", true);
    click(probe->saveMomentButton());
    EXPECT_EQ(boxes.joinIntoString("|"), "Lumentide Library|Lumentide could not save the album's moments.\n\n"
                                             + moments.getFullPathName()
                                             + "\nThe file would grow past 1 MB, more than Lumentide reads back.");
    EXPECT_EQ(probe->moments().size(), 1);
    EXPECT_EQ(probe->momentNote().getText(), "the bass");
    juce::MemoryBlock kept;
    ASSERT_TRUE(moments.loadFileAsData(kept));
    EXPECT_TRUE(kept.matches(full.data(), full.size()));
    // A file that did not read is set aside under this suffix when it is replaced, so finding none
    // means both were read even this close to the bound.
    for (const auto& file : {notes, moments})
        EXPECT_TRUE(file.getParentDirectory()
                        .findChildFiles(juce::File::findFiles, false, file.getFileName() + ".unreadable-*")
                        .isEmpty());
}

TEST_F(NotesFixture, AFileThatDidNotReadIsKeptAsideBeforeItIsReplaced)
{
    const auto moments = AlbumBrowserProbe::momentsFile(album.getFullPathName());
    // Cut off inside the second moment, so the XML does not parse. The first moment is complete,
    // yet the list stays empty.
    const std::string truncated = "<referenceMoments><moment track=\""
                                  + album.getChildFile("2.wav").getFullPathName().toStdString()
                                  + "\" seconds=\"12\"/><moment tra";
    ASSERT_TRUE(moments.replaceWithData(truncated.data(), truncated.size()));
    const auto note = AlbumBrowserProbe::notesFile(album.getFullPathName());
    // A lone byte e9 before a space is an accented e in Latin-1 but not valid UTF-8.
    const std::string latin1 = "Caf\xe9 at 2:10";
    ASSERT_TRUE(note.replaceWithData(latin1.data(), latin1.size()));
    open(album);
    EXPECT_TRUE(probe->moments().isEmpty());

    ASSERT_TRUE(model->playQueue({album.getChildFile("2.wav").getFullPathName()}, 0));
    click(probe->saveMomentButton());
    type("rewritten");
    probe->expireNoteTimer();
    for (const auto& [file, original] : {std::pair{moments, truncated}, std::pair{note, latin1}})
    {
        const auto kept = file.getParentDirectory().findChildFiles(juce::File::findFiles, false,
                                                                   file.getFileName() + ".unreadable-*");
        ASSERT_EQ(kept.size(), 1) << file.getFileName();
        juce::MemoryBlock bytes;
        kept[0].loadFileAsData(bytes);
        // Compared as raw bytes, since loading the copy as text would decode it and could hide a
        // change.
        EXPECT_EQ(std::string(static_cast<const char*>(bytes.getData()), bytes.getSize()), original);
    }
    EXPECT_EQ(probe->moments().size(), 1);
}
