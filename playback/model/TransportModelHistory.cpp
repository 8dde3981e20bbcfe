#include "playback/model/TransportModel.h"

#include "platform/files/AppDataFolders.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/FileStatus.h"
#include "platform/files/KeepAside.h"
#include "platform/files/Paths.h"
#include "platform/files/TextFileLines.h"
#include "platform/system/Clock.h"
#include "platform/text/NestingDepth.h"

#include <cmath>
#include <limits>

namespace lumentide::ui
{
namespace
{
constexpr int64_t newSessionGapMs = 1800000; // 30 minutes without a counted tick
constexpr double maxTickSeconds = 0.25;
constexpr int ticksPerSave = 600;

double monotonicSeconds() { return platform::millisecondCounterHiRes() / 1000.0; }

// Numbers from the file are limited to their field's range, so a damaged file cannot overflow them.
int32_t readCount(const juce::XmlElement& element, const char* name)
{
    const auto value = element.getStringAttribute(name).trimStart().getLargeIntValue();
    return static_cast<int32_t>(
        std::clamp<juce::int64>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int64_t readMilliseconds(const juce::XmlElement& element)
{
    const double value = element.getStringAttribute("lastPlayedMs").getDoubleValue();
    if (!std::isfinite(value))
        return 0;
    // 2^63 is the first double beyond the range; every double below it converts exactly.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit)
        return std::numeric_limits<int64_t>::max();
    if (value < -limit)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

double readSeconds(const juce::XmlElement& element)
{
    const double value = element.getStringAttribute("seconds").getDoubleValue();
    return std::isfinite(value) ? value : 0.0;
}
} // namespace

juce::File TransportModel::listeningHistoryFile()
{
    auto folder = platform::lumentideDataFolder().getChildFile("LibraryIndex");
    folder.createDirectory();
    return folder.getChildFile("ListeningHistory.xml");
}

void TransportModel::loadListeningHistory()
{
    const juce::ScopedLock lock(historyLock);
    history.clear();
    historyTrack.entry = std::numeric_limits<size_t>::max();
    const auto file = listeningHistoryFile();
    const auto root = platform::parseXmlWithinDepth(platform::loadTextFile(file, platform::NotUtf8::replaced));
    const bool parsed = root != nullptr && root->getTagName().equalsIgnoreCase("listeningHistory");
    // Read as empty all the same, but the next save keeps the unreadable file aside first.
    platform::noteFileRead(file, parsed);
    if (!parsed)
        return;
    for (auto* album : root->getChildIterator())
    {
        if (!album->getTagName().equalsIgnoreCase("album"))
            continue;
        HistoryEntry entry;
        entry.path = album->getStringAttribute("path");
        if (entry.path.isEmpty())
            continue;
        entry.sessions = readCount(*album, "sessions");
        entry.trackStarts = readCount(*album, "trackStarts");
        entry.seconds = readSeconds(*album);
        entry.lastPlayedMs = readMilliseconds(*album);
        history.push_back(entry);
    }
}

void TransportModel::saveListeningHistory()
{
    const juce::ScopedLock lock(historyLock);
    const auto file = listeningHistoryFile();
    if (!historyDirty && file.existsAsFile())
        return;
    juce::XmlElement root("listeningHistory");
    root.setAttribute("version", "1");
    for (const auto& entry : history)
    {
        auto* album = root.createNewChildElement("album");
        album->setAttribute("path", entry.path);
        album->setAttribute("sessions", entry.sessions);
        album->setAttribute("trackStarts", entry.trackStarts);
        album->setAttribute("seconds", entry.seconds);
        album->setAttribute("lastPlayedMs", static_cast<double>(entry.lastPlayedMs));
    }
    // A failed write keeps the history dirty, so the next scheduled save tries again.
    if (platform::keepAsideBeforeWrite(file)
        && platform::replaceFileText(file, root.toString(), platform::LineEnds::crlf))
        historyDirty = false;
}

void TransportModel::tickListeningHistory(bool playing)
{
    const double now = monotonicSeconds();
    const bool radioProgramme =
        linkNode.joined != 0 ? programmeIsRadio.load() : (radioSession.isRunning() || radioMode.load());
    const auto path = currentTrackPath();
    if (path != historyTrack.path)
    {
        historyTrack.path = path;
        historyTrack.file = path.isEmpty() ? juce::String() : juce::File(path).getFullPathName();
        historyTrack.folder = platform::paths::parentPath(path);
        historyTrack.startCounted = path == historyLastTrack.get();
        historyTrack.entry = std::numeric_limits<size_t>::max();
    }
    if (!playing || radioProgramme
        || (!trackIsNetwork && (path.isEmpty() || !platform::isRegularFile(historyTrack.file))))
    {
        historyLastTickSeconds = now;
        return;
    }

    const auto& folder = historyTrack.folder;
    const int64_t ms = platform::wallClockMillis();
    const juce::ScopedLock lock(historyLock);

    // Exact: folders whose names differ in letter case are different albums here.
    if (historyTrack.entry >= history.size() || history[historyTrack.entry].path != folder)
    {
        const auto found =
            std::find_if(history.begin(), history.end(), [&](const HistoryEntry& e) { return e.path == folder; });
        historyTrack.entry = static_cast<size_t>(found - history.begin());
        if (found == history.end())
            history.push_back({folder, 0, 0, 0.0, 0});
    }
    auto& entry = history[historyTrack.entry];

    if (!historyTrack.startCounted)
    {
        if (folder != historyLastFolder.get() || historyLastActivityMs == 0
            || ms - historyLastActivityMs > newSessionGapMs)
            ++entry.sessions;
        ++entry.trackStarts;
        entry.lastPlayedMs = ms;
        historyLastTrack = path;
        historyLastFolder = folder;
        historyTrack.startCounted = true;
        historyDirty = true;
    }

    if (historyLastTickSeconds > 0.0)
    {
        const double delta = std::clamp(now - historyLastTickSeconds, 0.0, maxTickSeconds);
        entry.seconds += delta;
        if (delta > 0.0)
            historyDirty = true;
    }
    historyLastTickSeconds = now;
    historyLastActivityMs = ms;
    historyTickCount = (historyTickCount + 1) % ticksPerSave;
}

TransportModel::AlbumListeningStats TransportModel::albumListeningStats(const juce::String& folder) const
{
    // A folder on a share is never looked at here: a share that stops answering would hold the
    // caller, often the message thread. The library knows whether a share's album is there.
    if (!platform::paths::isNetworkPath(folder) && !juce::File(folder).isDirectory())
        return {};
    const juce::ScopedLock lock(historyLock);
    for (const auto& entry : history)
        if (entry.path == folder)
            return {entry.sessions, entry.trackStarts, entry.seconds, entry.lastPlayedMs};
    return {};
}
} // namespace lumentide::ui
