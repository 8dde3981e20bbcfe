// The Direct DSD engine on the virtual ASIO driver: one buffer half packed as DoP (per frame, beside
// a plain packing loop over the same bytes), one analyzer pass at DSD512, and the start of a DSD512
// file as the player's Direct DSD branch does it (the file decoded twice: once by the player with its
// PCM view, once by the engine), beside a single payload decode of the same file.
//   build/bench/playback/playback_bench --benchmark_filter=Dop
#include "platform/asio/virtual/VirtualAsioDevice.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "platform/files/Paths.h"
#include "playback/output/AsioDopEngine.h"
#include "tests/playback/decoding/DsdFileWriter.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace
{
using lumentide::app::AsioDopEngine;
using lumentide::codec::AudioDecoder;
namespace vasio = lumentide::platform::asio::virtualasio;
using Clock = std::chrono::steady_clock;
using lumentide::test::dsd::randomPayload;

AudioDecoder::DecodedAudio record(uint32_t dsdRate, size_t bytes)
{
    AudioDecoder::DecodedAudio r;
    r.dsdLeft = randomPayload(bytes, 1);
    r.dsdRight = randomPayload(bytes, 2);
    r.dsdRate = dsdRate;
    r.lsbFirst = true;
    r.hasDsdPayload = true;
    return r;
}

struct VirtualDac
{
    explicit VirtualDac(int32_t bufferSize)
    {
        lumentide::platform::registry::store().clear();
        vasio::DriverConfig config;
        config.preferredSize = bufferSize;
        device = vasio::VirtualAsioDevice::install(config);
    }
    ~VirtualDac() { lumentide::platform::registry::store().clear(); }
    lumentide::platform::audio::virtualaudio::ScopedVirtualAudio audio;
    std::shared_ptr<vasio::VirtualAsioDevice> device;
};

uint8_t reverseBits(uint8_t b)
{
    b = static_cast<uint8_t>((b >> 4) | (b << 4));
    b = static_cast<uint8_t>(((b & 0xCC) >> 2) | ((b & 0x33) << 2));
    return static_cast<uint8_t>(((b & 0xAA) >> 1) | ((b & 0x55) << 1));
}

// The same DoP words into Int32 LSB containers with nothing around them.
void plainPack(const uint8_t* left, const uint8_t* right, uint8_t* outLeft, uint8_t* outRight, int32_t frames,
               uint8_t& marker)
{
    for (int32_t j = 0; j < frames; ++j)
    {
        uint8_t* l = outLeft + 4 * j;
        uint8_t* r = outRight + 4 * j;
        l[0] = r[0] = 0;
        l[1] = reverseBits(left[2 * j + 1]);
        l[2] = reverseBits(left[2 * j]);
        r[1] = reverseBits(right[2 * j + 1]);
        r[2] = reverseBits(right[2 * j]);
        l[3] = r[3] = marker;
        marker ^= 0x05 ^ 0xFA;
    }
}

void BM_DopFillBuffer(benchmark::State& state)
{
    const auto frames = static_cast<int32_t>(state.range(0));
    VirtualDac dac(frames);
    AsioDopEngine engine;
    juce::String error;
    auto payload = record(2822400, 1 << 20);
    const auto left = payload.dsdLeft;
    const auto right = payload.dsdRight;
    if (!engine.openDriver("Virtual ASIO", std::move(payload), error))
    {
        state.SkipWithError(error.toRawUTF8());
        return;
    }
    engine.playing = true;
    for (int i = 0; i < 4; ++i)
        engine.fillBuffer(i & 1); // past the three idle buffers
    const uint64_t lastStart = (left.size() / 2) - static_cast<uint64_t>(frames);

    int index = 0;
    for (auto _ : state)
    {
        if (engine.cursor.load() > lastStart)
            engine.cursor = 0;
        engine.fillBuffer(index);
        index ^= 1;
    }
    state.SetItemsProcessed(state.iterations() * frames);

    // The reference loop over as many buffers, timed in the same run.
    std::vector<uint8_t> outLeft(4 * static_cast<size_t>(frames)), outRight(outLeft.size());
    uint8_t marker = 0x05;
    size_t at = 0;
    const auto start = Clock::now();
    for (int64_t i = 0; i < state.iterations(); ++i)
    {
        if (at + 2 * static_cast<size_t>(frames) > left.size())
            at = 0;
        plainPack(left.data() + at, right.data() + at, outLeft.data(), outRight.data(), frames, marker);
        benchmark::DoNotOptimize(outLeft.data());
        at += 2 * static_cast<size_t>(frames);
    }
    const double plainNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    state.counters["plain_ns_per_frame"] = plainNs / static_cast<double>(state.iterations() * frames);
    state.counters["engine_ns_per_frame"] = benchmark::Counter(
        static_cast<double>(state.iterations() * frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    engine.stop();
}
BENCHMARK(BM_DopFillBuffer)->Arg(512)->Arg(4096);

void BM_DopAnalyzerPassDsd512(benchmark::State& state)
{
    // The reservoir holds the payload without a driver or analyzer thread of its own.
    AsioDopEngine engine;
    juce::String error;
    constexpr uint32_t bytes = 8 << 20;
    if (!engine.prepareRemoteDsdReceiver(8 * 2822400, bytes, true, 0, error))
    {
        state.SkipWithError(error.toRawUTF8());
        return;
    }
    const auto left = randomPayload(bytes, 1);
    const auto right = randomPayload(bytes, 2);
    engine.acceptRemoteBlock(0, left.data(), right.data(), bytes);
    engine.cursor = bytes / 4; // a full window of 2048 points around it
    for (auto _ : state)
        engine.analyzeNow();
    state.SetItemsProcessed(state.iterations() * 2048);
}
BENCHMARK(BM_DopAnalyzerPassDsd512)->Unit(benchmark::kMicrosecond);

const juce::File& dsd512File()
{
    static lumentide::test::TempFolder folder;
    static const juce::File file = [&]
    {
        const auto f = folder.file("dsd512-2s.dsf");
        const size_t bytes = 8 * 2822400 / 8 * 2;
        lumentide::test::writeBytes(
            f, lumentide::test::dsd::dsfFile({randomPayload(bytes, 3), randomPayload(bytes, 4)}, 8 * 2822400));
        return f;
    }();
    return file;
}

void BM_DopStartDsd512File(benchmark::State& state)
{
    const auto& file = dsd512File();
    const auto path = lumentide::platform::paths::toWide(file.getFullPathName());
    VirtualDac dac(4096);
    double singleDecode = 0.0;
    for (auto _ : state)
    {
        // What the player's Direct DSD branch does: the player's load, then the engine's own decode.
        AudioDecoder::DecodedAudio playerCopy;
        std::wstring decodeError;
        AudioDecoder::decodeFile(path, playerCopy, decodeError, true);
        AsioDopEngine engine;
        juce::String error;
        if (!engine.startFile("Virtual ASIO", file.getFullPathName(), error))
            state.SkipWithError(error.toRawUTF8());
        state.PauseTiming();
        engine.stop();
        const auto start = Clock::now();
        AudioDecoder::DecodedAudio once;
        AudioDecoder::decodeFile(path, once, decodeError, false);
        singleDecode += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.ResumeTiming();
    }
    state.counters["single_payload_decode_ms"] = singleDecode / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DopStartDsd512File)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace
