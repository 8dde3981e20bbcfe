// Radio in the headless model: playRadio and stopRadio, the session's callbacks and the live
// format lock, with the real host on a loopback station or the stand-in host, on a virtual endpoint.
#include "Fixtures.h"
#include "StreamServer.h"

#include "platform/asio/virtual/VirtualAsioDevice.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "playback/model/RadioCandidateRanking.h"
#include "playback/model/TransportModel.h"
#include "radio/session/RadioHostLauncher.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

using lumentide::ui::TransportModel;
namespace test = lumentide::test;
namespace va = lumentide::platform::audio::virtualaudio;
namespace hosttest = lumentide::radiohost::test;

namespace
{
using lumentide::test::ChangeCounter;

// Polls every 5 ms by sleeping and does not run the message loop, so it suits conditions that
// other threads bring about. Only the sleeps count towards the limit: the default allows 4000 of
// them, and a slow condition stretches the wait. The check after the loop gives the condition a
// last chance once the final sleep is over.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 20000)
{
    for (int waited = 0; waited < milliseconds; waited += 5)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

std::string scripted(const std::string& steps) { return "http://127.0.0.1/script?" + steps; }

struct RadioFixture : testing::Test
{
    // The endpoint has to be the default before the model exists, since the tests that select no
    // device expect their output there. The model's timer is stopped, so timed updates cannot mix
    // with what a test observes.
    RadioFixture()
    {
        va::EndpointConfig config;
        config.exclusiveFormats.push_back(va::stereoFormat(48000, 16, 16, false));
        config.exclusiveFormats.push_back(va::stereoFormat(48000, 32, 32, true));
        endpoint = audio->addEndpoint(config);
        audio->setDefaultEndpoint(endpoint->config().id);
        model = std::make_unique<TransportModel>();
        model->stopTimer();
        model->player.mode = lumentide::DIRECT;
        model->addChangeListener(&changes);
        lumentide::app::radiohost::setHostProgramForTesting(SCRIPTED_RADIO_HOST);
    }
    ~RadioFixture() override
    {
        // The counter is declared after the model and would be destroyed before it, leaving the
        // model with a dangling listener; hence the explicit removal and reset. The model also
        // goes before the host program is restored, so a session still running at the end of a
        // test finishes under the program it started with.
        model->removeChangeListener(&changes);
        model.reset();
        lumentide::app::radiohost::setHostProgramForTesting({});
    }

    // The station's identity, codec "FLAC" and bitrate 900 are fixed, and tests compare the
    // model's getters with them. The result is playRadio's own: false means that the URL was
    // turned down.
    bool play(const std::string& url, TransportModel::RadioQualityPolicy policy = TransportModel::Compatibility,
              std::vector<TransportModel::RadioPlaybackCandidate> candidates = {}, juce::String country = {})
    {
        return model->playRadio("st-1", "Jazz FM", juce::String(url), country, "FLAC", 900, std::move(candidates),
                                policy);
    }

    // Members are destroyed in reverse order, so the temporary home and the virtual audio system
    // outlast the endpoint and the model that use them.
    test::ScopedTestHome home;
    va::ScopedVirtualAudio audio;
    std::shared_ptr<va::VirtualEndpoint> endpoint;
    std::unique_ptr<TransportModel> model;
    ChangeCounter changes;
};
} // namespace

TEST_F(RadioFixture, TextsWhileProbingPlayingAndAfterStop)
{
    model->stopRadio();
    // A change message that was posted rather than sent at once is counted only when the loop
    // runs; without this turn a count of zero would prove nothing.
    test::runMessageLoop(20);
    EXPECT_EQ(0, changes.count) << "stopRadio when idle sends nothing";
    EXPECT_EQ("Radio ready", model->radioStatus);

    // The probe is answered by the test, so the texts of the probing phase can be read inside it.
    juce::String decoderWhileProbing, titleWhileProbing;
    bool activeWhileProbing = false;
    // The probe captures locals by reference and is removed right after play returns. It reports
    // failure and leaves the format unset, so the 44100 Hz seen further down must come from the
    // host's own format report.
    lumentide::ui::setRadioProbeForTesting(
        [&](const std::wstring&, const std::wstring&, lumentide::app::RadioStreamFormat&, int)
        {
            decoderWhileProbing = model->getRadioDecoderText();
            titleWhileProbing = model->getRadioTitle();
            activeWhileProbing = model->isRadioActive();
            return false;
        });
    // The script names a format but has no stream step, so the output has to open on the format
    // report alone, before any audio arrives.
    ASSERT_TRUE(play(scripted("format=44100,2;bits=16;stall"), TransportModel::AutoBest));
    lumentide::ui::setRadioProbeForTesting({});
    EXPECT_EQ("Decoder probing...", decoderWhileProbing);
    EXPECT_EQ("LIVE - Jazz FM", titleWhileProbing);
    EXPECT_TRUE(activeWhileProbing);
    EXPECT_EQ("Jazz FM", model->getTitle());
    EXPECT_EQ("World Radio", model->getSourceName());
    EXPECT_EQ("st-1", model->getRadioStationId());
    EXPECT_EQ(900, model->getRadioBitrateKbps());
    EXPECT_TRUE(model->isRadioActive());
    EXPECT_TRUE(model->isPlaying());

    ASSERT_TRUE(waitFor([&] { return model->player.running.load(); })) << "the format lock opens the output";
    EXPECT_EQ(44100.0, model->outputSampleRate());
    EXPECT_EQ("FLAC", model->getRadioCodec());

    // Gives stopRadio something to clear; without an image set here, the null check below would
    // hold anyway.
    model->setRadioArtwork(juce::Image(juce::Image::RGB, 4, 4, true));
    // Stopping closes the output and drops what belongs to the running stream: live title, decoder
    // text and artwork. Station id, name and codec survive it.
    model->stopRadio();
    EXPECT_FALSE(model->isRadioActive());
    EXPECT_FALSE(model->player.running);
    EXPECT_FALSE(model->player.liveActive);
    EXPECT_EQ("LIVE RADIO", model->getRadioTitle());
    EXPECT_EQ("Radio stopped", model->radioStatus);
    EXPECT_EQ("", model->getRadioDecoderText());
    EXPECT_EQ("st-1", model->getRadioStationId());
    EXPECT_EQ("Jazz FM", model->getRadioStationName());
    EXPECT_EQ("FLAC", model->getRadioCodec());
    EXPECT_TRUE(model->radioArtwork.isNull());

    // With a country the source name becomes "Italy Radio" instead of "World Radio". This station
    // is left on, so the fixture's teardown also covers destroying a model with active radio.
    ASSERT_TRUE(play(scripted("stall"), TransportModel::Compatibility, {}, "Italy"));
    EXPECT_EQ("Italy Radio", model->getSourceName());
}

TEST_F(RadioFixture, OnlyHttpAndHttpsStationsAndCandidatesReachTheHost)
{
    // The stand-in host appends its arguments to this log, each run ending with "--".
    const std::string log = home.home().getChildFile("runs.log").getFullPathName().toStdString();
    // Reads the log afresh on each call and keeps just the lines holding "://", which drops the
    // other arguments and the "--" separators. A log that does not exist yet gives an empty list,
    // so it can be polled before the first run.
    const auto loggedUrls = [&]
    {
        std::vector<std::string> urls;
        const auto lines = juce::StringArray::fromLines(juce::File(log).loadFileAsString());
        for (const auto& line : lines)
            if (line.contains("://"))
                urls.push_back(line.toStdString());
        return urls;
    };
    // Covers a leading space, a scheme that merely begins with "http", two other schemes and an
    // empty URL. The loop must come before the first accepted station, because it expects the
    // station id to be still empty.
    for (const char* bad :
         {" http://127.0.0.1/x", "httpfoo://127.0.0.1/x", "ftp://127.0.0.1/x", "", "file:///etc/passwd"})
    {
        EXPECT_FALSE(play(bad)) << bad;
        EXPECT_FALSE(model->isRadioActive());
        EXPECT_EQ("", model->getRadioStationId()) << "nothing changes";
    }
    // Scheme case is free; candidates that are not http(s) or repeat the station are left out.
    const std::string station = "HTTP://127.0.0.1/script?log=" + log + ";exit=2";
    const std::string alternate = "hTtPs://127.0.0.1/script?log=" + log + ";stall";
    // The station exits at once, which pushes the chain on, and the alternate stalls, which holds
    // it there. Of the three candidates only the last may run: had the repeated station been kept,
    // it would be logged second in place of the alternate, and the "httpfoo" entry would write to
    // the same log if it were launched.
    ASSERT_TRUE(play(station, TransportModel::Compatibility,
                     {{juce::String("httpfoo://127.0.0.1/script?log=" + log + ";stall"), "MP3", 1},
                      {juce::String(station), "MP3", 1},
                      {juce::String(alternate), "MP3", 128}}));
    EXPECT_EQ(juce::String(station), model->getRadioStreamUrl()) << "compatibility plays the station first";
    ASSERT_TRUE(waitFor([&] { return loggedUrls().size() >= 2; }));
    // Stopping before the final read keeps further runs from adding to the log while it is
    // checked.
    model->stopRadio();
    const auto urls = loggedUrls();
    EXPECT_EQ(station, urls.front());
    EXPECT_EQ(alternate, urls[1]);
    for (const auto& url : urls)
        EXPECT_EQ(url.find("httpfoo"), std::string::npos) << url;
}

TEST_F(RadioFixture, MetadataAndDecoderCallbacksUpdateTheTexts)
{
    // The ICY reader runs against a loopback server whose titles change.
    hosttest::StreamServer server;
    hosttest::StreamRoute route;
    route.headers = {"icy-metaint: 100"};
    // Builds one ICY interval: 100 audio bytes, matching the icy-metaint header, then a length
    // byte, then the metadata text.
    const auto block = [](const std::string& text)
    {
        std::string padded = "StreamTitle='" + text + "';";
        // Metadata is sent in units of 16 bytes. The title used here makes a text of 42
        // characters, so (42 + 15) / 16 = 3 units, zero padding up to 48 bytes, and a length byte
        // of 3.
        padded.resize((padded.size() + 15) / 16 * 16, '\0');
        std::vector<uint8_t> bytes(100, 0x55);
        bytes.push_back(static_cast<uint8_t>(padded.size() / 16));
        bytes.insert(bytes.end(), padded.begin(), padded.end());
        return bytes;
    };
    route.body = hosttest::concat(block("Chet Baker - Alone Together"), block("Chet Baker - Alone Together"));
    // Every further interval ends with a zero length byte, meaning no new metadata, so the last
    // title stands. Without that byte the reader would take an audio byte as a length: 0x55 would
    // announce 85 * 16 = 1360 bytes of text.
    route.endlessTail = std::vector<uint8_t>(100, 0x55);
    route.endlessTail.push_back(0);
    server.serve("/script", route);
    const std::string url = server.url("/script") + "?codec=5;format=48000,2;bits=16;stall";

    ASSERT_TRUE(play(url));
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return model->getRadioTitle() == "Chet Baker - Alone Together"; }));
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return model->getRadioCodec() == "OPUS"; }))
        << "the decoder's codec replaces the directory's";
    test::runMessageLoop(50);
    // The stream title is split at " - " into artist and title; stopRadio clears the artist again.
    EXPECT_EQ("Chet Baker", model->getRadioNowPlayingArtist());
    EXPECT_EQ("Alone Together", model->getRadioNowPlayingTitle());
    EXPECT_TRUE(model->getRadioDecoderText().startsWith("Sandbox")) << model->getRadioDecoderText();
    model->stopRadio();
    EXPECT_EQ("", model->getRadioNowPlayingArtist());
}

