#pragma once

#include "platform/net/HttpClient.h"
#include "radio/directory/RadioStation.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace lumentide::ui
{
// Where the directory answers. The default host is the name every server of the service
// answers to; requests go to the three mirrors in order instead, never to the default host.
struct RadioDirectoryConfig
{
    juce::String scheme{"https"};
    juce::String defaultHost{"all.api.radio-browser.info"};
    std::array<juce::String, 3> mirrors{"de1.api.radio-browser.info", "nl1.api.radio-browser.info",
                                        "at1.api.radio-browser.info"};
    // The 128 kbps MP3 stream that replaces one station's directory entry.
    juce::String redirectStreamUrl{"https://audio.bfmtv.com/rmcradio_128.mp3"};
    // Real answers are a few hundred KB; a larger body fails its mirror. Parsing 4 MB of the
    // smallest values takes a fraction of a second and about 100 MB while it lasts (16 MB: seconds).
    size_t maxBodyBytes = size_t(4) << 20;
    // Stations read from one answer: requests ask for 160 or 90, and a mirror that ignores that is
    // read no further than this.
    int maxStationsPerAnswer = 1000;
    // The whole exchange, body included: a trickling server fails its mirror at this point.
    std::chrono::milliseconds overallTimeout{60000};
};

// The player's client of the public station directory: top stations and searches, each on a
// worker thread of its own (one at a time), over a fixed list of mirrors, with duplicate stations
// folded together. Results reach the caller on the message thread.
class RadioDirectory
{
public:
    // Stations and an error text; always called on the message thread.
    using ResultCallback = std::function<void(std::vector<RadioStation>, juce::String)>;

    using Config = RadioDirectoryConfig;

    explicit RadioDirectory(Config config = {});
    ~RadioDirectory();
    RadioDirectory(const RadioDirectory&) = delete;
    RadioDirectory& operator=(const RadioDirectory&) = delete;

    const Config& getConfig() const { return config; }

    // Message thread. Each replaces the running job (waiting at most 2500 ms for it to end); a
    // replaced job never delivers.
    void fetchTopStations(ResultCallback callback);
    void search(juce::String text, ResultCallback callback);
    // Message thread: stops the running job the way a replacement does, without starting another.
    void stopCurrentJob();
    // Message thread: whether the latest job is still at work; once it is not, its result is posted
    // (or it was stopped).
    bool jobAtWork() const;
    // Message thread: replaced jobs that did not end within the wait and still run on their own.
    int jobsLeftRunning() const;

    // The steps of a job, usable on any thread. cancel, when given, aborts a transfer within about
    // 50 ms once set.
    bool httpGet(const juce::String& address, juce::String& body, juce::String& error,
                 const std::atomic<bool>* cancel = nullptr) const;
    std::vector<juce::String> mirrorUrls(const juce::URL& url) const;
    std::vector<RadioStation> fetchJson(const juce::URL& url, juce::String& error,
                                        const std::atomic<bool>* cancel = nullptr) const;
    // The four search requests merged (at most 180 stations), de-duplicated and ordered; the last
    // error only when nothing was found.
    std::vector<RadioStation> searchStations(const juce::String& text, juce::String& error,
                                             const std::atomic<bool>* cancel = nullptr) const;
    // cancel, when given and set, ends the parsing and folding early with an empty list.
    std::vector<RadioStation> parseStations(const juce::var& value, const std::atomic<bool>* cancel = nullptr) const;
    juce::URL topStationsUrl() const;
    juce::URL searchUrl(const juce::String& key, const juce::String& text) const;
    // User agent, headers and time-outs of every directory request.
    static platform::net::HttpRequestOptions requestOptions();

    // De-duplication and order (pure).
    static int stationScore(const RadioStation& station);
    static juce::String stationNameKey(const juce::String& name);
    static juce::String stationDedupKey(const RadioStation& station);
    // Linear in the stations and their streams, apart from a logarithm per merge.
    static std::vector<RadioStation> deduplicateStations(std::vector<RadioStation> stations,
                                                         const std::atomic<bool>* cancel = nullptr);
    // Score, then votes, both descending.
    static bool stationComesFirst(const RadioStation& a, const RadioStation& b);
    static void sortStations(std::vector<RadioStation>& stations);

private:
    void request(const juce::URL& url, ResultCallback callback);
    std::shared_ptr<const RadioDirectory> worker() const;
    void replaceJob(std::unique_ptr<juce::Thread> next);
    uint64_t nextGeneration();

    Config config;
    std::unique_ptr<juce::Thread> currentJob;
    // Jobs that did not end within the replacement wait; deleted once they have ended.
    std::vector<std::unique_ptr<juce::Thread>> retiredJobs;
    // The generation whose deliveries are still wanted; 0 once the directory is gone. Shared with
    // the posted deliveries, which may run after the directory was destroyed.
    std::shared_ptr<std::atomic<uint64_t>> wantedGeneration = std::make_shared<std::atomic<uint64_t>>(0);
    uint64_t generationCounter = 0;
};
} // namespace lumentide::ui
