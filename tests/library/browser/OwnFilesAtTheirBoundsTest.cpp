// The player's own files written near their bounds by their own writers and read back whole by their
// readers. The bounds of the history, the technical index and an album cache are a hundred megabytes
// or more (their benchmark writes and reads them there); their writers and readers keep whatever bound
// they are given, sixteen megabytes here.
#include "library/lists/LibraryLists.h"
#include "library/reference/ReferenceMoment.h"
#include "library/scan/AlbumCache.h"
#include "library/technical/TechnicalIndex.h"
#include "platform/files/TextFileLines.h"
#include "playback/model/ListeningHistoryFile.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
// Fills each kind of file with generated entries until it is just below its bound, then checks
// that its reader returns the same entries. Every kind is one row pairing a writer with a reader,
// and the single test drives all rows alike. Only the file and an entry count pass between the two
// halves: the reader's half builds the expected entries again from the count, so the generators
// must give the same values on every call.
constexpr juce::int64 largeFileBound = 16 * 1024 * 1024;

// A long path with characters the writers escape and keep, different for each entry.
juce::String entryPath(int i)
{
    // The literal goes through fromUTF8 because it holds the two-byte é, which juce::String's
    // plain char constructor does not accept.
    return juce::String::fromUTF8("/home/listener/Music/Caf\xc3\xa9 & \"Friends\" <Live>/Album ") + juce::String(i)
           + " 'x'";
}

struct OwnFile
{
    // Serves both as the file's name in the temporary folder and as the label of a failed check.
    const char* name;
    // In bytes. It has to be the bound the row's writer and reader work to, since the test
    // measures the written file against it.
    juce::int64 bound;
    // Writes the first `entries` entries; false when the writer did not write them.
    std::function<bool(const juce::File&, int entries)> write;
    // Whether the file holds exactly the first `entries` entries, in order.
    std::function<bool(const juce::File&, int entries)> readsBack;
};

std::vector<ListeningHistoryEntry> historyEntries(int entries)
{
    std::vector<ListeningHistoryEntry> history;
    // Every number depends on i, so a lost or swapped entry shows. Entry 3 gets 3, 21, 3.125 and
    // 1765771200003; eighths are exact in binary, which lets the fractions be compared with ==.
    for (int i = 0; i < entries; ++i)
        history.push_back({entryPath(i), i, i * 7, i + 0.125, 1765771200000 + i});
    return history;
}

TechnicalTrackInfo technicalRecord(int i)
{
    TechnicalTrackInfo record;
    record.codec = i % 2 == 0 ? "FLAC" : "DSF";
    record.sampleRate = 44100 + i;
    record.bitDepth = 24;
    record.channels = 2;
    // A third has no finite decimal or binary form, so the exact comparison after reading holds
    // only if the file keeps every digit that matters.
    record.duration = i + 1.0 / 3.0;
    // The LL makes the product 64-bit: 3,000,000,000 is already past the largest signed 32-bit
    // value.
    record.bytes = 1000000000LL * 3 + i;
    record.dsdMultiple = i % 2 == 0 ? 0 : 64;
    // False for 0, 3, 6 and so on. Against the alternating codec this gives all four pairings
    // within four records: FLAC invalid, DSF valid, FLAC valid, DSF invalid.
    record.valid = i % 3 != 0;
    return record;
}

juce::Array<ReferenceMoment> moments(int entries)
{
    juce::Array<ReferenceMoment> list;
    for (int i = 0; i < entries; ++i)
        list.add({entryPath(i) + "/01.flac", i + 0.5, "VOCALS+STAGE", "note " + juce::String(i) + " & more"});
    return list;
}

bool sameMoments(const juce::Array<ReferenceMoment>& a, const juce::Array<ReferenceMoment>& b)
{
    // With both end iterators given, lists of different lengths compare unequal instead of being
    // read past the shorter one's end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const ReferenceMoment& x, const ReferenceMoment& y) {
                          return x.track == y.track && x.seconds == y.seconds && x.roles == y.roles && x.note == y.note;
                      });
}

juce::StringArray albumFolders(const juce::String& root, int entries)
{
    juce::StringArray albums;
    // substring(1) drops the path's leading slash, so root "/music" gives
    // "/music/home/listener/..." with a single separator.
    for (int i = 0; i < entries; ++i)
        albums.add(root + "/" + entryPath(i).substring(1));
    return albums;
}

OwnFile momentsFile()
{
    return {"an album's moments", maxMomentsFileBytes,
            [](const juce::File& file, int entries)
            {
                juce::String reason;
                return writeMomentsFile(file, moments(entries), reason);
            },
            [](const juce::File& file, int entries)
            {
                bool readCleanly = false;
                // The read must stay left of the &&: it sets readCleanly, which is tested only
                // afterwards.
                return sameMoments(readMomentsFile(file, readCleanly), moments(entries)) && readCleanly;
            }};
}

