#pragma once

#include "radio/directory/RadioStation.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

// The JSON form of the radio page's state file ("radio-intelligence-v1.json"): the one place where
// stations become JSON and back. Each field is read only with its own JSON type (texts as strings,
// numbers as numbers within their range); a value of any other type reads as missing.
namespace lumentide::ui
{
juce::var stationToJson(const RadioStation& station);
// Fills the station from a station object; true when it is one to keep (a name and an http URL).
// The station is filled field by field even when the result is false.
bool stationFromJson(const juce::var& value, RadioStation& station);
// Appends every acceptable station of a JSON array; anything else adds nothing.
void readStationArray(const juce::var& value, std::vector<RadioStation>& stations);

// What a state document holds, as its reader takes it.
struct RadioStateContent
{
    struct Track
    {
        juce::String stationId, stationName, artist, title;
        juce::int64 timeMs = 0;
    };

    std::vector<RadioStation> favorites, recents;
    int qualityPolicy = 0;     // as stored; the page uses only 1, 2 and 3
    std::vector<Track> tracks; // entries with a title
    // The favourites' station objects as radioStateText writes them, summed (see
    // favouritesOnlyStateBytes); filled by readRadioState.
    size_t favoriteTextBytes = 0;
};
// The most bytes a state file may hold: its recents (24) and track history (80) are small beside the
// favourites, which the listener adds one by one; 2,048 stations at 4 KB each (the directory's own
// answers hold at most 4 MB for 1,000 stations).
inline constexpr juce::int64 maxRadioStateBytes = 8 * 1024 * 1024;

// The content of a parsed document; a root that is not an object gives nothing.
RadioStateContent readRadioState(const juce::var& root);

// What a page writes: its favourites shared with it (the page changes them only once no write holds
// them, else a copy of them), so that a save needs no copy of what may be thousands of stations; the
// rest copied.
struct RadioStateToWrite
{
    int qualityPolicy = 0;
    std::shared_ptr<const std::vector<RadioStation>> favorites; // none: no favourites
    size_t favoriteTextBytes = 0;                               // their stationTextBytes summed
    std::vector<RadioStation> recents;
    std::vector<RadioStateContent::Track> tracks;
};
// The document, on one line with its keys in order ("version" 2); with withRecentsAndTracks false,
// "recent" and "tracks" are written as empty arrays.
std::string radioStateText(const RadioStateToWrite& state, bool withRecentsAndTracks);
// The bytes of one station object in that document.
size_t stationTextBytes(const RadioStation& station);
// The bytes of the document with favourites only (radioStateText(content, false)), from the count of
// favourites and their stationTextBytes summed: what a page may write, known without writing it.
size_t favouritesOnlyStateBytes(int qualityPolicy, size_t favoriteCount, size_t favoriteTextBytes);
} // namespace lumentide::ui
