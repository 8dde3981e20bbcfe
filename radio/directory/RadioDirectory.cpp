/*
 * Runs directory requests in the background and delivers their stations on the message thread.
 * fetchTopStations and search each wrap their work in a DirectoryJob and pass it to replaceJob,
 * which stops the previous job first. The job's thread goes through fetchJson, which tries the
 * mirrors in order until one gives usable JSON. A generation number shared with the posted results
 * decides whether a result is still wanted when its turn comes, so the job members belong to the
 * message thread while the fetching methods are const and work from the settings alone.
 */
#include "radio/directory/RadioDirectory.h"

#include "platform/text/NestingDepth.h"
#include "platform/system/ThreadName.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <unordered_set>

namespace lumentide::ui
{
namespace
{
constexpr int replaceWaitMs = 2500;
constexpr size_t searchMergeCap = 180;

// One request on a thread of its own: the work, its cancel flag, its generation and the delivery.
class DirectoryJob final : public juce::Thread
{
public:
    using Work = std::function<std::vector<RadioStation>(const std::atomic<bool>& cancel, juce::String& error)>;

    DirectoryJob(const juce::String& threadName, Work work, uint64_t generation,
                 std::shared_ptr<std::atomic<uint64_t>> wanted, RadioDirectory::ResultCallback callback)
        : juce::Thread(threadName),
          work(std::move(work)),
          generation(generation),
          wanted(std::move(wanted)),
          callback(std::move(callback))
    {
    }

    // Deleted only once its thread has ended (see stopCurrentJob): nothing here waits.
    ~DirectoryJob() override { jassert(!isThreadRunning()); }

    // Message thread: asks the job to end; its transfers notice within about 50 ms, its parsing
    // and folding at the next station.
    void cancel()
    {
        // The work polls this flag, which is handed to it by reference; signalThreadShouldExit
        // sets only the thread's own flag, which the work does not see.
        cancelled = true;
        signalThreadShouldExit();
    }

