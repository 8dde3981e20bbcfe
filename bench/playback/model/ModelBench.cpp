#include "platform/asio/Registry.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "playback/catalogue/AudioDeviceModel.h"
#include "playback/model/TransportModel.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

namespace
{
namespace va = lumentide::platform::audio::virtualaudio;
namespace reg = lumentide::platform::registry;

// One re-scan of the catalogue (it runs on the message thread every 1250 ms) with 10 endpoints and
// 20 registered ASIO drivers.
void CatalogueRescan(benchmark::State& state)
{
    lumentide::test::ScopedTestHome home;
    va::ScopedVirtualAudio audio;
    reg::store().clear();
    for (int i = 0; i < 10; ++i)
    {
        va::EndpointConfig config;
        config.id = L"virtual:endpoint" + std::to_wstring(i);
        config.friendlyName = L"Speakers " + std::to_wstring(i);
        config.interfaceName = L"USB Audio DAC " + std::to_wstring(i);
        audio->addEndpoint(config);
    }
    audio->setDefaultEndpoint(L"virtual:endpoint0");
    for (int i = 0; i < 20; ++i)
        reg::store().addAsioDriver(reg::Root::localMachine, reg::View::view64, "Driver " + juce::String(i),
                                   "USB Audio DAC " + juce::String(i % 10),
                                   "{00000000-0000-0000-0000-0000000000" + juce::String(10 + i) + "}");
    auto model = std::make_unique<lumentide::ui::AudioDeviceModel>();
    for (auto _ : state)
        model->refresh();
    model.reset();
    reg::store().clear();
}
BENCHMARK(CatalogueRescan)->Unit(benchmark::kMicrosecond);

// Building the queue of a tree of 10,000 files (100 folders of 100 tracks).
void QueueOfTenThousandFiles(benchmark::State& state)
{
    lumentide::test::ScopedTestHome home;
    const auto root = home.home().getChildFile("Library");
    for (int folder = 0; folder < 100; ++folder)
        for (int track = 0; track < 100; ++track)
            root.getChildFile("Album " + juce::String(folder))
                .getChildFile(juce::String(track).paddedLeft('0', 3) + " Track.flac")
                .create();
    auto model = std::make_unique<lumentide::ui::TransportModel>();
    model->stopTimer();
    for (auto _ : state)
        model->buildQueue(juce::StringArray(root.getFullPathName()));
    state.counters["tracks"] = model->queue.size();
}
BENCHMARK(QueueOfTenThousandFiles)->Unit(benchmark::kMillisecond);

// One timer tick while a network track plays: waveform capture and listening history both active.
void TimerTickWithCaptureAndHistory(benchmark::State& state)
{
    lumentide::test::ScopedTestHome home;
    auto model = std::make_unique<lumentide::ui::TransportModel>();
    model->stopTimer();
    model->queue = {"//nas/share/Album/track.flac"};
    model->currentIndex = 0;
    model->trackIsNetwork = true;
    model->captureActive = true;
    model->captureTrackPath = model->queue[0];
    // A programme of 240 s at 100 s, playing, as a follower would see it without any output.
    model->radioMode = false;
    auto source = std::make_shared<lumentide::app::WasapiDuplexEngine::AudioFileData>();
    source->sampleRate = 48000;
    source->totalFrames = 48000ull * 240;
    model->player.source.store(source);
    model->player.outputRate = 48000.0;
    model->player.seekSeconds(100.0);
    model->player.playing = true;
    for (auto _ : state)
        model->timerCallback();
}
BENCHMARK(TimerTickWithCaptureAndHistory)->Unit(benchmark::kMicrosecond);
} // namespace
