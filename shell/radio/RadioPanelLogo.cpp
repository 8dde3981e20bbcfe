/*
 * Finds a logo for a radio station in the background and hands it to the panel. loadLogoAsync
 * records the request, raises a shared generation counter and starts a worker; there resolveLogo
 * tries the given favicon, then favicons of matching directory entries, then images named in web
 * pages, then fixed paths, and stops at the first that decodes. The result goes back through the
 * message queue to showStationLogo. The counter and a stop flag end a replaced run early and keep
 * its late result off the panel.
 */
#include "shell/radio/RadioPanel.h"

#include "platform/files/AppDataFolders.h"
#include "platform/net/HttpBody.h"
#include "platform/text/NestingDepth.h"
#include "platform/text/OutsideText.h"
#include "shell/radio/StationLogoImage.h"
#include "shell/radio/StationLogoScan.h"

#include <system_error>

namespace lumentide::ui
{
namespace
{
// How long a repeated request without a logo is ignored: after 59999 ms nothing happens, after
// 60000 ms a new run starts.
constexpr int64_t logoRetryMs = 60000;
constexpr size_t maxLogoBytes = size_t(4) << 20;
constexpr size_t maxPageBytes = size_t(1) << 20;
// Applied after sorting by score. The directory is asked for up to 40 entries, so the weakest are
// the ones left out.
constexpr size_t maxDirectoryCandidates = 18;
constexpr int maxImageTagTries = 10;
constexpr int maxEmbeddedTries = 14;
constexpr size_t maxDirectoryBytes = size_t(2) << 20;
constexpr std::chrono::milliseconds overallFetchTime{20000};
const char* const browserAgent = "Mozilla/5.0 (Macintosh; Apple Silicon Mac OS X) AppleWebKit/605.1.15 Lumentide/9.36";
// The order is the order of trial, and the first path that gives an image ends the search.
const char* const wellKnownPaths[] = {
    "/favicon.svg", "/favicon.png", "/apple-touch-icon.png", "/apple-touch-icon-precomposed.png",
    "/logo.svg",    "/logo.png"};

// What a run needs, gathered before the worker starts so that it reads no field of the panel.
// loadLogoAsync fills it by position, so a field moved or inserted here must be matched there.
struct LogoRequest
{
    // Followed only in the callback on the message thread, where it reads null if the panel has
    // been deleted meanwhile.
    juce::Component::SafePointer<RadioPanel> page;
    juce::String name, favicon, homepage, streamUrl;
    juce::String directoryBase;
    juce::File logFile;
    uint64_t generation = 0;
    // The page's latest generation: a run whose request was replaced tries nothing further.
    std::shared_ptr<const std::atomic<uint64_t>> latestGeneration;
    // Raised as the page goes: the transfer under way is cut, and nothing further tried.
    const std::atomic<bool>* stop = nullptr;
};

// Every answer is read up to a cap and within an overall time-out: a server that trickles bytes
// cannot hold a run for longer.
platform::net::HttpBody logoGet(const juce::String& url, int timeoutMs, const juce::String& userAgent,
                                const juce::String& accept, size_t maxBytes, const std::atomic<bool>* stop)
{
    const auto options = platform::net::plainGetOptions(userAgent.toStdString(), accept.toStdString(),
                                                        std::chrono::milliseconds(timeoutMs));
    return platform::net::fetchHttpBody(url.toStdString(), options, maxBytes, overallFetchTime, stop);
}

// A null image stands for all failures alike: another scheme, an unusable answer, or bytes that do
// not decode.
juce::Image fetchLogoImage(const juce::String& url, const std::atomic<bool>* stop)
{
    if (!url.startsWithIgnoreCase("http"))
        return {};
    const auto body =
        logoGet(url, 6000, browserAgent,
                "image/svg+xml,image/png,image/jpeg,image/gif,image/webp,image/*;q=0.8,*/*;q=0.2", maxLogoBytes, stop);
    return body.hasUsableStart() ? decodeLogoImage(body.bytes.data(), body.bytes.size()) : juce::Image();
}

juce::String fetchPageText(const juce::String& url, const std::atomic<bool>* stop)
{
    if (!url.startsWithIgnoreCase("http"))
        return {};
    const auto body =
        logoGet(url, 4500, browserAgent, "text/html,application/xhtml+xml;q=0.9,*/*;q=0.5", maxPageBytes, stop);
    if (!body.hasUsableStart() || body.bytes.empty())
        return {};
    return platform::decodeText(body.bytes.data(), body.bytes.size(), platform::NotUtf8::replaced);
}

// Compares with case, because paths on a server may differ by case alone. Insertion order is kept
// and becomes the order of trial.
void addUnique(juce::StringArray& list, const juce::String& text)
{
    if (!list.contains(text, false))
        list.add(text);
}

// One run's trace; each line opens, appends and closes the file. A line that cannot be written is
// lost.
class RadioArtworkLog
{
public:
    RadioArtworkLog(juce::File file, juce::String station, uint64_t generation)
        : file(std::move(file)), station(std::move(station)), generation(generation)
    {
    }

