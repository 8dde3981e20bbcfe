/*
 * Finds possible logo addresses in a page's text and ranks them. Searches for tags and file
 * extensions run on PageText's lower-case copy, while results are cut from the original, so
 * addresses keep their case. The link, meta and image scans share tags() and tagAttribute(); the
 * embedded scan works outwards from file extensions instead. All four resolve what they find
 * against the page's address and can hold empty entries where that fails. Directory scoring and
 * log formatting stand apart, and no results are kept between calls.
 */
#include "shell/radio/StationLogoScan.h"

#include <algorithm>

namespace lumentide::ui
{
namespace
{
// Each end is tested by itself, so a lone quote goes too and the two need not match. At most one
// quote is removed from each end.
juce::String stripQuotes(juce::String text)
{
    if (text.startsWithChar('"') || text.startsWithChar('\''))
        text = text.substring(1);
    if (text.endsWithChar('"') || text.endsWithChar('\''))
        text = text.dropLastCharacters(1);
    return text;
}

std::u32string utf32(const juce::String& text)
{
    // JUCE's juce_wchar is 32 bits wide on every platform, so its characters map one to one to
    // char32_t. The copy stops at the terminating zero.
    return std::u32string(reinterpret_cast<const char32_t*>(text.toUTF32().getAddress()));
}

juce::String fromUtf32(const std::u32string& text, size_t start, size_t end)
{
    // end is exclusive. The named copy supplies the terminating zero that CharPointer_UTF32 needs
    // and lives until the String has been built from it.
    const std::u32string part = text.substr(start, end - start);
    return juce::String(juce::CharPointer_UTF32(reinterpret_cast<const juce::juce_wchar*>(part.c_str())));
}

bool isSpace(char32_t c) { return juce::CharacterFunctions::isWhitespace(static_cast<juce::juce_wchar>(c)); }

// A page is text from outside: a scan looks at so many tags or occurrences and keeps so many
// candidates, whatever the page repeats (a run tries a few dozen at most).
constexpr size_t maxExamined = 4096;
constexpr size_t maxKept = 256;

// Every "<name ... >" tag in page order, cut from the text as fetched.
std::vector<juce::String> tags(const PageText& page, const std::u32string& opening)
{
    std::vector<juce::String> found;
    size_t from = 0;
    while (found.size() < maxExamined)
    {
        const size_t start = page.lower.find(opening, from);
        if (start == std::u32string::npos)
            break;
        // The first '>' ends the tag, even one inside a quoted value. A tag that is never closed
        // ends the scan.
        const size_t close = page.lower.find(U'>', start + opening.size());
        if (close == std::u32string::npos)
            break;
        found.push_back(fromUtf32(page.text, start, close + 1));
        from = close + 1;
    }
    return found;
}

bool containsAny(const juce::String& lower, std::initializer_list<const char*> words)
{
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return lower.contains(w); });
}

void sortByScore(std::vector<ScoredUrl>& list)
{
    // Stable, so candidates with equal scores stay in the order they were found.
    std::stable_sort(list.begin(), list.end(),
                     [](const ScoredUrl& a, const ScoredUrl& b) { return a.score > b.score; });
}
} // namespace

juce::String urlOrigin(const juce::String& url)
{
    const juce::String text = url.trim();
    const int scheme = text.indexOf("://");
    if (scheme < 0)
        return {};
    // The search starts behind the three characters of "://"; otherwise its own slashes would be
    // taken for the start of the path.
    const int end = text.indexOfAnyOf("/?#", scheme + 3);
    return end < 0 ? text : text.substring(0, end);
}

