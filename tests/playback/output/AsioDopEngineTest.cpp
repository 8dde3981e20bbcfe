/*
 * Tests the direct DSD output engine against a virtual ASIO device that captures the half buffers
 * it plays. A test opens the engine with a payload, sets playing, steps the device and reads the
 * captured bytes back as DoP words. Two halves are filled before the device runs, so what the
 * engine does shows up two halves later, and three idle buffers precede the payload after a start,
 * a resume or a seek; many frame indexes below follow from these two numbers. Plain tests without
 * a device cover the start offset arithmetic and the clock observer.
 */
#include "platform/asio/virtual/VirtualAsioDevice.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "platform/system/Clock.h"
#include "playback/output/AsioDopEngine.h"
#include "playback/output/DopStartOffset.h"
#include "tests/support/WaitUntil.h"
#include "tests/playback/decoding/DsdFileWriter.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <utility>
#include <random>
#include <thread>

namespace lumentide::app
{
namespace
{
namespace asio = platform::asio;
namespace vasio = platform::asio::virtualasio;
namespace registry = platform::registry;
using Record = codec::AudioDecoder::DecodedAudio;
using lumentide::test::dsd::randomPayload;

// One DoP word, independent of byte order: the marker in the top byte, then two payload bytes in
// playing order. low is the fourth byte of a 32-bit word and stays 0 for 24-bit types.
struct Word
{
    uint8_t marker = 0, older = 0, newer = 0, low = 0;
};

// The DoP words of one channel of a played half, read as the sample type lays them out.
std::vector<Word> wordsOf(const std::vector<uint8_t>& bytes, int32_t type)
{
    // Types 1 to 11 are read most significant byte first, the others least significant first. For
    // example, the bytes 00 69 69 05 of type 18 give marker 05, older 69, newer 69 and low 00.
    const bool bigEndian = type >= 1 && type <= 11;
    const size_t width = (type == 1 || type == 17) ? 3 : 4;
    std::vector<Word> words;
    // Stops before a trailing piece shorter than a word, so it never reads past the end.
    for (size_t at = 0; at + width <= bytes.size(); at += width)
    {
        const uint8_t* p = bytes.data() + at;
        Word w;
        if (bigEndian)
            w = {p[0], p[1], p[2], width == 4 ? p[3] : uint8_t(0)};
        else if (width == 4)
            w = {p[3], p[2], p[1], p[0]};
        else
            w = {p[2], p[1], p[0], 0};
        words.push_back(w);
    }
    return words;
}

// With lsbFirst false the payload bytes are expected on the wire unchanged, which lets tests
// compare captured bytes with their input directly.
Record dsdRecord(std::vector<uint8_t> left, std::vector<uint8_t> right, uint32_t rate = 2822400, bool lsbFirst = false)
{
    Record record;
    record.dsdLeft = std::move(left);
    record.dsdRight = std::move(right);
    record.dsdRate = rate;
    record.lsbFirst = lsbFirst;
    record.hasDsdPayload = true;
    return record;
}

// Holds one engine and one installed device per test. The registry is emptied on both sides of a
// test, because opening by name or by containment would otherwise match entries left by another
// one.
struct DopFixture : testing::Test
{
    DopFixture() { registry::store().clear(); }
    ~DopFixture() override
    {
        // The engine lets go of the driver before the device is dropped. The analyzer switch is
        // static, so it has to be put back or later tests would fail to open.
        engine.stop();
        device.reset();
        registry::store().clear();
        AsioDopEngine::failAnalyzerStartForTesting(false);
    }

    // The reference is valid while device holds this instance; another call replaces it. Tests
    // that install in a loop stop the engine before they come round again.
    vasio::VirtualAsioDevice& install(vasio::DriverConfig config = {})
    {
        device = vasio::VirtualAsioDevice::install(std::move(config));
        return *device;
    }

    // On failure the reason is left in error, which the tests print or compare.
    bool open(Record record, const juce::String& name = "Virtual ASIO")
    {
        return engine.openDriver(name, std::move(record), error);
    }

    // Plays halves and returns the words of both channels frame by frame, and how many per half.
    std::vector<std::pair<Word, Word>> play(int halves, int32_t type = asio::ASIOSTInt32LSB)
    {
        // The captured halves are taken out after stepping, so each call returns only what played
        // since the last capture was taken. The sample type must be the one the driver was
        // configured with, or the words are split at the wrong places.
        device->step(halves);
        std::vector<std::pair<Word, Word>> frames;
        for (const auto& half : device->takePlayed())
        {
            const auto left = wordsOf(half.outputs[0], type);
            const auto right = wordsOf(half.outputs[1], type);
            for (size_t i = 0; i < left.size(); ++i)
                frames.emplace_back(left[i], right[i]);
        }
        return frames;
    }

    // Frames carrying the idle pattern on both channels.
    static bool idle(const std::pair<Word, Word>& frame)
    {
        return frame.first.older == 0x69 && frame.first.newer == 0x69 && frame.second.older == 0x69
               && frame.second.newer == 0x69;
    }

    // ASSERT in here leaves only this helper, not the calling test. Pass the frames from the first
    // one after opening, since a new stream starts with 0x05; for a later stretch give its own
    // first marker.
    static void expectAlternatingMarkers(const std::vector<std::pair<Word, Word>>& frames, uint8_t first = 0x05)
    {
        uint8_t expected = first;
        for (size_t i = 0; i < frames.size(); ++i)
        {
            ASSERT_EQ(frames[i].first.marker, expected) << "frame " << i;
            ASSERT_EQ(frames[i].second.marker, expected) << "frame " << i;
            expected = expected == 0x05 ? 0xFA : 0x05;
        }
    }

