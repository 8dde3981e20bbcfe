/*
 * Drives the playback engine against a virtual audio system in which the test causes each wake. A
 * test adds an endpoint with the formats it accepts, gives the engine a source and a mode, and
 * calls start(), which opens the stream and starts a render thread. signal(), signalPeriod() and
 * timeOut() then wake that thread, and the test reads the captured bytes, the recorded calls and
 * the engine's counters. waitUntilWaiting() comes before the first wake, so that the silent
 * pre-fill is already done. stop() ends the thread and releases the endpoint.
 */
#include "tests/playback/output/OutputTestSupport.h"

#include "playback/output/WasapiDuplexEngine.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

namespace lumentide::app
{
namespace
{
using namespace platform::audio;
using namespace platform::audio::virtualaudio;
using test::FakeTube;

// The layout of one sample: container is the bits it takes up, valid the bits that carry the
// value. Rate and channels are left out, so two formats with equal shapes can still differ.
struct Shape
{
    uint16_t container;
    uint16_t valid;
    bool isFloat = false;
    bool operator==(const Shape&) const = default;
};

Shape shapeOf(const WaveFormatExtensible& format)
{
    return {format.bitsPerSample, validBits(format), isFloatFormat(format)};
}

// Lets a failed comparison print a shape as "pcm 24 in 32" instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Shape& shape)
{
    return out << (shape.isFloat ? "float " : "pcm ") << shape.valid << " in " << shape.container;
}

const Shape f32{32, 32, true};
const Shape p16{16, 16};
const Shape p16in32{32, 16};
const Shape p24{24, 24};
const Shape p24in32{32, 24};
const Shape p32{32, 32};

// Members are destroyed in reverse order, so the engine goes before the tube and the audio system
// it works with. TearDown() stops it even after a failed ASSERT, when the test body has returned
// early with the render thread still waiting.
class VirtualOutput : public ::testing::Test
{
protected:
    // With no shapes the endpoint can only be opened shared. inUse leaves the formats supported
    // but makes the exclusive Initialize fail.
    std::shared_ptr<VirtualEndpoint> addEndpoint(uint32_t rate, const std::vector<Shape>& shapes, bool inUse = false)
    {
        EndpointConfig config;
        for (const auto& shape : shapes)
            config.exclusiveFormats.push_back(stereoFormat(rate, shape.container, shape.valid, shape.isFloat));
        config.exclusiveInUse = inUse;
        return audio->addEndpoint(config);
    }

    void TearDown() override { engine->stop(); }