juce::String resolveLogoUrl(const juce::String& base, const juce::String& reference)
{
    const juce::String ref = stripQuotes(reference.trim());
    if (ref.isEmpty() || ref.startsWithIgnoreCase("data:"))
        return {};
    if (ref.startsWithIgnoreCase("http"))
        return ref;
    // The remaining forms all borrow something from the base, so a base without "://" yields
    // nothing.
    const juce::String origin = urlOrigin(base);
    if (origin.isEmpty())
        return {};
    const juce::String baseText = base.trim();
    // Tested before the single slash, which would match it too. Such a reference names its own
    // host and takes just the scheme from the base.
    if (ref.startsWith("//"))
        return baseText.upToFirstOccurrenceOf(":", false, false) + ":" + ref;
    if (ref.startsWithChar('/'))
        return origin + ref;
    // A slash inside the query or fragment must not count as the last slash of the path.
    const juce::String plain =
        baseText.upToFirstOccurrenceOf("#", false, false).upToFirstOccurrenceOf("?", false, false);
    const int slash = plain.lastIndexOfChar('/');
    juce::String directory = origin + "/";
    // A base with no path has its last slash inside "://", for example at index 6 with an origin
    // of 18 characters, so the root directory stays. With the path "/a/b.html" the directory ends
    // in "/a/".
    if (slash >= origin.length() && plain.substring(0, slash + 1).startsWithIgnoreCase("http"))
        directory = plain.substring(0, slash + 1);
    return directory + ref;
}

juce::String tagAttribute(const juce::String& tag, const juce::String& name)
{
    const juce::String lower = tag.toLowerCase();
    // The position is found in the lower-case copy and used on the original, which keeps the
    // value's case. A space before the "=" means no match; spaces after it are skipped below.
    const int at = lower.indexOf(name.toLowerCase() + "=");
    if (at < 0)
        return {};
    int pos = at + name.length() + 1;
    const int length = tag.length();
    while (pos < length && juce::CharacterFunctions::isWhitespace(tag[pos]))
        ++pos;
    if (pos < length && (tag[pos] == '"' || tag[pos] == '\''))
    {
        // The closing quote must be the same kind as the opening one, so an apostrophe survives
        // inside double quotes. With no closing quote the value runs to the end of the tag.
        const int close = tag.indexOfChar(pos + 1, tag[pos]);
        return tag.substring(pos + 1, close < 0 ? length : close).trim();
    }
    int end = pos;
    while (end < length && !juce::CharacterFunctions::isWhitespace(tag[end]) && tag[end] != '>')
        ++end;
    return tag.substring(pos, end).trim();
}

// Makes names comparable across spacing, punctuation and case: "Radio-One 91.5" becomes
// "radioone915". A name without such letters or digits gives an empty token, which callers must
// test for, since every string contains the empty one.
juce::String nameToken(const juce::String& text)
{
    juce::String token;
    for (auto c : text.toLowerCase())
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            token << juce::String::charToString(c);
    return token;
}

juce::String normaliseCandidateUrl(const juce::String& url)
{
    // For example, a quoted "a\/b?x=1&amp;y=2" becomes a/b?x=1&y=2.
    return stripQuotes(url.trim()).replace("&amp;", "&").replace("\\/", "/");
}

// lower is copied from text, so text must stay declared before it. Lowering replaces one character
// by one character, which keeps the positions in both strings equal; tags() and
// embeddedAssetCandidates() depend on that.
PageText::PageText(const juce::String& pageUrl, const juce::String& fetched)
    : url(pageUrl), text(utf32(fetched)), lower(text)
{
    for (auto& c : lower)
        c = static_cast<char32_t>(juce::CharacterFunctions::toLowerCase(static_cast<juce::juce_wchar>(c)));
}

std::vector<juce::String> pageLinkCandidates(const PageText& page)
{
    std::vector<juce::String> found;
    for (const auto& tag : tags(page, U"<link"))
    {
        if (found.size() == maxKept)
            break;
        const juce::String rel = tagAttribute(tag, "rel").toLowerCase();
        const juce::String href = tagAttribute(tag, "href");
        // A substring test, so "shortcut icon" and "apple-touch-icon" match as well. A "data:"
        // href passes it but resolves to an empty entry.
        if ((rel.contains("icon") || rel.contains("image_src")) && href.isNotEmpty())
            found.push_back(resolveLogoUrl(page.url, href));
    }
    return found;
}

