#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "platform/ui/UiNotifier.h"
#include "playback/model/TransportModel.h"
#include "tests/playback/decoding/DsdFileWriter.h"
#include "tests/playback/decoding/ExternalTools.h"
#include "tests/playback/decoding/PcmFixtures.h"
#include "tests/playback/model/PlayPast.h"
#include "tests/playback/output/OutputTestSupport.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

using lumentide::ui::TransportModel;
namespace test = lumentide::test;
namespace va = lumentide::platform::audio::virtualaudio;
namespace audio = lumentide::platform::audio;

namespace
{
using lumentide::test::ChangeCounter;

// The warning boxes shown while it exists, as "title: text".
struct RecordedWarnings : lumentide::platform::UiNotifier
{
    RecordedWarnings() { lumentide::platform::setUiNotifierForTesting(this); }
    ~RecordedWarnings() override { lumentide::platform::setUiNotifierForTesting(nullptr); }
    void showWarning(const juce::String& title, const juce::String& text) override { shown.add(title + ": " + text); }
    juce::StringArray shown;
};

struct PlaybackFixture : testing::Test
{
    PlaybackFixture()
    {
        va::EndpointConfig config;
        for (uint32_t rate : {8000u, 44100u})
        {
            config.exclusiveFormats.push_back(va::stereoFormat(rate, 16, 16, false));
            config.exclusiveFormats.push_back(va::stereoFormat(rate, 32, 32, true));
        }
        endpoint = audio->addEndpoint(config);
        audio->setDefaultEndpoint(endpoint->config().id);
        model = std::make_unique<TransportModel>();
        model->stopTimer(); // the tests tick by hand
        model->addChangeListener(&changes);
    }
    ~PlaybackFixture() override
    {
        model->removeChangeListener(&changes);
        model.reset();
    }

    // A stereo 16-bit WAV of the given length whose samples are a slow ramp.
    juce::File wav(const juce::String& name, uint32_t rate, double seconds, std::vector<int32_t>* samples = nullptr)
    {
        const auto frames = static_cast<size_t>(rate * seconds);
        std::vector<int32_t> values(frames * 2);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<int32_t>((i * 37) % 20000) - 10000;
        if (samples != nullptr)
            *samples = values;
        const auto file = home.home().getChildFile("Music/Album").getChildFile(name);
        test::writeBytes(file, test::pcmWav(rate, 2, 16, values));
        return file;
    }

    void setPosition(double seconds) { model->player.seekSeconds(seconds); }

    test::ScopedTestHome home;
    va::ScopedVirtualAudio audio;
    std::shared_ptr<va::VirtualEndpoint> endpoint;
    std::unique_ptr<TransportModel> model;
    ChangeCounter changes;
};
} // namespace

