/*
 * Checks the reference console on files of a temporary home folder: the saved albums, their
 * moments and the compare queue. Tests write the files they need first and only then build the
 * console, which reads them as it is built; they then act through the probe and compare lists,
 * status line and playback. What the queue keeps is checked in its own file and by building
 * another console, which knows of the queue only what that file holds. The transport model is
 * shared by the consoles of a test and has to outlive them.
 */
#include "library/lists/LibraryLists.h"
#include "library/reference/ReferenceConsole.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/PathKey.h"
#include "playback/model/TransportModel.h"
#include "tests/library/support/ReferenceConsoleProbe.h"
#include "tests/library/support/LibraryTree.h"
#include "platform/ui/UiNotifier.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
namespace va = platform::audio::virtualaudio;

// A failed assertion returns from this function only: the test calling it is marked as failed but
// goes on without the track.
void writeTone(const juce::File& file, int seconds) { ASSERT_TRUE(test::writeTone(file, seconds)); }

void click(juce::Button& button)
{
    button.triggerClick();
    test::runMessageLoop(5);
}

// Provides the output, the model and writers for the console's input files, but no console: a test
// builds its own once its files are in place, and may build several on the one model.
struct ConsoleFixture : ::testing::Test
{
    ConsoleFixture()
    {
        va::EndpointConfig config;
        config.exclusiveFormats.push_back(va::stereoFormat(8000, 16, 16, false));
        audio->setDefaultEndpoint(audio->addEndpoint(config)->config().id);
        model = std::make_unique<TransportModel>();
        model->stopTimer();
    }
    ~ConsoleFixture() override { model.reset(); } // before the virtual output goes

    // Writes an album's moments file as the browser does.
    void writeMoments(const juce::File& album, std::initializer_list<ReferenceMoment> list)
    {
        const juce::Array<ReferenceMoment> moments(list);
        // The name has to be the key of the album's full path, the same one the browser uses, or
        // the moments would not be found as this album's.
        const auto file =
            index.getChildFile("ReferenceMoments").getChildFile(platform::pathKey(album.getFullPathName()) + ".xml");
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE(file.replaceWithText(referenceMomentsXml(moments)));
    }
    void writeReferences(const juce::StringArray& folders)
    {
        ASSERT_TRUE(index.getChildFile("references.txt").replaceWithText(folders.joinIntoString("\r\n")));
    }

    test::ScopedTestHome home;
    va::ScopedVirtualAudio audio;
    // Initialised after home, as members are built in the order of declaration, so the index
    // folder is asked for once the test home is in place.
    juce::File index = libraryIndexFolder();
    juce::File music = home.home().getChildFile("Music");
    std::unique_ptr<TransportModel> model;
};
} // namespace

