/*
 * Converts listening moments, role flags and times between their values in memory and the text
 * that is stored or shown. The moments file and the compare queue go through the same XML writer
 * and parser, and differ in tag names, a version attribute and how trouble is reported. A document
 * that cannot be used gives an empty list, while one unusable entry is dropped and the rest are
 * kept. Writing builds the whole text first and hands it over in one call.
 */
#include "library/reference/ReferenceMoment.h"

#include "library/reference/IndexTextFile.h"
#include "library/technical/TechnicalIndex.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/KeepAside.h"
#include "platform/files/TextFileLines.h"
#include "platform/text/CheckedValues.h"
#include "platform/text/NestingDepth.h"
#include "platform/text/OutsideText.h"
#include "platform/text/XmlListText.h"

#include <algorithm>
#include <cmath>

namespace lumentide::ui
{
namespace
{
// A flag's position picks its keyword, so callers must keep the order of referenceRoleKeywords:
// {true, false, true, false, false} gives VOCALS and STAGE, which joinRoles turns into
// "VOCALS+STAGE".
juce::StringArray setRoleKeywords(const std::array<bool, 5>& roles)
{
    juce::StringArray set;
    for (size_t i = 0; i < roles.size(); ++i)
        if (roles[i])
            set.add(referenceRoleKeywords[i]);
    return set;
}
} // namespace

juce::String joinRoles(const std::array<bool, 5>& roles) { return setRoleKeywords(roles).joinIntoString("+"); }

juce::String rolesFileText(const std::array<bool, 5>& roles) { return setRoleKeywords(roles).joinIntoString("\r\n"); }

std::array<bool, 5> parseRolesFileText(const juce::String& text)
{
    // Starts with no role set, so empty text gives five false flags. Unknown lines set nothing,
    // and repeated or reordered keywords give the same result.
    std::array<bool, 5> roles{};
    juce::StringArray lines;
    lines.addLines(text);
    for (const auto& line : lines)
    {
        const auto keyword = line.trim().toUpperCase();
        for (size_t i = 0; i < roles.size(); ++i)
            if (keyword == referenceRoleKeywords[i])
                roles[i] = true;
    }
    return roles;
}

juce::String referenceMomentsXml(const juce::Array<ReferenceMoment>& moments, const juce::String& rootTag,
                                 const juce::String& itemTag, const juce::StringPairArray& attributes)
{
    platform::XmlListText text(rootTag.toRawUTF8());
    for (const auto& key : attributes.getAllKeys())
        text.rootAttribute(key.toRawUTF8(), attributes[key]);
    for (const auto& moment : moments)
    {
        text.item(itemTag.toRawUTF8());
        text.attribute("track", moment.track);
        text.attribute("seconds", shortestText(moment.seconds));
        text.attribute("roles", moment.roles);
        text.attribute("note", moment.note);
    }
    return platform::decodeText(text.finish());
}

juce::Array<ReferenceMoment> parseReferenceMoments(const juce::String& xmlText, const juce::String& rootTag,
                                                   const juce::String& itemTag, bool* readCleanly)
{
    juce::Array<ReferenceMoment> moments;
    const auto root = platform::parseXmlWithinDepth(xmlText);
    const bool parsed = root != nullptr && root->hasTagName(rootTag);
    // Set before the early return, so the caller also learns of a failure. Entries skipped below
    // do not change it: a proper document with one trackless entry still counts as read cleanly.
    if (readCleanly != nullptr)
        *readCleanly = parsed;
    if (!parsed)
        return moments;
    for (auto* item : root->getChildWithTagNameIterator(itemTag))
    {
        ReferenceMoment moment;
        moment.track = item->getStringAttribute("track");
        if (moment.track.isEmpty())
            continue;
        // A position no track has (negative, beyond any length, not finite) reads as missing: 0.
        moment.seconds = platform::doubleFromText(item->getStringAttribute("seconds"), 0.0, platform::maxMediaSeconds);
        moment.roles = item->getStringAttribute("roles");
        moment.note = item->getStringAttribute("note");
        moments.add(std::move(moment));
    }
    return moments;
}

juce::Array<ReferenceMoment> readMomentsFile(const juce::File& file, bool& readCleanly)
{
    bool cleanText = true, cleanDocument = true;
    auto moments = parseReferenceMoments(readIndexText(file, maxMomentsFileBytes, cleanText), "referenceMoments",
                                         "moment", &cleanDocument);
    // Kept as two flags because unclean bytes can still leave a document that parses. The moments
    // found are returned either way.
    readCleanly = cleanText && cleanDocument;
    return moments;
}

bool writeMomentsFile(const juce::File& file, const juce::Array<ReferenceMoment>& moments, juce::String& reason)
{
    // No moments means empty text rather than a root without children, because empty text is what
    // gets the file removed.
    return writeIndexText(file, moments.isEmpty() ? juce::String() : referenceMomentsXml(moments), maxMomentsFileBytes,
                          reason);
}

juce::Array<ReferenceMoment> readCompareQueueFile(const juce::File& file)
{
    return parseReferenceMoments(platform::loadTextFile(file, maxMomentsFileBytes, platform::NotUtf8::replaced),
                                 "referenceCompare", "item");
}

CompareQueueWrite writeCompareQueueFile(const juce::File& file, const juce::Array<ReferenceMoment>& items,
                                        juce::String& reason)
{
    // A queue past its bound is not written, as its reader would refuse it. An empty one removes the
    // file; one past the bound read as empty is kept aside rather than lost.
    juce::StringPairArray version;
    version.set("version", "1");
    const auto text =
        items.isEmpty() ? juce::String() : referenceMomentsXml(items, "referenceCompare", "item", version);
    // Measured in encoded bytes with CRLF line ends, as a character count would come out too low
    // for accented paths and line breaks. Exactly 1,048,576 bytes still passes. Leaving here
    // touches neither the file nor `reason`.
    if (platform::textFileBytes(text, platform::LineEnds::crlf).size() > static_cast<size_t>(maxMomentsFileBytes))
        return CompareQueueWrite::full;
    return writeIndexText(file, text, maxMomentsFileBytes, reason) ? CompareQueueWrite::written
                                                                   : CompareQueueWrite::failed;
}

juce::String formatMomentTime(double seconds)
{
    // The default rounding mode: halves to even. Beyond any track's length (or not a number) the
    // time is held to that length's bound, so the conversion below is always defined.
    const double rounded = std::nearbyint(std::clamp(seconds, 0.0, platform::maxMediaSeconds));
    // A NaN fails this comparison and becomes 0 instead of reaching the cast. Ties go to the even
    // second: 124.5 gives 124 and 125.5 gives 126.
    const auto whole = rounded > 0.0 ? static_cast<long long>(rounded) : 0LL;
    // Minutes are not carried into hours: 3725 seconds reads "62:05", and 6000 seconds reads
    // "100:00".
    return juce::String(whole / 60).paddedLeft('0', 2) + ":" + juce::String(whole % 60).paddedLeft('0', 2);
}
} // namespace lumentide::ui
