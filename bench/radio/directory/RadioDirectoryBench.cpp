// Directory answers to station lists: the JSON of 160 top stations and of four 90-station search
// answers parsed, filtered and merged, beside the framework's bare JSON parse of the same text; the
// folding of an answer made of one station's entries only, at 250 and 1,000 entries in one run; and
// a whole search against three loopback mirrors (run it in a private network namespace).
#include "StreamServer.h"
#include "radio/directory/RadioDirectory.h"
#include "tests/support/radio/DirectoryFixtures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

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

// n entries of one station (one name, one home page host), each a stream of its own; every second
// one scores higher than all before it, so the best keeps changing as the list is folded.
juce::var oneStationAnswer(int n)
{
    std::vector<test::StationFixture> entries;
    for (int k = 0; k < n; ++k)
        entries.push_back({"id" + std::to_string(k), "Echo", "http://echo.example/" + std::to_string(k), "MP3",
                           k % 2 == 0 ? k / 2 : 0, k, "Nowhere", "http://echo.example/"});
    return juce::JSON::parse(juce::String(test::stationsJson(entries)));
}

// Parsing and folding, per answer; growth from 250 to 1,000 entries beside what n log n allows
// (4 x log 1000 / log 250 = 5.0) and what linear growth gives (4).
void BM_FoldOneStationsEntries(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const RadioDirectory directory;
    const auto small = oneStationAnswer(250), large = oneStationAnswer(1000);
    Clock::duration smallTime{}, largeTime{};
    size_t alternates = 0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(directory.parseStations(small));
        const auto t1 = Clock::now();
        const auto folded = directory.parseStations(large);
        largeTime += Clock::now() - t1;
        smallTime += t1 - t0;
        alternates = folded.empty() ? 0 : folded[0].alternateStreams.size();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["fold_250_us"] = std::chrono::duration<double, std::micro>(smallTime).count() / n;
    state.counters["fold_1000_us"] = std::chrono::duration<double, std::micro>(largeTime).count() / n;
    state.counters["ratio"] = static_cast<double>(largeTime.count()) / static_cast<double>(smallTime.count());
    state.counters["nlogn_ratio"] = 4.0 * std::log(1000.0) / std::log(250.0);
    state.counters["alternates"] = static_cast<double>(alternates);
}
BENCHMARK(BM_FoldOneStationsEntries)->Unit(benchmark::kMillisecond);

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
