#include "playback/model/TransportModel.h"

#include "platform/files/AppDataFolders.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/FileStatus.h"
#include "platform/files/KeepAside.h"
#include "platform/files/Paths.h"
#include "platform/files/TextFileLines.h"
#include "platform/system/Clock.h"
#include "platform/ui/UiNotifier.h"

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

// A count already at the top of its range stays there: one more play must not turn it negative.
void countOneMore(int32_t& count)
{
    if (count < std::numeric_limits<int32_t>::max())
        ++count;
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
    historyPlaces.clear();
    historyTrack.entry = std::numeric_limits<size_t>::max();
    const auto file = listeningHistoryFile();
    // Past its bound the history is refused unread, as an unreadable one is.
    if (!platform::withinSizeBound(file, historyByteBound))
        return;
    bool parsed = false;
    history = listeningHistoryFromText(platform::loadTextFile(file, platform::NotUtf8::replaced), parsed);
    for (size_t place = 0; place < history.size(); ++place)
        historyPlaces.emplace(history[place].path, place); // the first of a path counts
    // Read as empty all the same; the unreadable file is kept aside, and the user told where.
    platform::noteUsersFileRead(file, parsed);
}

void TransportModel::saveListeningHistory()
{
    const juce::ScopedLock lock(historyLock);
    const auto file = listeningHistoryFile();
    if ((!historyDirty && file.existsAsFile()) || historyPastBound)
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
    // A history past its bound is not written, as its reader would refuse it at the next start: the
    // file keeps what it held. The history only grows, so it is not tried again in this run. A failed
    // write keeps the history dirty, so the next scheduled save tries again. An unreadable file is
    // kept aside first.
    juce::String reason;
    const auto bytes = platform::textFileBytes(root.toString(), platform::LineEnds::crlf);
    if (bytes.size() > static_cast<size_t>(historyByteBound))
    {
        historyPastBound = true;
        reason = platform::pastBoundText(historyByteBound);
    }
    else if (platform::replaceFileContents(file, bytes.data(), bytes.size(), &reason))
    {
        historyDirty = false;
        return;
    }
    // What fails once fails at every save, every 30 s of play: told once per run.
    if (!historyFailureTold)
    {
        historyFailureTold = true;
        platform::showWarningBox("Lumentide Listening History", "Lumentide could not save the listening history.\n\n"
                                                                    + file.getFullPathName() + "\n" + reason);
    }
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

    if (historyTrack.entry >= history.size() || history[historyTrack.entry].path != folder)
    {
        historyTrack.entry = historyPlaceOf(folder);
        if (historyTrack.entry == history.size())
        {
            historyPlaces.emplace(folder, history.size());
            history.push_back({folder, 0, 0, 0.0, 0});
        }
    }
    auto& entry = history[historyTrack.entry];

    if (!historyTrack.startCounted)
    {
        if (folder != historyLastFolder.get() || historyLastActivityMs == 0
            || ms - historyLastActivityMs > newSessionGapMs)
            countOneMore(entry.sessions);
        countOneMore(entry.trackStarts);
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
    const auto place = historyPlaceOf(folder);
    if (place == history.size())
        return {};
    const auto& entry = history[place];
    return {entry.sessions, entry.trackStarts, entry.seconds, entry.lastPlayedMs};
}

size_t TransportModel::historyPlaceOf(const juce::String& folder) const
{
    // Exact: folders whose names differ in letter case are different albums here.
    const auto found = historyPlaces.find(folder);
    return found != historyPlaces.end() ? found->second : history.size();
}
} // namespace lumentide::ui
