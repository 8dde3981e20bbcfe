/*
 * Turns the XML of a listening history into entries and back, and moves it between memory and disk
 * under a byte bound. A read goes through size check, decoding, parsing and disc folder folding
 * before the paths are indexed. A save builds the whole document in memory first, so a passed
 * bound or a call-off noticed by then leaves the file untouched. Parser and writer spell the
 * element and attribute names separately, so a rename has to be made in both.
 */
#include "playback/model/ListeningHistoryFile.h"

#include "platform/files/AtomicFileWriter.h"
#include "platform/files/DiscFolderName.h"
#include "platform/files/KeepAside.h"
#include "platform/files/TextFileLines.h"
#include "platform/text/CheckedValues.h"
#include "platform/text/NestingDepth.h"
#include "platform/text/OutsideText.h"
#include "platform/text/XmlListText.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace lumentide::ui
{
namespace
{
int32_t readCount(const juce::XmlElement& element, const char* name)
{
    return platform::intFromText(element.getStringAttribute(name), 0, std::numeric_limits<int32_t>::max());
}

int64_t readMilliseconds(const juce::XmlElement& element)
{
    // 2^63 is the first double beyond the range; every double below it converts exactly.
    constexpr double limit = 9223372036854775808.0;
    // The upper limit handed over is 2^63 itself, which int64 cannot hold, so the next line turns
    // that one value into 0 before a cast that would be undefined for it.
    const double value = platform::doubleFromText(element.getStringAttribute("lastPlayedMs"), -limit, limit);
    return value < limit ? static_cast<int64_t>(value) : 0;
}

double readSeconds(const juce::XmlElement& element)
{
    return platform::doubleFromText(element.getStringAttribute("seconds"), 0.0, std::numeric_limits<double>::max());
}
} // namespace

std::vector<ListeningHistoryEntry> listeningHistoryFromText(const juce::String& text, bool& parsed)
{
    std::vector<ListeningHistoryEntry> entries;
    const auto root = platform::parseXmlWithinDepth(text);
    parsed = root != nullptr && root->getTagName().equalsIgnoreCase("listeningHistory");
    if (!parsed)
        return entries;
    for (auto* album : root->getChildIterator())
    {
        if (!album->getTagName().equalsIgnoreCase("album"))
            continue;
        ListeningHistoryEntry entry;
        entry.path = album->getStringAttribute("path");
        // Entries are matched and indexed by path, so an album without one is dropped.
        if (entry.path.isEmpty())
            continue;
        entry.sessions = readCount(*album, "sessions");
        entry.trackStarts = readCount(*album, "trackStarts");
        entry.seconds = readSeconds(*album);
        entry.lastPlayedMs = readMilliseconds(*album);
        entries.push_back(entry);
    }
    return entries;
}

void foldDiscFolderEntries(std::vector<ListeningHistoryEntry>& entries)
{
    platform::StringMap<size_t> albums; // each album's first entry that is no disc folder's
    std::vector<juce::String> albumOf(entries.size());
    // All albums are placed before any folding, so an album listed after its disc is still found:
    // with Opera/CD1 at 0 and Opera at 1, the disc goes into entry 1. On equal paths emplace keeps
    // the first.
    for (size_t i = 0; i < entries.size(); ++i)
    {
        albumOf[i] = platform::albumFolderOf(entries[i].path);
        if (albumOf[i] == entries[i].path)
            albums.emplace(albumOf[i], i);
    }
    // Equal sizes mean that no entry is a disc folder's and no path repeats, so nothing can fold.
    if (albums.size() == entries.size())
        return;
    std::vector<bool> folded(entries.size(), false);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (albumOf[i] == entries[i].path)
            continue;
        // Without an entry for the album, its first disc becomes one and later discs find it here:
        // CD1 and CD2 of Opera leave a single entry, Opera, at CD1's place.
        const auto [found, isNew] = albums.emplace(albumOf[i], i);
        auto& disc = entries[i];
        if (isNew)
        {
            disc.path = albumOf[i];
            continue;
        }
        auto& album = entries[found->second];
        // Adds in 64 bits and caps, so 2147483647 plus 1 stays 2147483647 instead of overflowing.
        const auto sum = [](int32_t a, int32_t b)
        { return static_cast<int32_t>(std::min<int64_t>(int64_t{a} + b, std::numeric_limits<int32_t>::max())); };
        album.sessions = sum(album.sessions, disc.sessions);
        album.trackStarts = sum(album.trackStarts, disc.trackStarts);
        album.seconds = std::min(album.seconds + disc.seconds, std::numeric_limits<double>::max());
        album.lastPlayedMs = std::max(album.lastPlayedMs, disc.lastPlayedMs);
        folded[i] = true;
    }
    size_t kept = 0;
    // Closes the gaps in order; kept never runs ahead of i, so no entry is overwritten before it
    // has been looked at.
    for (size_t i = 0; i < entries.size(); ++i)
        if (!folded[i])
            entries[kept++] = std::move(entries[i]);
    entries.resize(kept);
}

