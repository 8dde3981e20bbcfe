#include "playback/model/ListeningHistoryFile.h"

#include "platform/text/CheckedValues.h"
#include "platform/text/NestingDepth.h"

#include <limits>

namespace lumentide::ui
{
namespace
{
int32_t readCount(const juce::XmlElement& element, const char* name)
{
    return platform::intFromText(element.getStringAttribute(name), 0, std::numeric_limits<int32_t>::max());
}

int64_t readMilliseconds(const juce::XmlElement& element)
{
    // 2^63 is the first double beyond the range; every double below it converts exactly.
    constexpr double limit = 9223372036854775808.0;
    const double value = platform::doubleFromText(element.getStringAttribute("lastPlayedMs"), -limit, limit);
    return value < limit ? static_cast<int64_t>(value) : 0;
}

double readSeconds(const juce::XmlElement& element)
{
    return platform::doubleFromText(element.getStringAttribute("seconds"), 0.0, std::numeric_limits<double>::max());
}
} // namespace

std::vector<ListeningHistoryEntry> listeningHistoryFromText(const juce::String& text, bool& parsed)
{
    std::vector<ListeningHistoryEntry> entries;
    const auto root = platform::parseXmlWithinDepth(text);
    parsed = root != nullptr && root->getTagName().equalsIgnoreCase("listeningHistory");
    if (!parsed)
        return entries;
    for (auto* album : root->getChildIterator())
    {
        if (!album->getTagName().equalsIgnoreCase("album"))
            continue;
        ListeningHistoryEntry entry;
        entry.path = album->getStringAttribute("path");
        if (entry.path.isEmpty())
            continue;
        entry.sessions = readCount(*album, "sessions");
        entry.trackStarts = readCount(*album, "trackStarts");
        entry.seconds = readSeconds(*album);
        entry.lastPlayedMs = readMilliseconds(*album);
        entries.push_back(entry);
    }
    return entries;
}
} // namespace lumentide::ui