TEST_F(RadioFixture, ASecondReportAtTheSameRateKeepsTheOutputAndAnAsioRefusalRejects)
{
    // The first run reports its format, then fails before audio; the chain moves to the alternate,
    // which reports the same format.
    const std::string first = scripted("format=44100,2;bits=16;exit=2");
    const std::string second = scripted("format=44100,2;bits=16;stream=441");
    ASSERT_TRUE(play(first, TransportModel::Compatibility, {{juce::String(second), "FLAC", 900}}));
    // The first script has no stream step, so frames in the live buffer show that the alternate is
    // the one running. By then both runs have reported their format, which makes the single
    // initialize call below meaningful.
    ASSERT_TRUE(waitFor([&] { return model->player.liveWrite.load() > 0; }));
    EXPECT_EQ(1u, endpoint->initializeCalls().size()) << "the output stayed open";
    model->stopRadio();

    // An ASIO output that refuses the stream's rate: nothing opens, radio stays set until stopped.
    model->selectOutputDevice("asio:Virtual ASIO");
    ASSERT_TRUE(play(scripted("format=44100,2;bits=16;stream=441")));
    // The run ends once its format is refused ("Sandbox exited ...", not a "Sandboxed ..." report).
    ASSERT_TRUE(waitFor([&] { return model->getRadioDecoderText().startsWith("Sandbox "); }));
    EXPECT_FALSE(model->asioPcm.isOpen);
    EXPECT_FALSE(model->player.running);
    EXPECT_TRUE(model->isRadioActive());
    model->stopRadio();
}

