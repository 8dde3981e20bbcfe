// Decoding speed in times real time: seconds of audio decoded per second of wall-clock time.
#include "playback/decoding/AudioDecoder.h"
#include "playback/decoding/DsdToPcm.h"
#include "playback/decoding/FlacStreamReader.h"
#include "tests/playback/decoding/ExternalTools.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

using lumentide::codec::AudioDecoder;
using lumentide::codec::FlacStreamReader;
namespace tools = lumentide::test::tools;

namespace
{
constexpr double fixtureSeconds = 10.0;

const lumentide::test::TempFolder& benchFolder()
{
    static lumentide::test::TempFolder folder;
    return folder;
}

// A 10 s stereo sine at the given rate and depth, made once.
juce::File wavFixture(int rate, int bits)
{
    const auto wav = benchFolder().file("sine-" + juce::String(rate) + "-" + juce::String(bits) + ".wav");
    if (!wav.existsAsFile())
        tools::sineWav(wav, rate, bits, 2, fixtureSeconds, {997.0, 1499.0}, 0.5);
    return wav;
}

void reportRealTime(benchmark::State& state, double audioSecondsPerIteration)
{
    state.counters["x_realtime"] = benchmark::Counter(
        audioSecondsPerIteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The streaming load's decode worker: blocks of 8192 frames through the stream reader.
void BM_FlacStreamDecode_24bit_96kHz(benchmark::State& state)
{
    const auto flac = benchFolder().file("sine-96000-24.flac");
    if (!flac.existsAsFile() && !tools::flacFromWav(wavFixture(96000, 24), flac))
    {
        state.SkipWithError("flac could not make the fixture");
        return;
    }
    std::vector<float> left(8192), right(8192);
    for (auto _ : state)
    {
        auto reader = FlacStreamReader::create();
        std::wstring error;
        FlacStreamReader::open(reader.get(), tools::widePath(flac), error);
        uint64_t frames = 0;
        while (const auto got = FlacStreamReader::read(reader.get(), left.data(), right.data(), left.size()))
            frames += got;
        benchmark::DoNotOptimize(frames);
    }
    reportRealTime(state, fixtureSeconds);
}
BENCHMARK(BM_FlacStreamDecode_24bit_96kHz)->Unit(benchmark::kMillisecond)->UseRealTime();

// The full load of an MP3 (320 kbit/s, 44.1 kHz stereo).
void BM_Mp3FileDecode(benchmark::State& state)
{
    const auto mp3 = benchFolder().file("sine-44100-16.mp3");
    if (!mp3.existsAsFile() && !tools::mp3FromWav(wavFixture(44100, 16), mp3))
    {
        state.SkipWithError("lame could not make the fixture");
        return;
    }
    for (auto _ : state)
    {
        AudioDecoder::DecodedAudio audio;
        std::wstring error;
        AudioDecoder::decodeFile(tools::widePath(mp3), audio, error, false);
        benchmark::DoNotOptimize(audio.left.data());
    }
    reportRealTime(state, fixtureSeconds);
}
BENCHMARK(BM_Mp3FileDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The PCM view of a whole DSD file (both channels, two threads): the load time of every DSD file in
// the default listening mode. Argument: the DSD rate as a multiple of 44100 Hz (64 .. 512).
void BM_DsdPcmView(benchmark::State& state)
{
    const auto dsdRate = static_cast<uint32_t>(state.range(0) * 44100);
    constexpr double seconds = 4.0;
    const auto bytes = static_cast<size_t>(dsdRate / 8 * seconds);
    // Content does not change the cost; a cheap pseudo-random pattern keeps every table in use.
    std::vector<uint8_t> left(bytes), right(bytes);
    uint32_t state32 = 0x12345678u;
    for (size_t i = 0; i < bytes; ++i)
    {
        state32 = state32 * 1664525u + 1013904223u;
        left[i] = static_cast<uint8_t>(state32 >> 24);
        right[i] = static_cast<uint8_t>(state32 >> 16);
    }
    for (auto _ : state)
    {
        std::vector<float> outLeft, outRight;
        uint32_t pcmRate = 0;
        std::wstring error;
        AudioDecoder::buildDsdPcmView(left, right, dsdRate, true, outLeft, outRight, pcmRate, error);
        benchmark::DoNotOptimize(outLeft.data());
    }
    reportRealTime(state, seconds);
}
BENCHMARK(BM_DsdPcmView)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

// The room follower's stream decoder, both channels on one thread, in blocks of 65536 frames at most.
void BM_DsdStreamDecoder(benchmark::State& state)
{
    const auto dsdRate = static_cast<uint32_t>(state.range(0) * 44100);
    constexpr double seconds = 2.0;
    const auto bytes = static_cast<size_t>(dsdRate / 8 * seconds);
    std::vector<uint8_t> payload(bytes, 0x69);
    for (size_t i = 0; i < bytes; ++i)
        payload[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    auto decoder = std::make_unique<lumentide::codec::DsdStreamDecoder>();
    std::vector<float> outLeft, outRight;
    for (auto _ : state)
    {
        std::wstring error;
        decoder->setup(dsdRate, true, 0, 0, 0, bytes, error);
        while (decoder->process(0, payload.data(), payload.data(), bytes, bytes, 65536, outLeft, outRight) > 0)
            benchmark::DoNotOptimize(outLeft.data());
    }
    reportRealTime(state, seconds);
}
BENCHMARK(BM_DsdStreamDecoder)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