    void append(const juce::String& message) const
    {
        // The stream seeks to the end and writes there: two runs at once would overwrite each
        // other's line without the lock.
        static juce::CriticalSection appendLock;
        const juce::ScopedLock lock(appendLock);
        juce::FileOutputStream out(file);
        // Written as UTF-8 without a byte order mark; the null line ending leaves the text's own
        // breaks as they are.
        if (out.openedOk())
            out.writeText(artworkLogLine(juce::Time::getCurrentTime(), generation, station, message), false, false,
                          nullptr);
    }

private:
    juce::File file;
    juce::String station;
    uint64_t generation;
};

// The state of one run. The stages share it, so an address offered by two sources is fetched once.
// It holds references to the log and the request, which must outlive it; resolveLogo keeps both
// for its whole length.
class LogoSearch
{
public:
    LogoSearch(const RadioArtworkLog& log, const LogoRequest& request) : log(log), request(request) {}

    // True means an image was fetched and decoded. False also covers a repeated address and a run
    // called off, so loops that must end on the latter ask calledOff as well.
    bool tryCandidate(const juce::String& source, const juce::String& candidate)
    {
        const juce::String url = normaliseCandidateUrl(candidate);
        if (calledOff() || !url.startsWithIgnoreCase("http") || tried.contains(url))
            return false;
        // Entered before the fetch, so that an address that failed is not asked for again by a
        // later source.
        tried.add(url);
        log.append("TRY source=" + source + " url=" + url);
        const juce::Image fetched = fetchLogoImage(url, request.stop);
        if (!fetched.isValid())
        {
            log.append("MISS source=" + source + " url=" + url);
            return false;
        }
        // The run may have been called off during the fetch. The image is kept all the same, and
        // showStationLogo drops it by its generation.
        image = fetched;
        winner = source + " | " + url;
        log.append("HIT source=" + source + " size=" + juce::String(fetched.getWidth()) + "x"
                   + juce::String(fetched.getHeight()) + " url=" + url);
        return true;
    }

    bool found() const { return image.isValid(); }
    // The page asked for another station, or goes.
    bool calledOff() const { return request.stop->load() || request.latestGeneration->load() != request.generation; }
    // Nothing further to try: an image was found, or the run was called off.
    bool done() const { return found() || calledOff(); }

