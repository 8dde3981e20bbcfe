/*
 * Checks how TransportModel builds and walks its play queue, hands the next track to its
 * preloader, picks folder artwork, refuses files it cannot load and answers commands. The tests
 * lay out files under a scoped home folder, call the model directly and read its members back.
 * Empty files do for the queue, because a scan goes by name and extension and not by content; the
 * tests that load a track write real WAV data. QueueFixture gives every test a new home and a new
 * model, so no queue, index or artwork carries over.
 */
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "platform/ui/UiNotifier.h"
#include "playback/model/TransportModel.h"
#include "tests/support/CoverFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

using lumentide::ui::TransportModel;
namespace test = lumentide::test;

namespace
{
// Stands in as the notifier for as long as it lives and keeps each warning instead of showing it.
// The destructor puts back nullptr and not the notifier before it, so two of these must not
// overlap in one test.
struct RecordedWarnings : lumentide::platform::UiNotifier
{
    RecordedWarnings() { lumentide::platform::setUiNotifierForTesting(this); }
    ~RecordedWarnings() override { lumentide::platform::setUiNotifierForTesting(nullptr); }
    // Title and text are joined into one string, so a test can compare the whole list of warnings
    // at once.
    void showWarning(const juce::String& title, const juce::String& text) override { shown.add(title + ": " + text); }
    juce::StringArray shown;
};

// Holds a home folder and a model for one test. The tests drive the model through its methods and
// set members such as queue and currentIndex themselves.
struct QueueFixture : testing::Test
{
    QueueFixture()
    {
        model = std::make_unique<TransportModel>();
        // Without its timer the model changes only when a test calls it, so a tick cannot slip in
        // between a step and its check.
        model->stopTimer();
    }

    // Makes an empty file and the folders above it, from a path relative to the home. A file that
    // is already there keeps its content.
    juce::File touch(const juce::String& relative)
    {
        auto file = home.home().getChildFile(relative);
        file.getParentDirectory().createDirectory();
        file.create();
        return file;
    }

    // Gives the queue with the home folder cut off, so the expected lists do not depend on where
    // the temporary home lies. A path outside the home would come out as an empty string and fail
    // the comparison.
    juce::StringArray names() const
    {
        juce::StringArray out;
        for (const auto& path : model->queue)
            out.add(path.fromFirstOccurrenceOf(home.home().getFullPathName() + "/", false, false));
        return out;
    }

    // Declared before the model, so the model is destroyed first, while the folder its paths point
    // into still exists.
    test::ScopedTestHome home;
    std::unique_ptr<TransportModel> model;
};
} // namespace

// Opening one file queues the playable files beside it, without notes.txt and without entering
// sub. Names are compared without regard to letter case: C.wav comes third, after b.flac, where a
// plain byte order would put it first. The index points at the opened file, here 2.
TEST_F(QueueFixture, OneFileQueuesItsFolderInNameOrder)
{
    touch("A/b.flac");
    touch("A/C.wav");
    touch("A/a.mp3");
    touch("A/notes.txt");
    touch("A/sub/z.wav");
    // The scan does not list .aiff, so the first queue leaves this file out. Opened by itself it
    // joins its neighbours, which makes four entries with odd.aiff at index 3.
    const auto odd = touch("A/odd.aiff");
    model->buildQueue(juce::StringArray(home.home().getChildFile("A/C.wav").getFullPathName()));
    EXPECT_EQ(names(), juce::StringArray({"A/a.mp3", "A/b.flac", "A/C.wav"}));
    EXPECT_EQ(model->currentIndex, 2);

    model->buildQueue(juce::StringArray(odd.getFullPathName()));
    EXPECT_EQ(names(), juce::StringArray({"A/a.mp3", "A/b.flac", "A/C.wav", "A/odd.aiff"}));
    EXPECT_EQ(model->currentIndex, 3);

    // A missing file empties the queue and sets the index to -1; the four entries from the call
    // before must not stay.
    model->buildQueue(juce::StringArray(home.home().getChildFile("A/missing.wav").getFullPathName()));
    EXPECT_TRUE(model->queue.isEmpty());
    EXPECT_EQ(model->currentIndex, -1);
}

// Folders handed over are searched with their subfolders, unlike the folder of a single opened
// file. The result is sorted whatever the order of the arguments: loose.WAV in Music itself comes
// first, then W, then X, then X/Sub. The file named twice is queued once, skip.txt is dropped, and
// play starts at index 0.
TEST_F(QueueFixture, FoldersAndFilesAreSortedByFolderThenName)
{
    touch("Music/X/B.flac");
    touch("Music/X/a.flac");
    touch("Music/X/Sub/c.dsf");
    touch("Music/W/z.dff");
    touch("Music/loose.WAV");
    touch("Music/skip.txt");
    const auto root = home.home().getChildFile("Music");
    model->buildQueue({root.getChildFile("X").getFullPathName(), root.getChildFile("W").getFullPathName(),
                       root.getChildFile("loose.WAV").getFullPathName(),
                       root.getChildFile("loose.WAV").getFullPathName(),
                       root.getChildFile("skip.txt").getFullPathName()});
    EXPECT_EQ(names(), juce::StringArray({"Music/loose.WAV", "Music/W/z.dff", "Music/X/a.flac", "Music/X/B.flac",
                                          "Music/X/Sub/c.dsf"}));
    EXPECT_EQ(model->currentIndex, 0);
}

TEST_F(QueueFixture, ScansFindThePlayableExtensionsInAnyLetterCase)
{
    for (const char* name : {"Mixed/01 Intro.FLAC", "Mixed/02 Song.flac", "Mixed/03 Outro.WAV", "Mixed/04 Dsd.DSF",
                             "Mixed/05 Notes.TXT", "Mixed/cover.JPG"})
        touch(name);
    const auto mixed = home.home().getChildFile("Mixed");
    const juce::StringArray four{"Mixed/01 Intro.FLAC", "Mixed/02 Song.flac", "Mixed/03 Outro.WAV", "Mixed/04 Dsd.DSF"};
    struct Case
    {
        const char* opened; // relative to the home folder
        // The index expected after opening: 0 for a folder, otherwise the place of the opened file
        // in the sorted queue.
        int current;
    };
    const Case cases[] = {{"Mixed", 0}, {"Mixed/02 Song.flac", 1}, {"Mixed/04 Dsd.DSF", 3}};
    for (const auto& c : cases)
    {
        model->buildQueue(juce::StringArray(home.home().getChildFile(c.opened).getFullPathName()));
        EXPECT_EQ(names(), four) << c.opened;
        EXPECT_EQ(model->currentIndex, c.current) << c.opened;
    }
    // Valid indexes are 0 to 3, so 4 is the first one refused.
    EXPECT_FALSE(model->playFolder(mixed.getFullPathName(), 4)); // out of range: queue built, nothing played
    EXPECT_EQ(names(), four);
}

// Needs a file system that tells letter case apart, since Abba and ABBA must exist side by side.
// Going back and forth between them shows that playFolder compares the folder exactly: were case
// ignored, the second call would take ABBA for the folder already queued and keep Abba/1.wav.
TEST_F(QueueFixture, FoldersDifferingOnlyInLetterCaseAreTwoFolders)
{
    RecordedWarnings warnings;
    lumentide::platform::audio::virtualaudio::ScopedVirtualAudio noSoundCard;
    // Real WAV data this time, because loadFile below decodes the files: 800 mono samples at 8000
    // Hz, a tenth of a second of silence.
    for (const char* name : {"Abba/1.wav", "ABBA/2.wav", "ABBA/3.wav"})
        ASSERT_TRUE(
            test::writeBytes(home.home().getChildFile(name), test::pcmWav(8000, 1, 16, std::vector<int32_t>(800))));
    const auto lower = home.home().getChildFile("Abba").getFullPathName();
    const auto upper = home.home().getChildFile("ABBA").getFullPathName();
    EXPECT_FALSE(model->playFolder(lower, 5)); // out of range: queue built, nothing played
    EXPECT_EQ(names(), juce::StringArray({"Abba/1.wav"}));
    EXPECT_FALSE(model->playFolder(upper, 5));
    EXPECT_EQ(names(), juce::StringArray({"ABBA/2.wav", "ABBA/3.wav"}));
    EXPECT_EQ(model->queueFolder, upper);
    EXPECT_FALSE(model->playFolder(lower, 5));
    EXPECT_EQ(names(), juce::StringArray({"Abba/1.wav"}));

    // The album's cover belongs to its own folder, not to a namesake in another letter case.
    juce::Image cover(juce::Image::RGB, 2, 2, true);
    // A plain red of 200 marks the album cover, so one pixel is enough to recognise it later.
    cover.clear(cover.getBounds(), juce::Colour(200, 0, 0));
    model->setAlbumContext(lower, cover, false);
    model->loadFile(upper + "/2.wav", true); // loads; no output starts here
    EXPECT_EQ(model->getTitle(), "2");
    // The track lies in ABBA while the cover was set for Abba, so it must load without artwork.
    EXPECT_FALSE(model->artwork.isValid());
    model->loadFile(lower + "/1.wav", true);
    EXPECT_EQ(model->getTitle(), "1");
    ASSERT_TRUE(model->artwork.isValid());
    EXPECT_EQ(model->artwork.getPixelAt(0, 0).getRed(), 200);
}

// Disc folders equal but for case each play whole, in the order of their exact paths, wherever the
// queue is built from: the album, one of its tracks, or a caller looking an index up.
TEST_F(QueueFixture, DiscFoldersEqualButForCaseEachStayWhole)
{
    for (const char* name :
         {"Album/cd1/01.wav", "Album/CD1/02.wav", "Album/cd1/02.wav", "Album/CD1/01.wav", "Album/CD1/A.wav",
          "Album/CD1/a.wav", "Album/CD10/01.wav", "Album/cd1/sub/01.wav", "Album/CD1/sub/01.wav", "Album/00.wav"})
        touch(name);
    // Folders are ordered without regard to case first and by exact path second, so CD1 comes
    // before cd1, but both before CD1/sub and CD10. The folder decides before the file name does:
    // sorting by name alone within the equal pair would mix the discs as 01, 01, 02, 02.
    const juce::StringArray whole{
        "Album/00.wav",     "Album/CD1/01.wav", "Album/CD1/02.wav",     "Album/CD1/A.wav",      "Album/CD1/a.wav",
        "Album/cd1/01.wav", "Album/cd1/02.wav", "Album/CD1/sub/01.wav", "Album/cd1/sub/01.wav", "Album/CD10/01.wav"};
    const auto album = home.home().getChildFile("Album").getFullPathName();
    model->buildQueue(juce::StringArray(album));
    EXPECT_EQ(names(), whole);
    model->playFolder(album, 50); // out of range: queue built, nothing played
    EXPECT_EQ(names(), whole);
    // An index looked up in this list is used on the model's queue, so both must agree entry by
    // entry.
    const auto inQueue = TransportModel::folderQueue(album);
    EXPECT_EQ(inQueue, model->queue);
    // Opened from one track, its own folder alone, named apart likewise.
    model->buildQueue(juce::StringArray(album + "/CD1/a.wav"));
    EXPECT_EQ(names(),
              juce::StringArray({"Album/CD1/01.wav", "Album/CD1/02.wav", "Album/CD1/A.wav", "Album/CD1/a.wav"}));
}