    ScopedVirtualAudio audio;
    FakeTube tube;
    std::unique_ptr<WasapiDuplexEngine> engine = std::make_unique<WasapiDuplexEngine>();
};

// ---- opening: the format ladder --------------------------------------------------------------------

struct LadderCase
{
    const char* name;
    int32_t mode;
    int sourceBits; // 0: no source
    uint32_t rate;
    std::vector<Shape> supported;
    bool inUse;
    // The formats the engine must ask about, in this order, up to and including the first one the
    // endpoint accepts.
    std::vector<Shape> asked;
    Shape opened;
    bool exclusive;
};

// A format is asked about only after the one before it was refused: a 16-bit source in DIRECT, on
// an endpoint without p16, leads to p16, then p16in32, and there it stops. If none is accepted,
// the shared stream gets the first format asked about, so a 24-bit source in DIRECT ends up with
// p24in32.
TEST_F(VirtualOutput, FormatLadder)
{
    const LadderCase cases[] = {
        {"16-bit DIRECT on a 32-bit-only endpoint",
         DIRECT,
         16,
         44100,
         {p16in32, p24in32, p32},
         false,
         {p16, p16in32},
         p16in32,
         true},
        {"24-bit DIRECT tries 24 in 32 first", DIRECT, 24, 96000, {p24, p24in32}, false, {p24in32}, p24in32, true},
        {"24-bit DIRECT then packed 24", DIRECT, 24, 96000, {p24}, false, {p24in32, p24}, p24, true},
        {"32-bit DIRECT then 24 in 32", DIRECT, 32, 48000, {p24in32}, false, {p32, p24in32}, p24in32, true},
        {"TUBE starts with float", TUBE, 16, 44100, {p16, p16in32, p24, p24in32, p32, f32}, false, {f32}, f32, true},
        {"VINYL then packed 24", VINYL, 24, 44100, {p24}, false, {f32, p24}, p24, true},
        {"AURA down to 24 in 32", AURA, 16, 44100, {p24in32}, false, {f32, p24, p24in32}, p24in32, true},
        {"no source: 48000 Hz, 24 bits", DIRECT, 0, 48000, {p24in32}, false, {p24in32}, p24in32, true},
        {"DSD view of 1 bit takes the 16-bit row", DIRECT, 1, 176400, {p16, p24in32}, false, {p16}, p16, true},
        {"refused exclusive Initialize goes shared at once",
         DIRECT,
         16,
         44100,
         {p16, p16in32},
         true,
         {p16},
         p16,
         false},
        {"nothing supported: shared 24 in 32", DIRECT, 24, 88200, {}, false, {p24in32, p24}, p24in32, false},
        {"nothing supported in TUBE: shared float", TUBE, 24, 44100, {}, false, {f32, p24, p24in32}, f32, false},
        {"nothing supported, 32-bit DIRECT: shared 32", DIRECT, 32, 44100, {}, false, {p32, p24in32}, p32, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The endpoint is new for each case but the engine is kept, so a case also shows that the
        // stop() before it left nothing behind that disturbs the next start.
        auto endpoint = addEndpoint(c.rate, c.supported, c.inUse);
        audio->setDefaultEndpoint(endpoint->config().id);
        engine->mode = c.mode;
        engine->source.store(c.sourceBits == 0 ? nullptr
                                               : test::silentSource(c.rate, static_cast<uint16_t>(c.sourceBits), 10));
        std::wstring error;
        ASSERT_TRUE(engine->start(&tube, error)) << juce::String(error.c_str());

        std::vector<Shape> asked;
        for (const auto& query : endpoint->formatQueries())
        {
            EXPECT_EQ(query.samplesPerSec, c.rate);
            asked.push_back(shapeOf(query));
        }
        EXPECT_EQ(asked, c.asked);
        const auto calls = endpoint->initializeCalls();
        ASSERT_FALSE(calls.empty());
        if (c.exclusive)
        {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].mode, ShareMode::exclusive);
            EXPECT_EQ(calls[0].flags, AUDCLNT_STREAMFLAGS_EVENTCALLBACK);
            // Durations are in units of 100 ns: 100000 is 10 ms, or 441 frames at 44100 Hz.
            EXPECT_EQ(calls[0].bufferDuration, 100000); // the larger of 10 ms and 3 ms
            EXPECT_EQ(calls[0].periodicity, 100000);
        }
        else
        {
            // A refused exclusive Initialize is followed directly by the shared one.
            ASSERT_EQ(calls.size(), c.inUse ? 2u : 1u);
            EXPECT_EQ(calls.back().mode, ShareMode::shared);
            // The stream keeps the source's rate, which need not be the mixer's, so the shared
            // stream must ask for conversion.
            EXPECT_EQ(calls.back().flags, AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY
                                              | AUDCLNT_STREAMFLAGS_EVENTCALLBACK);
            // An event-driven shared stream leaves the buffer size and the period to the audio
            // system, hence the zeros.
            EXPECT_EQ(calls.back().bufferDuration, 0);
            EXPECT_EQ(calls.back().periodicity, 0);
        }
        const auto opened = calls.back().format;
        EXPECT_EQ(shapeOf(opened), c.opened);
        // Compares the complete format, because a shape says nothing about the rate.
        EXPECT_EQ(opened, stereoFormat(c.rate, c.opened.container, c.opened.valid, c.opened.isFloat));
        EXPECT_EQ(engine->exclusive.load(), c.exclusive);
        EXPECT_EQ(engine->outputRate.load(), static_cast<double>(c.rate));
        // 10 ms when exclusive, 20 ms when shared: at 88200 Hz a shared buffer is 88200 / 50 =
        // 1764 frames.
        EXPECT_EQ(engine->bufferFrames.load(), c.exclusive ? c.rate / 100 : c.rate / 50);
        EXPECT_EQ(tube.preparedRate, static_cast<double>(c.rate));
        EXPECT_EQ(engine->roomFir.sampleRate, static_cast<double>(c.rate));

        engine->stop();
        EXPECT_FALSE(endpoint->hasClient());
        // A stopped engine reports rate 0 and exclusive, even if the stream it had was shared.
        EXPECT_EQ(engine->outputRate.load(), 0.0);
        EXPECT_TRUE(engine->exclusive.load());
        audio->removeEndpoint(endpoint->config().id);
    }
}

TEST_F(VirtualOutput, LiveInputDecidesRateAndDepth)
{
    auto endpoint = addEndpoint(44100, {p16, p24in32});
    engine->source.store(test::silentSource(96000, 24, 10));
    engine->mode = DIRECT;
    // Active live input overrides the source: the endpoint has no exclusive format at the source's
    // 96000 Hz, so p16 at 44100 can only come from the live values.
    engine->liveActive = true;
    engine->liveRate = 44100;
    engine->liveBits = 16;
    std::wstring error;
    ASSERT_TRUE(engine->start(&tube, error));
    EXPECT_EQ(shapeOf(endpoint->streamFormat()), p16);
    EXPECT_EQ(endpoint->streamFormat().samplesPerSec, 44100u);
}

// Each case breaks one step of opening and expects start() to report that step's text with its
// HRESULT. The later cases fail when a client already exists, so they also check that what was
// opened before the failure is released again.
TEST_F(VirtualOutput, OpenFailuresGiveTheirTextsAndReleaseEverything)
{
    struct Case
    {
        const char* name;
        // Runs once the endpoint, source and mode are set and just before start(), so it can undo
        // or break one of them.
        std::function<void(VirtualAudioSystem&, VirtualEndpoint&, WasapiDuplexEngine&)> arrange;
        std::wstring message;
    };
    const Case cases[] = {
        {"no default endpoint", [](auto& system, auto&, auto&) { system.setDefaultEndpoint(L""); },
         L"Nessuna uscita audio predefinita disponibile (HRESULT 0x80070490)"},
        {"selected endpoint gone",
         [](auto&, auto&, auto& player)
         {
             std::lock_guard guard(player.endpointLock);
             player.endpointId = L"virtual:unplugged";
         },
         L"Impossibile aprire il dispositivo selezionato (HRESULT 0x80070490)"},
        {"enumerator", [](auto& system, auto&, auto&) { system.failNext(Call::createEnumerator, E_OUTOFMEMORY); },
         L"Impossibile creare il device enumerator (HRESULT 0x8007000E)"},
        {"audio client",
         [](auto&, auto& endpoint, auto&) { endpoint.failNext(Call::activate, AUDCLNT_E_DEVICE_INVALIDATED); },
         L"Impossibile aprire l'uscita WASAPI (HRESULT 0x88890004)"},
        {"exclusive and shared refused",
         [](auto&, auto& endpoint, auto&)
         {
             // Both ways have to fail: an endpoint that refuses only exclusive use would open
             // shared, and start() would succeed.
             endpoint.setExclusiveInUse(true);
             endpoint.failNext(Call::initializeShared, AUDCLNT_E_DEVICE_IN_USE);
         },
         L"Il dispositivo non accetta né WASAPI Exclusive né il fallback WASAPI Shared (HRESULT 0x8889000A)"},
        {"event", [](auto&, auto& endpoint, auto&) { endpoint.failNext(Call::setEventHandle, E_INVALIDARG); },
         L"Evento uscita WASAPI non valido (HRESULT 0x80070057)"},
        {"render client", [](auto&, auto& endpoint, auto&) { endpoint.failNext(Call::getRenderClient, E_NOTIMPL); },
         L"Servizio render WASAPI non disponibile (HRESULT 0x80004001)"},
        {"buffer size",
         [](auto&, auto& endpoint, auto&) { endpoint.failNext(Call::getBufferSize, AUDCLNT_E_NOT_INITIALIZED); },
         L"Dimensione buffer WASAPI non disponibile (HRESULT 0x88890001)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto endpoint = addEndpoint(44100, {p16});
        audio->setDefaultEndpoint(endpoint->config().id);
        engine->source.store(test::silentSource(44100, 16, 10));
        engine->mode = DIRECT;
        c.arrange(audio.system(), *endpoint, *engine);
        std::wstring error;
        EXPECT_FALSE(engine->start(&tube, error));
        EXPECT_EQ(error, c.message);
        EXPECT_FALSE(engine->running.load());
        EXPECT_EQ(engine->tube, nullptr);
        EXPECT_FALSE(endpoint->hasClient());
        EXPECT_EQ(engine->streamFormat, nullptr);
        EXPECT_EQ(engine->outputRate.load(), 0.0);
        {
            // Goes back to the default endpoint; otherwise the cases after the unplugged one would
            // still ask for its id.
            std::lock_guard guard(engine->endpointLock);
            engine->endpointId.clear();
        }
        audio->removeEndpoint(endpoint->config().id);
    }
}

// ---- playing ------------------------------------------------------------------------------------------

std::vector<int32_t> randomSamples(size_t count, int bits, unsigned seed)
{
    std::mt19937 random(seed);
    // The full signed range, -32768 to 32767 for 16 bits. bits has to stay below 32 for the shift
    // to fit, and count must be at least 2 for the two extremes written below.
    std::uniform_int_distribution<int32_t> pick(-(1 << (bits - 1)), (1 << (bits - 1)) - 1);
    std::vector<int32_t> samples(count);
    for (auto& s : samples)
        s = pick(random);
    // Full scale both ways is part of every file.
    samples[0] = -(1 << (bits - 1));
    samples[1] = (1 << (bits - 1)) - 1;
    return samples;
}

// The integers in the file must be found unchanged in the device's bytes. The capture holds 3 x
// 441 silent frames, then the 3000 frames of the file, then silence.
TEST_F(VirtualOutput, PlaysAWavFileBitForBitAfterThePrefillAndTwoPrimingBuffers)
{
    struct Case
    {
        uint16_t bits;
        Shape endpointFormat;
        // A narrower value fills the top of a wider word: 24 bits in 32 are shifted by 8, so a
        // sample of 1 arrives as 256.
        int shift; // where the file's value sits in the device word
    };
    for (const auto& c : {Case{16, p16, 0}, Case{24, p24, 0}, Case{16, p16in32, 16}, Case{24, p24in32, 8}})
    {
        SCOPED_TRACE(c.bits);
        lumentide::test::TempFolder folder;
        const size_t frames = 3000;
        const auto samples = randomSamples(frames * 2, c.bits, c.bits);
        const auto wav = folder.file("track.wav");
        ASSERT_TRUE(lumentide::test::writeBytes(wav, lumentide::test::pcmWav(44100, 2, c.bits, samples)));
        std::wstring error;
        // Loaded before start(), because the source decides the rate and depth the stream is
        // opened with.
        ASSERT_TRUE(engine->loadFile(wav.getFullPathName().toWideCharPointer(), error));

        auto endpoint = addEndpoint(44100, {c.endpointFormat});
        audio->setDefaultEndpoint(endpoint->config().id);
        engine->mode = DIRECT;
        engine->playing = true;
        // The case before ended its file and left this set, which would stop the signalling loop
        // below at once.
        engine->ended = false;
        ASSERT_TRUE(engine->start(&tube, error));
        ASSERT_TRUE(endpoint->waitUntilWaiting());
        const uint32_t buffer = engine->bufferFrames;
        ASSERT_EQ(buffer, 441u);
        // Two priming callbacks and seven with sound (7 x 441 = 3087) cover the 3000 frames, so
        // twelve leave a margin.
        for (int i = 0; i < 12 && !engine->ended; ++i)
            ASSERT_TRUE(endpoint->signalPeriod());
        EXPECT_TRUE(engine->ended.load());
        EXPECT_FALSE(engine->playing.load());
        engine->stop();

        const auto bytes = endpoint->capture();
        const size_t width = c.endpointFormat.container / 8;
        const size_t silentFrames = 3 * buffer; // pre-fill plus two priming callbacks
        ASSERT_GE(bytes.size(), (silentFrames + frames) * 2 * width);
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(silentFrames * 2 * width),
                                [](uint8_t b) { return b == 0; }));
        size_t mismatches = 0;
        for (size_t i = 0; i < samples.size(); ++i)
        {
            int64_t word = 0;
            std::memcpy(&word, bytes.data() + (silentFrames * 2 + i) * width, width);
            // Moves the word's top bit up to bit 63 and back down, which extends the sign: for
            // three bytes FF FF FF the shift is 40 and the result -1.
            word = (word << (64 - 8 * width)) >> (64 - 8 * width);
            mismatches += word != static_cast<int64_t>(samples[i]) * (int64_t(1) << c.shift);
        }
        EXPECT_EQ(mismatches, 0u);
        // After the end only silence follows.
        EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>((silentFrames + frames) * 2 * width),
                                bytes.end(), [](uint8_t b) { return b == 0; }));
        audio->removeEndpoint(endpoint->config().id);
    }
}