    // Members are destroyed in reverse order, so the engine goes before the device and the virtual
    // audio system it may still refer to.
    platform::audio::virtualaudio::ScopedVirtualAudio audio;
    std::shared_ptr<vasio::VirtualAsioDevice> device;
    AsioDopEngine engine;
    juce::String error;
};

// A DoP frame carries 16 DSD bits per channel, so the carrier is the DSD rate divided by 16:
// 2822400 gives 176400 Hz and eight times that gives 1411200 Hz. The engine is opened and stopped
// repeatedly on one device, so a driver left alive by one round would show in the count.
TEST_F(DopFixture, EachDsdRateOpensTheDriverAtItsCarrier)
{
    auto& dev = install();
    for (const uint32_t multiple : {1u, 2u, 4u, 8u})
    {
        ASSERT_TRUE(
            open(dsdRecord(std::vector<uint8_t>(4096, 0x69), std::vector<uint8_t>(4096, 0x69), 2822400 * multiple)))
            << error;
        EXPECT_EQ(dev.sampleRate(), 176400.0 * multiple);
        EXPECT_EQ(engine.outputSampleRate(), 176400.0 * multiple);
        EXPECT_TRUE(engine.active);
        EXPECT_EQ(engine.getSampleTypeName(), "ASIO Int32 LSB");
        EXPECT_EQ(activeDopEngine.load(), &engine);
        engine.stop();
        EXPECT_FALSE(dev.isRunning());
        EXPECT_EQ(dev.liveDrivers(), 0);
        EXPECT_EQ(activeDopEngine.load(), nullptr);
    }
}

// The list mixes both byte orders and 24-bit and 32-bit containers. The same payload rules must
// hold for them all, as only the placement of the bytes in a word may differ.
TEST_F(DopFixture, PayloadArrivesByteForByteAfterThreeIdleBuffersInEveryAcceptedLayout)
{
    for (const int32_t type : {asio::ASIOSTInt32LSB, asio::ASIOSTInt24LSB, asio::ASIOSTInt24MSB, asio::ASIOSTInt32MSB,
                               asio::ASIOSTInt32LSB24, asio::ASIOSTInt32MSB16, asio::ASIOSTInt32LSB20})
    {
        SCOPED_TRACE(type);
        vasio::DriverConfig config;
        config.outputTypes = {type};
        config.preferredSize = 64;
        install(config);
        // Different seeds for left and right make swapped channels show up.
        const auto left = randomPayload(1000, 1);
        const auto right = randomPayload(1000, 2);
        ASSERT_TRUE(open(dsdRecord(left, right))) << error;
        engine.playing = true;
        const auto frames = play(14, type); // 12 x 64 frames hold the 500 payload frames
        expectAlternatingMarkers(frames);
        for (size_t i = 0; i < frames.size(); ++i)
        {
            const auto& [l, r] = frames[i];
            // Both parts count from the start of the capture: 5 x 64 = 320 idle frames, then the
            // payload in frames 320 to 819, then idle again.
            if (i < 3 * 64 + 128 || i >= 5 * 64 + 500) // the two pre-filled halves, three idle ones
            {
                ASSERT_TRUE(idle(frames[i])) << i;
                continue;
            }
            // Two payload bytes per frame: frame 320 holds bytes 0 and 1, frame 819 holds bytes
            // 998 and 999.
            const size_t at = 2 * (i - 5 * 64);
            ASSERT_EQ(l.older, left[at]) << i;
            ASSERT_EQ(l.newer, left[at + 1]) << i;
            ASSERT_EQ(r.older, right[at]) << i;
            ASSERT_EQ(r.newer, right[at + 1]) << i;
            ASSERT_EQ(l.low, 0);
            ASSERT_EQ(r.low, 0);
        }
        EXPECT_FALSE(engine.playing); // the payload ran out
        // The cursor counts frames, not bytes, and stops at the end of the payload: 1000 bytes are
        // 500 frames.
        EXPECT_EQ(engine.cursor, 500u);
        engine.stop();
    }
}

// Compares raw bytes without going through wordsOf, so an error in that helper cannot hide a wrong
// layout.
TEST_F(DopFixture, IdleFramesHaveTheirExactBytes)
{
    struct Case
    {
        int32_t type;
        std::vector<uint8_t> first, second;
    };
    for (const auto& c : {Case{asio::ASIOSTInt32LSB, {0x00, 0x69, 0x69, 0x05}, {0x00, 0x69, 0x69, 0xFA}},
                          Case{asio::ASIOSTInt24MSB, {0x05, 0x69, 0x69}, {0xFA, 0x69, 0x69}}})
    {
        vasio::DriverConfig config;
        config.outputTypes = {c.type};
        // Frame 33 is the first of the second half and must carry 0xFA. An engine that restarted
        // at 0x05 in every buffer would fail there, though it would pass with an even size.
        config.preferredSize = 33; // odd: the marker carries across buffer edges
        install(config);
        ASSERT_TRUE(open(dsdRecord(randomPayload(64, 3), randomPayload(64, 4)))) << error;
        device->step(3);
        const auto halves = device->takePlayed();
        std::vector<uint8_t> all;
        for (const auto& half : halves)
            all.insert(all.end(), half.outputs[1].begin(), half.outputs[1].end());
        const size_t width = c.first.size();
        for (size_t frame = 0; frame < 99; ++frame)
        {
            // Even frames start the alternation with 0x05 and odd ones carry 0xFA, counted over
            // the three halves joined together.
            const auto& expected = frame % 2 == 0 ? c.first : c.second;
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), all.begin() + frame * width)) << frame;
        }
        engine.stop();
    }
}

