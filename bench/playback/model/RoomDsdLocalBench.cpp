#include "tests/playback/decoding/DsdFileWriter.h"
#include "tests/playback/model/RoomFollowerRig.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
namespace va = lumentide::platform::audio::virtualaudio;

constexpr uint64_t pumpFrames = 65536;

// One pump of a TUBE follower's room DSD path: 65536 frames decoded out of the DoP reservoir and
// pushed into the ASIO PCM engine's remote ring, as the Link receive thread and the 50 ms timer run
// it. The ring is drained between pumps as the driver would, so every pump makes the full 65536
// frames. Reports the share of the frames' own playing time one pump takes, and the ratio to the
// stream decoder alone making the same frames from the same bytes in the same run.
void RoomDsdLocalPump(benchmark::State& state)
{
    const auto dsdRate = static_cast<uint32_t>(state.range(0) * 44100);
    lumentide::test::ScopedTestHome home;
    va::ScopedVirtualAudio audio;
    auto device = lumentide::test::installFollowerOutputs(audio);
    auto model = lumentide::test::makeFollowerModel();
    model->player.setMode(lumentide::TUBE);

    // Three seconds of payload, all of it received.
    const auto bytes = static_cast<size_t>(dsdRate / 8 * 3);
    const auto left = lumentide::test::dsd::randomPayload(bytes, 1);
    const auto right = lumentide::test::dsd::randomPayload(bytes, 2);
    lumentide::distributed::PrepareDsd prepare;
    prepare.dsdRate = dsdRate;
    prepare.payloadBytesPerChannel = bytes;
    prepare.lsbFirst = 1;
    prepare.digestsPresent = 0;
    model->onDistributedPrepareDsd(prepare);
    if (!model->roomDsdLocalDsp)
    {
        state.SkipWithError(model->getStatusMessage().toRawUTF8());
        return;
    }
    for (size_t at = 0; at < bytes; at += 1 << 20)
    {
        const auto n = static_cast<uint32_t>(std::min<size_t>(1 << 20, bytes - at));
        model->dopEngine.acceptRemoteBlock(at, left.data() + at, right.data() + at, n);
    }
    auto& decoder = *model->roomDsdDecoder;
    const uint64_t pumpBytes = pumpFrames * decoder.step + 16;
    std::wstring error;

    double pumpNs = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        if (decoder.position + pumpBytes > bytes)
        {
            const juce::ScopedLock lock(model->roomDsdLock);
            decoder.setup(dsdRate, true, 0, 0, 0, bytes, error);
            model->asioPcm.endStream();
            model->asioPcm.beginRemoteStream(1.0, true);
            model->roomDsdFramesPushed = 0;
        }
        model->asioPcm.remoteRead = model->asioPcm.remoteWrite.load();
        const auto before = model->roomDsdFramesPushed;
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        model->pumpRoomDsdLocalDsp();
        pumpNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
        if (model->roomDsdFramesPushed - before != pumpFrames)
        {
            state.SkipWithError("a pump made fewer frames than asked");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pumpFrames));

    // The reference: the decoder alone over one pump's window, in the same run.
    constexpr int reference = 6;
    std::vector<float> outLeft, outRight;
    double referenceNs = 0.0;
    for (int i = -1; i < reference; ++i) // the first run only warms the outputs
    {
        decoder.setup(dsdRate, true, 0, 0, 0, bytes, error);
        const auto begin = std::chrono::steady_clock::now();
        decoder.process(0, left.data(), right.data(), pumpBytes, bytes, pumpFrames, outLeft, outRight);
        if (i >= 0)
            referenceNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
        benchmark::DoNotOptimize(outLeft.data());
    }
    referenceNs /= reference;
    const double perPumpNs = pumpNs / static_cast<double>(std::max<int64_t>(1, state.iterations()));
    const double framesSeconds = static_cast<double>(pumpFrames) / decoder.pcmRate;
    state.counters["ms_per_pump"] = perPumpNs / 1e6;
    state.counters["share_of_playing_time"] = perPumpNs / (framesSeconds * 1e9);
    state.counters["decoder_alone_ms"] = referenceNs / 1e6;
    state.counters["ratio_to_decoder_alone"] = perPumpNs / referenceNs;

    model->linkNode.joined = 0;
    model.reset();
    device.reset();
    lumentide::platform::registry::store().clear();
}
} // namespace

BENCHMARK(RoomDsdLocalPump)->Name("RoomDsdLocalPump/dsd64")->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(RoomDsdLocalPump)->Name("RoomDsdLocalPump/dsd512")->Arg(512)->Unit(benchmark::kMillisecond);