// Follows queueFolder, which decides whether playFolder scans. A negative index and a folder that
// does not exist are both refused; an index too large still builds the queue, which lets the test
// look at it without playing anything.
TEST_F(QueueFixture, PlayFolderRescansOnlyForAnotherFolderAndPlayQueueFilters)
{
    touch("Album/01.wav");
    const auto folder = home.home().getChildFile("Album").getFullPathName();
    EXPECT_FALSE(model->playFolder(folder, -1));
    EXPECT_FALSE(model->playFolder(folder + "/nothing", 0));
    model->playFolder(folder, 5); // out of range: queue built, nothing played
    EXPECT_EQ(model->queue.size(), 1);
    EXPECT_EQ(model->queueFolder, folder);
    // Added after the scan, so the queue size tells whether the folder was read again: 1 if not, 2
    // if so.
    touch("Album/02.wav");
    model->playFolder(folder.toUpperCase() == folder ? folder : folder.toUpperCase(), 5);
    // Another letter case names another folder here, which does not exist: nothing changes.
    EXPECT_EQ(model->queue.size(), 1);
    model->playFolder(folder, 5);
    EXPECT_EQ(model->queue.size(), 1) << "the same folder is not scanned again";

    // An empty list is refused and leaves the present queue alone.
    EXPECT_FALSE(model->playQueue({}, 0));
    EXPECT_EQ(model->queue.size(), 1);
    // The list is filtered by extension in any letter case, without looking at the disk, as none
    // of these paths exist. Such a queue belongs to no folder, so queueFolder no longer names
    // Album.
    model->playQueue({"/x/a.txt", "/x/b.flac", "/x/c.FLAC"}, 5);
    EXPECT_EQ(model->queue, juce::StringArray({"/x/b.flac", "/x/c.FLAC"}));
    EXPECT_EQ(model->queueFolder, "");
}

TEST_F(QueueFixture, PrefetchFollowsRepeatAll)
{
    model->queue = {"/m/1.wav", "/m/2.wav", "/m/3.wav"};
    struct Case
    {
        int current;
        int repeat;
        int expected; // -1: nothing new handed over
    };
    // With three tracks, index 0 leads to 1. At the last track, index 2, repeat modes 0 and 2 hand
    // over nothing, while mode 1 wraps round to index 0.
    const Case cases[] = {{0, 0, 1}, {2, 0, -1}, {2, 2, -1}, {2, 1, 0}};
    for (const auto& c : cases)
    {
        model->currentIndex = c.current;
        model->repeatMode = c.repeat;
        // Both are reset for each case, or a track handed over by the case before could pass for a
        // new one.
        model->prefetchIndex = -1;
        model->preloader.clear();
        model->queueNextForPrefetch();
        EXPECT_EQ(model->prefetchIndex, c.expected) << c.current << "/" << c.repeat;
        EXPECT_EQ(model->preloader.pendingTrack(), c.expected < 0 ? "" : model->queue[c.expected]);
    }
    // In a queue of one, repeat mode 1 wraps to the track that is already playing, so there is
    // nothing to prefetch.
    model->queue = {"/m/only.wav"};
    model->currentIndex = 0;
    model->repeatMode = 1;
    model->prefetchIndex = -1;
    model->queueNextForPrefetch();
    EXPECT_EQ(model->prefetchIndex, -1);

    // The next track lies on a network path, which is not prefetched. The last case of the table
    // left /m/1.wav pending, and by now that name must be gone too.
    model->queue = {"/m/1.wav", "//nas/share/2.wav"};
    model->currentIndex = 0;
    model->queueNextForPrefetch();
    EXPECT_EQ(model->prefetchIndex, -1);
    EXPECT_EQ(model->preloader.pendingTrack(), "");
}