// DSF data here is stored least significant bit first and DFF data most significant bit first,
// while DoP sends the most significant bit first. The DSF bytes therefore have to be reversed and
// the DFF bytes left alone.
TEST_F(DopFixture, DsfAndDffFilesKeepTheirBitOrderOnTheWire)
{
    test::ScopedTestHome home;
    install();
    std::vector<uint8_t> payload(4096, 0x69);
    // Two bytes that are mirror images of each other: reversed, 0x01 and 0x80 become 0x80 and
    // 0x01. A missing reversal and a needless one both change the result.
    payload[0] = 0x01;
    payload[1] = 0x80;
    const auto folder = home.home().getChildFile("Music");
    const auto dsf = folder.getChildFile("a.dsf");
    const auto dff = folder.getChildFile("a.dff");
    test::writeBytes(dsf, test::dsd::dsfFile({payload, payload}, 2822400));
    test::writeBytes(dff, test::dsd::dffFile({payload, payload}, 2822400));

    for (const auto& [file, older, newer] : {std::tuple{dsf, 0x80, 0x01}, std::tuple{dff, 0x01, 0x80}})
    {
        ASSERT_TRUE(engine.startFile("Virtual ASIO", file.getFullPathName(), error)) << error;
        engine.playing = true;
        const auto frames = play(6);
        // The first payload frame, after two pre-filled and three idle halves of 512 frames.
        const auto& first = frames[5 * 512];
        EXPECT_EQ(first.first.older, older);
        EXPECT_EQ(first.first.newer, newer);
        EXPECT_EQ(first.second.older, older);
        EXPECT_NEAR(engine.lengthSeconds(), 4096 * 8 / 2822400.0, 1e-12);
        engine.stop();
    }

    // A folder and an empty path count as not found, just like a missing file. The WAV below does
    // exist, so its refusal must carry another message.
    EXPECT_FALSE(engine.startFile("Virtual ASIO", folder.getFullPathName(), error));
    EXPECT_EQ(error, "DSD file not found.");
    EXPECT_FALSE(engine.startFile("Virtual ASIO", "", error));
    EXPECT_EQ(error, "DSD file not found.");
    const auto wav = folder.getChildFile("a.wav");
    test::writeBytes(wav, std::vector<uint8_t>(64, 0));
    EXPECT_FALSE(engine.startFile("Virtual ASIO", wav.getFullPathName(), error));
    EXPECT_NE(error, "DSD file not found.");
    EXPECT_FALSE(engine.active);
}