// Sound starts with the third callback, after the pre-fill and two silent priming callbacks. Being
// primed therefore does not mean that the same callback already plays: the second one sets primed
// and still writes silence.
TEST_F(VirtualOutput, PrimingAndWarmUpFollowTheCallbacks)
{
    auto endpoint = addEndpoint(44100, {p16});
    engine->source.store(
        test::memorySource(44100, 16, std::vector<float>(44100, 0.5f), std::vector<float>(44100, -0.25f)));
    engine->mode = DIRECT;
    engine->playing = true;
    std::wstring error;
    ASSERT_TRUE(engine->start(&tube, error));
    ASSERT_TRUE(endpoint->waitUntilWaiting());
    EXPECT_EQ(endpoint->releasedFrames(), 441u); // the silent pre-fill
    EXPECT_EQ(endpoint->silentReleases(), 1u);

    ASSERT_TRUE(endpoint->signalPeriod());
    EXPECT_FALSE(engine->primed.load());
    EXPECT_EQ(engine->primeWaits.load(), 1u);
    ASSERT_TRUE(endpoint->signalPeriod());
    EXPECT_TRUE(engine->primed.load());
    EXPECT_EQ(engine->warmupCallbacks.load(), 25); // 250 ms of 10 ms callbacks
    auto bytes = endpoint->capture();
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }));
    // Three buffers of 441 frames, with 4 bytes for two 16-bit channels.
    EXPECT_EQ(bytes.size(), 3u * 441u * 4u);

    ASSERT_TRUE(endpoint->signalPeriod());
    bytes = endpoint->capture();
    int16_t first[2] = {};
    // The first frame after the three silent buffers. Full scale is 32768, so 0.5 becomes 16384
    // and -0.25 becomes -8192.
    std::memcpy(first, bytes.data() + 3 * 441 * 4, 4);
    EXPECT_EQ(first[0], 16384);
    EXPECT_EQ(first[1], -8192);
    EXPECT_EQ(engine->warmupCallbacks.load(), 24);

    // These 24 callbacks use up the count that stood at 24, but warm-up is reported done only by
    // the callback after them.
    ASSERT_TRUE(endpoint->signalPeriod(24));
    EXPECT_FALSE(engine->warmupDone.load());
    ASSERT_TRUE(endpoint->signalPeriod());
    EXPECT_TRUE(engine->warmupDone.load());

    // A pause drops the priming; playing again primes anew with two silent callbacks.
    engine->playing = false;
    ASSERT_TRUE(endpoint->signalPeriod());
    EXPECT_FALSE(engine->primed.load());
    // The wait count is back at 0 too, so resuming takes both silent callbacks again.
    EXPECT_EQ(engine->primeWaits.load(), 0u);
    engine->playing = true;
    // Drops the earlier sound, so the silence check covers only the two callbacks after the pause.
    endpoint->clearCapture();
    ASSERT_TRUE(endpoint->signalPeriod(2));
    bytes = endpoint->capture();
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(engine->apiXruns.load(), 0u);
}