// Adds images to one folder step by step and asks after each which one is chosen. The red value
// identifies the image.
TEST_F(QueueFixture, FolderArtworkPrecedence)
{
    const auto track = touch("Art/Song.flac").getFullPathName();
    // Writes PNG data whatever the extension says, so the red value survives exactly and
    // Folder.JPG shows that the image is recognised by its content. FileOutputStream appends to an
    // existing file, so each name may be written once.
    auto writeImage = [&](const char* name, juce::Colour colour)
    {
        juce::Image image(juce::Image::RGB, 4, 4, true);
        image.clear(image.getBounds(), colour);
        juce::FileOutputStream out(home.home().getChildFile(juce::String("Art/") + name));
        juce::PNGImageFormat().writeImageToStream(image, out);
    };
    // Returns the red of the chosen image, or -1 when there is none.
    auto shown = [&]
    {
        model->findFolderArtwork(track);
        return model->artwork.isValid() ? model->artwork.getPixelAt(0, 0).getRed() : -1;
    };
    EXPECT_EQ(shown(), -1);
    touch("Art/broken.png"); // does not load: skipped
    writeImage("zzz.png", juce::Colour(10, 0, 0));
    EXPECT_EQ(shown(), 10);
    // Stems and extensions match in any letter case and keep their order of preference: the track's
    // own name, then cover, folder...; within a stem .jpg, .jpeg, .png, .webp; the exact name first.
    struct Step
    {
        const char* name;
        // The red put into the new file, and the red expected to show afterwards. They differ
        // where the new file loses to an earlier one.
        uint8_t written, shown;
    };
    // Earlier files stay, so a new one shows only if it outranks them all. cOvEr.Jpeg beats the
    // exact cover.png because the extension counts before the letter case; Cover.webp is written
    // with 33 but 32 stays. SONG.png then wins by the track's own name.
    const Step steps[] = {{"Folder.JPG", 20, 20}, {"COVER.PNG", 30, 30}, {"cover.png", 31, 31}, {"cOvEr.Jpeg", 32, 32},
                          {"Cover.webp", 33, 32}, {"SONG.png", 40, 40},  {"Song.png", 41, 41},  {"song.JPG", 42, 42}};
    for (const auto& step : steps)
    {
        writeImage(step.name, juce::Colour(step.written, 0, 0));
        EXPECT_EQ(shown(), step.shown) << step.name;
    }
    // For a track on a network path the folder is not searched, and the artwork of the previous
    // track must be cleared and not kept.
    model->findFolderArtwork("//nas/share/Art/Song.flac");
    EXPECT_FALSE(model->artwork.isValid());
}

// Puts each broken image under cover.png, a preferred name, beside a good zzz.png with a red of 9.
// The search has to go on past the one that fails to decode.
TEST_F(QueueFixture, BrokenFolderImagesAreSkippedWhenATrackLoads)
{
    const auto track = touch("Broken/Song.flac").getFullPathName();
    const auto folder = home.home().getChildFile("Broken");
    ASSERT_TRUE(test::writeImageFile(folder.getChildFile("zzz.png"), test::solidImage(4, 4, juce::Colour(9, 0, 0))));
    for (const auto& broken : test::brokenImages())
    {
        ASSERT_TRUE(folder.getChildFile("cover.png").replaceWithData(broken.bytes.data(), broken.bytes.size()));
        model->findFolderArtwork(track);
        ASSERT_TRUE(model->artwork.isValid()) << broken.name;
        EXPECT_EQ(model->artwork.getPixelAt(0, 0).getRed(), 9) << broken.name;
    }
}

TEST_F(QueueFixture, LoadGatesAndCodecFailure)
{
    RecordedWarnings warnings;
    // The dot belongs to the folder. Taking the extension from the whole path would find one here,
    // although the file has none.
    touch("Album.2024/track");
    EXPECT_FALSE(model->loadFile(home.home().getChildFile("Album.2024/track").getFullPathName(), true));
    EXPECT_FALSE(model->loadFile(home.home().getChildFile("missing.wav").getFullPathName(), true));
    EXPECT_FALSE(model->loadFile(home.home().getChildFile("Album.2024").getFullPathName() + "/dir.wav", true));
    // The three refusals above are silent; a warning appears only once a codec has turned a file
    // down.
    EXPECT_TRUE(warnings.shown.isEmpty());

    const auto bad = home.home().getChildFile("bad.WAV");
    // 7999 Hz is refused, while a WAV at 8000 Hz loads in the letter case test above. The upper
    // case extension shows that the file still reaches the WAV codec.
    test::writeBytes(bad, test::pcmWav(7999, 2, 16, {1, 2}));
    EXPECT_FALSE(model->loadFile(bad.getFullPathName(), true));
    EXPECT_EQ(model->getStatusMessage(), "WAV non supportato. Usa PCM/float mono o stereo, 16/24/32 bit");
    EXPECT_EQ(warnings.shown,
              juce::StringArray(
                  "Lumentide Codec Core: WAV non supportato. Usa PCM/float mono o stereo, 16/24/32 bit\n\nbad.WAV"));
    EXPECT_EQ(model->getTitle(), "No track loaded");
}

