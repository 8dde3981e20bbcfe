// Whole-file decodes of long files beside the reference tool decoding the same file in the same run
// (ffmpeg for DSD, `flac -d` for FLAC), when installed: wall time, the ratio to the tool, and the
// peak resident growth of the decode against the size of what it returns. The fixtures (up to 1.7 GB)
// are written to the temporary folder once per run:
//   build/bench/playback/playback_bench --benchmark_filter=WholeFile
#include "bench/playback/decoding/ProcessFigures.h"
#include "playback/decoding/AudioDecoder.h"
#include "tests/playback/decoding/ExternalTools.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

using lumentide::codec::AudioDecoder;
namespace tools = lumentide::test::tools;
using lumentide::bench::resetPeakResident;
using lumentide::bench::runTool;
using lumentide::bench::statusKilobytes;

namespace
{
using Clock = std::chrono::steady_clock;

const lumentide::test::TempFolder& benchFolder()
{
    static lumentide::test::TempFolder folder;
    return folder;
}

// A stereo DSF of pseudo-random payload in 4096-byte blocks, laid out as real files are, written
// once per run.
juce::File dsfFixture(uint32_t dsdRate, int seconds)
{
    const auto file = benchFolder().file("dsd" + juce::String(dsdRate / 44100) + "-" + juce::String(seconds) + "s.dsf");
    if (file.existsAsFile())
        return file;
    constexpr uint64_t blockSize = 4096;
    const uint64_t bytesPerChannel = uint64_t{dsdRate} / 8 * static_cast<uint64_t>(seconds);
    const uint64_t blocks = (bytesPerChannel + blockSize - 1) / blockSize;
    const uint64_t dataBytes = blocks * blockSize * 2;
    using lumentide::test::appendLE;
    const auto appendId = [](std::vector<uint8_t>& bytes, const char* id)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(id[i]));
    };
    std::vector<uint8_t> header;
    appendId(header, "DSD ");
    appendLE(header, 28, 8);
    appendLE(header, 92 + dataBytes, 8);
    appendLE(header, 0, 8);
    appendId(header, "fmt ");
    appendLE(header, 52, 8);
    for (const uint32_t field : {1u, 0u, 2u, 2u, dsdRate, 1u})
        appendLE(header, field, 4);
    appendLE(header, bytesPerChannel * 8, 8);
    appendLE(header, blockSize, 4);
    appendLE(header, 0, 4);
    appendId(header, "data");
    appendLE(header, 12 + dataBytes, 8);

    std::ofstream out(file.getFullPathName().toStdString(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    std::vector<char> block(blockSize * 2 * 256);
    uint32_t x = 0x2545F491u;
    for (uint64_t written = 0; written < dataBytes; written += block.size())
    {
        for (auto& b : block)
            b = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
        out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), dataBytes - written)));
    }
    return file;
}

// Decodes the file once per iteration; reports the peak resident growth, the size of the result and
// the difference (the decoder's own working memory), and the reference tool's time and peak.
void decodeAgainstTool(benchmark::State& state, const juce::File& file, bool buildPcmView,
                       const std::vector<std::string>& tool)
{
    const auto path = tools::widePath(file);
    double peakMegabytes = 0.0;
    double resultMegabytes = 0.0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        AudioDecoder::DecodedAudio audio;
        std::wstring error;
        const long before = statusKilobytes("VmRSS");
        resetPeakResident();
        const auto start = Clock::now();
        const bool ok = AudioDecoder::decodeFile(path, audio, error, buildPcmView);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        peakMegabytes = static_cast<double>(statusKilobytes("VmHWM") - before) / 1024.0;
        if (!ok)
        {
            state.SkipWithError("decode failed");
            return;
        }
        resultMegabytes = static_cast<double>((audio.left.capacity() + audio.right.capacity()) * sizeof(float)
                                              + audio.dsdLeft.capacity() + audio.dsdRight.capacity())
                          / (1024.0 * 1024.0);
    }
    state.counters["decode_s"] = seconds;
    state.counters["peak_MB"] = peakMegabytes;
    state.counters["result_MB"] = resultMegabytes;
    state.counters["working_MB"] = peakMegabytes - resultMegabytes;
    // A child's peak starts from the parent's peak at the spawn: start ours afresh, with the result freed.
    resetPeakResident();
    const auto reference = runTool(tool);
    if (reference.ok)
    {
        state.counters["tool_s"] = reference.seconds;
        state.counters["tool_peak_MB"] = reference.peakMegabytes;
        state.counters["x_tool_time"] = seconds / reference.seconds;
    }
}

std::vector<std::string> ffmpegDecode(const juce::File& file)
{
    return {"ffmpeg", "-nostdin", "-v", "error", "-i", file.getFullPathName().toStdString(), "-f", "null", "-"};
}

// DSD256, three minutes: the load in the default listening mode (payload and PCM view).
void DsdWholeFileDecode_DSD256_3min(benchmark::State& state)
{
    const auto file = dsfFixture(11289600, 180);
    decodeAgainstTool(state, file, true, ffmpegDecode(file));
}
BENCHMARK(DsdWholeFileDecode_DSD256_3min)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Ten minutes of DSD256 (about 1.7 GB): what a machine of 4 GB must hold, with and without the view.
void DsdWholeFileDecode_DSD256_10min(benchmark::State& state)
{
    const auto file = dsfFixture(11289600, 600);
    decodeAgainstTool(state, file, state.range(0) != 0, ffmpegDecode(file));
}
BENCHMARK(DsdWholeFileDecode_DSD256_10min)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Three minutes of 24-bit 96 kHz stereo noise (it compresses as little as music does).
juce::File flacFixture()
{
    const auto flac = benchFolder().file("noise-96000-24-180s.flac");
    if (flac.existsAsFile())
        return flac;
    const auto wav = benchFolder().file("noise-96000-24-180s.wav");
    tools::run({"sox", "-R", "-D", "-n", "-r", "96000", "-b", "24", "-c", "2", "-t", "wavpcm", wav.getFullPathName(),
                "synth", "180", "pinknoise", "vol", "0.5"});
    tools::flacFromWav(wav, flac);
    wav.deleteFile();
    return flac;
}

void FlacWholeFileDecode_24bit_96kHz_3min(benchmark::State& state)
{
    const auto file = flacFixture();
    if (!file.existsAsFile())
    {
        state.SkipWithError("sox and flac could not make the fixture");
        return;
    }
    decodeAgainstTool(state, file, false, {"flac", "-d", "-s", "-f", "-c", file.getFullPathName().toStdString()});
}
BENCHMARK(FlacWholeFileDecode_24bit_96kHz_3min)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
} // namespace