TEST_F(ConsoleFixture, ListsFiltersAndTheStatusLine)
{
    const auto a = music.getChildFile("Parent Word/Alpha 2"), b = music.getChildFile("Alpha 10");
    writeTone(a.getChildFile("one.wav"), 1);
    writeTone(a.getChildFile("two.wav"), 1);
    writeTone(b.getChildFile("x.wav"), 1);
    // Offline, and named with a line break: on its escaped line.
    const auto offline = music.getChildFile("Gone\nAway").getFullPathName();
    // Written out of order, with spaces before the escaped line and an empty entry at the end.
    // Three albums must come of it: the spaces are dropped and the empty line is no album.
    writeReferences({b.getFullPathName(), "  ESC\t" + offline.replace("\n", "%0A"), a.getFullPathName(), ""});
    const auto one = a.getChildFile("one.wav").getFullPathName(), two = a.getChildFile("two.wav").getFullPathName();
    writeMoments(a, {{two, 30, "STAGE", ""}, {one, 20, "", ""}, {two, 10, "VOCALS+BASS", "shimmering cymbal"}});
    // The bytes cc 80 are a combining grave accent after a plain e. The search below types c3 88,
    // the single capital letter with its accent, so a match needs both case and composition evened
    // out.
    writeMoments(b, {{b.getChildFile("x.wav").getFullPathName(), 5, "DECAY",
                      juce::String::fromUTF8("tail, tre\xcc\x80s doux")}});

    ReferenceConsole console(*model);
    console.setSize(1380, 780);
    ReferenceConsoleProbe probe(console);
    // The albums are sorted with numbers read as numbers, so "Alpha 2" comes before "Alpha 10"
    // although the file names them the other way round. The moments further down go by plain text,
    // where "Alpha 10" is first. A change to one order must not carry over to the other.
    EXPECT_EQ(probe.albums(), juce::StringArray(a.getFullPathName(), b.getFullPathName(), offline));
    EXPECT_EQ(ReferenceConsole::albumRowDetail(offline), "OFFLINE | " + offline);
    EXPECT_EQ(ReferenceConsole::albumRowDetail(a.getFullPathName()), "SAVED REFERENCE | double-click to play");
    probe.albumList().selectRow(2);
    EXPECT_FALSE(probe.playAlbumButton().isEnabled());
    // Called directly, as the disabled button cannot be clicked: the method has to refuse an
    // offline album by itself and say so.
    probe.playSelectedAlbum();
    EXPECT_EQ(probe.status(), "OFFLINE ALBUM | " + offline);
    probe.albumList().selectRow(0);
    EXPECT_TRUE(probe.playAlbumButton().isEnabled());
    click(probe.playAlbumButton());
    EXPECT_EQ(probe.status(), "PLAYING REFERENCE ALBUM | Alpha 2");

    // By album name, then by time, across the tracks of one album.
    EXPECT_EQ(probe.visible(), juce::StringArray({"Alpha 10 | x | 5", "Alpha 2 | two | 10", "Alpha 2 | one | 20",
                                                  "Alpha 2 | two | 30"}));
    click(probe.chip(2)); // BASS
    EXPECT_EQ(probe.visible(), juce::StringArray("Alpha 2 | two | 10"));
    EXPECT_TRUE(probe.chip(2).getToggleState());
    EXPECT_FALSE(probe.chip(0).getToggleState());
    // Chip 0 shows all moments and the others one role each, so the moment without roles must be
    // hidden by each of chips 1 to 5.
    for (int chip = 1; chip < 6; ++chip)
    {
        click(probe.chip(chip));
        EXPECT_FALSE(probe.visible().contains("Alpha 2 | one | 20")) << chip;
    }
    click(probe.chip(0));
    EXPECT_EQ(probe.visible().size(), 4);
    EXPECT_EQ(probe.status(), "3 reference albums  |  4/4 moments  |  0 in compare queue");

    probe.search().setText("SHIMMERING", true);
    test::runMessageLoop(5);
    EXPECT_EQ(probe.visible(), juce::StringArray("Alpha 2 | two | 10"));
    EXPECT_EQ(probe.status(), "3 reference albums  |  1/4 moments  |  0 in compare queue");
    // "Parent" occurs only in the folder above "Alpha 2", so the empty list shows that the search
    // leaves the album's path out.
    probe.search().setText("Parent", true);
    test::runMessageLoop(5);
    EXPECT_TRUE(probe.visible().isEmpty());
    // Typed as a keyboard gives it, in capitals, against a note written decomposed.
    probe.search().setText(juce::String::fromUTF8("TR\xc3\x88S"), true);
    test::runMessageLoop(5);
    EXPECT_EQ(probe.visible(), juce::StringArray("Alpha 10 | x | 5"));

    ReferenceConsole::MomentEntry untagged;
    untagged.albumName = "A";
    untagged.title = "t";
    untagged.seconds = 75.4;
    // 75.4 s is one minute and 15 s, the fraction dropped. The entry has no roles and was not
    // marked available, which gives the two words after the time.
    EXPECT_EQ(ReferenceConsole::momentRowText(untagged).second, "01:15 | UNTAGGED | OFFLINE");
    untagged.roles = "BASS";
    untagged.note = "n";
    untagged.available = true;
    EXPECT_EQ(ReferenceConsole::momentRowText(untagged).second, "01:15 | BASS | n");
    EXPECT_EQ(ReferenceConsole::queueRowText(untagged).first, "A | 01:15");
    EXPECT_EQ(ReferenceConsole::queueRowText(untagged).second, "t | BASS");
}

