// Directory answers to station lists: the JSON of 160 top stations and of four 90-station search
// answers parsed, filtered and merged, beside the framework's bare JSON parse of the same text; and
// a whole search against three loopback mirrors (run it in a private network namespace).
#include "StreamServer.h"
#include "radio/directory/RadioDirectory.h"
#include "tests/support/radio/DirectoryFixtures.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
// Directory-like answers: one entry in five is another stream of the station before it.
std::string answer(const std::string& prefix, int n)
{
    auto stations = test::distinctStations(prefix, n);
    for (size_t k = 1; k < stations.size(); k += 5)
    {
        const auto& previous = stations[k - 1];
        stations[k].name = previous.name + " AAC";
        stations[k].country = previous.country;
        stations[k].codec = "AAC";
    }
    return test::stationsJson(stations);
}

void BM_ParseAndMerge(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const int answers = static_cast<int>(state.range(0)), perAnswer = static_cast<int>(state.range(1));
    std::vector<juce::String> texts;
    for (int a = 0; a < answers; ++a)
        texts.push_back(juce::String(answer("key" + std::to_string(a), perAnswer)));
    const RadioDirectory directory;
    Clock::duration ours{}, reference{};
    size_t kept = 0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        std::vector<RadioStation> merged;
        for (const auto& text : texts)
        {
            auto stations = directory.parseStations(juce::JSON::parse(text));
            merged.insert(merged.end(), stations.begin(), stations.end());
        }
        merged = RadioDirectory::deduplicateStations(std::move(merged));
        RadioDirectory::sortStations(merged);
        kept = merged.size();
        const auto t1 = Clock::now();
        for (const auto& text : texts)
            benchmark::DoNotOptimize(juce::JSON::parse(text));
        reference += Clock::now() - t1;
        ours += t1 - t0;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["us_per_list"] = std::chrono::duration<double, std::micro>(ours).count() / n;
    state.counters["json_parse_us"] = std::chrono::duration<double, std::micro>(reference).count() / n;
    state.counters["ratio"] = static_cast<double>(ours.count()) / static_cast<double>(reference.count());
    state.counters["stations"] = static_cast<double>(kept);
}
BENCHMARK(BM_ParseAndMerge)->Args({1, 160})->Args({4, 90})->Unit(benchmark::kMicrosecond);

void BM_SearchOnLoopback(benchmark::State& state)
{
    test::FakeDirectory fake;
    for (const char* key : {"name", "tag", "country", "state"})
        fake.serveAll(test::searchTarget(key, "jazz"), test::jsonRoute(answer(key, 90)));
    const RadioDirectory directory(fake.config());
    size_t stations = 0;
    for (auto _ : state)
    {
        juce::String error;
        stations = directory.searchStations("jazz", error).size();
    }
    state.counters["stations"] = static_cast<double>(stations);
}
BENCHMARK(BM_SearchOnLoopback)->Unit(benchmark::kMillisecond);
} // namespace
