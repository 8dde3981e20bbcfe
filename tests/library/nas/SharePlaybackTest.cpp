#include "library/reference/ReferenceConsole.h"
#include "library/reference/ReferenceMoment.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "platform/nas/ShareAsk.h"
#include "platform/nas/ShareMount.h"
#include "playback/model/TransportModel.h"
#include "tests/library/nas/NasServices.h"
#include "tests/library/nas/ShareWaitWatch.h"
#include "tests/library/support/AlbumBrowserProbe.h"
#include "tests/library/support/ReferenceConsoleProbe.h"
#include "tests/playback/decoding/DsdFileWriter.h"
#include "tests/shell/support/CaughtWarnings.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace lumentide;
namespace va = lumentide::platform::audio::virtualaudio;

namespace
{
// The threads of this process that ask a share for the player (the name the system keeps of them).
int shareReaders()
{
    int count = 0;
    for (const auto& task :
         juce::RangedDirectoryIterator(juce::File("/proc/self/task"), false, "*", juce::File::findDirectories))
        count += task.getFile().getChildFile("comm").loadFileAsString().trim() == "Lumentide Share";
    return count;
}

// Tracks of an album on the test server's guest share, played through a virtual output that the
// test clocks by hand.
struct SharePlayback : ::testing::Test
{
    void SetUp() override
    {
        nas = test::NasServices::get(false);
        if (nas == nullptr && test::NasServices::missingHere())
            GTEST_SKIP() << "NAS services unavailable: " << test::NasServices::why();
        ASSERT_NE(nas, nullptr) << test::NasServices::why();
        const auto album = nas->sharedFolder("open").getChildFile("Hangs");
        album.createDirectory();
        // The first track is long enough that its stream reads the share as it plays; the others are
        // whole in the ring at once.
        for (int i = 1; i <= 5; ++i)
            test::writeBytes(album.getChildFile("0" + juce::String(i) + ".wav"),
                             test::pcmWav(44100, 2, 16, std::vector<int32_t>(2 * (i == 1 ? 30 : 1) * 22050, 1000 * i)));
        const auto address = "smb://127.0.0.1:" + juce::String(nas->port()) + "/open";
        ASSERT_EQ(platform::smb::mount(address, platform::smb::Login::anonymous, {}, {}, {},
                                       static_cast<int>(test::loadedMachineLimit.count())),
                  platform::smb::noError);
        const auto root = platform::smb::localPathOf(address);
        ASSERT_TRUE(root.isNotEmpty());
        gvfs = nas->folder().getChildFile("runtime/gvfs").getFullPathName();
        for (int i = 1; i <= 5; ++i)
            tracks.add(root + "/Hangs/0" + juce::String(i) + ".wav");
        // A mount made again shows the share's folder a moment before its files.
        ASSERT_TRUE(test::waitUntil([&] { return juce::File(tracks[4]).existsAsFile(); }));

        va::EndpointConfig config;
        config.exclusiveFormats.push_back(va::stereoFormat(44100, 16, 16, false));
        endpoint = audio->addEndpoint(config);
        audio->setDefaultEndpoint(endpoint->config().id);
        model = std::make_unique<ui::TransportModel>();
        model->stopTimer(); // ticked by hand
    }

    void TearDown() override
    {
        if (nas == nullptr)
            return;
        nas->resumeSamba();
        // The other tests of this program count the share's albums.
        nas->sharedFolder("open").getChildFile("Hangs").deleteRecursively();
    }

    // The track plays once its load, which waits on the share, has gone through.
    bool plays(int index)
    {
        return test::runMessageLoopUntil(
            [&]
            {
                return !model->waitsOnShare() && model->currentQueueIndex() == index && model->isPlaying()
                       && model->getTitle() == "0" + juce::String(index + 1);
            });
    }