TEST_F(QueueFixture, CommandTables)
{
    model->queue = {"/1", "/2", "/3"};
    struct Case
    {
        int current;
        int repeat;
        bool forward;
        int expected;
    };
    // Mode 1 wraps at both ends: from 2 forward to 0, and from 0 back to 2. Modes 0 and 2 stop
    // there with -1. With no current track, index -1, forward gives the first one.
    const Case cases[] = {
        {0, 0, true, 1},   {2, 0, true, -1}, {2, 1, true, 0},  {2, 2, true, -1},
        {0, 0, false, -1}, {0, 1, false, 2}, {1, 0, false, 0}, {-1, 0, true, 0},
    };
    for (const auto& c : cases)
    {
        model->currentIndex = c.current;
        model->repeatMode = c.repeat;
        EXPECT_EQ(model->nextIndex(c.forward), c.expected) << c.current << " " << c.repeat << " " << c.forward;
    }

    model->shuffle = true;
    for (int current = 0; current < 3; ++current)
    {
        model->currentIndex = current;
        // The choice is random, so it is drawn 50 times for each current track, forward and back
        // in turn. It must stay within the queue and must not repeat the current track.
        for (int i = 0; i < 50; ++i)
        {
            const int n = model->nextIndex(i % 2 == 0);
            EXPECT_NE(n, current);
            EXPECT_GE(n, 0);
            EXPECT_LT(n, 3);
        }
    }
    model->queue = {"/only"};
    model->currentIndex = 0;
    EXPECT_EQ(model->nextIndex(true), -1) << "one track: shuffle behaves like shuffle off";
    model->shuffle = false;

    model->repeatMode = 0;
    model->cycleRepeatMode();
    EXPECT_EQ(model->repeatMode, 1);
    model->cycleRepeatMode();
    EXPECT_EQ(model->repeatMode, 2);
    model->cycleRepeatMode();
    EXPECT_EQ(model->repeatMode, 0);

    // The ASIO: prefix selects a driver by name, with the blanks around the name trimmed. Any
    // other id goes to the player as its endpoint and clears the driver name, so the two choices
    // cannot both stand.
    model->selectOutputDevice("ASIO:My Driver ");
    EXPECT_EQ(model->asioDriverName.get(), "My Driver");
    model->selectOutputDevice("alsa:hw:CARD=X,DEV=0");
    EXPECT_EQ(model->asioDriverName.get(), "");
    {
        EXPECT_EQ(model->player.selectedEndpointId(), L"alsa:hw:CARD=X,DEV=0");
    }

    lumentide::distributed::RemoteCommand command;
    command.action = 6;
    // Action 6 sets the playback mode from a double, rounded and then kept in range: 2.6 gives 3,
    // 1.4 gives 1, and -4.0 gives 0.
    for (const auto& [value, mode] : std::vector<std::pair<double, int>>{{2.6, 3}, {-4.0, 0}, {1.4, 1}})
    {
        command.value = value;
        model->onDistributedRemoteCommand(command);
        EXPECT_EQ(model->playbackMode(), mode) << value;
    }
    // Converting NaN to an integer is undefined in C++, so it has to be caught before the
    // rounding. The mode stays at 1, left by the last pair above.
    command.value = std::numeric_limits<double>::quiet_NaN();
    model->onDistributedRemoteCommand(command);
    EXPECT_EQ(model->playbackMode(), lumentide::TUBE) << "a value that is not a number is ignored";
    command.action = 5;
    model->onDistributedRemoteCommand(command); // ignored too, must not crash
}