std::vector<juce::String> pageMetaCandidates(const PageText& page)
{
    std::vector<juce::String> found;
    for (const auto& tag : tags(page, U"<meta"))
    {
        if (found.size() == maxKept)
            break;
        const juce::String property = tagAttribute(tag, "property").toLowerCase();
        const juce::String name = tagAttribute(tag, "name").toLowerCase();
        const juce::String itemprop = tagAttribute(tag, "itemprop").toLowerCase();
        const juce::String content = tagAttribute(tag, "content");
        // These are whole-value comparisons: "og:image:width" must not pass, as its content is no
        // address.
        const bool image = property == "og:image" || property == "og:image:url" || name == "twitter:image"
                           || name == "twitter:image:src" || itemprop == "image" || itemprop == "logo";
        if (image && content.isNotEmpty())
            found.push_back(resolveLogoUrl(page.url, content));
    }
    return found;
}

std::vector<ScoredUrl> pageImageCandidates(const PageText& page, const juce::String& stationToken)
{
    std::vector<ScoredUrl> kept;
    for (const auto& tag : tags(page, U"<img"))
    {
        if (kept.size() == maxKept)
            break;
        juce::String src = tagAttribute(tag, "src");
        if (src.isEmpty())
            src = tagAttribute(tag, "data-src");
        // From "a.png 1x, b.png 2x" the cut at the comma leaves "a.png 1x" and the cut at the
        // space "a.png".
        if (src.isEmpty())
            src = tagAttribute(tag, "srcset")
                      .upToFirstOccurrenceOf(",", false, false)
                      .upToFirstOccurrenceOf(" ", false, false)
                      .trim();
        if (src.isEmpty() || src.startsWithIgnoreCase("data:"))
            continue;
        const juce::String alt = tagAttribute(tag, "alt"), title = tagAttribute(tag, "title"),
                           cls = tagAttribute(tag, "class"), id = tagAttribute(tag, "id");
        const juce::String srcLower = src.toLowerCase();
        int score = 0;
        // Without this test an empty token would match every image and give it both bonuses.
        if (stationToken.isNotEmpty())
        {
            if (nameToken(alt + " " + title + " " + cls + " " + id + " " + src).contains(stationToken))
                score += 220;
            // The alt text is part of the joined text above, so a station name there earns 220 +
            // 180 = 400.
            if (nameToken(alt).contains(stationToken))
                score += 180;
        }
        if (srcLower.contains("logo"))
            score += 90;
        if (cls.containsIgnoreCase("logo") || id.containsIgnoreCase("logo"))
            score += 70;
        if (alt.containsIgnoreCase("radio"))
            score += 20;
        // Taken off once, however many of the words occur. "logo" in the address alone then ends
        // at 90 - 100 = -10 and is dropped; with "logo" in the class too, 160 - 100 = 60 is kept.
        if (containsAny(srcLower, {"sprite", "avatar", "advert", "banner"}))
            score -= 100;
        if (score > 0)
            kept.push_back({score, resolveLogoUrl(page.url, src)});
    }
    sortByScore(kept);
    return kept;
}