TEST_F(ConsoleFixture, TheCompareQueueKeepsOneEntryPerMomentAndSurvivesRestarts)
{
    const auto album = music.getChildFile("Album");
    writeTone(album.getChildFile("a.wav"), 1);
    const auto track = album.getChildFile("a.wav").getFullPathName();
    // Given out of order; the list sorts them by time, so rows 0, 1 and 2 are 10.0, 10.3 and 10.6.
    // Against the queued 10.0, 10.3 is 0.3 s away and counts as the same moment, while 10.6 is 0.6
    // s away and gets an entry of its own.
    writeMoments(album, {{track, 10.0, "BASS", "low"}, {track, 10.6, "", ""}, {track, 10.3, "", ""}});
    const auto file = index.getChildFile("reference-compare.xml");
    {
        ReferenceConsole console(*model);
        ReferenceConsoleProbe probe(console);
        EXPECT_FALSE(probe.addToCompareButton().isEnabled());
        probe.momentList().selectRow(0);
        EXPECT_TRUE(probe.addToCompareButton().isEnabled());
        click(probe.addToCompareButton());
        click(probe.addToCompareButton());
        EXPECT_EQ(probe.queueSize(), 1);
        probe.momentList().selectRow(1); // 10.3: within half a second of 10.0
        click(probe.addToCompareButton());
        EXPECT_EQ(probe.queueSize(), 1);
        probe.momentList().selectRow(2); // 10.6
        click(probe.addToCompareButton());
        EXPECT_EQ(probe.queueSize(), 2);
        // No references.txt was written, hence no albums; the moments are found all the same, from
        // their own files.
        EXPECT_EQ(probe.status(), "0 reference albums  |  3/3 moments  |  2 in compare queue");
    }
    const auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "referenceCompare");
    EXPECT_EQ(xml->getStringAttribute("version"), "1");
    juce::StringArray names;
    for (int i = 0; i < xml->getChildElement(0)->getNumAttributes(); ++i)
        names.add(xml->getChildElement(0)->getAttributeName(i));
    EXPECT_EQ(names, juce::StringArray("track", "seconds", "roles", "note"));
    EXPECT_TRUE(file.loadFileAsString().contains("\r\n"));

    // Built after the first console is gone, so its two entries can only come from the file.
    ReferenceConsole console(*model);
    ReferenceConsoleProbe probe(console);
    EXPECT_EQ(probe.queueSize(), 2);
    probe.queueList().selectRow(0);
    click(probe.removeButton());
    EXPECT_EQ(probe.queueSize(), 1);
    EXPECT_FALSE(probe.removeButton().isEnabled());
    click(probe.clearQueueButton());
    EXPECT_FALSE(file.exists());
    ReferenceConsole again(*model);
    EXPECT_EQ(ReferenceConsoleProbe(again).queueSize(), 0);
}

