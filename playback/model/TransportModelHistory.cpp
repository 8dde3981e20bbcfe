#include "playback/model/TransportModel.h"

#include "platform/files/AppDataFolders.h"
#include "platform/files/DiscFolderName.h"
#include "platform/files/FileStatus.h"
#include "platform/files/Paths.h"
#include "platform/system/Clock.h"
#include "platform/ui/UiNotifier.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace lumentide::ui
{
std::function<void()> TransportModel::historyReadGateForTesting;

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
    // A read under way is dropped, with the ticks counted meanwhile: this read takes their place.
    if (historyWorker.takeRead(true))
        historyTicksWhileReading.clear();
    auto read = readListeningHistoryFile(listeningHistoryFile(), historyByteBound);
    const juce::ScopedLock lock(historyLock);
    history = std::move(read.entries);
    historyPlaces = std::move(read.places);
    historyTrack.entry = std::numeric_limits<size_t>::max();
}

void TransportModel::startListeningHistoryRead()
{
    const auto file = listeningHistoryFile();
    platform::PathStatus status;
    if (!platform::pathStatus(file.getFullPathName(), status) || status.size <= inlineHistoryReadBytes)
    {
        loadListeningHistory();
        return;
    }
    historyWorker.startRead(
        file, historyByteBound, [this] { post([](TransportModel& model) { model.takeListeningHistoryRead(false); }); },
        historyReadGateForTesting);
}

void TransportModel::takeListeningHistoryRead(bool wait)
{
    auto read = historyWorker.takeRead(wait);
    if (!read)
        return;
    {
        // As if read before the first tick: the ticks counted meanwhile are counted again, in order,
        // into what was read (a tick's decisions rest on the tracking members alone, never on it).
        const juce::ScopedLock lock(historyLock);
        history = std::move(read->entries);
        historyPlaces = std::move(read->places);
        historyTrack.entry = std::numeric_limits<size_t>::max();
        for (const auto& tick : historyTicksWhileReading)
            countTick(tick, history.size());
        historyTicksWhileReading.clear();
    }
    historyTakenIn.sendChangeMessage();
    sendChangeMessage();
    if (std::exchange(historySaveWanted, false))
        saveListeningHistoryInBackground();
}

void TransportModel::saveListeningHistory()
{
    // Nothing is written before the file was read, nor ahead of a save still under way; this save
    // takes the place of one that fell due meanwhile.
    historySaveWanted = false;
    takeListeningHistoryRead(true);
    // A save under way of a copy that has changed since is called off rather than waited for: this
    // one writes the history as it is, so a quit waits for one save at most.
    if (historyDirty)
        historyWorker.callOffSave();
    takeListeningHistorySave(true);
    const auto file = listeningHistoryFile();
    if (const auto entries = historyToSave(file))
        tellHistorySave(writeListeningHistoryFile(file, *entries, historyByteBound), file);
}

std::optional<std::vector<TransportModel::HistoryEntry>> TransportModel::historyToSave(const juce::File& file)
{
    if ((!historyDirty && file.existsAsFile()) || historyPastBound)
        return std::nullopt;
    // Cleared now: a tick from here on makes the history dirty again, and a failed write does too.
    historyDirty = false;
    const juce::ScopedLock lock(historyLock);
    return history;
}

void TransportModel::saveListeningHistoryInBackground()
{
    if (historyWorker.reading() || historyWorker.saving())
    {
        historySaveWanted = true; // once the read is taken in, or after the save under way
        return;
    }
    const auto file = listeningHistoryFile();
    if (auto entries = historyToSave(file))
        historyWorker.startSave(file, std::move(*entries), historyByteBound,
                                [this] { post([](TransportModel& model) { model.takeListeningHistorySave(false); }); });
}

void TransportModel::takeListeningHistorySave(bool wait)
{
    if (const auto save = historyWorker.takeSave(wait))
        tellHistorySave(*save, listeningHistoryFile());
    if (!historyWorker.saving() && std::exchange(historySaveWanted, false))
        saveListeningHistoryInBackground();
}

void TransportModel::tellHistorySave(const ListeningHistorySave& save, const juce::File& file)
{
    if (save.written)
        return;
    // A failed write keeps the history dirty, so the next scheduled save tries again. The history
    // only grows, so one past its bound is not tried again in this run.
    historyDirty = true;
    if (save.calledOff)
        return; // for the save that called it off, which writes the history as it is then
    historyPastBound = historyPastBound || save.pastBound;
    // What fails once fails at every save, every 30 s of play: told once per run.
    if (!historyFailureTold)
    {
        historyFailureTold = true;
        platform::showWarningBox("Lumentide Listening History", "Lumentide could not save the listening history.\n\n"
                                                                    + file.getFullPathName() + "\n" + save.reason);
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
        // A disc folder's track counts for its album, the folder the library shows.
        historyTrack.folder = platform::albumFolderOf(platform::paths::parentPath(path));
        historyTrack.startCounted = path == historyLastTrack.get();
        historyTrack.entry = std::numeric_limits<size_t>::max();
    }
    if (!playing || radioProgramme
        || (!trackIsNetwork && (path.isEmpty() || !platform::isRegularFile(historyTrack.file))))
    {
        historyLastTickSeconds = now;
        return;
    }

    CountedTick tick;
    tick.folder = historyTrack.folder;
    const int64_t ms = platform::wallClockMillis();
    const juce::ScopedLock lock(historyLock);
    if (!historyTrack.startCounted)
    {
        tick.trackStart = true;
        tick.newSession = tick.folder != historyLastFolder.get() || historyLastActivityMs == 0
                          || ms - historyLastActivityMs > newSessionGapMs;
        tick.ms = ms;
        historyLastTrack = path;
        historyLastFolder = tick.folder;
        historyTrack.startCounted = true;
    }
    if (historyLastTickSeconds > 0.0)
    {
        tick.timed = true;
        tick.seconds = std::clamp(now - historyLastTickSeconds, 0.0, maxTickSeconds);
    }
    historyTrack.entry = countTick(tick, historyTrack.entry);
    if (historyWorker.reading())
        historyTicksWhileReading.push_back(std::move(tick));
    historyLastTickSeconds = now;
    historyLastActivityMs = ms;
    historyTickCount = (historyTickCount + 1) % ticksPerSave;
}

size_t TransportModel::countTick(const CountedTick& tick, size_t place)
{
    if (place >= history.size() || history[place].path != tick.folder)
    {
        place = historyPlaceOf(tick.folder);
        if (place == history.size())
        {
            historyPlaces.emplace(tick.folder, history.size());
            history.push_back({tick.folder, 0, 0, 0.0, 0});
        }
    }
    auto& entry = history[place];
    if (tick.trackStart)
    {
        if (tick.newSession)
            countOneMore(entry.sessions);
        countOneMore(entry.trackStarts);
        entry.lastPlayedMs = tick.ms;
        historyDirty = true;
    }
    if (tick.timed)
    {
        entry.seconds += tick.seconds;
        if (tick.seconds > 0.0)
            historyDirty = true;
    }
    return place;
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