ListeningHistoryRead readListeningHistoryFile(const juce::File& file, juce::int64 maxBytes)
{
    ListeningHistoryRead read;
    // Past its bound the history is refused unread, as an unreadable one is.
    if (!platform::withinSizeBound(file, maxBytes))
        return read;
    bool parsed = false;
    read.entries = listeningHistoryFromText(platform::loadTextFile(file, platform::NotUtf8::replaced), parsed);
    // Folding moves entries and renames paths, so it has to come before the places are recorded.
    foldDiscFolderEntries(read.entries);
    read.places.reserve(read.entries.size());
    for (size_t place = 0; place < read.entries.size(); ++place)
        read.places.emplace(read.entries[place].path, place); // the first of a path counts
    // Read as empty all the same; the unreadable file is kept aside, and the user told where.
    platform::noteUsersFileRead(file, parsed);
    return read;
}

namespace
{
// The document's bytes, or nothing once they pass maxBytes or the save is called off.
std::optional<std::string> listeningHistoryBytes(const std::vector<ListeningHistoryEntry>& entries,
                                                 juce::int64 maxBytes, const std::atomic<bool>* cancel)
{
    platform::XmlListText text("listeningHistory");
    text.rootAttribute("version", "1");
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& entry = entries[i];
        text.item("album");
        text.attribute("path", entry.path);
        text.attribute("sessions", entry.sessions);
        text.attribute("trackStarts", entry.trackStarts);
        text.attribute("seconds", entry.seconds);
        text.attribute("lastPlayedMs", static_cast<double>(entry.lastPlayedMs));
        // Checked after each entry, so an oversized document stops growing soon after the bound;
        // the flag is looked at for entries 0, 4096, 8192 and so on.
        if (text.size() > static_cast<size_t>(maxBytes)
            || (cancel != nullptr && i % 4096 == 0 && cancel->load(std::memory_order_relaxed)))
            return std::nullopt;
    }
    auto bytes = text.finish();
    if (bytes.size() > static_cast<size_t>(maxBytes))
        return std::nullopt;
    return bytes;
}
} // namespace

juce::String listeningHistoryText(const std::vector<ListeningHistoryEntry>& entries)
{
    // With the largest bound and no flag neither refusal can happen, so the result is read
    // unchecked.
    const auto bytes = listeningHistoryBytes(entries, std::numeric_limits<juce::int64>::max(), nullptr);
    return platform::decodeText(*bytes);
}

ListeningHistorySave writeListeningHistoryFile(const juce::File& file,
                                               const std::vector<ListeningHistoryEntry>& entries, juce::int64 maxBytes,
                                               const std::atomic<bool>* cancel)
{
    // A history past its bound is not written, as its reader would refuse it at the next start: the
    // file keeps what it held. An unreadable file is kept aside first.
    ListeningHistorySave save;
    const auto bytes = listeningHistoryBytes(entries, maxBytes, cancel);
    // Missing bytes can mean either refusal, so the flag is asked first; this also stops a save
    // called off after its text was complete.
    if (cancel != nullptr && cancel->load())
    {
        save.calledOff = true;
    }
    else if (!bytes)
    {
        save.pastBound = true;
        save.reason = platform::pastBoundText(maxBytes);
    }
    else
    {
        save.written = platform::replaceFileContents(file, bytes->data(), bytes->size(), &save.reason);
    }
    return save;
}
} // namespace lumentide::ui
