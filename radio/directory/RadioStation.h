#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace lumentide::ui
{
// True when the text begins with "http" in any letter case.
bool beginsWithHttp(const juce::String& text);

// One station of the world radio directory, as the radio page, its state file and the directory
// share it. Copied and moved freely.
struct RadioStation
{
    struct AlternateStream
    {
        juce::String url;
        juce::String codec;
        int bitrate = 0; // kbps
        int votes = 0;
    };

    juce::String id;       // the directory's identifier, not trimmed
    juce::String name;     // trimmed
    juce::String url;      // the stream, trimmed
    juce::String homepage; // trimmed
    juce::String favicon;  // trimmed
    juce::String country;
    juce::String language;
    juce::String tags; // comma-separated, as delivered
    juce::String codec;
    int bitrate = 0; // kbps
    int votes = 0;
    // Other streams of the same station. After a merge every other stream is listed once by URL in
    // alternateStreams and never the station's own URL; alternateUrls holds the http ones of them.
    std::vector<juce::String> alternateUrls;
    std::vector<AlternateStream> alternateStreams;

    // Adds another stream of this station, or merges it into the known stream with its URL.
    void addAlternateStream(AlternateStream stream);
    // Gives every alternate URL a stream entry, then rebuilds alternateUrls from the streams.
    void syncAlternateUrls();
};
} // namespace lumentide::ui
