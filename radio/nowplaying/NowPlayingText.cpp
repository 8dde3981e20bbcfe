/*
 * Turns the raw metadata of a station into an artist and a title. Bytes enter through
 * streamTitleFromMetadata, which finds the quoted value and decodes it. parseNowPlaying looks for
 * named fields in such text, tries the separators if it finds none, and cleans what it returns.
 * The panel functions are a separate, looser reading that shares just the title keys. Nothing is
 * kept between calls; the order of the constant tables decides which key or separator wins.
 */
#include "radio/nowplaying/NowPlayingText.h"

#include "platform/text/OutsideText.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cwctype>

namespace lumentide::app
{
namespace
{
// Searched in this order, so a filled "title" wins over "song" even where "song" comes first in
// the text.
const std::vector<std::wstring> titleKeys{L"title",     L"track",    L"song",    L"songtitle",  L"tracktitle",
                                          L"trackname", L"songname", L"current", L"nowplaying", L"icytitle"};
const std::vector<std::wstring> artistKeys{L"artist",      L"performer", L"author",  L"band",
                                           L"albumartist", L"creator",   L"composer"};
const std::array<const char*, 6> panelArtistKeys{"artist", "performer", "author", "band", "creator", "composer"};
// Lower case, because they are searched in lowered text.
const std::array<const wchar_t*, 8> cutMarkers{L";url=",     L"streamurl=", L"trackid=", L"mediaid=",
                                               L"mediabase", L"cartcutid=", L"taid=",    L"tpid="};
const std::array<const char*, 6> trackingMarkers{"url", "id", "taid", "tpid", "mediabase", "cartcut"};
// Tried in this order, not by position: "A | B - C" splits at the dash into "A | B" and "C".
const std::array<const wchar_t*, 4> separators{L" - ", L" \u2013 ", L" \u2014 ", L" | "};

constexpr size_t cleanedLimit = 180;
constexpr int panelKeyedLimit = 120;
constexpr int panelPlainLimit = 160;

bool isSpace(wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }

bool isQuote(wchar_t c) { return c == L'"' || c == L'\''; }

void replaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to)
{
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text cannot loop.
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}
} // namespace

// For blank text the forward search stops at the end and the backward one at the start, so first
// is not before last and the result is empty.
std::wstring trimWhitespace(const std::wstring& text)
{
    const auto first = std::find_if_not(text.begin(), text.end(), isSpace);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    return first < last ? std::wstring(first, last) : std::wstring();
}

// Maps one character to one, so a position in the lowered text is valid in the original;
// extractMetadataValue depends on that.
std::wstring toLowerWide(const std::wstring& text)
{
    std::wstring lower(text);
    for (auto& c : lower)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return lower;
}

std::wstring decodeHtmlEntities(const std::wstring& text)
{
    std::wstring s(text);
    // The ampersand comes first, so doubly escaped text unfolds in one call: "&amp;quot;" becomes
    // "&quot;" and then a quote.
    replaceAll(s, L"&amp;", L"&");
    replaceAll(s, L"&quot;", L"\"");
    replaceAll(s, L"&apos;", L"'");
    replaceAll(s, L"&#39;", L"'");
    replaceAll(s, L"&lt;", L"<");
    replaceAll(s, L"&gt;", L">");
    return trimWhitespace(s);
}

std::wstring cleanMetadataText(const std::wstring& text)
{
    std::wstring s = decodeHtmlEntities(trimWhitespace(text));
    for (const wchar_t* marker : cutMarkers)
    {
        // Lowered anew for each marker, since an earlier cut may have shortened the text.
        // "Song;URL=x" becomes "Song".
        const auto at = toLowerWide(s).find(marker);
        if (at != std::wstring::npos)
            s.resize(at);
    }
    if (s.size() > cleanedLimit)
        s.resize(cleanedLimit);
    return trimWhitespace(s);
}

std::wstring extractMetadataValue(const std::wstring& text, const std::wstring& key)
{
    if (key.empty())
        return {};
    const std::wstring lt = toLowerWide(text);
    const std::wstring lk = toLowerWide(key);
    const size_t n = text.size();
    size_t from = 0;
    for (;;)
    {
        const size_t p = lt.find(lk, from);
        if (p == std::wstring::npos)
            return {};
        // Set before the checks, so the search goes on behind a rejected hit instead of finding it
        // again.
        from = p + lk.size();
        // "title" inside "songtitle" or "my_title" does not start a word and is passed over.
        if (p > 0 && (std::iswalnum(static_cast<wint_t>(lt[p - 1])) != 0 || lt[p - 1] == L'_'))
            continue;
        size_t i = p + lk.size();
        while (i < n && isSpace(text[i]))
            ++i;
        if (i >= n)
            continue;
        // A quote here closes a quoted key and must be followed by a colon; an equals sign after
        // it is rejected.
        if (isQuote(text[i]))
        {
            ++i;
            while (i < n && isSpace(text[i]))
                ++i;
            if (i >= n || text[i] != L':')
                continue;
        }
        else if (text[i] != L'=' && text[i] != L':')
            continue;
        ++i;
        while (i < n && isSpace(text[i]))
            ++i;
        if (i >= n)
            return {};
        std::wstring value;
        // A quoted value may contain commas and semicolons. It runs to the next quote of its kind,
        // or to the end of the text if none follows.
        if (isQuote(text[i]))
        {
            const size_t close = text.find(text[i], i + 1);
            value = text.substr(i + 1, close == std::wstring::npos ? std::wstring::npos : close - i - 1);
        }
        else
        {
            const size_t end = text.find_first_of(L";,}", i);
            value = text.substr(i, end == std::wstring::npos ? std::wstring::npos : end - i);
        }
        const std::wstring v = trimWhitespace(value);
        // An empty value does not end the search: in "title=;title=Song" the first hit yields
        // nothing and the second gives "Song".
        if (!v.empty())
            return decodeHtmlEntities(v);
    }
}

