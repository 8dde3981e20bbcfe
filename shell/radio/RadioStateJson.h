#pragma once

#include "radio/directory/RadioStation.h"

#include <juce_core/juce_core.h>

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
};
// The most bytes a state file may hold: its recents (24) and track history (80) are small beside the
// favourites, which the listener adds one by one; 2,048 stations at 4 KB each (the directory's own
// answers hold at most 4 MB for 1,000 stations).
inline constexpr juce::int64 maxRadioStateBytes = 8 * 1024 * 1024;

// The content of a parsed document; a root that is not an object gives nothing.
RadioStateContent readRadioState(const juce::var& root);
} // namespace lumentide::ui