    void run() override
    {
        platform::showCurrentThreadName(getThreadName().toStdString());
        juce::String error;
        auto stations = work(cancelled, error);
        // A cancelled job posts nothing. One cancelled just after this test still posts, and the
        // generation check in the posted call drops that result.
        if (cancelled.load())
            return;
        // The call carries its own copies; it runs only while this job is still the wanted one.
        juce::MessageManager::callAsync(
            [wantedNow = wanted, generation = generation, callback = callback, stations = std::move(stations),
             error = std::move(error)]() mutable
            {
                // Runs on the message thread, where stopCurrentJob and replaceJob also change the
                // wanted generation, so it cannot change between this test and the callback.
                if (wantedNow->load() == generation && callback)
                    callback(std::move(stations), std::move(error));
            });
    }

private:
    const Work work;
    // Lives inside the job and is read by the running work, one reason a job must not be deleted
    // before its thread has ended.
    std::atomic<bool> cancelled{false};
    const uint64_t generation;
    std::shared_ptr<std::atomic<uint64_t>> wanted;
    RadioDirectory::ResultCallback callback;
};
} // namespace

std::vector<RadioStation> RadioDirectory::searchStations(const juce::String& text, juce::String& error,
                                                         const std::atomic<bool>* cancel) const
{
    const juce::String trimmed = text.trim();
    std::vector<RadioStation> merged;
    std::unordered_set<std::string> seen;
    juce::String lastError;
    for (const char* key : {"name", "tag", "country", "state"})
    {
        if (cancel != nullptr && cancel->load())
            break;
        juce::String keyError;
        auto stations = fetchJson(searchUrl(key, trimmed), keyError, cancel);
        if (keyError.isNotEmpty())
            lastError = keyError;
        for (auto& station : stations)
        {
            // Stations without an id are told apart by URL, which parseStations guarantees to be
            // non-empty. The same station often matches several keys, for example by name and by
            // tag, and only its first appearance is kept.
            const juce::String& identity = station.id.isNotEmpty() ? station.id : station.url;
            if (seen.insert(identity.toStdString()).second)
                merged.push_back(std::move(station));
            if (merged.size() >= searchMergeCap)
                break;
        }
    }
    // The set above only catches equal ids or URLs. This pass also folds entries with different
    // ids that share a name key and host, and it returns an empty list when cancelled.
    merged = deduplicateStations(std::move(merged), cancel);
    sortStations(merged);
    // One failed key does not spoil a search: if "name" fails and "tag" finds stations, error is
    // empty.
    error = merged.empty() ? lastError : juce::String();
    return merged;
}

RadioDirectory::RadioDirectory(Config configuration) : config(std::move(configuration)) {}

RadioDirectory::~RadioDirectory()
{
    // Comes first, so a job still running after the wait is already in retiredJobs when the loop
    // below looks there.
    stopCurrentJob();
    *wantedGeneration = 0;
    // A job that has not ended by now was told to long ago and works on its own copy of the
    // settings: it is left to end by itself rather than held up for, delivering nothing.
    for (auto& job : retiredJobs)
        if (job->isThreadRunning())
        {
            juce::Logger::writeToLog("Lumentide: a radio directory job still running at close is left to end");
            static_cast<void>(job.release());
        }
    retiredJobs.clear();
}

// The default host stands in this URL only as a marker that mirrorUrls replaces before anything is
// sent.
juce::URL RadioDirectory::topStationsUrl() const
{
    return juce::URL(config.scheme + "://" + config.defaultHost + "/json/stations/topclick/160?hidebroken=true");
}

juce::URL RadioDirectory::searchUrl(const juce::String& key, const juce::String& text) const
{
    return juce::URL(config.scheme + "://" + config.defaultHost + "/json/stations/search")
        .withParameter(key, text)
        .withParameter("hidebroken", "true")
        .withParameter("order", "clickcount")
        .withParameter("reverse", "true")
        .withParameter("limit", "90");
}

void RadioDirectory::fetchTopStations(ResultCallback callback) { request(topStationsUrl(), std::move(callback)); }

// A job works on a directory of its own with the same settings, so one that outlives its owner
// reaches nothing of it.
std::shared_ptr<const RadioDirectory> RadioDirectory::worker() const
{
    return std::make_shared<const RadioDirectory>(config);
}

// Fetches one URL and keeps the order of the answer; only searchStations sorts. The work holds the
// worker directory by shared_ptr, so it lives as long as the job needs it.
void RadioDirectory::request(const juce::URL& url, ResultCallback callback)
{
    auto work = [directory = worker(), url](const std::atomic<bool>& cancel, juce::String& error)
    { return directory->fetchJson(url, error, &cancel); };
    replaceJob(std::make_unique<DirectoryJob>("Lumentide Radio Directory", std::move(work), nextGeneration(),
                                              wantedGeneration, std::move(callback)));
}

void RadioDirectory::search(juce::String text, ResultCallback callback)
{
    auto work = [directory = worker(), text](const std::atomic<bool>& cancel, juce::String& error)
    { return directory->searchStations(text, error, &cancel); };
    replaceJob(std::make_unique<DirectoryJob>("Lumentide Radio Search", std::move(work), nextGeneration(),
                                              wantedGeneration, std::move(callback)));
}

// Counts from 1, so 0 in wantedGeneration matches no job.
uint64_t RadioDirectory::nextGeneration() { return ++generationCounter; }

// A finished job stays in currentJob until the next stop, so a non-null pointer alone does not
// mean work is going on.
bool RadioDirectory::jobAtWork() const { return currentJob != nullptr && currentJob->isThreadRunning(); }

int RadioDirectory::jobsLeftRunning() const
{
    return static_cast<int>(
        std::count_if(retiredJobs.begin(), retiredJobs.end(), [](const auto& job) { return job->isThreadRunning(); }));
}

void RadioDirectory::stopCurrentJob()
{
    // Deliveries of the stopped job that are already posted are dropped too.
    wantedGeneration->store(0);
    if (currentJob == nullptr)
        return;
    static_cast<DirectoryJob&>(*currentJob).cancel();
    if (currentJob->waitForThreadToExit(replaceWaitMs))
        currentJob.reset();
    else
        retiredJobs.push_back(std::move(currentJob)); // never deleted while it runs
    // Also clears out jobs retired by earlier calls that have ended since.
    std::erase_if(retiredJobs, [](const auto& job) { return !job->isThreadRunning(); });
}

void RadioDirectory::replaceJob(std::unique_ptr<juce::Thread> next)
{
    stopCurrentJob();
    // generationCounter already holds the new job's number, because callers draw it while building
    // the job. Without this store the 0 left by stopCurrentJob would drop the new result as well.
    wantedGeneration->store(generationCounter);
    currentJob = std::move(next);
    currentJob->startThread(juce::Thread::Priority::normal);
}

std::vector<juce::String> RadioDirectory::mirrorUrls(const juce::URL& url) const
{
    const juce::String full = url.toString(true);
    // A URL without the default host is fetched once, as it stands. An empty host has to leave
    // here too: the loop below would cut nothing from rest and never finish.
    if (config.defaultHost.isEmpty() || !full.containsIgnoreCase(config.defaultHost))
        return {full};
    std::vector<juce::String> addresses;
    for (const auto& mirror : config.mirrors)
    {
        juce::String address;
        juce::String rest = full;
        for (int at = rest.indexOfIgnoreCase(config.defaultHost); at >= 0;
             at = rest.indexOfIgnoreCase(config.defaultHost))
        {
            address << rest.substring(0, at) << mirror;
            rest = rest.substring(at + config.defaultHost.length());
        }
        addresses.push_back(address + rest);
    }
    return addresses;
}

std::vector<RadioStation> RadioDirectory::fetchJson(const juce::URL& url, juce::String& error,
                                                    const std::atomic<bool>* cancel) const
{
    juce::String lastError;
    for (const auto& address : mirrorUrls(url))
    {
        if (cancel != nullptr && cancel->load())
            break;
        juce::String body, failure;
        // A true result may still carry a failure text for a body that was cut short. It is not
        // looked at here: the parser decides, and a truncated answer that does not parse moves on
        // to the next mirror.
        if (!httpGet(address, body, failure, cancel))
        {
            lastError = failure;
            continue;
        }
        juce::var value;
        if (platform::parseJsonWithinDepth(body, value).failed())
        {
            lastError = "Radio directory returned invalid JSON";
            continue;
        }
        error.clear();
        // The first mirror with valid JSON settles the request, even if no station is left after
        // parsing; that gives an empty list without an error.
        return parseStations(value, cancel);
    }
    // The general text is used when no mirror reported a failure, as when cancel was set before
    // the first one was tried.
    error = lastError.isNotEmpty() ? lastError : juce::String("Unable to reach world radio directory");
    return {};
}
} // namespace lumentide::ui
