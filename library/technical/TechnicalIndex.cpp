/*
 * Turns audio files into technical records, stores those records as an XML index and words them
 * for display. Probing gives one record per file; writing and reading carry the records through
 * text, and a key hashed from the track list tells whether a stored index still describes the
 * files on disk. Records have no path of their own, so they match tracks by position alone: the
 * same sorted order has to be used for probing, for the key and for the comparison later. The
 * display functions at the end work on records or extensions and open nothing.
 */
#include "library/technical/TechnicalIndex.h"

#include "library/scan/AlbumScan.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/FileStatus.h"
#include "platform/files/FolderListing.h"
#include "platform/files/Paths.h"
#include "platform/text/CheckedValues.h"
#include "platform/files/TextFileLines.h"
#include "platform/text/NestingDepth.h"
#include "platform/text/OutsideText.h"
#include "platform/text/XmlListText.h"
#include "playback/decoding/ContainerBytes.h"
#include "playback/decoding/DsdContainer.h"
#include "playback/decoding/Mp3AudioFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace lumentide::ui
{
namespace
{
// The largest DSD multiple a rate of the record's type can give: round(2^31 - 1 over 44100).
constexpr int maxDsdMultiple = 48696;
constexpr int maxCount = std::numeric_limits<int>::max();

// A middle dot with three spaces on each side.
const juce::String separator = juce::String("   ") + juce::String::charToString(0x00b7) + "   ";
const juce::String enDash = juce::String::charToString(0x2013);

// Stands in for a codec name wherever no header has been understood: "a/b.flac" gives "FLAC", a
// name without an extension gives an empty string.
juce::String codecOf(const juce::String& path)
{
    return platform::paths::extension(path).trimCharactersAtStart(".").toUpperCase();
}
} // namespace

juce::String trackCount(int count) { return juce::String(count) + (count == 1 ? " TRACK" : " TRACKS"); }

juce::String shortestText(double value)
{
    // The longest shortest form of a double has 24 characters, so 32 hold any value and the
    // conversion cannot run out of room. It writes no terminating NUL, hence the explicit length
    // below.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof(text), value).ptr;
    return juce::String(text, static_cast<size_t>(end - text));
}

// Durations are compared exactly, without tolerance, so two probes that differ in the last digit
// count as different records.
bool TechnicalTrackInfo::operator==(const TechnicalTrackInfo& o) const
{
    return codec == o.codec && sampleRate == o.sampleRate && bitDepth == o.bitDepth && channels == o.channels
           && duration == o.duration && bytes == o.bytes && dsdMultiple == o.dsdMultiple && valid == o.valid;
}

// Size and extension are filled in before anything can fail. A file that is refused at any later
// step therefore still gives a record, with `valid` false and its numbers at 0, and keeps its
// place in the positional list.
TechnicalTrackInfo probeTechnicalInfo(const juce::String& path)
{
    const juce::File file(path);
    TechnicalTrackInfo info;
    info.bytes = file.getSize();
    info.codec = codecOf(path);
    if (!platform::isRegularFile(path))
        return info; // a pipe named like a track would hold the reader until something writes
    const auto extension = platform::paths::lowerExtension(path);
    const bool dsf = extension == ".dsf", dff = extension == ".dff";

    if (!dsf && !dff)
    {
        juce::AudioFormatManager formats;
        app::registerPlayerFormats(formats);
        if (std::unique_ptr<juce::AudioFormatReader> reader{formats.createReaderFor(file)})
        {
            info.sampleRate = juce::roundToInt(reader->sampleRate);
            info.bitDepth = static_cast<int>(reader->bitsPerSample);
            info.channels = static_cast<int>(reader->numChannels);
            // Keeps a reader without a rate from dividing by zero; the duration then stays 0.
            if (reader->sampleRate > 0)
                info.duration = static_cast<double>(reader->lengthInSamples) / reader->sampleRate;
            info.valid = info.sampleRate > 0;
        }
        return info;
    }

    // The decoder's own header reading and checks: the index describes a DSD file exactly when the
    // player plays it, and never with values it would refuse.
    codec::ContainerBytes bytes;
    codec::DsdContainer::Header header;
    std::wstring error;
    if (!bytes.openFile(platform::paths::toWide(path), error)
        || !codec::DsdContainer::readHeader(bytes, dsf, header, error))
        return info;
    const auto rate = static_cast<int>(header.dsdRate);
    info.sampleRate = rate;
    info.channels = header.channels;
    info.bitDepth = 1;
    // 2822400 / 44100 gives 64, so the codec becomes "DSD64", replacing the extension set above.
    // The filters and the summary tell DSD from PCM by this multiple being above 0.
    info.dsdMultiple = juce::roundToInt(rate / 44100.0);
    info.codec = "DSD" + juce::String(info.dsdMultiple);
    info.valid = true;
    if (dsf)
    {
        // The samples the player plays: those the file says it holds, within what it really holds.
        const auto samples = std::min(header.sampleCount, header.bytesPerChannel * 8);
        info.duration = static_cast<double>(samples) / rate;
    }
    else if (info.bytes >= 1)
    {
        // Estimated from the whole file at one bit per sample, headers included, so it comes out
        // slightly long. Stereo at 2822400 Hz takes 705600 bytes a second: 42336000 bytes give 60
        // seconds.
        info.duration = static_cast<double>(info.bytes) * 8.0 / (static_cast<double>(info.channels) * rate);
    }
    return info;
}

// Sorts light entries that remember each file's index, then moves the files into that order. Each
// index must come back exactly once, as a file is moved out of the old array and cannot be taken a
// second time.
void sortTrackFiles(juce::Array<juce::File>& files)
{
    std::vector<platform::TrackEntry> entries;
    entries.reserve(static_cast<size_t>(files.size()));
    for (int i = 0; i < files.size(); ++i)
    {
        const auto& file = files.getReference(i);
        entries.push_back({file.getParentDirectory().getFullPathName(), file.getFileName(), file.getFullPathName(), i});
    }
    platform::sortTrackEntries(entries, platform::TrackNameOrder::natural);
    juce::Array<juce::File> sorted;
    sorted.ensureStorageAllocated(files.size());
    for (const auto& entry : entries)
        sorted.add(std::move(files.getReference(entry.place)));
    files.swapWith(sorted);
}

juce::Array<juce::File> albumTrackFiles(const juce::File& album)
{
    auto files = platform::listFilesWithExtensions(album, audioFileExtensions(), true);
    // The listing's own order is not relied on: records and key both depend on track order.
    sortTrackFiles(files);
    return files;
}

juce::String trackListKey(const juce::String& album, const juce::Array<juce::File>& tracks)
{
    // FNV-1a over each track's path below the album, its size and its last write, a NUL (which no
    // path holds) after each: names swapped or a file replaced under its name give another key.
    const auto below = album.endsWithChar('/') ? album : album + "/";
    uint64_t hash = 1469598103934665603ull;
    const auto add = [&hash](const char* bytes)
    {
        for (; *bytes != 0; ++bytes)
            hash = (hash ^ static_cast<uint8_t>(*bytes)) * 1099511628211ull;
        // This is the step for the NUL: xor with 0 changes nothing, so only the multiplication is
        // left. Without it size "12" before time "3" would hash like "1" before "23".
        hash *= 1099511628211ull;
    };
    for (const auto& track : tracks)
    {
        const auto& path = track.getFullPathName();
        // Taking the path below the album lets the folder be moved or renamed without changing the
        // key, as long as sizes and times stay. The slash at the end of `below` stops "/m/Album"
        // from matching "/m/Album 2". The temporary string lives until the call returns, so the
        // raw pointer stays valid.
        add((path.startsWith(below) ? path.substring(below.length()) : path).toRawUTF8());
        platform::PathStatus status; // a file that cannot be examined counts as empty and never written
        platform::pathStatus(path, status);
        add(std::to_string(status.size).c_str());
        add(std::to_string(status.lastWriteMillis).c_str());
    }
    // The hexadecimal text drops leading zeros; padding keeps the key at 16 digits.
    return juce::String::toHexString(static_cast<juce::int64>(hash)).paddedLeft('0', 16);
}

// The tests run from cheap to dear: computing the key examines every track on disk, so a wrong
// count or an empty key ends the question first.
bool technicalIndexFits(const juce::Array<TechnicalTrackInfo>& records, const juce::String& key,
                        const juce::String& album, const juce::Array<juce::File>& tracks)
{
    // An index without the key of its files (written before it was kept) cannot tell a file
    // replaced since: its album is probed again.
    return records.size() == tracks.size() && key.isNotEmpty() && key == trackListKey(album, tracks);
}

// Writes the tracks in the order of the records, which is all that links them to files. An
// attribute added here needs its counterpart in readTechnicalIndexText, and a change of meaning
// needs another version number in both.
juce::String technicalIndexText(const juce::String& album, const juce::Array<TechnicalTrackInfo>& records,
                                const juce::String& key)
{
    platform::XmlListText text("technical");
    text.rootAttribute("version", "2");
    text.rootAttribute("album", album);
    if (key.isNotEmpty())
        text.rootAttribute("files", key);
    for (const auto& r : records)
    {
        text.item("track");
        text.attribute("codec", r.codec);
        text.attribute("sampleRate", r.sampleRate);
        text.attribute("bitDepth", r.bitDepth);
        text.attribute("channels", r.channels);
        // Shortest form, so that the duration loses no digits on its way through the file.
        text.attribute("duration", shortestText(r.duration));
        text.attribute("bytes", juce::String(r.bytes));
        text.attribute("dsdMultiple", r.dsdMultiple);
        text.attribute("valid", r.valid ? "1" : "0");
    }
    return platform::decodeText(text.finish());
}

bool readTechnicalIndexFile(const juce::File& file, juce::Array<TechnicalTrackInfo>& records, juce::int64 maxBytes,
                            juce::String* key)
{
    // Cleared before the file is looked for, so that a missing file leaves no records or key of an
    // earlier album with the caller.
    records.clearQuick();
    if (key != nullptr)
        *key = {};
    if (!file.existsAsFile())
        return false;
    return readTechnicalIndexText(platform::loadTextFile(file, maxBytes, platform::NotUtf8::replaced), records, key);
}

bool writeTechnicalIndexFile(const juce::File& file, const juce::String& album,
                             const juce::Array<TechnicalTrackInfo>& records, juce::int64 maxBytes,
                             const juce::String& key)
{
    return platform::replaceCacheText(file, technicalIndexText(album, records, key), platform::LineEnds::crlf,
                                      maxBytes);
}

bool readTechnicalIndexText(const juce::String& text, juce::Array<TechnicalTrackInfo>& records, juce::String* key)
{
    records.clearQuick();
    if (key != nullptr)
        *key = {};
    const auto xml = platform::parseXmlWithinDepth(text);
    if (xml == nullptr || !xml->hasTagName("technical") || !xml->hasAttribute("version")
        || xml->getStringAttribute("version").getIntValue() != 2)
        return false;
    // Set as soon as the root is accepted: an index without tracks still hands over its key
    // although the result is false.
    if (key != nullptr)
        *key = xml->getStringAttribute("files");
    for (auto* track : xml->getChildWithTagNameIterator("track"))
    {
        TechnicalTrackInfo r;
        // A number its field cannot hold, or no record could have, reads as missing: 0.
        const auto count = [&](const char* name, int highest)
        { return platform::intFromText(track->getStringAttribute(name), 0, highest); };
        r.codec = track->getStringAttribute("codec");
        r.sampleRate = count("sampleRate", maxCount);
        r.bitDepth = count("bitDepth", maxCount);
        r.channels = count("channels", maxCount);
        r.duration = platform::doubleFromText(track->getStringAttribute("duration"), 0.0, platform::maxMediaSeconds);
        r.bytes =
            platform::integerFromText(track->getStringAttribute("bytes"), 0, std::numeric_limits<juce::int64>::max())
                .value_or(0);
        r.dsdMultiple = count("dsdMultiple", maxDsdMultiple);
        // A track without this attribute counts as valid.
        r.valid = track->getBoolAttribute("valid", true);
        records.add(r);
    }
    return !records.isEmpty();
}

// Whole kilohertz show no decimal, others one: 176400 leaves a remainder of 400 and gives "176.4".
juce::String formatKilohertz(int rate)
{
    if (rate % 1000 == 0)
        return juce::String(rate / 1000);
    return juce::String(rate / 1000.0, 1);
}

// Formats stand in the order they first appear among the tracks. Since codecOf upper-cases,
// "a.flac" and "b.FLAC" give one entry.
juce::String formatLabel(const juce::Array<juce::File>& tracks)
{
    juce::StringArray formats;
    for (const auto& track : tracks)
    {
        const auto codec = codecOf(track.getFullPathName());
        if (codec.isNotEmpty() && !formats.contains(codec))
            formats.add(codec);
    }
    return formats.isEmpty() ? juce::String("FORMAT UNKNOWN") : formats.joinIntoString(" / ");
}

// Without records the line falls back to track count and extensions. Otherwise one pass gathers
// ranges and the parts follow in fixed order; values that differ show as a range, so 16/44.1 and
// 24/96 tracks together give "16–24-BIT" and "44.1–96 kHz".
juce::String technicalSummary(const juce::Array<TechnicalTrackInfo>& records, const juce::Array<juce::File>& tracks)
{
    if (records.isEmpty())
        return trackCount(tracks.size()) + separator + formatLabel(tracks);

    juce::StringArray codecs, parts;
    double seconds = 0.0;
    // 0 means none seen yet, and parts whose maximum stays 0 are left out.
    int maxChannels = 0, minRate = 0, maxRate = 0, minDepth = 0, maxDepth = 0;
    bool pcm = false;
    // A set, so each multiple shows once and in rising order, DSD64 before DSD128.
    std::set<int> multiples;
    for (const auto& r : records)
    {
        if (r.codec.isNotEmpty() && !codecs.contains(r.codec))
            codecs.add(r.codec);
        seconds += r.duration;
        maxChannels = std::max(maxChannels, r.channels);
        if (r.isDsd())
        {
            multiples.insert(r.dsdMultiple);
        }
        else if (r.sampleRate > 0)
        {
            // `pcm` still tells here whether an earlier PCM track was seen, so it may be set only
            // after this line; otherwise the minimum would stay at 0.
            minRate = pcm ? std::min(minRate, r.sampleRate) : r.sampleRate;
            maxRate = std::max(maxRate, r.sampleRate);
            pcm = true;
            // A record without a depth must not pull the range down to 0.
            if (r.bitDepth >= 1)
            {
                minDepth = minDepth == 0 ? r.bitDepth : std::min(minDepth, r.bitDepth);
                maxDepth = std::max(maxDepth, r.bitDepth);
            }
        }
    }

    if (!multiples.empty())
    {
        juce::StringArray dsd;
        for (int m : multiples)
            dsd.add("DSD" + juce::String(m));
        parts.add(dsd.joinIntoString(" / "));
    }
    if (!multiples.empty() && !pcm)
    {
        // One multiple gives one rate, 64 * 44100 / 1000000 = "2.8224 MHz"; with several no single
        // rate would be true.
        if (multiples.size() == 1)
            parts.add(juce::String(static_cast<double>(*multiples.begin()) * 44100.0 / 1000000.0, 4) + " MHz");
        parts.add("1-BIT");
    }
    else
    {
        // The DSD names already stand at the front of a mixed album's line, so only the other
        // codecs are listed here.
        juce::StringArray plain;
        for (const auto& codec : codecs)
            if (!codec.startsWithIgnoreCase("DSD"))
                plain.add(codec);
        if (!plain.isEmpty())
            parts.add(plain.joinIntoString(" / "));
        if (maxDepth > 0)
            parts.add((minDepth == maxDepth ? juce::String(maxDepth)
                                            : juce::String(minDepth) + enDash + juce::String(maxDepth))
                      + "-BIT");
        if (maxRate > 0)
            parts.add((minRate == maxRate ? formatKilohertz(maxRate)
                                          : formatKilohertz(minRate) + enDash + formatKilohertz(maxRate))
                      + " kHz");
    }
    if (maxChannels == 2)
        parts.add("STEREO");
    else if (maxChannels == 1)
        parts.add("MONO");
    else if (maxChannels > 2)
        parts.add(juce::String(maxChannels) + " CHANNELS");
    // Counts the files rather than the records, so the number is right even when an index is out
    // of step with the folder.
    parts.add(trackCount(tracks.size()));
    // A total no album has (a damaged header's duration) is left out; below it the minutes convert.
    if (seconds > 0 && seconds < 1.0e17)
        parts.add(juce::String(static_cast<juce::int64>(std::llround(seconds / 60.0))) + " MIN");
    return parts.joinIntoString(separator);
}
juce::String trackFormatText(const TechnicalTrackInfo& record, const juce::String& trackPath)
{
    // Tested first because a DSD record also has a rate and a depth of 1, and would otherwise read
    // "1/2822.4".
    if (record.dsdMultiple >= 1)
        return "DSD" + juce::String(record.dsdMultiple);
    if (record.sampleRate >= 1)
        return (record.bitDepth >= 1 ? juce::String(record.bitDepth) + "/" : juce::String())
               + formatKilohertz(record.sampleRate);
    return codecOf(trackPath);
}

juce::String trackDurationText(double seconds)
{
    // Written as a negation so that a NaN, which compares false with everything, gives an empty
    // text too.
    if (!(seconds > 0.0))
        return {};
    // Limited before rounding so the result fits the integer, and rounded before the split so that
    // 59.6 gives "1:00" and never "0:60". Hours are not split off: 3725 seconds give "62:05".
    const auto whole = static_cast<juce::int64>(std::llround(std::min(seconds, platform::maxMediaSeconds)));
    return juce::String(whole / 60) + ":" + juce::String(whole % 60).paddedLeft('0', 2);
}
} // namespace lumentide::ui