    // While the load waits on the server, which hangs: the window handles a message posted meanwhile,
    // and once the bound has passed the load is told as failed, once.
    void expectToldOnceWhileTheWindowGoesOn(int index, test::ShareWaitWatch& watch)
    {
        const auto asked = std::chrono::steady_clock::now();
        const auto heldBefore = watch.held();
        ASSERT_TRUE(model->waitsOnShare());
        EXPECT_EQ(model->getTitle(), "0" + juce::String(index + 1)) << "the track asked for is named at once";
        EXPECT_FALSE(model->isPlaying());
        bool handled = false;
        juce::MessageManager::callAsync([&handled] { handled = true; });
        ASSERT_TRUE(test::runMessageLoopUntil([&] { return handled; }));
        EXPECT_TRUE(model->waitsOnShare()) << "handled before the share answered";
        EXPECT_TRUE(warnings.texts.isEmpty());

        ASSERT_TRUE(test::runMessageLoopUntil([&] { return !warnings.texts.isEmpty(); }));
        // Only a guard against a window held until the share's client gives up, over a minute after
        // the server stopped; the bound is 3 s.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));
        EXPECT_FALSE(model->waitsOnShare());
        EXPECT_EQ(warnings.titles, juce::StringArray("Lumentide Codec Core"));
        EXPECT_EQ(warnings.texts,
                  juce::StringArray("The network or NAS is not answering.\n\n0" + juce::String(index + 1) + ".wav"));
        EXPECT_TRUE(model->currentTrackFailed());
        EXPECT_EQ(model->currentQueueIndex(), index);
        EXPECT_FALSE(model->isPlaying());
        EXPECT_EQ(watch.held(), heldBefore) << watch.lastHold();

        // The server answers again: the held ask's late answer is dropped, not told a second time.
        nas->resumeSamba();
        ASSERT_TRUE(test::runMessageLoopUntil([] { return shareReaders() == 0; }));
        ASSERT_TRUE(test::handlePostedMessages());
        EXPECT_EQ(warnings.texts.size(), 1);
        EXPECT_TRUE(model->currentTrackFailed());
        warnings.titles.clear();
        warnings.texts.clear();
    }

    test::ScopedTestHome home;
    test::CaughtWarnings warnings;
    va::ScopedVirtualAudio audio;
    std::shared_ptr<va::VirtualEndpoint> endpoint;
    test::NasServices* nas = nullptr;
    juce::String gvfs;
    juce::StringArray tracks;
    std::unique_ptr<ui::TransportModel> model;
};
} // namespace

// A server that stops answering while a track of its share plays (its processes halted, as a NAS
// that hangs): NEXT, and later the end of a track, ask the share for the next one on a worker. The
// message thread is watched the whole time for waits on the share; the load fails once the share
// has left it unanswered for the player's bound, and once the server answers again NEXT plays.
TEST_F(SharePlayback, AShareThatStopsAnsweringFailsTheLoadWhileTheWindowGoesOn)
{
    test::ShareWaitWatch watch(::gettid(), gvfs, [&] { nas->resumeSamba(); });
    ASSERT_TRUE(model->playQueue(tracks, 0));
    EXPECT_TRUE(model->waitsOnShare());
    // STOP while the share is asked: the track loads stopped, and its stream reads a few seconds
    // ahead only.
    model->stop();
    ASSERT_TRUE(test::runMessageLoopUntil(
        [&] { return !model->waitsOnShare() && model->hasTrack() && model->player.decodeSleeps > 0; }));
    EXPECT_FALSE(model->isPlaying());
    EXPECT_TRUE(warnings.texts.isEmpty()) << warnings.texts.joinIntoString("\n");
    EXPECT_TRUE(model->isNetworkTrack());

    // It plays while the server hangs: its stream waits in a read of the share, where nothing can end
    // it; NEXT leaves it there.
    ASSERT_TRUE(nas->pauseSamba());
    const auto passes = model->player.decodePasses.load();
    model->togglePlayPause();
    EXPECT_TRUE(model->isPlaying());
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return model->player.decodePasses > passes; }));
    EXPECT_TRUE(model->next());
    expectToldOnceWhileTheWindowGoesOn(1, watch);
    model->next();
    ASSERT_TRUE(plays(2));
    EXPECT_TRUE(warnings.texts.isEmpty()) << warnings.texts.joinIntoString("\n");
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return model->player.streamEof.load(); }));

    // The track ends while the server hangs: the timer's advance asks for the next one.
    ASSERT_TRUE(nas->pauseSamba());
    ASSERT_TRUE(endpoint->waitUntilWaiting());
    ASSERT_TRUE(test::runMessageLoopUntil(
        [&]
        {
            if (model->waitsOnShare())
                return true;
            endpoint->signalPeriodIfWaiting(50);
            model->timerCallback();
            return false;
        }));
    EXPECT_EQ(model->currentQueueIndex(), 3);
    expectToldOnceWhileTheWindowGoesOn(3, watch);
    model->next();
    ASSERT_TRUE(plays(4));
    EXPECT_TRUE(warnings.texts.isEmpty()) << warnings.texts.joinIntoString("\n");

    std::printf("[ hung share ] the message thread looked at %llu times, held by the share %llu times\n",
                static_cast<unsigned long long>(watch.looks()), static_cast<unsigned long long>(watch.held()));
    EXPECT_EQ(watch.held(), 0u) << watch.lastHold();
}