TEST_F(RadioFixture, AStreamsFormatOpensTheAsioPcmEngineAtTheStreamsRate)
{
    // The driver store is shared state: it is emptied first so that just this driver is
    // registered, and again at the end so that it does not reach later tests.
    lumentide::platform::registry::store().clear();
    lumentide::platform::asio::virtualasio::DriverConfig config;
    // The driver supports both rates but starts at 48000, so reading 44100 from it later proves
    // that the stream's format switched it.
    config.rates = {44100.0, 48000.0};
    config.initialRate = 48000.0;
    auto device = lumentide::platform::asio::virtualasio::VirtualAsioDevice::install(config);
    model->selectOutputDevice("asio:Virtual ASIO");
    ASSERT_TRUE(play(scripted("format=44100,2;bits=16;stream=441")));
    ASSERT_TRUE(waitFor([&] { return model->asioPcm.isOpen.load(); }));
    EXPECT_EQ(model->asioPcm.sampleRate.load(), 44100.0);
    EXPECT_EQ(device->sampleRate(), 44100.0);
    EXPECT_TRUE(device->isRunning());
    EXPECT_EQ(model->player.liveRate.load(), 44100u);
    model->stopRadio();
    EXPECT_FALSE(model->asioPcm.isOpen);
    // After the stop no driver instance may remain, which shows that the engine released the
    // driver and did not merely halt it.
    EXPECT_EQ(device->liveDrivers(), 0);
    device.reset();
    lumentide::platform::registry::store().clear();
}