// Each case breaks one step of opening, from the registry lookup through to the start call.
// Whatever had been set up by then has to be undone, and the message has to name the step that
// failed.
TEST_F(DopFixture, RefusalsLeaveNoDriverOpen)
{
    struct Case
    {
        const char* what;
        // Changes a default driver configuration, so a case states only what differs from a
        // working device.
        std::function<void(vasio::DriverConfig&)> configure;
        uint32_t dsdRate;
        juce::String name;
        juce::String text;
    };
    const std::vector<Case> cases{
        {"float outputs", [](auto& c) { c.outputTypes = {asio::ASIOSTFloat32LSB}; }, 2822400, "Virtual ASIO",
         "Direct DSD requires a byte-transparent 24/32-bit integer ASIO output. Driver exposes ASIO Float32 LSB "
         "(not byte-transparent). No unsafe conversion was attempted."},
        {"16-bit outputs", [](auto& c) { c.outputTypes = {asio::ASIOSTInt16LSB}; }, 2822400, "Virtual ASIO",
         "Direct DSD requires a byte-transparent 24/32-bit integer ASIO output. Driver exposes ASIO sample type 16. "
         "No unsafe conversion was attempted."},
        {"L/R differ",
         [](auto& c) {
             // One type per channel. Each is accepted on its own, so only the difference between
             // left and right can cause the refusal.
             c.outputTypes = {asio::ASIOSTInt32LSB, asio::ASIOSTInt24LSB};
         },
         2822400, "Virtual ASIO", "ASIO output channel layout query failed or L/R layouts differ."},
        {"channel info", [](auto& c) { c.failures[vasio::Call::getChannelInfo] = asio::ASE_InvalidParameter; }, 2822400,
         "Virtual ASIO", "ASIO output channel layout query failed or L/R layouts differ."},
        {"DSD64 carrier",
         [](auto& c) {
             // Rates on either side of the carrier are offered, but not 176400 itself; the engine
             // must not settle for a neighbouring rate.
             c.rates = {44100.0, 352800.0};
         },
         2822400, "Virtual ASIO",
         "Virtual ASIO does not accept the DoP carrier 176400 Hz. Direct DSD stopped; no PCM fallback was used."},
        {"DSD512 carrier", [](auto& c) { c.failures[vasio::Call::setSampleRate] = asio::ASE_NoClock; }, 8 * 2822400,
         "Virtual ASIO",
         "Virtual ASIO does not accept the DoP carrier 1.4112e+06 Hz. Direct DSD stopped; no PCM fallback was used."},
        {"no registry entry", [](auto&) {}, 2822400, "Another DAC",
         "ASIO registry entry or CLSID not found for: Another DAC"},
        {"init with text",
         [](auto& c)
         {
             // The driver's own text is appended after a colon. The next case has no text, and
             // there the message ends without the colon.
             c.initFails = true;
             c.errorText = "Device busy";
         },
         2822400, "Virtual ASIO", "ASIOInit failed: Device busy"},
        {"init without text", [](auto& c) { c.initFails = true; }, 2822400, "Virtual ASIO", "ASIOInit failed"},
        {"one output", [](auto& c) { c.outputs = 1; }, 2822400, "Virtual ASIO",
         "The ASIO driver does not expose two output channels."},
        {"buffer size", [](auto& c) { c.preferredSize = 0; }, 2822400, "Virtual ASIO", "ASIO buffer-size query failed"},
        {"buffers",
         [](auto& c)
         {
             // Fails after the sample rate and channel checks have passed, so the driver has to be
             // released from a later stage than in the cases above.
             c.failures[vasio::Call::createBuffers] = asio::ASE_NoMemory;
             c.errorText = "Out of memory";
         },
         2822400, "Virtual ASIO", "ASIOCreateBuffers failed: Out of memory"},
        {"start", [](auto& c) { c.failures[vasio::Call::start] = asio::ASE_HWMalfunction; }, 2822400, "Virtual ASIO",
         "ASIOStart failed"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        vasio::DriverConfig config;
        c.configure(config);
        auto& dev = install(config);
        EXPECT_FALSE(open(dsdRecord(randomPayload(64, 5), randomPayload(64, 6), c.dsdRate), c.name));
        // The whole text is compared, number format included: 176400 is printed in full, while
        // 1411200 has seven digits and appears as 1.4112e+06.
        EXPECT_EQ(error, c.text);
        EXPECT_FALSE(engine.active);
        EXPECT_EQ(dev.liveDrivers(), 0);
        EXPECT_FALSE(dev.hasBuffers());
        EXPECT_EQ(activeDopEngine.load(), nullptr);
        EXPECT_EQ(engine.lengthSeconds(), 0.0); // no payload kept
        // Stopping after a refused open has to work too, as the owner need not know how far
        // opening got.
        engine.stop();
    }

    // A class id that no driver serves.
    registry::store().addAsioDriver(registry::Root::localMachine, registry::View::view64, "Ghost", "",
                                    "{DEADBEEF-0000-0000-0000-000000000000}");
    // The name is found in the registry this time and creating the driver is what fails, so the
    // message differs from that of an unknown name.
    EXPECT_FALSE(open(dsdRecord(randomPayload(64, 5), randomPayload(64, 6)), "Ghost"));
    EXPECT_EQ(error, "The ASIO COM driver could not be instantiated (HRESULT 80040154).");
}

// Names are compared without regard to case, and a name that matches in full beats one that merely
// contains the text.
TEST_F(DopFixture, AnExactNameWinsOverContainmentAndEitherSuccessCodeCounts)
{
    vasio::DriverConfig pro;
    pro.name = "Studio Pro";
    // Installed first and containing the word "Studio", so a search that took the first containing
    // entry would open this device by mistake.
    auto proDevice = vasio::VirtualAsioDevice::install(pro);
    vasio::DriverConfig plain;
    plain.name = "studio";
    // ASIO knows two success values, ASE_OK and ASE_SUCCESS. A check against ASE_OK alone would
    // treat this driver's answers as failures.
    plain.successCode = asio::ASE_SUCCESS;
    auto& dev = install(plain);

    ASSERT_TRUE(open(dsdRecord(randomPayload(64, 7), randomPayload(64, 8)), "Studio")) << error;
    EXPECT_EQ(dev.liveDrivers(), 1);
    EXPECT_EQ(proDevice->liveDrivers(), 0);
    engine.stop();
    // No entry is called exactly "Pro", so containment decides and finds "Studio Pro".
    ASSERT_TRUE(open(dsdRecord(randomPayload(64, 7), randomPayload(64, 8)), "Pro")) << error;
    EXPECT_EQ(proDevice->liveDrivers(), 1);
    engine.stop();
    proDevice.reset();
    ASSERT_TRUE(open(dsdRecord(randomPayload(64, 7), randomPayload(64, 8)), "")) << error; // the first entry
    EXPECT_EQ(dev.liveDrivers(), 1);
}

// Follows one stream through start, pause and resume. The idle buffers after the resume are
// counted exactly, and the marker sequence has to run on across both switches.
TEST_F(DopFixture, PauseAndResumeSendExactlyThreeIdleBuffersWithoutARepeatedMarker)
{
    vasio::DriverConfig config;
    config.preferredSize = 32;
    install(config);
    const auto left = randomPayload(4000, 9);
    ASSERT_TRUE(open(dsdRecord(left, left))) << error;
    engine.playing = true;
    // Each half plays two halves after it was filled: what the engine does to a half shows
    // two halves later in the capture.
    auto frames = play(8); // 2 pre-filled + 3 idle + 3 payload halves
    engine.playing = false;
    // By now five payload halves have been filled but only three played; these two steps play the
    // rest while the engine fills two idle halves.
    auto paused = play(2); // two more payload halves were already filled
    engine.playing = true;
    // Seven fills: three idle and four with payload. Two of the payload halves are still waiting
    // to be played when the capture ends.
    auto resumed = play(7);
    frames.insert(frames.end(), paused.begin(), paused.end());
    frames.insert(frames.end(), resumed.begin(), resumed.end());
    expectAlternatingMarkers(frames);

    std::vector<bool> idleHalves;
    // The first frame stands for its half, since the engine switches between idle and payload at
    // buffer edges here. The 17 entries are the 8 + 2 + 7 halves played.
    for (size_t half = 0; half < frames.size() / 32; ++half)
        idleHalves.push_back(idle(frames[half * 32]));
    const std::vector<bool> expected{true,  true,  true,  true,  true,  // pre-filled, then three idle
                                     false, false, false, false, false, // payload
                                     true,  true,                       // filled while paused
                                     true,  true,  true,                // exactly three after the resume
                                     false, false};
    EXPECT_EQ(idleHalves, expected);
    // The payload goes on where it paused.
    EXPECT_EQ(frames[15 * 32].first.older, left[2 * 160]);
    // Nine payload halves were filled, five before the pause and four after it, though only seven
    // have been played.
    EXPECT_EQ(engine.cursor, 9u * 32u);
}

// What the owner does while the driver thread is inside a fill (run once by the mid-fill hook).
std::function<void(AsioDopEngine&)> insideFill;

void runInsideFill(AsioDopEngine& engine)
{
    // The action is taken out of insideFill before it runs, so it happens in one fill only, and an
    // empty insideFill afterwards proves that it ran.
    if (auto once = std::exchange(insideFill, nullptr))
        once(engine);
}

// Sets the static hook for the length of a test. The destructor also drops an action that never
// ran, because it may hold references to the test's local variables.
struct HookedFill
{
    HookedFill() { AsioDopEngine::midFillHookForTesting = runInsideFill; }
    ~HookedFill()
    {
        AsioDopEngine::midFillHookForTesting = nullptr;
        insideFill = nullptr;
    }
};

// A seek that lands while a fill packs its frames is carried out by the next fill, whatever the
// fill was about to write back: forward, back to where that fill started, and backward.
TEST_F(DopFixture, ASeekLandingInsideAFillAlwaysTakesEffect)
{
    // Declared before the engine starts filling, so the hook is in place for every fill of this
    // test.
    const HookedFill hook;
    vasio::DriverConfig config;
    config.preferredSize = 64;
    install(config);
    const auto left = randomPayload(40000, 21);
    const auto right = randomPayload(40000, 22);
    ASSERT_TRUE(open(dsdRecord(left, right))) << error;
    engine.playing = true;
    play(3); // the three idle fills after the pre-filled halves: the next fill starts the payload at 0
    struct Case
    {
        const char* name;
        double seconds;
        uint64_t frame;
    };
    // At 176400 frames per second, 0.0625 s is frame 11025, and 0.03125 s is 5512.5, which is cut
    // to 5512. The seek to the start is the hard one: its target equals the cursor at which the
    // fill began, so comparing cursor values alone would not reveal it.
    for (const auto& c :
         {Case{"the start, where the fill began", 0.0, 0}, Case{"ahead", 0.0625, 11025}, Case{"behind", 0.03125, 5512}})
    {
        SCOPED_TRACE(c.name);
        // Capturing c by reference is fine because the action runs in the play call below, within
        // the same round of the loop.
        insideFill = [&c](AsioDopEngine& e) { e.seek(c.seconds); };
        play(1);
        ASSERT_FALSE(insideFill) << "the hook ran";
        EXPECT_DOUBLE_EQ(engine.positionSeconds(), static_cast<double>(c.frame) / 176400.0)
            << "the position reads as sought at once";
        // The half played first and the one the seek landed in were filled before it; three idle
        // halves follow, then the payload from the target.
        const auto frames = play(8);
        for (size_t i = 2 * 64; i < 5 * 64; ++i)
            ASSERT_TRUE(idle(frames[i])) << i;
        for (size_t i = 5 * 64; i < 8 * 64; ++i)
        {
            // The target frame is played at index 5 x 64 = 320, so for the seek ahead that index
            // holds payload bytes 22050 and 22051.
            const size_t at = 2 * (c.frame + i - 5 * 64);
            ASSERT_EQ(frames[i].first.older, left[at]) << i;
            ASSERT_EQ(frames[i].first.newer, left[at + 1]) << i;
            ASSERT_EQ(frames[i].second.older, right[at]) << i;
        }
        // Eight fills since the seek: three idle and five with payload. The last two have not been
        // played, so the cursor is ahead of the capture.
        EXPECT_EQ(engine.cursor, c.frame + 5 * 64);
    }
}

// A DAC that checks DoP drops to PCM noise on a repeated marker: they alternate on every frame
// through seeks (from the owner and inside a fill), a pause and the edges of odd and even buffers.
TEST_F(DopFixture, MarkersAlternateAcrossSeeksPausesAndBufferEdges)
{
    const HookedFill hook;
    // A half with an odd number of frames ends on the marker it began with, so the next must begin
    // with the other one; with 512 frames every half begins alike.
    for (const int32_t size : {333, 511, 512})
    {
        SCOPED_TRACE(size);
        vasio::DriverConfig config;
        config.preferredSize = size;
        install(config);
        const auto payload = randomPayload(200000, 23);
        ASSERT_TRUE(open(dsdRecord(payload, payload))) << error;
        engine.playing = true;
        auto frames = play(7);
        // Appends to one long capture, since a repeated marker at the joint of two calls would be
        // missed if they were checked apart.
        const auto more = [&](int halves)
        {
            const auto next = play(halves);
            frames.insert(frames.end(), next.begin(), next.end());
        };
        engine.seek(0.1);
        more(3);
        engine.playing = false;
        more(2);
        // A seek while paused, followed directly by the resume, so both ask for idle buffers at
        // the same time.
        engine.seek(0.0);
        engine.playing = true;
        more(6);
        insideFill = [](AsioDopEngine& e) { e.seek(0.2); };
        more(7);
        ASSERT_FALSE(insideFill);
        // 0.2 s is frame 35280. A cursor beyond it shows that the seek from inside the fill was
        // carried out and payload followed; the 100000 frames of payload leave room for that.
        ASSERT_GT(engine.cursor, 0.2 * 176400);
        expectAlternatingMarkers(frames);
        engine.stop();
    }
}

// Times are in nanoseconds. offset is the number of idle frames at the front of the buffer and
// starts says whether the target has been met; without a start the whole buffer stays idle. An
// empty buffer, a rate of 0, a target of 0 and the highest value all give no start.
TEST(DopStartOffset, StartTargetCases)
{
    constexpr uint64_t never = std::numeric_limits<uint64_t>::max();
    struct Case
    {
        uint64_t present;
        int32_t frames;
        double rate;
        uint64_t target;
        int32_t offset;
        bool starts;
    };
    for (const auto& c :
         {Case{1000, 0, 48000, 900, 0, false}, Case{1000, 64, 48000, 0, 64, false},
          Case{1000, 64, 48000, never, 64, false}, Case{1000, 64, 0, 2000, 64, false},
          Case{1000, 64, 48000, 1000, 0, true}, Case{5000, 64, 48000, 1000, 0, true},
          // 1 ms at 1 MHz is 1000 frames: beyond a 64-frame buffer
          Case{0, 64, 1e6, 1'000'000, 64, false},
          // 10.5 frames ahead: the first whole frame at or after it
          Case{0, 64, 1e6, 10'500, 11, true}, Case{0, 64, 1e6, 10'000, 10, true}, Case{0, 64, 1e6, 63'999, 64, true}})
    {
        // At 1 MHz a frame lasts 1000 ns, so 10500 ns is 10.5 frames and rounds up to 11. 63999 ns
        // rounds up to 64: the start counts as met, yet this buffer has no payload frame and the
        // next one begins with it.
        const auto got = dopStartOffset(c.present, c.frames, c.rate, c.target);
        EXPECT_EQ(got.offset, c.offset) << c.target;
        EXPECT_EQ(got.starts, c.starts) << c.target;
    }
}

// Covers the gate that holds the payload until a given time. The idle buffers come first in every
// case, and the target is only looked at once they are spent.
TEST_F(DopFixture, StartGateMeetsTheTargetOrStartsLate)
{
    vasio::DriverConfig config;
    config.preferredSize = 100;
    install(config);
    const auto payload = randomPayload(20000, 10);
    // About 5669 ns per frame, used to place targets at chosen frame positions.
    const double frameNs = 1e9 / 176400.0;

    // A target inside a later buffer, with the preroll already spent.
    ASSERT_TRUE(open(dsdRecord(payload, payload))) << error;
    // The highest value never comes due, so the gate stays closed until the real target is set
    // below.
    engine.startTargetNs = std::numeric_limits<uint64_t>::max();
    engine.startArmed = true;
    engine.playing = true;
    play(5); // the pre-filled halves and the three preroll buffers, all idle
    ASSERT_EQ(engine.prerollBuffers(), 0);
    // The next callback runs after one more half has played: its buffer is presented then.
    const uint64_t nextPresent = platform::monotonicNanoseconds() + static_cast<uint64_t>(100 * frameNs);
    // 130.5 frames after the next buffer begins is past its 100 frames and 30.5 frames into the
    // one after it. The half frame makes the rounding visible.
    engine.startTargetNs = nextPresent + static_cast<uint64_t>(130.5 * frameNs);
    // The two halves filled idle before play first; then the buffer the target lies beyond, then
    // the one it starts in, at frame ceil(30.5) = 31.
    auto frames = play(4);
    // 200 frames filled earlier, 100 of the buffer before the target and 31 in the buffer that
    // holds it make 331 idle frames.
    for (size_t i = 0; i < 331; ++i)
        ASSERT_TRUE(idle(frames[i])) << i;
    EXPECT_EQ(frames[331].first.older, payload[0]);
    const uint64_t recorded = engine.actualStartNs;
    // The payload starts on a whole frame, here half a frame after the target, so the two times
    // may differ by up to one frame.
    EXPECT_NEAR(static_cast<double>(recorded), static_cast<double>(engine.startTargetNs.load()), frameNs);
    play(2);
    EXPECT_EQ(engine.actualStartNs.load(), recorded); // recorded once per arming
    engine.stop();

    // A target that passes while the preroll counts is met late, at frame 0 after the preroll.
    ASSERT_TRUE(open(dsdRecord(payload, payload))) << error;
    // 150 frames from now falls within the idle buffers, which are not shortened to meet it.
    engine.startTargetNs = platform::monotonicNanoseconds() + static_cast<uint64_t>(150 * frameNs);
    engine.startArmed = true;
    engine.playing = true;
    frames = play(6);
    for (size_t i = 0; i < 500; ++i)
        ASSERT_TRUE(idle(frames[i])) << i;
    EXPECT_EQ(frames[500].first.older, payload[0]);

    // A target in the past starts at frame 0 of the first buffer after the preroll (the first two
    // halves below were filled before the seek).
    engine.seek(0.0);
    // 1 is a time long past. 0 would not do, because it means that no target is set, as the last
    // part shows.
    engine.startTargetNs = 1;
    engine.actualStartNs = 0;
    frames = play(7);
    // Checking starts at 200, as the two halves before that still hold payload from before the
    // seek.
    for (size_t i = 200; i < 500; ++i)
        ASSERT_TRUE(idle(frames[i])) << i;
    EXPECT_EQ(frames[500].first.older, payload[0]);
    EXPECT_NE(engine.actualStartNs.load(), 0u);

    // A target of 0 keeps the output idle.
    engine.seek(0.0);
    engine.startTargetNs = 0;
    frames = play(6);
    for (size_t i = 200; i < frames.size(); ++i)
        ASSERT_TRUE(idle(frames[i])) << i;
    // Waiting for a target is not a pause: the engine stays in playback and only its output is
    // idle.
    EXPECT_TRUE(engine.playing);
}

// A frame needs two bytes, so five bytes make two frames and the odd byte is dropped. The second
// part checks that seeks are kept within the payload and when they take effect.
TEST_F(DopFixture, OddPayloadSeekAndLatency)
{
    vasio::DriverConfig config;
    config.preferredSize = 16;
    config.minSize = 16;
    config.outputLatency = 1764; // 10 ms at 176.4 kHz
    install(config);
    ASSERT_TRUE(open(dsdRecord({1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}))) << error;
    EXPECT_EQ(engine.getOutputLatencyNs(), 10'000'000u);
    engine.playing = true;
    auto frames = play(6);
    // Frame 80 is the first after five halves of 16 and holds bytes 1 and 2; frame 81 holds 3 and
    // 4.
    EXPECT_EQ(frames[80].first.older, 1);
    EXPECT_EQ(frames[81].first.newer, 4);
    EXPECT_TRUE(idle(frames[82])); // the fifth byte never plays
    EXPECT_FALSE(engine.playing);
    EXPECT_EQ(engine.cursor, 2u);
    engine.stop();

    // 44100 frames at 176400 Hz are exactly 250 ms. One frame more is taken as implausible, and
    // the latency is reported as 0 instead.
    device->config().outputLatency = 44101;        // just over 250 ms
    const auto payload = randomPayload(35280, 11); // 0.1 s at DSD64
    ASSERT_TRUE(open(dsdRecord(payload, payload))) << error;
    EXPECT_EQ(engine.getOutputLatencyNs(), 0u);
    // A target before the start becomes 0, and the one of 5 s below becomes the end of the payload
    // at 0.1 s. The position shows the new place at once, while the cursor moves with the next
    // fill.
    engine.seek(-1.0);
    EXPECT_EQ(engine.positionSeconds(), 0.0);
    engine.seek(0.05);
    EXPECT_DOUBLE_EQ(engine.positionSeconds(), 0.05);
    engine.seek(5.0);
    EXPECT_DOUBLE_EQ(engine.positionSeconds(), 0.1);
    play(1); // the next fill carries the seeks out
    // 35280 bytes are 17640 frames, so the cursor stands at the very end.
    EXPECT_EQ(engine.cursor, 17640u);
    engine.playing = true;
    play(6); // the pre-filled halves, three idle, then the first payload buffer ends playback
    EXPECT_FALSE(engine.playing);
}

// The payload arrives in blocks while it plays, so running out of data is not the end of the
// track. The second half checks that the device can be given up and taken back without losing what
// was received.
TEST_F(DopFixture, RemotePayloadCountsUnderrunsAndSurvivesReleaseAndRestore)
{
    // Sizes are bytes per channel: 10 MiB are announced and only 1 MiB is delivered, so playback
    // is bound to run dry.
    constexpr uint64_t announced = 10u << 20;
    constexpr uint32_t received = 1u << 20;
    vasio::DriverConfig config;
    config.preferredSize = 4096;
    install(config);

    // Nothing at all, a single byte that cannot fill a frame, and one byte over 2^31 are refused,
    // with or without a device.
    for (const uint64_t bad : {uint64_t(0), uint64_t(1), (uint64_t(1) << 31) + 1})
    {
        EXPECT_FALSE(engine.prepareRemoteDsd("Virtual ASIO", 2822400, bad, false, 0, error));
        EXPECT_EQ(error, "Invalid remote DSD description.");
        EXPECT_FALSE(engine.prepareRemoteDsdReceiver(2822400, bad, false, 0, error));
        EXPECT_EQ(error, "Invalid remote DSD description.");
    }
    EXPECT_FALSE(engine.prepareRemoteDsd("Virtual ASIO", 0, 1000, false, 0, error));
    EXPECT_EQ(error, "Invalid remote DSD description.");

    ASSERT_TRUE(engine.prepareRemoteDsd("Virtual ASIO", 2822400, announced, false, 0, error)) << error;
    EXPECT_TRUE(engine.remote);
    const auto left = randomPayload(received, 12);
    const auto right = randomPayload(received, 13);
    // Blocks must join on without a gap. Nothing has arrived yet, so only position 0 would do.
    EXPECT_FALSE(engine.acceptRemoteBlock(1, left.data(), right.data(), 16)); // not where the payload ends
    for (uint32_t at = 0; at < received; at += 65536)
        ASSERT_TRUE(engine.acceptRemoteBlock(at, left.data() + at, right.data() + at, 65536));
    EXPECT_EQ(engine.receivedBytes, received);

    engine.playing = true;
    // 1 MiB is 524288 frames, and 128 buffers of 4096 frames use them up to the last one without
    // an underrun.
    device->step(3 + 128); // three idle fills, then exactly the 2^19 frames that arrived
    device->takePlayed();
    EXPECT_EQ(engine.cursor, received / 2);
    EXPECT_EQ(engine.underruns, 0u);
    device->step(3);
    device->takePlayed();
    EXPECT_EQ(engine.underruns, 3u * 4096u); // one per idle frame
    // The announced length has not been reached, so the engine keeps playing and waits for more;
    // the length likewise follows the announcement and not what has arrived.
    EXPECT_TRUE(engine.playing);
    EXPECT_DOUBLE_EQ(engine.lengthSeconds(), announced * 8.0 / 2822400.0);

    // Give the device up and take it back: payload, cursor and counters stay.
    ASSERT_TRUE(engine.releaseDevice());
    EXPECT_FALSE(engine.active);
    EXPECT_EQ(device->liveDrivers(), 0);
    EXPECT_EQ(engine.cursor, received / 2);
    EXPECT_EQ(engine.receivedBytes, received);
    EXPECT_EQ(engine.expectedBytes, announced);
    std::vector<uint8_t> readLeft(256), readRight(256);
    // Reading is bounded by the announced size, so 256 bytes are returned though only the first
    // 100 have been received; just those are compared.
    EXPECT_EQ(engine.readPayload(received - 100, readLeft.data(), readRight.data(), 256), 256u);
    EXPECT_TRUE(std::equal(readLeft.begin(), readLeft.begin() + 100, left.end() - 100));
    EXPECT_EQ(engine.readPayload(announced, readLeft.data(), readRight.data(), 256), 0u);

    ASSERT_TRUE(engine.restoreDevice("Virtual ASIO", error)) << error;
    EXPECT_TRUE(engine.active);
    EXPECT_TRUE(engine.playing);
    EXPECT_EQ(engine.cursor, received / 2);
    EXPECT_EQ(engine.receivedBytes, received);
    // The write position has to survive as well, or the sender's next block would be refused as
    // out of place.
    EXPECT_EQ(engine.writePosition, received);
    EXPECT_EQ(engine.expectedBytes, announced);
    EXPECT_EQ(engine.readPayload(0, readLeft.data(), readRight.data(), 256), 256u);
    EXPECT_TRUE(std::equal(readRight.begin(), readRight.end(), right.begin()));

    engine.stop();
    // stop() gives up the payload along with the device, so there is nothing left to release or
    // restore.
    EXPECT_FALSE(engine.releaseDevice());
    EXPECT_FALSE(engine.restoreDevice("Virtual ASIO", error));
    EXPECT_EQ(error, "Remote DSD receiver is not prepared.");
}

// Prepares the payload without a driver and attaches one later. The stream begins in the middle,
// at frame 100.
TEST_F(DopFixture, ReservoirWithoutADeviceThenTheLastByteEndsPlayback)
{
    install();
    ASSERT_TRUE(engine.prepareRemoteDsdReceiver(2822400, 2048, true, 100, error)) << error;
    EXPECT_FALSE(engine.active);
    EXPECT_EQ(engine.cursor, 100u);
    // The cursor counts frames and this one bytes per channel. The 200 bytes before the start
    // count as received, so the first block has to begin at 200.
    EXPECT_EQ(engine.receivedBytes, 200u);
    // No device is open, so this is derived from the DSD rate: 2822400 / 16.
    EXPECT_DOUBLE_EQ(engine.outputSampleRate(), 176400.0);
    const auto bytes = randomPayload(2048, 14);
    ASSERT_TRUE(engine.acceptRemoteBlock(200, bytes.data() + 200, bytes.data() + 200, 1848));
    EXPECT_FALSE(engine.acceptRemoteBlock(2048, bytes.data(), bytes.data(), 1)); // beyond the announcement

    ASSERT_TRUE(engine.restoreDevice("Virtual ASIO", error)) << error;
    EXPECT_EQ(engine.cursor, 100u);
    play(5 + 2); // idle start, then the 924 frames left
    EXPECT_FALSE(engine.playing);
    EXPECT_EQ(engine.underruns, 0u);
}

TEST(ClockObserver, MeasuresAFastClockAndLocks)
{
    ClockObserver observer;
    observer.reset(176400.0);
    // 100 ppm fast is 176417.64 Hz, which is the rate the observer should find.
    const double deviceRate = 176400.0 * (1.0 + 100e-6);
    uint64_t now = 5'000'000'000;
    uint64_t frames = 0;
    for (int i = 0; i < 700; ++i)
    {
        observer.update(frames, now);
        frames += 4096;
        // Rounding to whole nanoseconds shifts a step of about 23.2 ms by at most half a
        // nanosecond, some 0.02 ppm, well within the 0.1 ppm allowed below.
        now += static_cast<uint64_t>(std::llround(4096.0 / deviceRate * 1e9));
    }
    const auto snapshot = observer.takeSnapshot();
    EXPECT_NEAR(snapshot.deviationPpm, 100.0, 0.1);
    EXPECT_TRUE(snapshot.locked);
    EXPECT_TRUE(snapshot.hasEstimate);
    // 699 steps of 23.2 ms come to about 16.2 s, just past the 15 s needed for a lock.
    EXPECT_GT(snapshot.observedSeconds, 15.0);
    EXPECT_NEAR(observer.effectiveRate(), deviceRate, 0.05);

    // A frame count that falls cannot belong to the same run, so the estimate is thrown away and
    // this observation becomes the first of a new one.
    observer.update(frames - 1000000, now); // the device went backwards
    EXPECT_EQ(observer.observations(), 1u);
    EXPECT_FALSE(observer.isLocked());
    EXPECT_EQ(observer.ppm(), 0.0);
}

// Each part meets one condition and misses the other: first enough time with too few observations,
// then enough observations in too little time.
TEST(ClockObserver, LocksOnlyAfterFifteenSecondsAndSixtyFourObservations)
{
    ClockObserver observer;
    observer.reset(48000.0);
    uint64_t now = 1'000'000'000;
    for (int i = 0; i < 20; ++i) // 20 observations over 19 s
    {
        observer.update(static_cast<uint64_t>(i) * 48000, now);
        now += 1'000'000'000;
    }
    EXPECT_FALSE(observer.isLocked());
    observer.reset(48000.0);
    now = 1'000'000'000;
    for (int i = 0; i < 100; ++i) // 100 observations over 9.9 s
    {
        observer.update(static_cast<uint64_t>(i) * 4800, now);
        now += 100'000'000;
    }
    EXPECT_FALSE(observer.isLocked());
    // The frame count of 0 would look like a device going backwards and reset the count to 1, so
    // the time has to be checked first.
    observer.update(0, 0); // no time: ignored
    EXPECT_EQ(observer.observations(), 100u);
}

// The same 100 ppm as in the observer's own test, now produced by the device and passed on by the
// driver callbacks. The test does not start playback, so measuring must not depend on it.
TEST_F(DopFixture, TheDriverClockIsObservedThroughTheEngine)
{
    vasio::DriverConfig config;
    config.preferredSize = 4096;
    config.clockPpm = 100.0;
    install(config);
    ASSERT_TRUE(open(dsdRecord(std::vector<uint8_t>(4096, 0x69), std::vector<uint8_t>(4096, 0x69)))) << error;
    for (int i = 0; i < 7; ++i)
    {
        // 700 buffers of 4096 frames last about 16.3 s of device time. The captured halves are
        // thrown away as they come, to keep them from piling up.
        device->step(100); // 16 s in all
        device->takePlayed();
    }
    const auto snapshot = engine.clockSnapshot();
    EXPECT_NEAR(snapshot.deviationPpm, 100.0, 0.1);
    EXPECT_TRUE(snapshot.locked);
}

// Calls analyzeNow() first, which gives results without waiting for the thread, and then checks
// that the thread delivers them too.
TEST_F(DopFixture, AnalyzerReadsLevelsAndBandsFromTheBits)
{
    install();
    // 0x69 has four bits set and four clear, so it averages to zero and has to read as silence,
    // with the bands at their floor of -120.
    ASSERT_TRUE(open(dsdRecord(std::vector<uint8_t>(65536, 0x69), std::vector<uint8_t>(65536, 0x69)))) << error;
    engine.analyzeNow();
    MeterSnapshot meters;
    engine.meterSnapshot(meters);
    EXPECT_EQ(meters.rms, 0.0f);
    EXPECT_EQ(meters.peak, 0.0f);
    for (const float band : meters.bands)
        EXPECT_FLOAT_EQ(band, -120.0f);
    engine.stop();

    // 65536 bytes are about 186 ms of a 1000 Hz sine at half of full scale, whose level is 0.5 /
    // sqrt(2), about 0.354.
    const auto sine = test::dsd::deltaSigmaSine(65536, 2822400, 1000.0, 0.5, false);
    ASSERT_TRUE(open(dsdRecord(sine, sine))) << error;
    engine.analyzeNow();
    engine.meterSnapshot(meters);
    const auto loudest = std::max_element(meters.bands.begin(), meters.bands.end()) - meters.bands.begin();
    EXPECT_EQ(loudest, 5); // 1000 Hz
    // A lead of 20 over the band below shows that the tone is separated and not merely the highest
    // of several similar values.
    EXPECT_GT(meters.bands[5], meters.bands[4] + 20.0f);
    EXPECT_NEAR(meters.peak, 0.5f, 0.1f);
    EXPECT_NEAR(meters.rms, 0.5f / std::sqrt(2.0f), 0.05f);

    // The analyzer thread publishes the same on its own within a pass.
    engine.stop();
    ASSERT_TRUE(open(dsdRecord(sine, sine))) << error;
    const auto deadline = std::chrono::steady_clock::now() + lumentide::test::loadedMachineLimit;
    // Polls until a level appears, so a fast machine does not wait for long; the deadline ends the
    // loop if the thread never publishes anything.
    do
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        engine.meterSnapshot(meters);
    } while (meters.peak == 0.0f && std::chrono::steady_clock::now() < deadline);
    EXPECT_GT(meters.peak, 0.3f);
}

// The analyzer is needed for a successful open, so when its thread fails, the driver has to be
// stopped and released and the engine must not stay registered as the active one.
TEST_F(DopFixture, AnAnalyzerThatCannotStartStopsEverything)
{
    auto& dev = install();
    AsioDopEngine::failAnalyzerStartForTesting(true);
    EXPECT_FALSE(open(dsdRecord(randomPayload(64, 15), randomPayload(64, 16))));
    EXPECT_EQ(error, "Direct DSD analyzer thread could not be started.");
    EXPECT_FALSE(engine.active);
    EXPECT_FALSE(dev.isRunning());
    EXPECT_EQ(dev.liveDrivers(), 0);
    EXPECT_EQ(activeDopEngine.load(), nullptr);
}
} // namespace
} // namespace lumentide::app
