#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumentide::ui
{
// The text work of the station logo resolver: no network, no files, so each step is testable on
// strings.

struct ScoredUrl
{
    int score = 0;
    juce::String url;
};

// Scheme, "://" and host with port; empty without "://".
juce::String urlOrigin(const juce::String& url);
// An absolute URL for a reference found on the page at base; empty when none can be made.
juce::String resolveLogoUrl(const juce::String& base, const juce::String& reference);
// The trimmed value of a tag's attribute; a plain substring search for name + "=".
juce::String tagAttribute(const juce::String& tag, const juce::String& name);
// Lower case with everything but a-z and 0-9 removed.
juce::String nameToken(const juce::String& text);
// A candidate URL as it is tried: trimmed, outer quotes removed, "&amp;" and "\/" undone.
juce::String normaliseCandidateUrl(const juce::String& url);

// One page, already fetched. Positions in text and lower are the same characters.
struct PageText
{
    PageText(const juce::String& pageUrl, const juce::String& fetched);
    juce::String url;
    std::u32string text, lower; // by character: pages run to 1 MiB and are searched many times
};

// Each list holds at most 256 candidates, taken from at most 4096 tags or occurrences.
// Icon links and social-preview images, in page order.
std::vector<juce::String> pageLinkCandidates(const PageText& page);
std::vector<juce::String> pageMetaCandidates(const PageText& page);
// Image tags and image paths in scripts or styles scored against the station token; only those
// above 0, highest first.
std::vector<ScoredUrl> pageImageCandidates(const PageText& page, const juce::String& stationToken);
std::vector<ScoredUrl> embeddedAssetCandidates(const PageText& page, const juce::String& stationToken);

// A directory entry's score against the station token; below 0 when it is skipped.
int directoryCandidateScore(const juce::String& stationToken, const juce::String& candidateName, int64_t votes,
                            const juce::String& favicon, const juce::String& homepage);

// Local time with milliseconds and UTC offset ("Z" when zero), e.g. 2026-03-01T18:04:05.250+01:00.
juce::String logTimestamp(juce::Time time);
// One line of the artwork log, line feed included; carriage returns dropped.
juce::String artworkLogLine(juce::Time time, uint64_t generation, const juce::String& station,
                            const juce::String& message);
} // namespace lumentide::ui