// The real host on a loopback FLAC station: what the endpoint plays is the station's audio.
TEST_F(RadioFixture, AFlacStationPlaysContinuouslyThroughTheEndpoint)
{
    lumentide::app::radiohost::setHostProgramForTesting(RADIO_HOST_BINARY);
    hosttest::StreamServer server;
    const std::string url = server.serveBody("/flac", hosttest::fixtureBytes("f44.flac"));
    const auto reference = hosttest::readPcmWav(hosttest::fixturePath("t44.wav"));
    // The samples are interleaved stereo, so two of them make one frame.
    const size_t frames = reference.samples.size() / 2;

    ASSERT_TRUE(play(url, TransportModel::AutoBest));
    ASSERT_TRUE(waitFor([&] { return model->player.running.load(); }));
    // The test drives the endpoint by hand, one signalPeriod per period, and must first know that
    // the player is waiting for that signal.
    ASSERT_TRUE(endpoint->waitUntilWaiting());
    const auto format = endpoint->streamFormat();
    ASSERT_EQ(44100u, format.samplesPerSec);
    const size_t frameBytes = format.blockAlign;
    // The stream may be opened as float or as 16-bit integers. The rate in the format built here
    // plays no part; only its float subformat is compared.
    const bool isFloat =
        format.subFormat == va::stereoFormat(48000, 32, 32, true).subFormat && format.bitsPerSample == 32;

    // The player holds back while less than its live prebuffer (0.6 s in DIRECT) is buffered, so
    // each period is played only once more than that is there; the last frames of the finite
    // station stay in the ring.
    const auto buffered = [&] { return model->player.liveWrite.load() - model->player.liveRead.load(); };
    // Runs until the capture exceeds the reference by 44100 frames, one second of room for silence
    // around the audio, and gives up after 2000 periods.
    for (int i = 0; i < 2000 && endpoint->capture().size() / frameBytes < frames + 44100; ++i)
    {
        // 0.6 s at 44100 Hz is 26460 frames, so waiting for 32768 leaves 6308 to spare. Once the
        // session has ended the buffer cannot grow, and waiting for more would only run into the
        // timeout.
        waitFor([&] { return buffered() >= 32768 || !model->radioSession.isRunning(); }, 10000);
        ASSERT_TRUE(endpoint->signalPeriod());
    }
    // Taken before stopRadio, while the counters still describe this stream. The value sets how
    // many frames are compared with the reference.
    const uint64_t played = model->player.liveRead.load();
    EXPECT_EQ(0u, model->player.liveUnderruns.load());
    model->stopRadio();

    const auto bytes = endpoint->capture();
    // Returns one interleaved sample scaled to -1..1 for either format. The bytes are copied out
    // with memcpy because a byte buffer may not be read through a float or int16_t pointer.
    const auto sample = [&](size_t index) -> double
    {
        if (isFloat)
        {
            float value = 0;
            std::memcpy(&value, bytes.data() + index * 4, 4);
            return value;
        }
        int16_t value = 0;
        std::memcpy(&value, bytes.data() + index * 2, 2);
        return value / 32768.0;
    };
    const size_t bytesPerSample = isFloat ? 4 : 2;
    const size_t count = bytes.size() / bytesPerSample;
    // Finds the silence played ahead of the stream by lining up the first nonzero sample on both
    // sides. If the output starts at index 1763 and the reference at 3, the offset is 1760.
    size_t firstOut = 0;
    while (firstOut < count && sample(firstOut) == 0.0)
        ++firstOut;
    size_t firstRef = 0;
    while (firstRef < reference.samples.size() && reference.samples[firstRef] == 0.0f)
        ++firstRef;
    ASSERT_GE(firstOut, firstRef);
    const size_t offset = firstOut - firstRef;
    // An odd offset would mean that left and right had changed places.
    ASSERT_EQ(0u, offset % 2);
    // At most 32768 frames may be left unplayed in the ring. The subtraction is unsigned, so the
    // reference track has to be at least that long.
    ASSERT_GE(played, frames - 32768);
    const size_t compared = static_cast<size_t>(played) * 2;
    // Keeps the comparison below inside the captured bytes.
    ASSERT_GE(count, offset + compared);
    // The float path to the endpoint's 16-bit samples may round either way: one step either side.
    const double tolerance = isFloat ? 1e-6 : 1.5 / 32768.0;
    // Differences are counted rather than asserted one by one, so a break in the audio gives a
    // single failure, with the largest error shown in 16-bit steps.
    size_t mismatches = 0;
    double worst = 0.0;
    for (size_t i = 0; i < compared; ++i)
    {
        const double error = std::abs(sample(offset + i) - reference.samples[i]);
        worst = std::max(worst, error);
        mismatches += error > tolerance;
    }
    EXPECT_EQ(0u, mismatches) << "continuous and equal to the decode, within the output format; worst "
                              << worst * 32768;
}