    const RadioArtworkLog& log;
    const LogoRequest& request;
    juce::StringArray tried;
    juce::Image image;
    juce::String winner;
};

struct DirectoryLogoCandidate
{
    int score = 0;
    juce::String name, favicon, homepage, url;
};

// Returns the entries in the directory's order; resolveLogo sorts them. No answer, a partial one
// and one that is not a JSON array all give an empty list.
std::vector<DirectoryLogoCandidate> lookUpDirectory(const LogoRequest& request, const juce::String& stationToken,
                                                    const RadioArtworkLog& log)
{
    std::vector<DirectoryLogoCandidate> kept;
    const juce::URL search = juce::URL(request.directoryBase + "/json/stations/search")
                                 .withParameter("name", request.name.trim())
                                 .withParameter("hidebroken", "true")
                                 .withParameter("order", "votes")
                                 .withParameter("reverse", "true")
                                 .withParameter("limit", "40");
    // The argument true puts the search parameters into the address, escaped, so a name with
    // spaces or an ampersand stays one value.
    const auto body =
        logoGet(search.toString(true), 5000, "Lumentide/9.36a2z", "application/json", maxDirectoryBytes, request.stop);
    if (body.status == 0)
    {
        log.append("DIRECTORY_LOOKUP unavailable");
        return kept;
    }
    // Only a whole answer is parsed, and only within the nesting limit.
    const juce::var parsed = body.complete() ? platform::parseJsonWithinDepth(platform::decodeText(
                                 body.bytes.data(), body.bytes.size(), platform::NotUtf8::replaced))
                                             : juce::var();
    if (const auto* entries = parsed.getArray())
        for (const auto& entry : *entries)
        {
            if (!entry.isObject())
                continue;
            DirectoryLogoCandidate c;
            c.name = entry["name"].toString().trim();
            c.favicon = entry["favicon"].toString().trim();
            c.homepage = entry["homepage"].toString().trim();
            c.url = entry["url_resolved"].toString().trim();
            if (c.url.isEmpty())
                c.url = entry["url"].toString().trim();
            c.score = directoryCandidateScore(stationToken, c.name, static_cast<juce::int64>(entry["votes"]), c.favicon,
                                              c.homepage);
            // A negative score is how the scorer turns an entry down; zero is still kept.
            if (c.score >= 0)
                kept.push_back(std::move(c));
        }
    return kept;
}

// A hit or a called-off run returns from the whole scan. The candidate lists are built as their
// loops are reached, so a hit among the link tags spares the work for the others.
void scanPage(LogoSearch& search, const PageText& page, const juce::String& stationToken)
{
    for (const auto& url : pageLinkCandidates(page))
        if (search.tryCandidate("page-link", url) || search.calledOff())
            return;
    for (const auto& url : pageMetaCandidates(page))
        if (search.tryCandidate("page-meta", url) || search.calledOff())
            return;
    // Addresses that tryCandidate refuses as repeats also use up a try; empty ones do not.
    int tries = 0;
    for (const auto& scored : pageImageCandidates(page, stationToken))
    {
        if (scored.url.isEmpty())
            continue;
        if (tries++ == maxImageTagTries || search.tryCandidate("page-img", scored.url) || search.calledOff())
            return;
    }
    tries = 0;
    for (const auto& scored : embeddedAssetCandidates(page, stationToken))
    {
        if (scored.url.isEmpty())
            continue;
        // The counter is compared before it is raised: the values 0 to 13 let fourteen candidates
        // through and the fifteenth ends the scan. Testing calledOff here also keeps a replaced
        // run from logging another candidate.
        if (tries++ == maxEmbeddedTries || search.calledOff())
            return;
        search.log.append("EMBEDDED_CANDIDATE score=" + juce::String(scored.score) + " url=" + scored.url);
        if (search.tryCandidate("page-embedded-asset", scored.url))
            return;
    }
}

// Worker thread: every source in turn until one gives an image; the log traces each step.
juce::Image resolveLogo(const LogoRequest& request)
{
    // The log cannot be opened while its folder is missing.
    request.logFile.getParentDirectory().createDirectory();
    const RadioArtworkLog log(request.logFile, request.name, request.generation);
    log.append("BEGIN favicon=" + request.favicon + " homepage=" + request.homepage + " stream=" + request.streamUrl);
    LogoSearch search(log, request);
    // The result needs no test here, since the later stages ask search.done() before they start.
    search.tryCandidate("selected-directory-favicon", request.favicon);

    juce::StringArray pages, origins, extraOrigins;
    const juce::String homepage = request.homepage.trim();
    if (homepage.startsWithIgnoreCase("http"))
        addUnique(pages, homepage);
    // The root of the homepage's host is read as well as the homepage: one at /radio/live gives
    // two pages, that one first. The hosts of the favicon and the stream add their roots after it.
    for (const auto& url : {request.homepage, request.favicon, request.streamUrl})
    {
        const juce::String origin = urlOrigin(url);
        if (origin.isNotEmpty())
        {
            addUnique(pages, origin + "/");
            addUnique(origins, origin);
        }
    }

    const juce::String stationToken = nameToken(request.name);
    std::vector<DirectoryLogoCandidate> candidates;
    if (!search.done() && request.name.trim().isNotEmpty())
        candidates = lookUpDirectory(request, stationToken, log);
    log.append("DIRECTORY_LOOKUP candidates=" + juce::String(static_cast<int>(candidates.size())));
    // Stable, so that entries with equal scores keep the order by votes in which the directory was
    // asked to send them.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const DirectoryLogoCandidate& a, const DirectoryLogoCandidate& b)
                     { return a.score > b.score; });