OwnFile compareQueueFile()
{
    return {"the compare queue", maxMomentsFileBytes,
            [](const juce::File& file, int entries)
            {
                juce::String reason;
                // Any outcome other than written counts as a failed write, which makes the test
                // try fewer entries.
                return writeCompareQueueFile(file, moments(entries), reason) == CompareQueueWrite::written;
            },
            [](const juce::File& file, int entries)
            { return sameMoments(readCompareQueueFile(file), moments(entries)); }};
}

OwnFile listFile(const char* name, juce::int64 bound)
{
    // The bound is captured by value because the lambdas outlive this call.
    return {name, bound,
            [bound](const juce::File& file, int entries)
            {
                const auto lines = albumFolders("/music", entries);
                // writeListLines is given no bound, so the size is checked first, in UTF-8 bytes
                // (é counts as two) and with the line breaks. A list that is too long returns
                // false before anything is written.
                return lines.joinIntoString("\r\n").getNumBytesAsUTF8() <= static_cast<size_t>(bound)
                       && writeListLines(file, lines);
            },
            [bound](const juce::File& file, int entries)
            { return readListLines(file, bound) == albumFolders("/music", entries); }};
}
} // namespace

TEST(OwnFilesAtTheirBounds, EachIsWrittenNearItsBoundAndReadBackWhole)
{
    const juce::String shareRoot = "/run/user/1000/gvfs/smb-share:server=nas,share=music";
    const std::vector<OwnFile> files{
        {"the listening history", largeFileBound,
         [](const juce::File& file, int entries)
         { return writeListeningHistoryFile(file, historyEntries(entries), largeFileBound).written; },
         [](const juce::File& file, int entries)
         {
             const auto read = readListeningHistoryFile(file, largeFileBound).entries;
             const auto written = historyEntries(entries);
             return std::equal(read.begin(), read.end(), written.begin(), written.end(),
                               [](const ListeningHistoryEntry& a, const ListeningHistoryEntry& b)
                               {
                                   return a.path == b.path && a.sessions == b.sessions && a.trackStarts == b.trackStarts
                                          && a.seconds == b.seconds && a.lastPlayedMs == b.lastPlayedMs;
                               });
         }},
        {"a technical index", largeFileBound,
         [](const juce::File& file, int entries)
         {
             juce::Array<TechnicalTrackInfo> records;
             for (int i = 0; i < entries; ++i)
                 records.add(technicalRecord(i));
             return writeTechnicalIndexFile(file, entryPath(0), records, largeFileBound);
         },
         [](const juce::File& file, int entries)
         {
             juce::Array<TechnicalTrackInfo> records;
             // The count is checked first so that the loop below never indexes past the records
             // read.
             if (!readTechnicalIndexFile(file, records, largeFileBound) || records.size() != entries)
                 return false;
             for (int i = 0; i < entries; ++i)
             {
                 const auto expected = technicalRecord(i);
                 const auto& r = records.getReference(i);
                 if (r.codec != expected.codec || r.sampleRate != expected.sampleRate || r.duration != expected.duration
                     || r.bytes != expected.bytes || r.dsdMultiple != expected.dsdMultiple || r.valid != expected.valid)
                     return false;
             }
             return true;
         }},
        momentsFile(),
        compareQueueFile(),
        {"an album cache", largeFileBound,
         [shareRoot](const juce::File& file, int entries)
         {
             const auto albums = albumFolders(shareRoot, entries);
             writeAlbumCache(file, shareRoot, albums, true, largeFileBound);
             return file.existsAsFile();
         },
         [shareRoot](const juce::File& file, int entries)
         {
             // The root and the flag repeat what the cache was written with.
             return albumsFromCacheText(platform::loadTextFile(file, largeFileBound), shareRoot, true)
                    == albumFolders(shareRoot, entries);
         }},
        listFile("an album list", maxAlbumListBytes),
        listFile("the source list", maxSourceListBytes),
    };
    test::TempFolder temp;
    for (const auto& own : files)
    {
        const auto file = temp.file(own.name);
        // As many entries as fill the file to just below its bound, found from the sizes written.
        int entries = 1000;
        // A refused write cuts the count by 5%; a file under 98% of the bound rescales it by the
        // size measured, aiming at 99.7%. If 1000 entries took 100,000 bytes of 16,777,216, the
        // next try is 167,268. Later entries have longer numbers, so that try can overshoot and be
        // refused, giving 158,904. Leaving by the break matters: only then is entries the count
        // the file was last written with.
        for (int round = 0; round < 8; ++round)
        {
            if (!own.write(file, entries))
                entries = entries * 95 / 100;
            else if (file.getSize() < own.bound * 98 / 100)
                entries = static_cast<int>(entries * 0.997 * static_cast<double>(own.bound)
                                           / static_cast<double>(file.getSize()));
            else
                break;
        }
        // These are expectations, not assertions, so one kind that fails does not keep the
        // remaining kinds from being tried.
        EXPECT_LE(file.getSize(), own.bound) << own.name;
        EXPECT_GE(file.getSize(), own.bound * 98 / 100) << own.name;
        EXPECT_TRUE(own.readsBack(file, entries)) << own.name << ", " << entries << " entries";
        file.deleteFile();
    }
}
