#pragma once

#include "platform/system/BackgroundJob.h"
#include "playback/model/ListeningHistoryFile.h"

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace lumentide::ui
{
// Reads and writes the listening history's file on threads of their own, one read and one save at a
// time, so that neither holds the message thread however large the file is; each hands its result
// over once (platform::BackgroundJob). Message thread.
class ListeningHistoryWorker
{
public:
    // Waits for a job still running: the file is the player's own, read or written whole in seconds.
    ~ListeningHistoryWorker() = default;

    // `gate`, when set, runs on the reading thread before anything is read (tests hold the read there).
    void startRead(juce::File file, juce::int64 maxBytes, std::function<void()> done, std::function<void()> gate = {});
    // A read was started and its result not yet taken.
    bool reading() const { return read.pending(); }
    // The read's result, once; with `wait` after waiting for the thread to end (also one whose result
    // was taken), else none until it has finished.
    std::optional<ListeningHistoryRead> takeRead(bool wait) { return read.take(wait); }

    void startSave(juce::File file, std::vector<ListeningHistoryEntry> entries, juce::int64 maxBytes,
                   std::function<void()> done);
    bool saving() const { return save.pending(); }
    // The save under way writes nothing unless it is writing the file already.
    void callOffSave() { saveCalledOff = true; }
    std::optional<ListeningHistorySave> takeSave(bool wait) { return save.take(wait); }

private:
    std::atomic<bool> saveCalledOff{false}; // before the jobs, which may still read it as they end
    platform::BackgroundJob<ListeningHistoryRead> read;
    platform::BackgroundJob<ListeningHistorySave> save;
};
} // namespace lumentide::ui
