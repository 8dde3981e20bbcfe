// The player's own data files, which anyone may have edited or damaged: the first byte picks the
// reader, the rest is the file's text. Whatever the text, each reader returns numbers within their
// field's range and no more than its format holds, the album cache names only folders at or below
// its root, and what the readers return can be shown (the time and summary texts).
#include "aura/profiles/AuraProfiles.h"
#include "library/reference/ReferenceMoment.h"
#include "library/scan/AlbumCache.h"
#include "library/technical/TechnicalIndex.h"
#include "platform/files/DiscFolderName.h"
#include "platform/files/NextStartWarnings.h"
#include "platform/text/CheckedValues.h"
#include "platform/text/NestingDepth.h"
#include "platform/text/OutsideText.h"
#include "playback/model/ListeningHistoryFile.h"
#include "playback/model/WaveformCacheText.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace ui = lumentide::ui;
namespace platform = lumentide::platform;

namespace
{
void require(bool condition)
{
    if (!condition)
        std::abort();
}

void moments(const juce::String& text)
{
    for (const auto& [root, item] : {std::pair{"referenceMoments", "moment"}, std::pair{"referenceCompare", "item"}})
    {
        const auto read = ui::parseReferenceMoments(text, root, item);
        for (const auto& moment : read)
        {
            require(moment.seconds >= 0.0 && moment.seconds <= platform::maxMediaSeconds);
            require(ui::formatMomentTime(moment.seconds).isNotEmpty());
        }
        // What is written reads back as the same moments.
        const auto again = ui::parseReferenceMoments(ui::referenceMomentsXml(read, root, item), root, item);
        require(again.size() == read.size());
        for (int i = 0; i < read.size(); ++i)
            require(again[i].seconds == read[i].seconds && again[i].track == read[i].track);
    }
}

void technicalIndex(const juce::String& text)
{
    juce::Array<ui::TechnicalTrackInfo> records;
    juce::String key;
    if (!ui::readTechnicalIndexText(text, records, &key))
        return;
    juce::Array<juce::File> tracks;
    for (const auto& r : records)
    {
        require(r.sampleRate >= 0 && r.bitDepth >= 0 && r.channels >= 0 && r.bytes >= 0);
        require(r.dsdMultiple >= 0 && r.dsdMultiple <= 48696);
        require(r.duration >= 0.0 && r.duration <= platform::maxMediaSeconds);
        ui::trackFormatText(r, "/music/a.flac");
        ui::trackDurationText(r.duration);
        tracks.add(juce::File("/music/" + juce::String(tracks.size()) + "." + r.codec.toLowerCase()));
    }
    require(ui::technicalSummary(records, tracks).isNotEmpty());
    // Whatever key it holds, the index stands for the tracks it was written for, and for no others.
    ui::technicalIndexFits(records, key, "/music", tracks);
    const auto written = ui::trackListKey("/music", tracks);
    // What is written reads back as the same records, and the key as written.
    juce::Array<ui::TechnicalTrackInfo> again;
    juce::String keyAgain;
    require(ui::readTechnicalIndexText(ui::technicalIndexText("/music/A & <B>", records, written), again, &keyAgain));
    require(keyAgain == written && ui::technicalIndexFits(again, keyAgain, "/music", tracks));
    require(again.size() == records.size());
    for (int i = 0; i < records.size(); ++i)
    {
        const auto &a = again.getReference(i), &r = records.getReference(i);
        require(a.codec == r.codec && a.sampleRate == r.sampleRate && a.bitDepth == r.bitDepth
                && a.channels == r.channels && a.duration == r.duration && a.bytes == r.bytes
                && a.dsdMultiple == r.dsdMultiple && a.valid == r.valid);
    }
}

void albumCache(const juce::String& text)
{
    for (const juce::String root : {"/mnt/share", "\\\\nas\\music"})
    {
        const auto separator = root.startsWithChar('/') ? "/" : "\\";
        bool whole = false;
        for (const auto& folder : ui::albumsFromCacheText(text, root, true, &whole))
            require(folder == root || folder.substring(0, root.length() + 1).equalsIgnoreCase(root + separator));
    }
}

void waveform(const juce::String& text)
{
    const auto levels = ui::waveformLevelsFromText(text);
    require(levels.empty() || (levels.size() >= 32 && levels.size() <= 1024));
    for (const float level : levels)
        require(level >= 0.02f && level <= 1.0f);
}

// Equal, but for the digits past the fifteenth.
bool near(double a, double b) { return a == b || std::abs(a - b) <= std::abs(b) * 1e-14; }

void history(const juce::String& text)
{
    bool parsed = false;
    const auto entries = ui::listeningHistoryFromText(text, parsed);
    for (const auto& entry : entries)
        require(entry.sessions >= 0 && entry.trackStarts >= 0 && std::isfinite(entry.seconds) && entry.seconds >= 0.0);
    // What is written reads back as the same entries. Times are written as the framework writes a
    // double, which keeps fifteen digits from a million on: exact for any time a clock gives.
    bool again = false;
    const auto reread = ui::listeningHistoryFromText(ui::listeningHistoryText(entries), again);
    require(again && reread.size() == entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto &a = reread[i], &e = entries[i];
        require(a.path == e.path && a.sessions == e.sessions && a.trackStarts == e.trackStarts
                && near(static_cast<double>(a.lastPlayedMs), static_cast<double>(e.lastPlayedMs))
                && near(a.seconds, e.seconds));
    }
    // Folded as a read folds them: each entry left is its album's, the counts stay in their range, and
    // none is lost but where an album's count reached the top of it.
    auto folded = entries;
    ui::foldDiscFolderEntries(folded);
    require(folded.size() <= entries.size());
    int64_t startsBefore = 0, startsAfter = 0;
    bool full = false;
    platform::StringSet albums; // each entry's path and its album's
    for (const auto& entry : entries)
    {
        startsBefore += entry.trackStarts;
        albums.insert(entry.path);
        albums.insert(platform::albumFolderOf(entry.path));
    }
    for (const auto& entry : folded)
    {
        require(albums.count(entry.path) == 1);
        require(entry.sessions >= 0 && entry.trackStarts >= 0 && entry.seconds >= 0.0);
        startsAfter += entry.trackStarts;
        full = full || entry.trackStarts == std::numeric_limits<int32_t>::max();
    }
    require(startsAfter == startsBefore || (startsAfter < startsBefore && full));
}

// A warning an earlier run kept for this start: shown as it reads, a title on one line.
void nextStartWarning(const juce::String& text)
{
    const auto warning = platform::nextStartWarningFromText(text);
    require(!warning.title.containsChar('\n'));
    require(warning.title.length() + warning.text.length() <= text.length());
}

void roomProfile(const juce::String& text)
{
    const auto profile = platform::parseJsonWithinDepth(text);
    for (const char* side : {"roomLeft", "roomRight"})
    {
        ui::ChannelMeasurement channel;
        if (ui::readChannel(profile[side], channel))
            require(channel.frequency.size() >= 8 && channel.frequency.size() <= ui::roomProfilePoints
                    && channel.measuredDb.size() == channel.frequency.size()
                    && channel.correctionDb.size() <= ui::roomProfilePoints);
    }
    ui::readRoomProfileValues(profile);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const auto text = platform::decodeText(data + 1, size - 1, platform::NotUtf8::replaced);
    switch (data[0] % 7)
    {
    case 0:
        moments(text);
        break;
    case 1:
        technicalIndex(text);
        break;
    case 2:
        albumCache(text);
        break;
    case 3:
        waveform(text);
        break;
    case 4:
        history(text);
        break;
    case 5:
        roomProfile(text);
        break;
    default:
        nextStartWarning(text);
        break;
    }
    return 0;
}