    // Favicons are tried at once, while homepages are only collected: no page is fetched until
    // these candidates are done with.
    for (size_t i = 0; i < candidates.size() && i < maxDirectoryCandidates && !search.done(); ++i)
    {
        const auto& c = candidates[i];
        log.append("DIRECTORY_CANDIDATE score=" + juce::String(c.score) + " name=\"" + c.name
                   + "\" favicon=" + c.favicon + " homepage=" + c.homepage);
        if (search.tryCandidate("sibling-directory-favicon", c.favicon))
            break;
        if (c.homepage.startsWithIgnoreCase("http"))
        {
            addUnique(pages, c.homepage);
            const juce::String origin = urlOrigin(c.homepage);
            if (origin.isNotEmpty())
            {
                addUnique(pages, origin + "/");
                // Kept apart from the request's own origins, so that those come first when the
                // fixed paths are tried.
                addUnique(extraOrigins, origin);
            }
        }
        const juce::String streamOrigin = urlOrigin(c.url);
        if (streamOrigin.isNotEmpty())
            addUnique(extraOrigins, streamOrigin);
    }

    for (int i = 0; i < pages.size() && !search.done(); ++i)
    {
        log.append("PAGE_FETCH url=" + pages[i]);
        const juce::String text = fetchPageText(pages[i], request.stop);
        if (text.isEmpty())
        {
            log.append("PAGE_MISS url=" + pages[i]);
            continue;
        }
        log.append("PAGE_OK bytes=" + juce::String(static_cast<int64_t>(text.getNumBytesAsUTF8()))
                   + " url=" + pages[i]);
        scanPage(search, PageText(pages[i], text), stationToken);
    }

    for (const auto& origin : extraOrigins)
        addUnique(origins, origin);
    // The break leaves just the inner loop; the outer one then ends because done() has become
    // true.
    for (int i = 0; i < origins.size() && !search.done(); ++i)
        for (const char* path : wellKnownPaths)
            if (search.tryCandidate("common-origin-path", origins[i] + path))
                break;

    // The count covers addresses really requested, as refused candidates never enter the tried
    // list. A run called off without an image also ends in this miss line.
    log.append(search.found() ? "FINAL HIT " + search.winner
                              : "FINAL MISS attempts=" + juce::String(search.tried.size()));
    return search.image;
}
} // namespace

void RadioPanel::loadLogoAsync(juce::String name, juce::String favicon, juce::String homepage, juce::String streamUrl)
{
    // Built before the strings are moved into the request. The name is compared without case, the
    // addresses with it.
    const juce::String key =
        name.trim().toLowerCase() + "|" + favicon.trim() + "|" + homepage.trim() + "|" + streamUrl.trim();
    const int64_t now = wallClockMs ? wallClockMs() : juce::Time::currentTimeMillis();
    if (key == logoKey && (stationLogo.isValid() || now - logoRequestTime < logoRetryMs))
        return;
    logoKey = key;
    logoRequestTime = now;
    stationLogo = {};
    repaint();

    const auto& config = directory.getConfig();
    // Raising the shared counter is what calls off the run before this one; the new value becomes
    // this run's own number.
    LogoRequest request{this,
                        std::move(name),
                        std::move(favicon),
                        std::move(homepage),
                        std::move(streamUrl),
                        config.scheme + "://" + config.defaultHost,
                        platform::lumentideDataFolder().getChildFile("logs").getChildFile("radio-artwork.log"),
                        ++*logoGeneration,
                        logoGeneration};
    // The key and time are already stored, so a start that fails is held back like a miss until
    // logoRetryMs has passed.
    try
    {
        lookups.start(
            [request = std::move(request)](const std::atomic<bool>& stop) mutable
            {
                request.stop = &stop;
                // Cropping and shrinking happen here on the worker, so a large logo does not hold
                // up the message thread.
                const juce::Image logo = pageLogo(resolveLogo(request));
                juce::MessageManager::callAsync(
                    [page = request.page, logo, generation = request.generation]
                    {
                        if (auto* panel = page.getComponent())
                            panel->showStationLogo(logo, generation);
                    });
            });
    }
    catch (const std::system_error&)
    {
        // No thread: the hero stays without a logo, as when none is found.
    }
}

void RadioPanel::showStationLogo(const juce::Image& logo, uint64_t generation)
{
    // A result may already be queued when a newer request arrives, so the generation is checked
    // again on delivery.
    if (logoGeneration->load() != generation)
        return;
    stationLogo = logo;
    // Artwork of the current track takes precedence; the station's logo is passed to the transport
    // only when there is none.
    if (logo.isValid() && !trackArtwork.isValid())
        transport.setRadioArtwork(logo);
    repaint();
}
} // namespace lumentide::ui