// A moment the compare queue's file cannot hold is refused with a word on the status line: the queue
// and its file stay as they were, and a queue with room takes it.
TEST_F(ConsoleFixture, AMomentTheCompareQueueCannotHoldIsRefused)
{
    const auto album = music.getChildFile("Album");
    writeTone(album.getChildFile("a.wav"), 1);
    const auto track = album.getChildFile("a.wav").getFullPathName();
    writeMoments(album, {{track, 10.0, "BASS", "low"}});
    const auto file = index.getChildFile("reference-compare.xml");
    juce::StringPairArray version;
    version.set("version", "1");
    const auto queueBytes = [&](int noteLength)
    {
        // 90 s is far from the 10 s of the moment to be added, so a refusal cannot come from the
        // rule that joins moments within half a second.
        const ReferenceMoment queued{track, 90.0, "", juce::String::repeatedString("x", noteLength)};
        return platform::textFileBytes(referenceMomentsXml({queued}, "referenceCompare", "item", version),
                                       platform::LineEnds::crlf);
    };
    // One byte for each x on top of the size with an empty note: the file ends 20 bytes below the
    // bound, less than another item's markup needs.
    const auto full = queueBytes(static_cast<int>(maxMomentsFileBytes - 20 - queueBytes(0).size()));
    ASSERT_TRUE(file.replaceWithData(full.data(), full.size()));

    ReferenceConsole console(*model);
    ReferenceConsoleProbe probe(console);
    ASSERT_EQ(probe.queueSize(), 1);
    probe.momentList().selectRow(0);
    click(probe.addToCompareButton());
    EXPECT_EQ(probe.queueSize(), 1);
    EXPECT_EQ(probe.status(), "COMPARE QUEUE FULL | remove a moment from it to add another");
    juce::MemoryBlock kept;
    ASSERT_TRUE(file.loadFileAsData(kept));
    EXPECT_TRUE(kept.matches(full.data(), full.size()));

    probe.queueList().selectRow(0);
    click(probe.removeButton());
    probe.momentList().selectRow(0);
    click(probe.addToCompareButton());
    EXPECT_EQ(probe.queueSize(), 1);
    ReferenceConsole again(*model);
    EXPECT_EQ(ReferenceConsoleProbe(again).queueSize(), 1);
    // The count is one before and after the exchange, so the note "low" is what tells the new
    // entry from the long one removed.
    EXPECT_TRUE(file.loadFileAsString().contains("note=\"low\""));
}

// A change of the compare queue that cannot be saved (adding, removing, clearing) is told at each
// attempt, with the file and the system's reason, and never shown as made: the queue then shows what
// its file holds, as the next start would.
TEST_F(ConsoleFixture, ACompareQueueChangeThatCannotBeSavedIsToldAndNotShown)
{
    const auto album = music.getChildFile("Album");
    writeTone(album.getChildFile("a.wav"), 1);
    const auto track = album.getChildFile("a.wav").getFullPathName();
    writeMoments(album, {{track, 10.0, "", ""}, {track, 20.0, "", ""}});
    const auto file = index.getChildFile("reference-compare.xml");
    ReferenceConsole console(*model);
    ReferenceConsoleProbe probe(console);
    probe.momentList().selectRow(0);
    click(probe.addToCompareButton());
    ASSERT_EQ(probe.queueSize(), 1);
    const auto saved = file.loadFileAsString();

    // Takes the place of the application's notifier for as long as it lives and records each box
    // as title and text. Declared after the console, it is taken out again before the console is
    // destroyed.
    struct Boxes : platform::UiNotifier
    {
        Boxes() { platform::setUiNotifierForTesting(this); }
        ~Boxes() override { platform::setUiNotifierForTesting(nullptr); }
        void showWarning(const juce::String& title, const juce::String& text) override
        {
            shown.add(title + "|" + text);
        }
        juce::StringArray shown;
    } boxes;
    // The moment to add is at 20 s, 10 s from the queued one, so only the failed save can keep it
    // out.
    const std::pair<const char*, std::function<void()>> attempts[] = {
        {"add",
         [&]
         {
             probe.momentList().selectRow(1);
             click(probe.addToCompareButton());
         }},
        {"remove",
         [&]
         {
             probe.queueList().selectRow(0);
             click(probe.removeButton());
         }},
        {"clear", [&] { click(probe.clearQueueButton()); }}};
    // Made read-only only now, as the first moment had to be saved for remove and clear to have
    // something to act on.
    test::ScopedReadOnlyFolder readOnly(index);
    ASSERT_TRUE(readOnly.ok()) << readOnly.whatFailed();
    for (const auto& [what, attempt] : attempts)
    {
        // Emptied before each attempt, so that a count of one means this attempt was told, not an
        // earlier one.
        boxes.shown.clear();
        attempt();
        ASSERT_EQ(boxes.shown.size(), 1) << what;
        EXPECT_TRUE(boxes.shown[0].startsWith("Lumentide Library|Lumentide could not save the compare queue.\n\n"
                                              + file.getFullPathName() + "\nRead-only file system"))
            << what << ": " << boxes.shown[0];
        // Each failed attempt leaves the one saved entry, so the next starts from the same state.
        // The selection does not survive, which is why the remove button is off.
        EXPECT_EQ(probe.queueSize(), 1) << what;
        EXPECT_FALSE(probe.removeButton().isEnabled()) << what;
        EXPECT_EQ(probe.status(), "0 reference albums  |  2/2 moments  |  1 in compare queue") << what;
        EXPECT_EQ(file.loadFileAsString(), saved) << what;
    }
}

