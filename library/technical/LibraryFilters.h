#pragma once

#include "library/technical/TechnicalIndex.h"

#include <juce_core/juce_core.h>

#include <vector>

// The album filters' tests on what is already known of an album: its technical records and its
// listening history. The browser gathers those and asks these.
namespace lumentide::ui
{
// The search's test over the albums: whether an album's text holds what the user typed as the user
// reads both, letters composed one way and case folded in every script (platform/text/FoldedText.h).
// Each text is folded the first time it is searched and kept for as long as its slot holds that same
// text (the same string, not only equal letters): the search runs over every album at each key, and
// folding is many times slower than searching. ASCII texts, nearly every folder path, are searched as
// they stand. Message thread only.
class SearchFolds
{
public:
    // Whether `text`, the one slot `slot` holds now, holds `foldedPart` (platform::foldedText).
    bool holds(size_t slot, const juce::String& text, const juce::String& foldedPart);
    void clear() { entries = {}; }

private:
    struct Entry
    {
        juce::String source, folded; // folded: empty for an ASCII text
        bool ascii = true;
    };
    std::vector<Entry> entries;
};

// Format filter: 0 any, 1 Hi-Res, 2 192 kHz and above, 3 DSD64, 4 DSD128 and above, 5 DSD256 and
// above, 6 multichannel, 7 PCM (a valid record that is not DSD).
bool recordsPassFormatFilter(const juce::Array<TechnicalTrackInfo>& records, int formatFilter);

// Collection filters 3 (lossless) and 4 (DSD) decided from the index of an offline album.
bool recordsPassCollectionFilter(const juce::Array<TechnicalTrackInfo>& records, int collectionFilter);
// The same decided from the album's audio files by extension.
bool filesPassCollectionFilter(const juce::Array<juce::File>& files, int collectionFilter);

// Collection filters 5 (recent: played at most 30 days ago) and 6 (rediscover: at least one session
// and played at least 45 days ago). Never played (0 or less) fails both.
bool listeningPassesCollectionFilter(juce::int64 lastPlayedMs, int sessions, juce::int64 nowMs, int collectionFilter);
} // namespace lumentide::ui