// A share that answers the first reads of a track's whole-file decode and then stops: the load fails
// once the share has been silent for the bound, told once, the window going on meanwhile; the read
// that ends when the share answers again is not taken, nor told.
TEST_F(SharePlayback, AShareThatStopsPartWayThroughAReadFailsTheLoadOnce)
{
    const auto folder = nas->sharedFolder("open").getChildFile("Hangs");
    const auto payload = test::dsd::randomPayload(4 << 20, 11);
    ASSERT_TRUE(test::writeBytes(folder.getChildFile("Whole.dsf"), test::dsd::dsfFile({payload, payload}, 2822400)));
    const auto track = juce::File(tracks[0]).getParentDirectory().getChildFile("Whole.dsf").getFullPathName();
    ASSERT_TRUE(test::waitUntil([&] { return juce::File(track).existsAsFile(); }));

    // The share stops answering once the decode has read its first pieces.
    std::atomic<int> pieces{0};
    platform::shareReadPieceHookForTesting = [&]
    {
        if (++pieces == 8)
            nas->pauseSamba();
    };
    test::ShareWaitWatch watch(::gettid(), gvfs, [&] { nas->resumeSamba(); });
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(model->playQueue({track}, 0));
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !warnings.texts.isEmpty(); }));
    platform::shareReadPieceHookForTesting = nullptr;
    EXPECT_GE(pieces.load(), 8) << "the share answered the first reads";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));
    EXPECT_EQ(warnings.titles, juce::StringArray("Lumentide Codec Core"));
    EXPECT_EQ(warnings.texts, juce::StringArray("The network or NAS is not answering.\n\nWhole.dsf"));
    EXPECT_TRUE(model->currentTrackFailed());
    EXPECT_FALSE(model->waitsOnShare());

    nas->resumeSamba();
    ASSERT_TRUE(test::runMessageLoopUntil([] { return shareReaders() == 0; }));
    ASSERT_TRUE(test::handlePostedMessages());
    EXPECT_EQ(warnings.texts.size(), 1);
    EXPECT_TRUE(model->currentTrackFailed());
    EXPECT_EQ(watch.held(), 0u) << watch.lastHold();

    // PLAY loads it again, now that the share answers.
    model->togglePlayPause();
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !model->waitsOnShare() && model->hasTrack(); }));
    EXPECT_EQ(warnings.texts.size(), 1);
}

// NEXT four times in a row over whole-file decodes on a slow share: each request replaced stops its
// read at once, so only the newest one is still at work while it reads, and it is the one that plays.
TEST_F(SharePlayback, ARequestReplacedByANewerOneStopsItsWork)
{
    const auto folder = nas->sharedFolder("open").getChildFile("Hangs");
    juce::StringArray dsf;
    for (int i = 0; i < 4; ++i)
    {
        const auto payload = test::dsd::randomPayload(2 << 20, static_cast<uint32_t>(i));
        const auto name = "Slow" + juce::String(i) + ".dsf";
        ASSERT_TRUE(test::writeBytes(folder.getChildFile(name), test::dsd::dsfFile({payload, payload}, 2822400)));
        dsf.add(juce::File(tracks[0]).getParentDirectory().getChildFile(name).getFullPathName());
    }
    ASSERT_TRUE(test::waitUntil([&] { return juce::File(dsf[3]).existsAsFile(); }));
    // A slow share: each piece of a read takes a while to come.
    platform::shareReadPieceHookForTesting = [] { std::this_thread::sleep_for(std::chrono::milliseconds(3)); };
    ASSERT_TRUE(model->playQueue(dsf, 0));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(model->next());
    ASSERT_TRUE(test::runMessageLoopUntil([] { return shareReaders() <= 1; }));
    EXPECT_TRUE(model->waitsOnShare()) << "the newest read goes on alone";
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !model->waitsOnShare() && model->hasTrack(); }));
    platform::shareReadPieceHookForTesting = nullptr;
    EXPECT_EQ(model->currentQueueIndex(), 3);
    EXPECT_EQ(model->getTitle(), "Slow3");
    EXPECT_TRUE(warnings.texts.isEmpty()) << warnings.texts.joinIntoString("\n");
}

// While a track waits on its share, PLAY says at once whether it plays once loaded (a change
// message each time) and PLAY again calls that off; a room's programme taking the player on a Link
// thread leaves the waiting state to the message thread, which drops the load: its late answer loads
// nothing.
TEST_F(SharePlayback, PlayWhileWaitingIsToldAndARoomTakesThePlayerOnTheMessageThread)
{
    ASSERT_TRUE(nas->pauseSamba());
    test::ChangeCounter changes;
    model->addChangeListener(&changes);
    ASSERT_TRUE(model->playQueue(tracks, 1));
    ASSERT_TRUE(model->waitsOnShare());
    EXPECT_TRUE(model->playsOnceLoaded());
    for (const bool plays : {false, true, false})
    {
        ASSERT_TRUE(test::handlePostedMessages());
        const int before = changes.count;
        model->togglePlayPause();
        EXPECT_EQ(model->playsOnceLoaded(), plays);
        ASSERT_TRUE(test::handlePostedMessages());
        EXPECT_GT(changes.count, before);
    }

    std::thread link([&] { model->onDistributedPreparePcm(distributed::PreparePcm{}); });
    link.join();
    EXPECT_TRUE(model->waitsOnShare()) << "changed only on the message thread";
    ASSERT_TRUE(test::handlePostedMessages());
    EXPECT_FALSE(model->waitsOnShare());

    nas->resumeSamba();
    ASSERT_TRUE(test::runMessageLoopUntil([] { return shareReaders() == 0; }));
    ASSERT_TRUE(test::handlePostedMessages());
    EXPECT_FALSE(model->hasTrack());
    EXPECT_TRUE(warnings.texts.isEmpty()) << warnings.texts.joinIntoString("\n");
    model->removeChangeListener(&changes);
}