TEST_F(ConsoleFixture, RecallPlaysTheMomentsOwnTrackFromItsPosition)
{
    const auto album = music.getChildFile("Album");
    writeTone(album.getChildFile("2.wav"), 1);
    writeTone(album.getChildFile("10.wav"), 180);
    writeTone(album.getChildFile("CD1/1.wav"), 1);
    const auto ten = album.getChildFile("10.wav").getFullPathName();
    // "gone.wav" is not created, which makes its moment offline although the album folder exists.
    // At 100 s it sorts after the one at 90 s and is row 1.
    writeMoments(album, {{ten, 90.0, "", ""}, {album.getChildFile("gone.wav").getFullPathName(), 100.0, "", ""}});
    ReferenceConsole console(*model);
    ReferenceConsoleProbe probe(console);
    probe.recallVisible(0);
    EXPECT_EQ(model->currentTrackPath(), ten);
    // 90 s of the track's 180 s is 0.5, within 1.8 s either way.
    EXPECT_NEAR(model->progressFraction(), 0.5, 0.01);
    EXPECT_EQ(probe.status(), "RECALLED | Album | 10 | 01:30");
    probe.recallVisible(1);
    EXPECT_EQ(probe.status(), "OFFLINE | " + album.getFullPathName());
    // A recall that fails leaves the track of the one before it playing.
    EXPECT_EQ(model->currentTrackPath(), ten);
}

TEST_F(ConsoleFixture, LayoutAtTheWindowsSize)
{
    ReferenceConsole console(*model);
    console.setSize(1380, 780);
    ReferenceConsoleProbe probe(console);
    using Rect = juce::Rectangle<int>;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(probe.chip(i).getBounds(), Rect(22 + 110 * i, 120, 106, 34)) << i;
    EXPECT_EQ(probe.albumsHeader().getBounds(), Rect(30, 174, 328, 22));
    // The list starts where its header ends, 174 + 22 = 196, and ends at 196 + 466 = 662, two
    // pixels above the buttons at 664. The three lists share top and height, so a change to one
    // has to be made to all.
    EXPECT_EQ(probe.albumList().getBounds(), Rect(30, 196, 328, 466));
    EXPECT_EQ(probe.momentList().getBounds(), Rect(390, 196, 586, 466));
    EXPECT_EQ(probe.queueList().getBounds(), Rect(1008, 196, 342, 466));
    EXPECT_EQ(probe.playAlbumButton().getBounds(), Rect(32, 664, 136, 34));
    EXPECT_EQ(probe.addToCompareButton().getBounds(), Rect(392, 664, 146, 34));
    EXPECT_EQ(probe.clearQueueButton().getBounds(), Rect(1232, 664, 116, 34));
    EXPECT_EQ(probe.removeButton().getBounds(), Rect(1127, 664, 101, 34));
    EXPECT_EQ(probe.closeButton().getBounds(), Rect(1254, 722, 102, 34));
    EXPECT_EQ(probe.reloadButton().getBounds(), Rect(1144, 722, 102, 34));
    // Takes the width the two buttons leave: it ends at 24 + 1112 = 1136, 8 pixels before the
    // reload button at 1144.
    EXPECT_EQ(probe.statusLabel().getBounds(), Rect(24, 722, 1112, 34));

    console.setSize(60, 40); // everything shrinks to nothing, never below it
    for (auto* child : console.getChildren())
        EXPECT_TRUE(child->getWidth() >= 0 && child->getHeight() >= 0) << child->getName();
}
