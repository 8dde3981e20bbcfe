#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

// What each audio file of an album really is, kept per album in a small XML file so the library can
// filter and describe albums without opening their audio again (also while a share is offline).
namespace lumentide::ui
{
struct TechnicalTrackInfo
{
    juce::String codec; // "FLAC", "WAV", "MP3", "DSF", "DFF", or "DSD64" etc. for an understood DSD header
    int sampleRate = 0; // Hz; for DSD the bit rate per channel
    int bitDepth = 0;   // 1 for DSD
    int channels = 0;
    double duration = 0.0; // seconds
    juce::int64 bytes = 0; // file size
    int dsdMultiple = 0;   // round(rate / 44100) for DSD, else 0
    bool valid = false;    // the probe obtained a sample rate

    bool isDsd() const { return dsdMultiple > 0; }
    bool operator==(const TechnicalTrackInfo& other) const;
};

// One file's record, read through the player's own header checks (WAV, DSF, DFF), so a file the
// player refuses is not valid here and shows no numbers. DSD files are never decoded: only their
// chunk headers are read.
TechnicalTrackInfo probeTechnicalInfo(const juce::String& path);

// An album's audio files, below it at any depth, in track order (sortTrackFiles).
juce::Array<juce::File> albumTrackFiles(const juce::File& album);
// The shortest text that reads back as the same double (the framework here has no serialiser for it).
juce::String shortestText(double value);
// Track order: platform::sortTrackEntries with names in natural order: parent folder ignoring case
// (two equal but for case each whole), then file name (Album, then Album/CD1, then Album/CD2; "2"
// before "10").
void sortTrackFiles(juce::Array<juce::File>& files);

// The key of an album's tracks in track order (each one's path below the album, size and last
// write, hashed), which an index written for them holds: one written for other tracks, for these in
// another order, or before a track was replaced or renamed in place of another, is told apart.
// 16 lower-case hexadecimal digits.
juce::String trackListKey(const juce::String& album, const juce::Array<juce::File>& tracks);
// Whether an index read with these records and key stands for the album's tracks, record by record:
// one record per track, and the key of these very files as they are now. An index of an earlier
// form (no key, or the key of the paths alone in its "tracks") stands for none: it is read as ever
// where the key does not matter, and its album probed again where it does.
bool technicalIndexFits(const juce::Array<TechnicalTrackInfo>& records, const juce::String& key,
                        const juce::String& album, const juce::Array<juce::File>& tracks);

// The index file's text: root "technical" (version "2", album, and the files' key in "files" when
// given) and one positional "track" per file.
juce::String technicalIndexText(const juce::String& album, const juce::Array<TechnicalTrackInfo>& records,
                                const juce::String& key = {});
// The most bytes an index file may hold: what its writer gives for an album of a million tracks (a
// collector's whole library in one folder), at most 230 bytes a record whatever its values.
inline constexpr juce::int64 maxTechnicalIndexBytes = 256 * 1024 * 1024;
// Fills the records (and `key`, when given, with the files' key the file holds, else empty) from a
// file; false when it is missing, foreign, of another version, empty or larger than its bound. A
// number no record can hold reads as missing (0).
bool readTechnicalIndexFile(const juce::File& file, juce::Array<TechnicalTrackInfo>& records,
                            juce::int64 maxBytes = maxTechnicalIndexBytes, juce::String* key = nullptr);
// Replaces the file with the album's records. An index past its bound is not written and an older
// one is removed, so the album is probed again at its next pass rather than refused. True when
// written.
bool writeTechnicalIndexFile(const juce::File& file, const juce::String& album,
                             const juce::Array<TechnicalTrackInfo>& records,
                             juce::int64 maxBytes = maxTechnicalIndexBytes, const juce::String& key = {});
// The same from the file's text.
bool readTechnicalIndexText(const juce::String& text, juce::Array<TechnicalTrackInfo>& records,
                            juce::String* key = nullptr);

// 96000 gives "96", 44100 gives "44.1".
juce::String formatKilohertz(int rate);
// The tracks' distinct extensions, upper-cased, joined with " / "; "FORMAT UNKNOWN" for none.
juce::String formatLabel(const juce::Array<juce::File>& tracks);
// "1 TRACK", "2 TRACKS".
juce::String trackCount(int count);
// A track row's format column: "DSD64", "24/96", "44.1", else the file's extension ("FLAC").
juce::String trackFormatText(const TechnicalTrackInfo& record, const juce::String& trackPath);
// A track row's duration column, rounded to whole seconds ("3:07"); empty when not above 0.
juce::String trackDurationText(double seconds);
// The open album's line: formats, depth, rate, channels, tracks and minutes.
juce::String technicalSummary(const juce::Array<TechnicalTrackInfo>& records, const juce::Array<juce::File>& tracks);
} // namespace lumentide::ui
