#include "radio/directory/RadioStation.h"

#include <algorithm>

namespace lumentide::ui
{
bool beginsWithHttp(const juce::String& text) { return text.startsWithIgnoreCase("http"); }

void RadioStation::addAlternateStream(AlternateStream stream)
{
    stream.url = stream.url.trim();
    if (!beginsWithHttp(stream.url) || stream.url == url)
        return;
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
    const auto hasStream = [this](const juce::String& candidate)
    {
        return std::any_of(alternateStreams.begin(), alternateStreams.end(),
                           [&](const AlternateStream& s) { return s.url == candidate; });
    };
    for (const auto& alternate : alternateUrls)
        if (alternate.isNotEmpty() && alternate != url && !hasStream(alternate))
            alternateStreams.push_back({alternate, {}, 0, 0});
    alternateUrls.clear();
    for (const auto& stream : alternateStreams)
        if (beginsWithHttp(stream.url) && stream.url != url
            && std::find(alternateUrls.begin(), alternateUrls.end(), stream.url) == alternateUrls.end())
            alternateUrls.push_back(stream.url);
}
} // namespace lumentide::ui