// ---- timing statistics on the virtual clock ----------------------------------------------------------------

TEST_F(VirtualOutput, TimingStatisticsFollowTheWakeAndFillRules)
{
    auto endpoint = addEndpoint(48000, {f32});
    // Twenty seconds of source outlast all the wakes below, so the end of the track cannot disturb
    // the counters.
    engine->source.store(test::silentSource(48000, 24, 48000 * 20));
    engine->mode = TUBE;
    engine->playing = true;
    std::wstring error;
    ASSERT_TRUE(engine->start(&tube, error));
    ASSERT_TRUE(endpoint->waitUntilWaiting());
    ASSERT_EQ(engine->bufferFrames.load(), 480u); // period P = 10000 us

    // Totals since start(), compared as a whole so that a counter that moves when it should not is
    // noticed as well.
    struct Counters
    {
        uint64_t apiXruns, dspLate, timingMisses, starvation;
        bool operator==(const Counters&) const = default;
    };
    const auto counters = [&]
    {
        return Counters{engine->apiXruns.load(), engine->dspLate.load(), engine->timingMisses.load(),
                        engine->starvation.load()};
    };

    // Priming and warm-up never count, however late or slow.
    ASSERT_TRUE(endpoint->signal(10000));
    ASSERT_TRUE(endpoint->signal(10000));
    ASSERT_EQ(engine->warmupCallbacks.load(), 25);
    // Time the tube takes during a fill, on the virtual clock: it also moves the next wake further
    // from this one.
    tube.costMicros = 30000;
    // 25 callbacks count the warm-up down and one more finishes it. All are late and slow, yet
    // only the worst fill time is recorded, not the jitter.
    for (int i = 0; i < 26; ++i)
        ASSERT_TRUE(endpoint->signal(40000));
    tube.costMicros = 0;
    ASSERT_TRUE(engine->warmupDone.load());
    EXPECT_EQ(counters(), (Counters{0, 0, 0, 0}));
    EXPECT_EQ(engine->worstDspMicros.load(), 30000u);
    EXPECT_EQ(engine->worstJitterMicros.load(), 0u);

    ASSERT_TRUE(endpoint->signal(10000)); // first measured wake: nothing to compare with yet
    ASSERT_TRUE(endpoint->signal(10000));
    EXPECT_EQ(counters(), (Counters{0, 0, 0, 0}));

    struct Step
    {
        // Time added before the wake. The distance between two wakes is this plus the fill cost of
        // the step before, so 0 after a fill of 10000 is a wake exactly on time.
        uint64_t advance;
        uint64_t fillCost;
        Counters after;
        // Late wakes in a row and, below, slow fills in a row. They are counted apart, and one
        // that is in time sets its own run back to 0.
        uint32_t lateRun;
        uint32_t slowRun;
    };
    // With P at 10000 us the wake limits are 13500, 19000 and 22500. One wake adds at most one
    // miss and one starvation: 23000 is above all three limits and still adds just one of each.
    const Step steps[] = {
        {14000, 0, {0, 0, 0, 0}, 1, 0}, // late (> 1.35 P), alone
        {14000, 0, {0, 0, 1, 0}, 2, 0}, // second in a row: a miss
        {14000, 0, {0, 0, 2, 1}, 3, 0}, // third in a row: also starvation
        {10000, 0, {0, 0, 2, 1}, 0, 0}, // on time ends the run
        {20000, 0, {0, 0, 3, 1}, 1, 0}, // above 1.9 P: a miss at once
        {10000, 0, {0, 0, 3, 1}, 0, 0},
        {23000, 0, {0, 0, 4, 2}, 1, 0},     // above 2.25 P: starvation at once
        {10000, 10000, {0, 0, 4, 2}, 0, 1}, // fill of a whole period: slow, alone
        {0, 10000, {0, 1, 4, 2}, 0, 2},     // second slow fill in a row: late DSP
        {0, 10000, {0, 2, 4, 3}, 0, 3},     // third: also starvation
        {0, 0, {0, 2, 4, 3}, 0, 0},
        {10000, 23000, {0, 3, 4, 4}, 0, 1}, // above 2.25 Q: late DSP and starvation at once
        {0, 0, {0, 3, 5, 5}, 1, 0},         // ... which made this wake 23 ms after the last
    };
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        SCOPED_TRACE(i);
        tube.costMicros = steps[i].fillCost;
        ASSERT_TRUE(endpoint->signal(steps[i].advance));
        EXPECT_EQ(counters(), steps[i].after);
        EXPECT_EQ(engine->consecutiveLateWakes.load(), steps[i].lateRun);
        EXPECT_EQ(engine->consecutiveSlowFills.load(), steps[i].slowRun);
    }
    // The last step's wake came 23000 us after the one before, 13000 more than the period. The
    // worst fill is still the 30000 from the warm-up, as the slowest measured one took 23000.
    EXPECT_EQ(engine->worstJitterMicros.load(), 13000u);
    EXPECT_EQ(engine->worstDspMicros.load(), 30000u);

    // A wait that times out counts an API error, starvation and a late wake, and the thread waits on.
    ASSERT_TRUE(endpoint->timeOut());
    // The miss count stays at 5 although this is the second late wake in a row: a timeout goes
    // into the API errors and starvation instead.
    EXPECT_EQ(counters(), (Counters{1, 3, 5, 6}));
    EXPECT_EQ(engine->consecutiveLateWakes.load(), 2u);
    ASSERT_TRUE(endpoint->timeOut());
    EXPECT_EQ(counters(), (Counters{2, 3, 5, 7}));
    ASSERT_TRUE(endpoint->signal(10000)); // not measured after a timeout
    EXPECT_EQ(engine->timingMisses.load(), 5u);
    ASSERT_TRUE(endpoint->signal(10000));
    EXPECT_EQ(engine->consecutiveLateWakes.load(), 0u);
    EXPECT_EQ(counters(), (Counters{2, 3, 5, 7}));

    // Failed buffer calls are API errors with starvation; the loop goes on.
    endpoint->failNext(Call::getBuffer, AUDCLNT_E_BUFFER_ERROR);
    // failNext() arms a single failure, so each of these two wakes adds one API error and one
    // starvation.
    ASSERT_TRUE(endpoint->signal(10000));
    endpoint->failNext(Call::releaseBuffer, AUDCLNT_E_BUFFER_ERROR);
    ASSERT_TRUE(endpoint->signal(10000));
    EXPECT_EQ(counters(), (Counters{4, 3, 5, 9}));

    // start() begins from zero.
    engine->stop();
    ASSERT_TRUE(engine->start(&tube, error));
    EXPECT_EQ(counters(), (Counters{0, 0, 0, 0}));
    // The maximum is cleared along with the counters, or the 30000 from the first run would still
    // show.
    EXPECT_EQ(engine->worstDspMicros.load(), 0u);
}

