#pragma once

#include <juce_core/juce_core.h>

#include "platform/text/StringHash.h"

#include <atomic>
#include <cstdint>
#include <vector>

// The text of "ListeningHistory.xml": one "album" element per album folder with its sessions, track
// starts, seconds and last play.
namespace lumentide::ui
{
struct ListeningHistoryEntry
{
    juce::String path;
    int32_t sessions = 0;
    int32_t trackStarts = 0;
    double seconds = 0.0;
    int64_t lastPlayedMs = 0;
};

// The most bytes a history file may hold: an entry per album played, at most 160 bytes and its path
// written out, so 100,000 albums at paths of 1,180 bytes (the album caches hold them at 670).
inline constexpr juce::int64 maxListeningHistoryBytes = 128 * 1024 * 1024;

// The entries of a history file's text; `parsed` tells whether it was such a document at all. A
// number its field cannot hold (a count below 0 or beyond int32, a time beyond int64, seconds that
// are negative or not finite) reads as 0, as a malformed one does.
std::vector<ListeningHistoryEntry> listeningHistoryFromText(const juce::String& text, bool& parsed);

// The plays counted for a disc folder ("Opera/CD1", as an earlier history counted a track's own
// folder) counted for its album ("Opera", platform::albumFolderOf): into the album's first entry when
// there is one (counts and seconds added, the later last play kept), else the entry takes the
// album's path in its place. Entries of other folders stay as they are, equal paths included.
void foldDiscFolderEntries(std::vector<ListeningHistoryEntry>& entries);

// A history as read from its file, its disc folders' entries folded into their albums, with each album's first place in
// `entries`.
struct ListeningHistoryRead
{
    std::vector<ListeningHistoryEntry> entries;
    platform::StringMap<size_t> places;
};

// Reads the file within its bound (a larger one is refused unread, kept aside where a link can keep
// it); one that does not read as a history gives no entries and is noted for keeping aside.
ListeningHistoryRead readListeningHistoryFile(const juce::File& file, juce::int64 maxBytes);

// The file's document: root "listeningHistory", version 1, an "album" element per entry.
juce::String listeningHistoryText(const std::vector<ListeningHistoryEntry>& entries);

// How a save went: written, refused as past the bound (`pastBound`), called off before it wrote
// (`calledOff`), or failed for `reason`.
struct ListeningHistorySave
{
    bool written = false;
    bool pastBound = false;
    bool calledOff = false;
    juce::String reason;
};

// Writes the entries over the file unless their text would pass maxBytes (then nothing is written).
// Once `cancel` is set, a save not yet writing the file stops and writes nothing.
ListeningHistorySave writeListeningHistoryFile(const juce::File& file,
                                               const std::vector<ListeningHistoryEntry>& entries, juce::int64 maxBytes,
                                               const std::atomic<bool>* cancel = nullptr);
} // namespace lumentide::ui