TEST_F(PlaybackFixture, AWavLoadedThroughTheModelPlaysBitForBitInDirect)
{
    std::vector<int32_t> samples;
    const auto file = wav("a.wav", 44100, 0.05, &samples);
    model->player.setMode(lumentide::DIRECT);
    model->queue = {file.getFullPathName()};
    model->currentIndex = 0;
    ASSERT_TRUE(model->loadFile(file.getFullPathName(), true));
    EXPECT_EQ(model->getTitle(), "a");
    EXPECT_EQ(model->getSourceName(), "Album");
    EXPECT_TRUE(model->isPlaying());
    EXPECT_TRUE(model->isOutputActive());
    EXPECT_TRUE(model->isExclusiveOutput());
    EXPECT_EQ(model->outputSampleRate(), 44100.0);
    ASSERT_TRUE(endpoint->waitUntilWaiting());
    for (int i = 0; i < 20 && !model->player.ended; ++i)
        ASSERT_TRUE(endpoint->signalPeriod());
    model->player.stop();

    const auto bytes = endpoint->capture();
    // Skip the silent pre-fill and priming, then the file follows sample for sample.
    size_t first = 0;
    while (first + 1 < bytes.size() / 2 && bytes[first * 2] == 0 && bytes[first * 2 + 1] == 0)
        ++first;
    first -= first % 2;
    ASSERT_GE(bytes.size() / 2, first + samples.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        int16_t value = 0;
        std::memcpy(&value, bytes.data() + (first + i) * 2, 2);
        mismatches += value != samples[i];
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(PlaybackFixture, TubeProcessesTheTrackAndStaysBelowTheLimiterCeiling)
{
    const auto file = wav("loud.wav", 44100, 0.3);
    auto render = [&](int mode)
    {
        endpoint->clearCapture();
        model->player.setMode(mode);
        EXPECT_TRUE(model->loadFile(file.getFullPathName(), true));
        EXPECT_TRUE(endpoint->waitUntilWaiting());
        for (int i = 0; i < 40 && !model->player.ended; ++i)
            EXPECT_TRUE(endpoint->signalPeriod());
        model->player.stop();
        // DIRECT plays the 16-bit file as 16-bit words; TUBE asks for float first.
        const auto bytes = endpoint->capture();
        const bool isFloat = audio::isFloatFormat(endpoint->streamFormat());
        std::vector<float> out;
        for (size_t at = 0; at + (isFloat ? 4 : 2) <= bytes.size(); at += isFloat ? 4 : 2)
        {
            if (isFloat)
            {
                float v = 0.0f;
                std::memcpy(&v, bytes.data() + at, 4);
                out.push_back(v);
            }
            else
            {
                int16_t v = 0;
                std::memcpy(&v, bytes.data() + at, 2);
                out.push_back(v / 32768.0f);
            }
        }
        return out;
    };
    const auto direct = render(lumentide::DIRECT);
    const auto tube = render(lumentide::TUBE);
    ASSERT_FALSE(direct.empty());
    const size_t common = std::min(direct.size(), tube.size());
    double difference = 0.0;
    for (size_t i = 0; i < common; ++i)
        difference += std::abs(direct[i] - tube[i]);
    EXPECT_GT(difference / static_cast<double>(common), 1e-3) << "TUBE must audibly process the track";
    float peak = 0.0f;
    for (float v : tube)
    {
        ASSERT_TRUE(std::isfinite(v));
        peak = std::max(peak, std::abs(v));
    }
    EXPECT_LE(peak, 0.9995f);
    EXPECT_GT(peak, 0.01f);
}

TEST_F(PlaybackFixture, EndOfTrackAdvancesAndRepeatOneReloads)
{
    const auto first = wav("1.wav", 8000, 0.5);
    const auto second = wav("2.wav", 8000, 0.5);
    model->queue = {first.getFullPathName(), second.getFullPathName()};
    model->currentIndex = 0;
    ASSERT_TRUE(model->loadFile(first.getFullPathName(), true));

    model->player.ended = true; // the audio thread reached the end
    model->timerCallback();
    EXPECT_EQ(model->currentIndex, 1);
    EXPECT_EQ(model->getTitle(), "2");
    EXPECT_TRUE(model->autoAdvanceArmed);

    model->repeatMode = 2;
    setPosition(0.499); // armed end: within 5 ms of the end
    model->timerCallback();
    EXPECT_EQ(model->currentIndex, 1);
    EXPECT_EQ(model->positionSeconds(), 0.0) << "repeat one reloads the same track";

    // Repeat off on the last track: stopped at its end, not armed any more.
    model->repeatMode = 0;
    model->player.ended = true;
    model->timerCallback();
    EXPECT_FALSE(model->autoAdvanceArmed);
    EXPECT_EQ(model->currentIndex, 1);

    // A play flag that drops near the end advances on the second such tick.
    model->queue.insert(0, first.getFullPathName());
    model->currentIndex = 1;
    ASSERT_TRUE(model->loadFile(model->queue[1], true));
    model->player.playing = false;
    setPosition(0.3);
    model->timerCallback();
    EXPECT_EQ(model->currentIndex, 1);
    model->timerCallback();
    EXPECT_EQ(model->currentIndex, 2);
}

TEST_F(PlaybackFixture, PrefetchWindowAndChangeMessages)
{
    struct Case
    {
        double length;
        double firesAt;
    };
    for (const auto& c : {Case{60, 52}, Case{100, 88}, Case{600, 570}})
    {
        SCOPED_TRACE(c.length);
        const auto file = wav(juce::String(c.length) + ".wav", 8000, c.length);
        const auto next = wav("next.wav", 8000, 0.1);
        model->queue = {file.getFullPathName(), next.getFullPathName()};
        model->currentIndex = 0;
        ASSERT_TRUE(model->loadFile(file.getFullPathName(), true));
        model->preloader.clear();
        setPosition(c.firesAt - 0.1);
        model->timerCallback();
        EXPECT_FALSE(model->prefetchRequested);
        setPosition(c.firesAt);
        model->timerCallback();
        EXPECT_TRUE(model->prefetchRequested);
        EXPECT_EQ(model->preloader.pendingTrack(), next.getFullPathName());
    }

    // A waveform build still running would post its own change message in the middle of the count.
    ASSERT_TRUE(test::runMessageLoopUntil([this] { return !model->waveformBuildRunning.load(); }));
    setPosition(10.0);
    model->timerCallback();
    test::runMessageLoop(20);
    model->dispatchPendingMessages();
    const int before = changes.count;
    setPosition(10.01);
    model->timerCallback();
    test::runMessageLoop(20);
    EXPECT_EQ(changes.count, before) << "0.01 s is below the threshold";
    setPosition(10.03);
    model->timerCallback();
    EXPECT_TRUE(test::runMessageLoopUntil([&] { return changes.count == before + 1; }));
}

TEST_F(PlaybackFixture, CommandsOnAPlayingTrack)
{
    const auto a = wav("a.wav", 8000, 10.0);
    const auto b = wav("b.wav", 8000, 10.0);
    model->queue = {a.getFullPathName(), b.getFullPathName()};
    model->currentIndex = 1;
    ASSERT_TRUE(model->loadFile(b.getFullPathName(), true));

    model->seek(1.5);
    EXPECT_DOUBLE_EQ(model->positionSeconds(), 10.0);
    model->seek(-1.0);
    EXPECT_DOUBLE_EQ(model->positionSeconds(), 0.0);

    setPosition(3.01);
    EXPECT_TRUE(model->previous());
    EXPECT_EQ(model->currentIndex, 1) << "after 3 s previous restarts the track";
    EXPECT_DOUBLE_EQ(model->positionSeconds(), 0.0);
    setPosition(3.0);
    EXPECT_TRUE(model->previous());
    EXPECT_EQ(model->currentIndex, 0) << "within 3 s previous loads the track before";

    model->currentIndex = 1;
    ASSERT_TRUE(model->loadFile(b.getFullPathName(), true));
    EXPECT_FALSE(model->next()) << "the end of the queue without repeat";
    EXPECT_FALSE(model->autoAdvanceArmed);
    EXPECT_FALSE(model->isPlaying());
    EXPECT_DOUBLE_EQ(model->positionSeconds(), 10.0);

    // Pause and play from the very end rewinds.
    model->togglePlayPause();
    EXPECT_TRUE(model->isPlaying());
    EXPECT_DOUBLE_EQ(model->positionSeconds(), 0.0);
    model->togglePlayPause();
    EXPECT_FALSE(model->isPlaying());
    EXPECT_FALSE(model->autoAdvanceArmed);

    setPosition(4.0);
    model->togglePlayPause();
    model->stop();
    EXPECT_FALSE(model->isPlaying());
    EXPECT_DOUBLE_EQ(model->positionSeconds(), 0.0);
    EXPECT_TRUE(model->isOutputActive()) << "stop is a pause at 0 with the output left open";

    // Selecting another output keeps the position and the play state.
    model->togglePlayPause();
    setPosition(2.5);
    model->selectOutputDevice(juce::String(endpoint->config().id.c_str()));
    EXPECT_TRUE(model->isPlaying());
    EXPECT_NEAR(model->positionSeconds(), 2.5, 1e-9);
    EXPECT_EQ(model->getStatusMessage(), "");

    // An ASIO choice that cannot open falls back to the endpoint and keeps playing, with no status.
    model->selectOutputDevice("asio:Missing Driver");
    EXPECT_TRUE(model->isOutputActive());
    EXPECT_EQ(model->getStatusMessage(), "");
    EXPECT_TRUE(model->player.running.load());
}

TEST_F(PlaybackFixture, AsioFallbackReportsAndAFailedOutputShowsItsBox)
{
    RecordedWarnings warnings;

    const auto a = wav("a.wav", 8000, 1.0);
    model->queue = {a.getFullPathName()};
    model->currentIndex = 0;
    model->asioDriverName = "Missing Driver";
    ASSERT_TRUE(model->loadFile(a.getFullPathName(), true));
    EXPECT_TRUE(model->getStatusMessage().startsWith("Native PCM fallback: "));
    EXPECT_TRUE(warnings.shown.isEmpty());

    // The output fails for the next track: the failure is reported, and the track that loaded is shown.
    const auto b = wav("b.wav", 8000, 2.5);
    model->queue.add(b.getFullPathName());
    model->currentIndex = 1;
    model->asioDriverName = juce::String();
    test::runMessageLoop(20);
    changes.count = 0;
    const auto generation = model->waveformGeneration.load();
    endpoint->failNext(va::Call::activate, audio::AUDCLNT_E_DEVICE_INVALIDATED, -1);
    EXPECT_FALSE(model->loadFile(b.getFullPathName(), true));
    ASSERT_EQ(warnings.shown.size(), 1);
    EXPECT_TRUE(warnings.shown[0].startsWith("Lumentide output: "));
    EXPECT_EQ(model->getStatusMessage(), warnings.shown[0].fromFirstOccurrenceOf(": ", false, false));
    EXPECT_FALSE(model->player.playing.load());
    EXPECT_FALSE(model->isOutputActive());
    EXPECT_FALSE(model->autoAdvanceArmed) << "nothing plays, so nothing advances from it";
    EXPECT_EQ(model->getTitle(), "b");
    EXPECT_NEAR(model->lengthSeconds(), 2.5, 1e-9);
    EXPECT_EQ(model->waveformGeneration.load(), generation + 1) << "the waveform of the track is prepared";
    EXPECT_TRUE(test::runMessageLoopUntil([&] { return changes.count > 0; })) << "the page hears of it";
    EXPECT_TRUE(test::runMessageLoopUntil(
        [&]
        {
            const juce::ScopedLock lock(model->waveformLock);
            return model->liveWaveform.size() == 1024;
        }));
    endpoint->clearFailures();
}

TEST_F(PlaybackFixture, ADsdFileWithoutAnAsioDriverPlaysItsPcmViewOverTheEndpoint)
{
    va::EndpointConfig config;
    config.id = L"virtual:dsd";
    config.exclusiveFormats.push_back(va::stereoFormat(176400, 32, 32, true));
    auto dsdEndpoint = audio->addEndpoint(config);
    model->selectOutputDevice("virtual:dsd");

    const auto left = lumentide::test::dsd::deltaSigmaSine(2822400 / 8 / 10, 2822400, 1000.0, 0.5, true);
    const auto file = home.home().getChildFile("Music/dsd.dsf");
    ASSERT_TRUE(test::writeBytes(file, lumentide::test::dsd::dsfFile({left, left}, 2822400)));
    model->player.setMode(lumentide::DIRECT);
    model->queue = {file.getFullPathName()};
    model->currentIndex = 0;
    ASSERT_TRUE(model->loadFile(file.getFullPathName(), true));
    EXPECT_TRUE(model->isDsdSource());
    EXPECT_EQ(model->sourceSampleRate(), 2822400u);
    EXPECT_TRUE(model->player.hasPcmView());
    EXPECT_EQ(model->outputSampleRate(), 176400.0);
    EXPECT_NEAR(model->lengthSeconds(), 0.1, 1e-9);

    std::wstring error;
    auto pcm = std::make_unique<lumentide::app::WasapiDuplexEngine>();
    EXPECT_FALSE(pcm->buildDsdProcessingView(error));
    EXPECT_EQ(error, L"Lumentide DSD processing view: nessun file DSD caricato.");
    EXPECT_TRUE(model->player.buildDsdProcessingView(error)) << "a view that exists is kept";
}

// A streamed FLAC whose decoder is slow to find its end: the audio thread drains the ring first and
// underruns, then the decoder reports the end. The track must still end, advance (or repeat), and
// stop counting in the listening history.
TEST_F(PlaybackFixture, AStreamedTrackEndsWhenItsDecoderFinishesAfterTheRingRanDry)
{
    const auto flac = home.home().getChildFile("Music/Album/stream.flac");
    ASSERT_TRUE(flac.getParentDirectory().createDirectory());
    ASSERT_TRUE(test::pcmFixture("s16.flac").copyFileTo(flac));
    const auto next = wav("next.wav", 44100, 0.2);
    // Periods of 100 ms: one block is longer than the local prebuffer of 4096 frames, so the ring
    // can run dry inside a block.
    va::EndpointConfig config;
    config.id = L"virtual:long-period";
    config.exclusiveFormats = {va::stereoFormat(44100, 16, 16, false), va::stereoFormat(44100, 32, 32, true)};
    config.defaultPeriod = 1000000;
    auto longPeriod = audio->addEndpoint(config);
    model->selectOutputDevice("virtual:long-period");
    // Every frame is in the ring: the read that finds the end waits until the ring ran dry.
    static std::atomic<bool> ranDry{false};
    lumentide::app::WasapiDuplexEngine::decodeReadHookForTesting = [](uint64_t written)
    {
        if (written >= 44100)
            test::waitUntil([] { return ranDry.load(); });
    };
    struct Case
    {
        int repeatMode;
        int indexAfter;
    };
    for (const auto& c : {Case{0, 1}, Case{2, 0}})
    {
        SCOPED_TRACE(c.repeatMode);
        model->repeatMode = c.repeatMode;
        model->queue = {flac.getFullPathName(), next.getFullPathName()};
        model->currentIndex = 0;
        ranDry = false;
        ASSERT_TRUE(model->loadFile(flac.getFullPathName(), true));
        ASSERT_TRUE(model->player.streamActive.load());
        ASSERT_TRUE(longPeriod->waitUntilWaiting());
        const auto deadline = std::chrono::steady_clock::now() + test::loadedMachineLimit;
        while (!model->player.ended && std::chrono::steady_clock::now() < deadline)
        {
            ASSERT_TRUE(longPeriod->signalPeriod());
            const bool eof = model->player.streamEof;
            if (!eof && model->player.streamRead == 44100u && model->player.streamWrite == 44100u)
                ranDry = true;
        }
        EXPECT_TRUE(ranDry.load()) << "the ring ran dry before the decoder reported its end";
        ASSERT_TRUE(model->player.ended.load());
        EXPECT_FALSE(model->isPlaying());
        EXPECT_NEAR(model->positionSeconds(), 1.0, 1e-9) << "the whole track played";

        // Ticks after the end add nothing to the history.
        model->tickListeningHistory(model->isPlaying());
        const double counted = model->albumListeningStats(flac.getParentDirectory().getFullPathName()).seconds;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        model->tickListeningHistory(model->isPlaying());
        EXPECT_EQ(model->albumListeningStats(flac.getParentDirectory().getFullPathName()).seconds, counted);

        model->timerCallback();
        EXPECT_EQ(model->currentIndex, c.indexAfter);
        EXPECT_TRUE(model->isPlaying());
        EXPECT_EQ(model->positionSeconds(), 0.0);
        model->stop();
        model->player.stopStreamingDecoder();
    }
    lumentide::app::WasapiDuplexEngine::decodeReadHookForTesting = nullptr;
}

namespace
{
// An album with tracks that cannot be opened between ones that play: a streamed FLAC, a FLAC file of
// no bytes, a WAV, text named as an MP3, a WAV that is queued but gone, and a last WAV.
struct BrokenAlbum
{
    explicit BrokenAlbum(PlaybackFixture& fixture) : folder(fixture.home.home().getChildFile("Music/Album"))
    {
        EXPECT_TRUE(folder.createDirectory());
        const auto streamed = folder.getChildFile("01 Streamed.flac");
        EXPECT_TRUE(test::pcmFixture("s16.flac").copyFileTo(streamed));
        const auto empty = folder.getChildFile("02 Empty.flac");
        EXPECT_TRUE(empty.create().wasOk());
        const auto third = fixture.wav("03 Third.wav", 44100, 0.5);
        const auto text = folder.getChildFile("04 Text.mp3");
        EXPECT_TRUE(text.replaceWithText("not a single frame of audio\n"));
        const auto gone = folder.getChildFile("05 Gone.wav");
        const auto last = fixture.wav("06 Last.wav", 44100, 0.5);
        for (const auto& file : {streamed, empty, third, text, gone, last})
            tracks.add(file.getFullPathName());
    }

    juce::File folder;
    juce::StringArray tracks;
};

bool playPast(PlaybackFixture& fixture, double seconds)
{
    return test::playPast(*fixture.endpoint, *fixture.model, seconds);
}
} // namespace

// One state after a track fails to load: it is the current entry and what the model names; nothing
// of the track before is left to play; PLAY tries that entry again, with its box each time.
TEST_F(PlaybackFixture, ATrackThatCannotBeOpenedIsTheCurrentEntryStoppedAndPlayTriesItAgain)
{
    RecordedWarnings warnings;
    const BrokenAlbum album(*this);
    ASSERT_TRUE(model->playQueue(album.tracks, 0));
    ASSERT_TRUE(playPast(*this, 0.2));
    ASSERT_TRUE(model->player.streamActive.load());

    const auto expectFailedEntry = [&](int boxes)
    {
        ASSERT_EQ(warnings.shown.size(), boxes) << warnings.shown.joinIntoString(" / ");
        EXPECT_FALSE(model->getStatusMessage().isEmpty());
        EXPECT_EQ(warnings.shown[boxes - 1], "Lumentide Codec Core: " + model->getStatusMessage() + "\n\n02 Empty.flac")
            << "the decoder's text, then the file";
        EXPECT_EQ(model->currentQueueIndex(), 1);
        EXPECT_TRUE(model->currentTrackFailed());
        EXPECT_TRUE(model->showsTrack());
        EXPECT_EQ(model->getTitle(), "02 Empty");
        EXPECT_EQ(model->getSourceName(), "Album");
        // The track before and its stream are gone: there is nothing to play, and the levels read
        // silence.
        EXPECT_FALSE(model->hasTrack());
        EXPECT_FALSE(model->player.streamActive.load());
        EXPECT_FALSE(model->isPlaying());
        EXPECT_FALSE(model->isOutputActive());
        EXPECT_FALSE(model->autoAdvanceArmed);
        EXPECT_EQ(model->lengthSeconds(), 0.0);
        EXPECT_EQ(model->positionSeconds(), 0.0);
        EXPECT_TRUE(model->waveformOverview().empty());
        const auto levels = model->meterSnapshot();
        EXPECT_EQ(levels.rms, 0.0f);
        EXPECT_EQ(levels.peak, 0.0f);
        for (const float band : levels.bands)
            EXPECT_EQ(band, -120.0f);
        model->timerCallback();
        EXPECT_EQ(model->currentQueueIndex(), 1) << "nothing advances";
        EXPECT_EQ(warnings.shown.size(), boxes);
    };

    EXPECT_FALSE(model->next());
    expectFailedEntry(1);
    model->togglePlayPause();
    expectFailedEntry(2);
    EXPECT_EQ(model->fileChooser, nullptr) << "PLAY tries the entry, it does not ask for files";

    // Mended, the entry is what PLAY plays.
    ASSERT_TRUE(test::pcmFixture("s16.flac").copyFileTo(juce::File(album.tracks[1])));
    model->togglePlayPause();
    EXPECT_EQ(warnings.shown.size(), 2);
    EXPECT_FALSE(model->currentTrackFailed());
    EXPECT_EQ(model->currentTrackPath(), album.tracks[1]);
    EXPECT_EQ(model->getTitle(), "02 Empty");
    EXPECT_NEAR(model->lengthSeconds(), 1.0, 1e-9);
    EXPECT_TRUE(model->isPlaying());
    ASSERT_TRUE(playPast(*this, 0.1));
    EXPECT_GT(model->meterSnapshot().peak, 0.0f);
    model->stop();
}

TEST_F(PlaybackFixture, NextAndPreviousStepPastTracksThatCannotBeOpened)
{
    RecordedWarnings warnings;
    const BrokenAlbum album(*this);
    ASSERT_TRUE(model->playQueue(album.tracks, 0));
    struct Step
    {
        bool forward;
        int index;
        bool plays;
        int boxes; // so far: one for each attempt on a file that did not load, the one that is gone too
    };
    const Step steps[] = {{true, 1, false, 1},  {true, 2, true, 1},   {true, 3, false, 2},  {true, 4, false, 3},
                          {true, 5, true, 3},   {false, 4, false, 4}, {false, 3, false, 5}, {false, 2, true, 5},
                          {false, 1, false, 6}, {false, 0, true, 6}};
    for (const auto& step : steps)
    {
        SCOPED_TRACE(album.tracks[step.index]);
        EXPECT_EQ(step.forward ? model->next() : model->previous(), step.plays);
        EXPECT_EQ(model->currentQueueIndex(), step.index);
        EXPECT_EQ(model->currentTrackPath(), album.tracks[step.index]);
        EXPECT_EQ(model->getTitle(), juce::File(album.tracks[step.index]).getFileNameWithoutExtension());
        EXPECT_EQ(model->hasTrack(), step.plays);
        EXPECT_EQ(model->currentTrackFailed(), !step.plays);
        EXPECT_EQ(model->isPlaying(), step.plays);
        EXPECT_EQ(model->queueSize(), album.tracks.size()) << "the queue stays";
        EXPECT_EQ(warnings.shown.size(), step.boxes);
    }
}

TEST_F(PlaybackFixture, AutoAdvanceIntoATrackThatCannotBeOpenedStopsThereOnceAndNextGoesOn)
{
    RecordedWarnings warnings;
    const BrokenAlbum album(*this);
    ASSERT_TRUE(model->playQueue(album.tracks, 0));
    ASSERT_TRUE(playPast(*this, 0.2));

    model->player.ended = true; // the audio thread reached the end
    model->timerCallback();
    EXPECT_EQ(model->currentQueueIndex(), 1);
    EXPECT_TRUE(model->currentTrackFailed());
    EXPECT_FALSE(model->autoAdvanceArmed);
    for (int tick = 0; tick < 5; ++tick)
        model->timerCallback();
    EXPECT_EQ(model->currentQueueIndex(), 1) << "it stops there";
    EXPECT_EQ(warnings.shown.size(), 1);

    EXPECT_TRUE(model->next());
    EXPECT_EQ(model->currentQueueIndex(), 2);
    EXPECT_TRUE(model->isPlaying());
    EXPECT_TRUE(model->autoAdvanceArmed);
    // The next broken file stops the advance once more.
    model->player.ended = true;
    model->timerCallback();
    EXPECT_EQ(model->currentQueueIndex(), 3);
    EXPECT_TRUE(model->currentTrackFailed());
    model->timerCallback();
    EXPECT_EQ(model->currentQueueIndex(), 3);
    EXPECT_EQ(warnings.shown.size(), 2);
}

// Chosen from the library while another album plays, an album whose first file cannot be opened
// becomes the queue all the same, as a list or as a folder.
TEST_F(PlaybackFixture, ANewAlbumWhoseFirstFileCannotBeOpenedKeepsItsQueue)
{
    RecordedWarnings warnings;
    const BrokenAlbum playing(*this);
    const auto other = home.home().getChildFile("Music/Other");
    ASSERT_TRUE(other.createDirectory());
    ASSERT_TRUE(other.getChildFile("01 Empty.flac").create().wasOk());
    test::writeBytes(other.getChildFile("02 Second.wav"), test::pcmWav(44100, 2, 16, std::vector<int32_t>(8820, 99)));
    const auto newAlbum = TransportModel::folderQueue(other.getFullPathName());
    ASSERT_EQ(newAlbum.size(), 2);

    for (const bool asFolder : {false, true})
    {
        SCOPED_TRACE(asFolder ? "folder" : "list");
        warnings.shown.clear();
        ASSERT_TRUE(model->playQueue(playing.tracks, 2));
        EXPECT_FALSE(asFolder ? model->playFolder(other.getFullPathName(), 0) : model->playQueue(newAlbum, 0));
        EXPECT_EQ(warnings.shown.size(), 1);
        EXPECT_EQ(model->queue, newAlbum);
        EXPECT_EQ(model->queueFolder, asFolder ? other.getFullPathName() : juce::String());
        EXPECT_EQ(model->currentQueueIndex(), 0);
        EXPECT_TRUE(model->currentTrackFailed());
        EXPECT_EQ(model->getTitle(), "01 Empty");
        EXPECT_EQ(model->getSourceName(), "Other");
        EXPECT_FALSE(model->isPlaying());

        EXPECT_TRUE(model->next());
        EXPECT_EQ(model->currentTrackPath(), newAlbum[1]);
        EXPECT_EQ(model->getTitle(), "02 Second");
        EXPECT_TRUE(model->isPlaying());
        EXPECT_EQ(warnings.shown.size(), 1);
    }
}

// With no output open (here the output failed to start) the position and the strip stay in seconds
// of the source.
TEST_F(PlaybackFixture, ASeekWithNoOutputOpenKeepsSecondsOfTheSource)
{
    struct Warnings : lumentide::platform::UiNotifier
    {
        Warnings() { lumentide::platform::setUiNotifierForTesting(this); }
        ~Warnings() override { lumentide::platform::setUiNotifierForTesting(nullptr); }
        void showWarning(const juce::String&, const juce::String&) override {}
    } warnings;
    const auto file = wav("quiet.wav", 44100, 2.0);
    model->queue = {file.getFullPathName()};
    model->currentIndex = 0;
    endpoint->failNext(va::Call::activate, audio::AUDCLNT_E_DEVICE_INVALIDATED, -1);
    EXPECT_FALSE(model->loadFile(file.getFullPathName(), false));
    ASSERT_TRUE(model->hasTrack());
    EXPECT_FALSE(model->isOutputActive());
    for (const double fraction : {0.25, 0.5, 1.0, 0.0})
    {
        SCOPED_TRACE(fraction);
        model->seek(fraction);
        EXPECT_NEAR(model->positionSeconds(), 2.0 * fraction, 1e-4);
        EXPECT_NEAR(model->progressFraction(), fraction, 1e-4);
        EXPECT_NEAR(model->lengthSeconds(), 2.0, 1e-9);
    }
    endpoint->clearFailures();

    // Opened later, the output carries on from the same place.
    model->seek(0.5);
    ASSERT_TRUE(model->startOutputForLoadedSource());
    EXPECT_NEAR(model->positionSeconds(), 1.0, 1e-4);
}

// Stopped or paused, nothing works on in the background: once the last blocks are out the device is
// stopped and the render, analyzer and decode threads sleep; play wakes them and the track goes on.
TEST_F(PlaybackFixture, StoppedOrPausedTheOutputThreadsRestUntilPlayResumes)
{
    const auto flac = home.home().getChildFile("Music/Album/stream.flac");
    ASSERT_TRUE(flac.getParentDirectory().createDirectory());
    ASSERT_TRUE(test::pcmFixture("s16.flac").copyFileTo(flac));
    const auto wave = wav("long.wav", 44100, 2.0);
    auto& player = model->player;
    auto passes = [&]
    {
        return std::array<uint64_t, 3>{player.renderPasses.load(), player.analyzerPasses.load(),
                                       player.decodePasses.load()};
    };

    struct Case
    {
        const char* name;
        juce::File file;
        bool stopped; // else paused
    };
    for (const auto& c : {Case{"wav paused", wave, false}, Case{"streamed flac stopped", flac, true}})
    {
        SCOPED_TRACE(c.name);
        model->player.setMode(lumentide::DIRECT);
        ASSERT_TRUE(model->loadFile(c.file.getFullPathName(), true));
        ASSERT_TRUE(endpoint->waitUntilWaiting());
        // A streamed track's first blocks may still be decoding on a busy machine: play until it sounds.
        double playedTo = 0.0;
        for (int i = 0; i < 100 && playedTo <= 0.0; ++i)
        {
            ASSERT_TRUE(endpoint->signalPeriod(20));
            playedTo = model->positionSeconds();
        }
        ASSERT_TRUE(model->isPlaying());
        ASSERT_GT(playedTo, 0.0);

        const int stopsBefore = endpoint->stopCalls();
        if (c.stopped)
            model->stop();
        else
            model->togglePlayPause();
        ASSERT_FALSE(model->isPlaying());
        // The tail goes out as silence for a while; then the device stops.
        ASSERT_TRUE(test::waitUntil(
            [&]
            {
                endpoint->signalPeriodIfWaiting(20); // the last period leaves the thread resting
                return player.outputResting.load();
            }));
        EXPECT_FALSE(endpoint->isStarted());
        EXPECT_GT(endpoint->stopCalls(), stopsBefore);

        // Whatever was under way settles (a stream refills its ring after the stop's rewind); then
        // the render and analyzer threads, and a stream's decoder, sleep past their bells' last ring,
        // where none of them runs again before something rings ...
        const uint32_t wakeSleepers = player.decodeThread.joinable() ? 2 : 1;
        const auto asleep = [&]
        { return player.wakeBell.sleepers() == wakeSleepers && player.analyzerBell.sleepers() == 1; };
        ASSERT_TRUE(test::waitUntil(asleep))
            << "render and decoder " << player.wakeBell.sleepers() << ", analyzer " << player.analyzerBell.sleepers();
        const auto seen = passes();
        const uint64_t waits = endpoint->waitsEntered();
        const auto rings = std::make_pair(player.wakeBell.ticket(), player.analyzerBell.ticket());
        // ... and nothing rings: the model's timer ticks go by and all stays asleep.
        for (int tick = 0; tick < 20; ++tick)
            model->timerCallback();
        EXPECT_EQ(std::make_pair(player.wakeBell.ticket(), player.analyzerBell.ticket()), rings);
        EXPECT_TRUE(asleep());
        EXPECT_EQ(passes(), seen);
        EXPECT_EQ(endpoint->waitsEntered(), waits);

        // Play wakes the output where the transport left it.
        model->togglePlayPause();
        ASSERT_TRUE(model->isPlaying());
        ASSERT_TRUE(endpoint->waitUntilWaiting());
        EXPECT_TRUE(endpoint->isStarted());
        EXPECT_FALSE(player.outputResting.load());
        const double resumedAt = model->positionSeconds();
        EXPECT_NEAR(resumedAt, c.stopped ? 0.0 : playedTo, 1e-9);
        ASSERT_TRUE(endpoint->signalPeriod(20));
        EXPECT_GT(model->positionSeconds(), resumedAt);
        model->stop();
    }
}

namespace
{
double residentMiB()
{
    juce::StringArray fields;
    fields.addTokens(juce::File("/proc/self/statm").loadFileAsString(), " ", "");
    return fields[1].getDoubleValue() * 4096.0 / (1024.0 * 1024.0);
}

template <typename Condition>
bool waitFor(Condition condition)
{
    return test::waitUntil(condition);
}
} // namespace

// What a streamed track decodes ahead is held in its ring: while playing the whole track (up to the
// ring's size), stopped only a few seconds; once the track has played out the ring's memory goes back.
TEST_F(PlaybackFixture, AStreamedTrackDecodesLittleAheadWhileStoppedAndGivesItsRingBackAtItsEnd)
{
    const auto wave = home.home().getChildFile("long.wav");
    const auto flac = home.home().getChildFile("Music/Album/long.flac");
    ASSERT_TRUE(flac.getParentDirectory().createDirectory());
    ASSERT_TRUE(test::tools::sineWav(wave, 44100, 16, 2, 120.0, {440.0}, 0.5));
    ASSERT_TRUE(test::tools::flacFromWav(wave, flac));
    auto& player = model->player;
    player.setMode(lumentide::DIRECT);
    ASSERT_TRUE(model->loadFile(flac.getFullPathName(), true));
    ASSERT_TRUE(endpoint->waitUntilWaiting());
    ASSERT_TRUE(endpoint->signalPeriod(5));
    ASSERT_TRUE(waitFor([&] { return player.streamEof.load(); })) << "playing, the whole track is decoded ahead";
    const double decodedWhole = residentMiB();

    model->stop();
    ASSERT_TRUE(endpoint->signalPeriod(2)); // the rewind is carried out on the audio thread
    // The decoder refills what it keeps ahead and sleeps past its bell's last ring; the render thread
    // waits for the device meanwhile, so it is the only sleeper there.
    ASSERT_TRUE(waitFor([&] { return player.wakeBell.sleepers() == 1 && !player.outputResting.load(); }));
    EXPECT_FALSE(player.streamEof.load());
    EXPECT_GE(player.streamWrite.load(), 44100u);
    EXPECT_LE(player.streamWrite.load(), 8u * 44100u + lumentide::app::WasapiDuplexEngine::decodeRoomToWake);

    model->seek(0.98);
    model->togglePlayPause();
    for (int i = 0; i < 2000 && !player.ended; ++i)
        ASSERT_TRUE(endpoint->signalPeriod());
    ASSERT_TRUE(player.ended.load());
    // 120 s of stereo floats took about 40 MiB of ring.
    EXPECT_TRUE(waitFor([&] { return residentMiB() < decodedWhole - 25.0; }))
        << residentMiB() << " MiB resident, " << decodedWhole << " MiB with the whole track decoded";
}

// A track of an album the library read from a share is asked for on a worker: until the answer the
// track asked for is named, nothing sounds and nothing of the track before is shown. The newest
// request wins, the answers of those it replaced are dropped, and STOP and PLAY meanwhile say
// whether it plays once loaded.
TEST_F(PlaybackFixture, ATrackOfAShareLoadsOnceTheShareAnsweredAndTheNewestRequestWins)
{
    RecordedWarnings warnings;
    const juce::StringArray tracks{wav("a.wav", 44100, 0.5).getFullPathName(),
                                   wav("b.wav", 44100, 0.5).getFullPathName(),
                                   wav("c.wav", 44100, 0.5).getFullPathName()};
    model->setAlbumContext(juce::File(tracks[0]).getParentDirectory().getFullPathName(), {}, true);
    const auto loaded = [&](int index)
    {
        return test::runMessageLoopUntil([&] { return !model->waitsOnShare() && model->hasTrack(); })
               && model->currentQueueIndex() == index
               && model->loadedFormat().fileName == juce::File(tracks[index]).getFileName().toWideCharPointer();
    };

    ASSERT_TRUE(model->playQueue(tracks, 0));
    EXPECT_TRUE(model->waitsOnShare());
    EXPECT_TRUE(model->isNetworkTrack());
    EXPECT_EQ(model->getTitle(), "a");
    EXPECT_TRUE(model->showsTrack());
    EXPECT_FALSE(model->hasTrack());
    ASSERT_TRUE(loaded(0));
    EXPECT_TRUE(model->isPlaying());

    // Asked for while a plays: nothing of a is shown meanwhile. Then c is asked for before b answers.
    ASSERT_TRUE(model->next());
    EXPECT_TRUE(model->waitsOnShare());
    EXPECT_EQ(model->getTitle(), "b");
    EXPECT_FALSE(model->isPlaying());
    EXPECT_FALSE(model->hasTrack());
    EXPECT_EQ(model->lengthSeconds(), 0.0);
    EXPECT_EQ(model->loadedFormat().fileName, L"");
    ASSERT_TRUE(model->next());
    EXPECT_EQ(model->getTitle(), "c");
    ASSERT_TRUE(loaded(2));
    EXPECT_TRUE(model->isPlaying());
    ASSERT_TRUE(test::handlePostedMessages());
    EXPECT_EQ(model->currentQueueIndex(), 2) << "b's answer is dropped";
    EXPECT_EQ(model->getTitle(), "c");

    // STOP while b is asked for: b loads stopped. PLAY while a is asked for: a plays.
    ASSERT_TRUE(model->previous());
    model->stop();
    ASSERT_TRUE(loaded(1));
    EXPECT_FALSE(model->isPlaying());
    ASSERT_TRUE(model->previous());
    model->stop();
    model->togglePlayPause();
    EXPECT_TRUE(model->waitsOnShare());
    ASSERT_TRUE(loaded(0));
    EXPECT_TRUE(model->isPlaying());
    EXPECT_TRUE(warnings.shown.isEmpty()) << warnings.shown.joinIntoString(" / ");
    model->stop();
}
