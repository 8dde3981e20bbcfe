/*
 * Keeps a station's two lists of other streams in step: detailed entries in one, plain http URLs
 * in the other. Adding a stream updates both, while the sync step makes them agree from whatever
 * they hold. URLs are compared exactly, letter case included.
 */
#include "radio/directory/RadioStation.h"

#include <algorithm>
#include <unordered_set>

namespace lumentide::ui
{
bool beginsWithHttp(const juce::String& text) { return text.startsWithIgnoreCase("http"); }

void RadioStation::addAlternateStream(AlternateStream stream)
{
    stream.url = stream.url.trim();
    if (!beginsWithHttp(stream.url) || stream.url == url)
        return;
    // A known stream keeps its codec and bitrate and takes just what it lacks. Votes take the
    // maximum, so entries with 5 and 3 give 5, not 8.
    auto known = std::find_if(alternateStreams.begin(), alternateStreams.end(),
                              [&](const AlternateStream& s) { return s.url == stream.url; });
    if (known == alternateStreams.end())
        alternateStreams.push_back(stream);
    else
    {
        if (known->codec.isEmpty() && stream.codec.isNotEmpty())
            known->codec = stream.codec;
        if (known->bitrate <= 0 && stream.bitrate > 0)
            known->bitrate = stream.bitrate;
        known->votes = std::max(known->votes, stream.votes);
    }
    if (std::find(alternateUrls.begin(), alternateUrls.end(), stream.url) == alternateUrls.end())
        alternateUrls.push_back(stream.url);
}

void RadioStation::syncAlternateUrls()
{
    if (alternateUrls.empty() && alternateStreams.empty())
        return;
    // Sets of the URLs seen keep this linear in the streams: a directory answer may list hundreds.
    std::unordered_set<juce::String> streamUrls;
    for (const auto& stream : alternateStreams)
        streamUrls.insert(stream.url);
    // The set already holds the stream URLs, so insert succeeds just for a URL that has no entry
    // yet, and a repeated one adds a single entry.
    for (const auto& alternate : alternateUrls)
        if (alternate.isNotEmpty() && alternate != url && streamUrls.insert(alternate).second)
            alternateStreams.push_back({alternate, {}, 0, 0});
    alternateUrls.clear();
    std::unordered_set<juce::String> listed;
    for (const auto& stream : alternateStreams)
        if (beginsWithHttp(stream.url) && stream.url != url && listed.insert(stream.url).second)
            alternateUrls.push_back(stream.url);
}
} // namespace lumentide::ui