// A station that gives no audio (refused, a 404 page, random bytes) or whose stream closes after
// playing ends radio on its own once the chain is through: stopped as by STOP, with the reason as
// the station's state and the status.
TEST_F(RadioFixture, AStationThatFailsOrClosesEndsRadioWithItsReason)
{
    lumentide::app::radiohost::setHostProgramForTesting(RADIO_HOST_BINARY);
    // The session's pause steps return at once, so the chain works through its failures without
    // real delays.
    model->radioSession.setPauseStepForTesting([](std::chrono::milliseconds) {});
    hosttest::StreamServer server;
    hosttest::StreamRoute missing;
    missing.statusLine = "HTTP/1.0 404 Not Found";
    missing.headers = {"Content-Type: text/html"};
    const std::string page = "<html><body><h1>404 Not Found</h1></body></html>";
    missing.body.assign(page.begin(), page.end());
    server.serve("/missing", missing);
    hosttest::StreamRoute html;
    html.headers = {"Content-Type: text/html"};
    const std::string welcome = "<html><body><p>Welcome to our station's home page</p></body></html>";
    html.body.assign(welcome.begin(), welcome.end());
    server.serve("/html", html);
    std::vector<uint8_t> noise(96 * 1024);
    // The fixed seed gives the same noise on every run, so the outcome for it can be repeated.
    std::mt19937 random(56);
    for (auto& byte : noise)
        byte = static_cast<uint8_t>(random());
    const std::string garbage = server.serveBody("/garbage", noise);
    const std::string flac = server.serveBody("/flac", hosttest::fixtureBytes("f44.flac"));

    struct Case
    {
        const char* what;
        std::string url;
        bool plays;
    };
    // The cases share one model, so each play also starts from a station that ended by itself. The
    // FLAC station must stay last, because the final check expects its "Stream ended" to be kept.
    const Case cases[] = {{"refused", "http://127.0.0.1:1/dead", false},
                          {"404", server.url("/missing"), false},
                          {"HTML page", server.url("/html"), false},
                          {"garbage", garbage, false},
                          {"stream closes after playing", flac, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(play(c.url));
        EXPECT_TRUE(model->isPlaying());
        // From the second case on, this also shows that tuning a station clears the reason left by
        // the previous one.
        EXPECT_EQ("", model->getRadioFailure());
        const double start = juce::Time::getMillisecondCounterHiRes();
        // The output plays what the station sent, so a stream that closes is heard to its end.
        ASSERT_TRUE(test::runMessageLoopUntil(
            [&]
            {
                // Each poll also lets the output play a period, without which buffered audio would
                // never drain and the FLAC case could not end. The result is ignored, since the
                // failing stations may have no output waiting.
                endpoint->signalPeriodIfWaiting(20); // the last period may leave the output stopped
                return !model->isRadioActive();
            }));
        std::printf("[ radio end ] %-28s ended after %.0f ms\n", c.what,
                    juce::Time::getMillisecondCounterHiRes() - start);
        EXPECT_FALSE(model->isPlaying());
        EXPECT_FALSE(model->player.running);
        EXPECT_FALSE(model->player.liveActive);
        const auto failure = model->getRadioFailure();
        // Audio that was heard and then closed has a fixed reason; a station that never played
        // carries the host's exit text, whose details differ by case.
        if (c.plays)
            EXPECT_EQ("Stream ended", failure);
        else
            EXPECT_TRUE(failure.startsWith("Sandbox ")) << failure;
        EXPECT_EQ(failure, model->getRadioTitle());
        EXPECT_EQ(failure, model->radioStatus);
        EXPECT_EQ(failure, model->getStatusMessage());
        EXPECT_EQ("st-1", model->getRadioStationId());
    }
    model->stopRadio();
    EXPECT_EQ("Stream ended", model->getRadioFailure()) << "kept until a station is tuned again";
}

// The title reader keeps trying while the audio plays: a title server that answers only later
// still brings its titles.
TEST_F(RadioFixture, TitlesAppearAfterALateTitleServer)
{
    hosttest::StreamServer server;
    // No route is registered for this path yet, so the first title request finds nothing to read.
    // The host still works from the steps in the query.
    const std::string url = server.url("/late") + "?format=48000,2;bits=16;stall";
    ASSERT_TRUE(play(url));
    ASSERT_TRUE(waitFor([&] { return !server.requests().empty(); }, 10000)) << "a first try that finds nothing";
    // Gives a wrong title time to show up before the text is checked.
    test::runMessageLoop(200);
    EXPECT_EQ("LIVE - Jazz FM", model->getRadioTitle());

    hosttest::StreamRoute route;
    route.headers = {"icy-metaint: 100"};
    std::string padded = "StreamTitle='Chet Baker - Alone Together';";
    padded.resize((padded.size() + 15) / 16 * 16, '\0');
    // The same interval layout as in the metadata test: 100 audio bytes, a length byte of 3 and 48
    // bytes of padded text, 149 bytes in all.
    route.body = std::vector<uint8_t>(100, 0x55);
    route.body.push_back(static_cast<uint8_t>(padded.size() / 16));
    route.body.insert(route.body.end(), padded.begin(), padded.end());
    route.endlessTail = std::vector<uint8_t>(100, 0x55);
    route.endlessTail.push_back(0);
    // The route is added while radio is already playing and play is not called again, so the title
    // can come only from a later try of the same session.
    server.serve("/late", route);
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return model->getRadioTitle() == "Chet Baker - Alone Together"; }));
    EXPECT_TRUE(model->isRadioActive());
    model->stopRadio();
}

// stopRadio joins the session before it touches the outputs, so a format lock running at that
// moment cannot leave an output open behind it.
TEST_F(RadioFixture, StopDuringTheFormatLockLeavesNoOutputOpen)
{
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_TRUE(play(scripted("format=44100,2;bits=16;stream=441")));
        // Delays run from 0 to 4500 microseconds in steps of 500, each used twice over the 20
        // rounds, so the stop lands at different points before, during or after the format lock.
        std::this_thread::sleep_for(std::chrono::microseconds(500 * (i % 10)));
        model->stopRadio();
        // Checked first, because the output flags are final only when no session thread is left to
        // open anything.
        EXPECT_FALSE(model->radioSession.isRunning()) << i;
        EXPECT_FALSE(model->player.running) << i;
        EXPECT_FALSE(model->player.liveActive) << i;
        EXPECT_FALSE(model->asioPcm.isOpen) << i;
    }
}
