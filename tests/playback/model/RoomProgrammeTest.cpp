/*
 * Hands room messages straight to a TransportModel's handlers, with no second player or network,
 * and checks what its getters then report. The programme, remote command and radio requests are
 * filled in by hand as a peer would send them, and a cover goes in as raw image bytes. Most
 * results are read right after the call, while the title is awaited through the message loop. The
 * last test presses the room button on a model that has found no peer.
 */
#include "playback/model/TransportModel.h"
#include "tests/support/CoverFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ui = lumentide::ui;
namespace test = lumentide::test;
namespace distributed = lumentide::distributed;

namespace
{
struct RoomProgrammeFixture : testing::Test
{
    // With the timer stopped, its periodic work cannot change the model between a call and the
    // check that follows.
    RoomProgrammeFixture() { model.stopTimer(); }

    // Declared before the model so that it is set up first and torn down last: the model lives
    // wholly inside the test home.
    test::ScopedTestHome home;
    ui::TransportModel model;
};

TEST_F(RoomProgrammeFixture, AFollowerShowsTheLeadersProgrammeAndRadioTexts)
{
    model.linkNode.joined = 1;
    distributed::ProgrammeState state;
    state.lengthSeconds = 200.0;
    state.positionSeconds = 50.0;
    state.sampleRate = 96000;
    state.radioPlaying = 1;
    state.levels[0] = 0.25f; // rms
    state.levels[1] = 0.5f;  // peak
    state.bands[11] = 0.75f;
    distributed::writeTextField(state.title, sizeof(state.title), "Caf\xC3\xA9 Live");
    // Nine bytes are the seven of "Stream " and the first two of a three-byte UTF-8 character; the
    // source name expected below ends before that character.
    std::memcpy(state.sourceText, "Stream \xE2\x82", 9); // a character cut by a peer
    distributed::writeTextField(state.engineLabel, sizeof(state.engineLabel), "MP3");
    distributed::writeTextField(state.radioStationName, sizeof(state.radioStationName), "Radio X");
    distributed::writeTextField(state.nowPlayingArtist, sizeof(state.nowPlayingArtist), "A");
    model.onDistributedProgrammeState(state);

    // An artist without a title does not count as a song: the station name shows until the second
    // state brings "Song".
    EXPECT_EQ(model.getRadioTitle(), "LIVE - Radio X");
    EXPECT_EQ(model.getRadioCodec(), "MP3");
    EXPECT_EQ(model.engineLabel(), "MP3");
    // 50 s into 200 s gives 0.25.
    EXPECT_DOUBLE_EQ(model.progressFraction(), 0.25);
    EXPECT_EQ(model.sourceSampleRate(), 96000u);
    const auto meters = model.meterSnapshot();
    EXPECT_EQ(meters.rms, 0.25f);
    EXPECT_EQ(meters.peak, 0.5f);
    EXPECT_EQ(meters.bands[11], 0.75f);
    ASSERT_TRUE(
        test::runMessageLoopUntil([&] { return model.getTitle() == juce::CharPointer_UTF8("Caf\xC3\xA9 Live"); }));
    EXPECT_EQ(model.getSourceName(), "Stream ");

    distributed::writeTextField(state.nowPlayingTitle, sizeof(state.nowPlayingTitle), "Song");
    // An empty label from the leader falls back to "ROOM STREAM".
    distributed::writeTextField(state.engineLabel, sizeof(state.engineLabel), "");
    model.onDistributedProgrammeState(state);
    EXPECT_EQ(model.getRadioTitle(), "A - Song");
    EXPECT_EQ(model.engineLabel(), "ROOM STREAM");
    model.linkNode.joined = 0;
}

TEST_F(RoomProgrammeFixture, APeersCoverIsDecodedOnlyWhenSoundAndWithinThePixelBudget)
{
    const auto small = test::pngBytes(test::solidImage(40, 30, juce::Colours::green));
    EXPECT_TRUE(model.acceptRoomCover(juce::MemoryBlock(small.data(), small.size())));
    EXPECT_EQ(model.artworkImage().getWidth(), 40);
    // A refused picture must leave the one already shown in place, hence the width of 40 after
    // each.
    for (const auto& broken : test::brokenImages())
    {
        EXPECT_FALSE(model.acceptRoomCover(juce::MemoryBlock(broken.bytes.data(), broken.bytes.size()))) << broken.name;
        EXPECT_EQ(model.artworkImage().getWidth(), 40) << broken.name;
    }
}

TEST_F(RoomProgrammeFixture, RemoteModeValuesAreRoundedAndClamped)
{
    struct Case
    {
        double value;
        int mode;
    };
    // 2.6 gives 3 where truncation would give 2; -1.0 and 9.0 land on the ends of the range, 0 and
    // 3. Each expected mode differs from the one before, so a command that was ignored would fail.
    for (const auto& c : {Case{2.6, 3}, Case{-1.0, 0}, Case{1.4, 1}, Case{9.0, 3}})
    {
        distributed::RemoteCommand command;
        command.action = 6;
        command.value = c.value;
        model.onDistributedRemoteCommand(command);
        EXPECT_EQ(model.playbackMode(), c.mode) << c.value;
    }
}

TEST_F(RoomProgrammeFixture, RadioPlayAcceptsOnlyWebStreams)
{
    struct Case
    {
        const char* url;
        bool posted;
    };
    // The scheme matches in any letter case, but beginning with "http" is not enough, as "httpfoo"
    // shows.
    for (const auto& c : {Case{"HTTPS://127.0.0.1:9/live", true}, Case{"http://127.0.0.1:9/live", true},
                          Case{"rtsp://127.0.0.1/live", false}, Case{"httpfoo://x", false},
                          Case{"file:///etc/passwd", false}, Case{"", false}})
    {
        distributed::RadioPlay request;
        distributed::writeTextField(request.url, sizeof(request.url), c.url);
        // The counter runs on across the cases, so each is judged by its difference.
        const auto before = model.postedForTesting.load();
        model.onDistributedRadioPlay(request);
        EXPECT_EQ(model.postedForTesting.load() - before, c.posted ? 1u : 0u) << c.url;
    }
}
} // namespace

namespace
{
TEST(RoomButton, WithNoPeerHeardTheRoomMessageSaysSo)
{
    test::ScopedTestHome home;
    ui::TransportModel model;
    model.stopTimer();
    model.toggleRoom();
    EXPECT_EQ(model.getStatusMessage(), "Lumentide Link: no Lumentide peer discovered");
    EXPECT_EQ(model.roomStatusLine(), "STANDALONE");
    EXPECT_FALSE(model.startRoomSession()); // no followers: nothing starts
}
} // namespace
