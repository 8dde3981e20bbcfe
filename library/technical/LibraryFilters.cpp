/*
 * Decides album filters from facts the caller already holds, without opening audio. The search
 * keeps one folded text per slot and reuses it while the slot shows the same string; the other
 * tests are stateless. In the record and file tests one qualifying track passes the whole album,
 * so a mixed album can pass several filters, and an empty list fails all but the default format
 * case.
 */
#include "library/technical/LibraryFilters.h"

#include "platform/files/Paths.h"
#include "platform/text/FoldedText.h"

namespace lumentide::ui
{
bool SearchFolds::holds(size_t slot, const juce::String& text, const juce::String& foldedPart)
{
    // A new entry already suits an empty text: empty source, ASCII, nothing folded.
    if (slot >= entries.size())
        entries.resize(slot + 1);
    auto& entry = entries[slot];
    // The entry keeps its text's storage alive, so no other text can take that address meanwhile.
    if (entry.source.getCharPointer().getAddress() != text.getCharPointer().getAddress())
    {
        entry.source = text;
        entry.ascii = platform::isAsciiText(text.toRawUTF8());
        entry.folded = entry.ascii ? juce::String() : platform::foldedText(text);
    }
    return platform::foldedTextHolds(entry.ascii ? text.toRawUTF8() : entry.folded.toRawUTF8(), entry.ascii,
                                     foldedPart);
}

bool recordsPassFormatFilter(const juce::Array<TechnicalTrackInfo>& records, int formatFilter)
{
    bool hiRes = false, rate192 = false, dsd64 = false, dsd128 = false, dsd256 = false, multichannel = false,
         pcm = false;
    for (const auto& r : records)
    {
        // 24-bit/44.1 kHz passes by depth alone; 16-bit/48 kHz does not.
        hiRes = hiRes || r.dsdMultiple > 0 || r.sampleRate > 48000 || r.bitDepth > 16;
        // DSD is kept out because its bit rate, 2822400 Hz for DSD64, would pass as a sample rate.
        rate192 = rate192 || (r.dsdMultiple <= 0 && r.sampleRate >= 192000);
        dsd64 = dsd64 || r.dsdMultiple == 64;
        dsd128 = dsd128 || r.dsdMultiple >= 128;
        dsd256 = dsd256 || r.dsdMultiple >= 256;
        multichannel = multichannel || r.channels > 2;
        pcm = pcm || (r.valid && r.dsdMultiple == 0);
    }
    switch (formatFilter)
    {
    case 1:
        return hiRes;
    case 2:
        return rate192;
    case 3:
        return dsd64;
    case 4:
        return dsd128;
    case 5:
        return dsd256;
    case 6:
        return multichannel;
    case 7:
        return pcm;
    default:
        return true;
    }
}

bool recordsPassCollectionFilter(const juce::Array<TechnicalTrackInfo>& records, int collectionFilter)
{
    for (const auto& r : records)
    {
        const auto codec = r.codec.toLowerCase();
        // Any filter number but 3 tests for DSD alone.
        if (r.dsdMultiple > 0 || (collectionFilter == 3 && (codec.contains("flac") || codec.contains("wav"))))
            return true;
    }
    return false;
}

bool filesPassCollectionFilter(const juce::Array<juce::File>& files, int collectionFilter)
{
    for (const auto& file : files)
    {
        const auto extension = platform::paths::lowerExtension(file.getFullPathName());
        if (extension == ".dsf" || extension == ".dff"
            || (collectionFilter == 3 && (extension == ".flac" || extension == ".wav")))
            return true;
    }
    return false;
}

bool listeningPassesCollectionFilter(juce::int64 lastPlayedMs, int sessions, juce::int64 nowMs, int collectionFilter)
{
    if (lastPlayedMs <= 0)
        return false;
    // Kept fractional: 30.5 days fails the recent filter, where whole days would let it pass.
    const double days = static_cast<double>(nowMs - lastPlayedMs) / 86400000.0;
    if (collectionFilter == 5)
        return days <= 30.0;
    // Albums played between 30 and 45 days ago pass neither filter.
    return collectionFilter == 6 && sessions > 0 && days >= 45.0;
}
} // namespace lumentide::ui
