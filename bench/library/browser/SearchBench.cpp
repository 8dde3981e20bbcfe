// One search keystroke over a collector's 100,000 album paths and their track names, as the filter
// pass tests each album: the folded search (texts folded at the first key and kept) beside the rule
// it replaced in the same run (ASCII compared byte by byte ignoring case, anything else through the
// framework's case-blind search, whose case follows the C locale). Names: 0 all ASCII, 1 one in five
// with letters outside ASCII, 2 all of them.
//   build/bench/library/library_bench --benchmark_filter=Search
#include "library/technical/LibraryFilters.h"
#include "platform/text/FoldedText.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace lumentide;

namespace
{
constexpr int albums = 100000;

// The search's test before texts were folded.
bool asciiRuleMatches(const juce::String& text, const juce::String& part)
{
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    const char* haystack = text.toRawUTF8();
    const char* needle = part.toRawUTF8();
    if (!platform::isAsciiText(haystack) || !platform::isAsciiText(needle))
        return text.containsIgnoreCase(part);
    const auto length = std::strlen(needle);
    for (; *haystack != 0; ++haystack)
    {
        size_t i = 0;
        while (i < length && haystack[i] != 0 && upper(haystack[i]) == upper(needle[i]))
            ++i;
        if (i == length)
            return true;
    }
    return length == 0;
}

// Album paths of about 120 bytes and their twelve track names joined, as the technical index gives them.
std::vector<juce::String> collection(int accented)
{
    const char* plain[] = {"Symphony", "Quartet", "Nocturne", "Sessions", "Concerto", "Variations", "Suite", "Night"};
    const char* other[] = {"Caf\xc3\xa9",
                           "Bj\xc3\xb6rk",
                           "Stra\xc3\x9f"
                           "e",
                           "\xc3\x89t\xc3\xa9",
                           "\xce\x9f\xce\xb4\xcf\x8d\xcf\x83\xcf\x83\xce\xb5\xce\xb9\xce\xb1",
                           "\xd0\x9d\xd0\xbe\xd1\x87\xd1\x8c",
                           "Ma\xcc\x88rchen",
                           "Se\xc3\xb1or"};
    std::vector<juce::String> texts;
    juce::Random random(42);
    for (int i = 0; i < albums; ++i)
    {
        const bool outside = accented == 2 || (accented == 1 && i % 5 == 0);
        const auto word = [&] { return juce::String::fromUTF8((outside ? other : plain)[random.nextInt(8)]); };
        juce::String path = "/srv/music/Artist " + juce::String(i % 600) + " " + word() + "/"
                            + juce::String(1950 + i % 70) + " - " + word() + " " + word() + " - Album "
                            + juce::String(i);
        path << " " << word() << " " << word() << " (Remastered Deluxe Edition)";
        juce::String names;
        for (int t = 1; t <= 12; ++t)
            names << juce::String(t).paddedLeft('0', 2) << " " << word() << " " << word() << " in " << word() << "\n";
        texts.push_back(path);
        texts.push_back(names);
    }
    return texts;
}

double passMs(const std::function<bool(size_t)>& matches, size_t count, int& found)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    found = 0;
    for (size_t album = 0; album < count; album += 2)
        found += matches(album) || matches(album + 1);
    return juce::Time::getMillisecondCounterHiRes() - start;
}
} // namespace

void BM_SearchKeystrokeOver100000Albums(benchmark::State& state)
{
    const auto texts = collection(static_cast<int>(state.range(0)));
    const juce::String typed = "nocturne";
    const auto folded = platform::foldedText(typed);
    ui::SearchFolds folds;
    int foundOld = 0, foundNew = 0;
    // The first key folds every text that is not ASCII.
    const double firstKeyMs =
        passMs([&](size_t i) { return folds.holds(i, texts[i], folded); }, texts.size(), foundNew);
    double oldMs = 1e9, newMs = 1e9;
    for (auto _ : state)
    {
        oldMs = std::min(oldMs,
                         passMs([&](size_t i) { return asciiRuleMatches(texts[i], typed); }, texts.size(), foundOld));
        newMs =
            std::min(newMs, passMs([&](size_t i) { return folds.holds(i, texts[i], folded); }, texts.size(), foundNew));
    }
    if (foundOld != foundNew)
        state.SkipWithError("the folded search found another number of albums");
    state.counters["old ms"] = oldMs;
    state.counters["folded ms"] = newMs;
    state.counters["folded / old"] = newMs / oldMs;
    state.counters["first key ms"] = firstKeyMs;
    state.counters["found"] = foundNew;
}
BENCHMARK(BM_SearchKeystrokeOver100000Albums)->Arg(0)->Arg(1)->Arg(2)->Iterations(5)->Unit(benchmark::kMillisecond);