std::vector<ScoredUrl> embeddedAssetCandidates(const PageText& page, const juce::String& stationToken)
{
    static const std::u32string extensions[] = {U".svg", U".png", U".webp", U".jpg", U".jpeg"};
    const auto startsAfter = [](char32_t c) { return c == U'"' || c == U'\'' || c == U'(' || c == U'>' || isSpace(c); };
    const auto endsAt = [](char32_t c) { return c == U'"' || c == U'\'' || c == U')' || c == U'<' || isSpace(c); };
    std::vector<ScoredUrl> kept;
    const size_t length = page.lower.size();
    // Both limits are shared by all extensions, so a page full of the first ones leaves less for
    // those that follow. The last, failed search for an extension counts as well.
    size_t examined = 0;
    for (const auto& extension : extensions)
    {
        size_t from = 0;
        while (examined < maxExamined && kept.size() < maxKept)
        {
            ++examined;
            const size_t at = page.lower.find(extension, from);
            if (at == std::u32string::npos)
                break;
            // The window bounds the work for each hit. The test keeps the unsigned subtraction
            // from wrapping: a hit at 1000 starts its window at 400, one at 250 at 0.
            const size_t windowStart = at > 600 ? at - 600 : 0;
            size_t start = windowStart;
            // Looking at i - 1 puts start just behind the nearest delimiter. If there is none, the
            // text is cut at the window's edge.
            for (size_t i = at; i > windowStart; --i)
                if (startsAfter(page.lower[i - 1]))
                {
                    start = i;
                    break;
                }
            // The forward search starts behind the extension and runs to a delimiter, so a query
            // such as "?v=2" stays part of the address.
            const size_t afterExtension = at + extension.size();
            const size_t windowEnd = std::min(length, afterExtension + 300);
            size_t end = windowEnd;
            for (size_t i = afterExtension; i < windowEnd; ++i)
                if (endsAt(page.lower[i]))
                {
                    end = i;
                    break;
                }
            // Set before the skip below, so a rejected hit still moves the search on. An address
            // holding two extensions can be found twice.
            from = afterExtension;
            // Scripts often write a slash in escaped form. Both spellings of the code are listed
            // because replace() is case-sensitive here.
            const juce::String asset = fromUtf32(page.text, start, end)
                                           .trim()
                                           .replace("\\/", "/")
                                           .replace("\\u002F", "/")
                                           .replace("\\u002f", "/")
                                           .replace("&amp;", "&");
            const juce::String lower = asset.toLowerCase();
            if (asset.isEmpty() || lower.startsWith("data:"))
                continue;
            int score = 0;
            if (stationToken.isNotEmpty() && nameToken(asset).contains(stationToken))
                score += 320;
            if (lower.contains("logo"))
                score += 120;
            if (lower.contains("station") || lower.contains("channel"))
                score += 35;
            if (lower.contains("radio"))
                score += 20;
            // The penalty cancels "logo" exactly: 120 - 120 = 0, which is not kept. A station
            // match still survives it with 320 - 120 = 200.
            if (containsAny(lower, {"sprite", "avatar", "advert", "banner"}))
                score -= 120;
            if (score > 0)
                kept.push_back({score, resolveLogoUrl(page.url, asset)});
        }
    }
    sortByScore(kept);
    return kept;
}

int directoryCandidateScore(const juce::String& stationToken, const juce::String& candidateName, int64_t votes,
                            const juce::String& favicon, const juce::String& homepage)
{
    const juce::String token = nameToken(candidateName);
    int score = 0;
    // An equal name outranks a partial one whatever the extras: a partial match reaches at most
    // 350 + 250 + 100 + 60 = 760.
    if (token == stationToken)
        score = 1000;
    else if (stationToken.isEmpty())
        return -1;
    else if (stationToken.contains(token) || token.contains(stationToken))
        score = 350;
    else
        return -1;
    // Clamped while still 64 bits wide, so a huge count cannot overflow the int and a negative one
    // takes nothing off.
    score += static_cast<int>(std::clamp<int64_t>(votes, 0, 250));
    if (favicon.startsWithIgnoreCase("http"))
        score += 100;
    if (homepage.startsWithIgnoreCase("http"))
        score += 60;
    return score;
}

juce::String logTimestamp(juce::Time time)
{
    // getMonth() counts from 0, hence the + 1.
    juce::String text = juce::String::formatted("%04d-%02d-%02dT%02d:%02d:%02d.%03d", time.getYear(),
                                                time.getMonth() + 1, time.getDayOfMonth(), time.getHours(),
                                                time.getMinutes(), time.getSeconds(), time.getMilliseconds());
    const int offset = time.getUTCOffsetSeconds();
    if (offset == 0)
        return text + "Z";
    // The sign is printed by itself, so the division works on the absolute value: -12600 seconds
    // gives 210 minutes and "-03:30".
    const int minutes = std::abs(offset) / 60;
    return text + juce::String::formatted("%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

juce::String artworkLogLine(juce::Time time, uint64_t generation, const juce::String& station,
                            const juce::String& message)
{
    const juce::String line = logTimestamp(time) + " [RadioArtwork] gen=" + juce::String(generation) + " station=\""
                              + station + "\" " + message;
    // The removal covers the station and the message too.
    return line.removeCharacters("\r") + "\n";
}
} // namespace lumentide::ui