// A shared buffer may still hold frames at a wake, so the engine writes the buffer size minus the
// padding. API errors count here from the first wakes on, while late wakes and slow fills have to
// wait for the end of the warm-up.
TEST_F(VirtualOutput, SharedModeWritesWhatThePaddingLeaves)
{
    auto endpoint = addEndpoint(48000, {});
    engine->source.store(test::silentSource(48000, 16, 48000 * 5));
    engine->mode = DIRECT;
    engine->playing = true;
    std::wstring error;
    ASSERT_TRUE(engine->start(&tube, error));
    ASSERT_FALSE(engine->exclusive.load());
    ASSERT_TRUE(endpoint->waitUntilWaiting());
    const uint32_t buffer = engine->bufferFrames;
    ASSERT_EQ(buffer, 960u);
    // The pre-fill takes up the whole buffer and counts as released although it is silent.
    EXPECT_EQ(endpoint->releasedFrames(), buffer);

    endpoint->setPadding(buffer); // full: nothing to do, nothing counted
    ASSERT_TRUE(endpoint->signal(10000));
    EXPECT_EQ(endpoint->releasedFrames(), buffer);
    // A failed query (ALSA reports an underrun there): nothing written, an API error with starvation.
    endpoint->failNext(Call::getCurrentPadding, AUDCLNT_E_BUFFER_ERROR);
    ASSERT_TRUE(endpoint->signal(10000));
    EXPECT_EQ(endpoint->releasedFrames(), buffer);
    EXPECT_EQ(engine->apiXruns.load(), 1u);
    EXPECT_EQ(engine->starvation.load(), 1u);

    // As an unsigned number 960 - 961 would wrap to a huge frame count, so this padding must not
    // lead to a write.
    endpoint->setPadding(buffer + 1); // more than the buffer: an API error
    ASSERT_TRUE(endpoint->signal(10000));
    EXPECT_EQ(engine->apiXruns.load(), 2u);
    EXPECT_EQ(engine->starvation.load(), 2u);

    endpoint->setPadding(200);
    ASSERT_TRUE(endpoint->signal(10000));
    // 960 - 200 = 760 frames. The total also confirms that the wake with too much padding wrote
    // nothing.
    EXPECT_EQ(endpoint->releasedFrames(), buffer + 760u);
}