std::wstring firstMetadataValue(const std::wstring& text, const std::vector<std::wstring>& keys)
{
    for (const auto& key : keys)
        if (auto value = extractMetadataValue(text, key); !value.empty())
            return value;
    return {};
}

void parseNowPlaying(const std::wstring& text, std::wstring& artist, std::wstring& title)
{
    artist.clear();
    title.clear();
    const std::wstring cleaned = cleanMetadataText(text);
    if (cleaned.empty())
        return;
    // Named fields are read from the uncut text: "A;url=x;title=Song" cleans to "A", but its title
    // is still found.
    const std::wstring t = firstMetadataValue(text, titleKeys);
    const std::wstring a = firstMetadataValue(text, artistKeys);
    if (!t.empty() || !a.empty())
    {
        artist = cleanMetadataText(a);
        title = cleanMetadataText(t);
        if (title.empty())
            title = L"Live radio";
        return;
    }
    for (const wchar_t* separator : separators)
    {
        const size_t length = std::wcslen(separator);
        // The first hit splits, so "A - B - C" gives artist "A" and title "B - C".
        const size_t p = cleaned.find(separator);
        if (p != std::wstring::npos && p >= 1 && p + length < cleaned.size())
        {
            artist = cleanMetadataText(cleaned.substr(0, p));
            title = cleanMetadataText(cleaned.substr(p + length));
            return;
        }
    }
    title = cleaned;
}

juce::String extractPanelMetadataValue(const juce::String& text, const juce::String& key)
{
    // No word boundary is required, so "title" also matches in "songtitle=", and just the first
    // hit is tried.
    const int p = text.toLowerCase().indexOf(key.toLowerCase() + "=");
    if (p < 0)
        return {};
    const int n = text.length();
    int i = p + key.length() + 1;
    while (i < n && juce::CharacterFunctions::isWhitespace(text[i]))
        ++i;
    if (i >= n)
        return {};
    if (text[i] == '\'' || text[i] == '"')
    {
        const int close = text.indexOfChar(i + 1, text[i]);
        if (close > i)
            return text.substring(i + 1, close).trim();
        // Without a closing quote the opening one is skipped and the value ends like an unquoted
        // one.
        ++i;
    }
    int end = n;
    for (int k = i; k < n; ++k)
        if (text[k] == ';' || text[k] == ',')
        {
            end = k;
            break;
        }
    return text.substring(i, end).trim();
}

juce::String panelMetadataField(const juce::String& text, bool wantArtist)
{
    const juce::String t = text.trim();
    if (t.isEmpty())
        return {};
    std::vector<juce::String> keys;
    if (wantArtist)
        keys.assign(panelArtistKeys.begin(), panelArtistKeys.end());
    else
        for (const auto& key : titleKeys)
            keys.emplace_back(key.c_str());
    for (const auto& key : keys)
        if (const auto v = extractPanelMetadataValue(t, key); v.isNotEmpty())
            return v.substring(0, panelKeyedLimit);
    // No named field was found: text with an equals sign and a tracking marker yields nothing,
    // other text is returned whole, whichever field was asked for.
    const juce::String lower = t.toLowerCase();
    if (lower.containsChar('='))
        for (const char* marker : trackingMarkers)
            if (lower.contains(marker))
                return {};
    return t.replace("&amp;", "&").replace("&quot;", "\"").replace("&#39;", "'").substring(0, panelPlainLimit);
}

std::wstring decodeTitleBytes(const uint8_t* bytes, size_t length)
{
    return platform::decodeText(bytes, length).toWideCharPointer();
}

std::wstring streamTitleFromMetadata(const uint8_t* block, size_t length)
{
    static const char marker[] = "StreamTitle='";
    const size_t markerLength = sizeof(marker) - 1;
    const uint8_t* end = block + length;
    const uint8_t* found = std::search(block, end, marker, marker + markerLength);
    if (found == end)
        return {};
    const uint8_t* start = found + markerLength;
    // The value must leave room for its closing "';".
    if (end - start < 2)
        return {};
    // Quote and semicolon are searched together, so the apostrophe in StreamTitle='Don't Stop';
    // does not end the title.
    static const char closing[] = "';";
    const uint8_t* stop = std::search(start, end, closing, closing + 2);
    if (stop == end || stop == start)
        return {};
    return decodeTitleBytes(start, static_cast<size_t>(stop - start));
}
} // namespace lumentide::app
