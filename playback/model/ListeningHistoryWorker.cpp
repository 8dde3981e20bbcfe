/*
 * Hands the history's file work to background jobs that own the file, entries and bound they were
 * given, so callers need not keep theirs alive. The save job also watches the worker's call-off
 * flag.
 */
#include "playback/model/ListeningHistoryWorker.h"

#include "platform/system/ThreadName.h"

namespace lumentide::ui
{
void ListeningHistoryWorker::startRead(juce::File file, juce::int64 maxBytes, std::function<void()> done,
                                       std::function<void()> gate)
{
    read.start(
        [file = std::move(file), maxBytes, gate = std::move(gate)]
        {
            platform::showCurrentThreadName("Lumentide History");
            if (gate)
                gate();
            return readListeningHistoryFile(file, maxBytes);
        },
        std::move(done));
}

void ListeningHistoryWorker::startSave(juce::File file, std::vector<ListeningHistoryEntry> entries,
                                       juce::int64 maxBytes, std::function<void()> done)
{
    // Cleared before the job starts; a call-off left from an earlier save would otherwise stop
    // this one.
    saveCalledOff = false;
    save.start(
        [this, file = std::move(file), entries = std::move(entries), maxBytes]
        {
            platform::showCurrentThreadName("Lumentide History");
            return writeListeningHistoryFile(file, entries, maxBytes, &saveCalledOff);
        },
        std::move(done));
}
} // namespace lumentide::ui