TEST_F(VirtualOutput, StopWakesTheRenderThreadAndAFailedStartEndsIt)
{
    auto endpoint = addEndpoint(44100, {p16});
    std::wstring error;
    // No source is set: the render thread starts and waits without one.
    ASSERT_TRUE(engine->start(&tube, error));
    ASSERT_TRUE(endpoint->waitUntilWaiting());
    EXPECT_TRUE(engine->running.load());
    engine->stop(); // would hang without the wake-up: the virtual wait never times out by itself
    EXPECT_FALSE(engine->running.load());
    EXPECT_EQ(endpoint->stopCalls(), 2); // the render thread's and the release's

    endpoint->failNext(Call::start, AUDCLNT_E_DEVICE_INVALIDATED);
    // start() still returns true, because the device is started on the render thread, where the
    // failure then ends the loop.
    ASSERT_TRUE(engine->start(&tube, error));
    // Joined without stop(), which shows that the thread ends by itself. TearDown() later calls
    // stop() on an engine whose thread is already joined.
    engine->renderThread.join();
    EXPECT_FALSE(engine->running.load());
    // The count spans both runs: the one wait belongs to the first, and the failed run ended
    // before it reached its own.
    EXPECT_EQ(endpoint->waitsEntered(), 1u);
}
} // namespace
} // namespace lumentide::app