// A track whose stream waits on its share (here after a seek the server, which stopped, cannot
// answer) says so while it waits, and plays on from there once the server answers again.
TEST_F(SharePlayback, AStreamThatWaitsOnItsShareSaysSoAndPlaysAgainOnceItAnswers)
{
    ASSERT_TRUE(model->playQueue(tracks, 0));
    model->stop();
    ASSERT_TRUE(test::runMessageLoopUntil(
        [&] { return !model->waitsOnShare() && model->hasTrack() && model->player.decodeSleeps > 0; }));

    ASSERT_TRUE(nas->pauseSamba());
    model->seek(0.8);
    const double from = model->positionSeconds();
    ASSERT_GT(from, 10.0);
    ASSERT_TRUE(test::runMessageLoopUntil(
        [&]
        {
            endpoint->signalPeriodIfWaiting(50);
            model->timerCallback();
            return model->streamWaitsOnShare();
        }));
    EXPECT_EQ(model->getStatusMessage(), "The network or NAS is not answering.");
    model->togglePlayPause();
    EXPECT_TRUE(model->isPlaying());

    nas->resumeSamba();
    ASSERT_TRUE(test::runMessageLoopUntil(
        [&]
        {
            endpoint->signalPeriodIfWaiting(50);
            model->timerCallback();
            return model->positionSeconds() > from + 1.0;
        }));
    EXPECT_FALSE(model->streamWaitsOnShare());
    EXPECT_EQ(model->getStatusMessage(), "");
    EXPECT_TRUE(model->isPlaying());
    EXPECT_TRUE(warnings.texts.isEmpty()) << warnings.texts.joinIntoString("\n");
}

// A moment of an album on a share plays from its moment: the folder is listed on a worker and the seek
// rides the load. The reference console says RECALLED only once that happened; with the server
// stopped it says nothing of the kind, the recall is told once, and the window goes on.
TEST_F(SharePlayback, AMomentOnAShareStartsAtItsMoment)
{
    const auto album = juce::File(tracks[0]).getParentDirectory().getFullPathName();
    juce::String reason;
    ASSERT_TRUE(ui::writeMomentsFile(ui::AlbumBrowserProbe::momentsFile(album), {{tracks[0], 6.0, "BASS", {}}}, reason))
        << reason;
    ui::ReferenceConsole console(*model);
    ui::ReferenceConsoleProbe probe(console);
    ASSERT_EQ(probe.visible().size(), 1);
    const auto listed = probe.status();

    {
        test::ShareWaitWatch watch(::gettid(), gvfs, [&] { nas->resumeSamba(); });
        ASSERT_TRUE(nas->pauseSamba());
        probe.recallVisible(0);
        ASSERT_TRUE(test::runMessageLoopUntil([&] { return !warnings.texts.isEmpty(); }));
        EXPECT_EQ(warnings.texts, juce::StringArray("The network or NAS is not answering.\n\n01.wav"));
        EXPECT_EQ(probe.status(), listed);
        EXPECT_FALSE(model->hasTrack());
        EXPECT_EQ(watch.held(), 0u) << watch.lastHold();
        nas->resumeSamba();
        ASSERT_TRUE(test::runMessageLoopUntil([] { return shareReaders() == 0; }));
        ASSERT_TRUE(test::handlePostedMessages());
        EXPECT_EQ(warnings.texts.size(), 1);
        EXPECT_FALSE(model->hasTrack());
    }

    probe.recallVisible(0);
    EXPECT_EQ(probe.status(), listed) << "nothing happened yet";
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.status().startsWith("RECALLED"); }));
    EXPECT_EQ(probe.status(), "RECALLED | Hangs | 01 | 00:06");
    EXPECT_EQ(model->currentTrackPath(), tracks[0]);
    EXPECT_NEAR(model->positionSeconds(), 6.0, 0.05);
    EXPECT_EQ(warnings.texts.size(), 1);
}
