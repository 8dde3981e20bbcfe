#include "library/technical/LibraryFilters.h"

#include "platform/files/Paths.h"

#include <cstring>

namespace lumentide::ui
{
namespace
{
bool isAscii(const char* text)
{
    for (; *text != 0; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80)
            return false;
    return true;
}

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
} // namespace

bool searchTextMatches(const juce::String& text, const juce::String& part)
{
    const char* haystack = text.toRawUTF8();
    const char* needle = part.toRawUTF8();
    // Other texts as the framework compares them: some letters outside ASCII upper-case into it.
    if (!isAscii(haystack) || !isAscii(needle))
        return text.containsIgnoreCase(part);
    const auto length = std::strlen(needle);
    for (; *haystack != 0; ++haystack)
    {
        size_t i = 0;
        while (i < length && haystack[i] != 0 && upperAscii(haystack[i]) == upperAscii(needle[i]))
            ++i;
        if (i == length)
            return true;
    }
    return length == 0;
}

bool recordsPassFormatFilter(const juce::Array<TechnicalTrackInfo>& records, int formatFilter)
{
    bool hiRes = false, rate192 = false, dsd64 = false, dsd128 = false, dsd256 = false, multichannel = false,
         pcm = false;
    for (const auto& r : records)
    {
        hiRes = hiRes || r.dsdMultiple > 0 || r.sampleRate > 48000 || r.bitDepth > 16;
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
    const double days = static_cast<double>(nowMs - lastPlayedMs) / 86400000.0;
    if (collectionFilter == 5)
        return days <= 30.0;
    return collectionFilter == 6 && sessions > 0 && days >= 45.0;
}
} // namespace lumentide::ui
