#include "playback/prefetch/TrackPreloadService.h"

#include "platform/files/AppDataFolders.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/FileStatus.h"
#include "platform/files/Paths.h"
#include "platform/system/LocalTime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumentide::app
{
namespace
{
uint64_t fnv1a64(const char* bytes, size_t count)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < count; ++i)
    {
        hash ^= static_cast<unsigned char>(bytes[i]);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// ISO 8601 local time with milliseconds and the zone's offset at that moment ("Z" for none).
juce::String localTimeText(int64_t millisSince1970)
{
    platform::LocalTime local;
    if (!platform::localTimeAt(millisSince1970, local))
        platform::localTimeAt(0, local);
    char text[96];
    const double seconds = local.second + local.millisecond / 1000.0;
    int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%06.03f", local.year, local.month,
                               local.day, local.hour, local.minute, seconds);
    if (local.utcOffsetMinutes == 0)
        std::snprintf(text + length, sizeof text - static_cast<size_t>(length), "Z");
    else
    {
        // The sign stands apart from the hours, so an offset under one hour west keeps its minus.
        const int magnitude = std::abs(local.utcOffsetMinutes);
        std::snprintf(text + length, sizeof text - static_cast<size_t>(length), "%c%02d:%02d",
                      local.utcOffsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    }
    return juce::String(text);
}
} // namespace

juce::String TrackPreloadService::classifyFormat(const juce::String& path)
{
    // ".dsf" gives "DSF", ".flac" "FLAC" and so on: every known label is the extension's own name.
    auto label = platform::paths::extension(path);
    while (label.startsWithChar('.'))
        label = label.substring(1);
    return label.toUpperCase();
}

juce::File TrackPreloadService::manifestFileFor(const juce::String& path)
{
    const auto root = platform::roamingAppDataRoot();
    if (root == juce::File())
        return {};
    const auto utf8 = path.toUTF8();
    const uint64_t key = fnv1a64(utf8.getAddress(), path.getNumBytesAsUTF8());
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.prefetch", static_cast<unsigned long long>(key));
    return root.getChildFile("Lumentide").getChildFile("cache").getChildFile(name);
}

void TrackPreloadService::writeManifest(const PrefetchEntry& completed)
{
    const auto file = manifestFileFor(completed.path);
    if (file == juce::File() || !file.getParentDirectory().createDirectory().wasOk())
        return;

    platform::PathStatus status;
    const int64_t modified = platform::pathStatus(completed.path, status) ? status.lastWriteMillis : 0;
    juce::String text;
    text << "path=" << completed.path << "\n"
         << "size=" << juce::String(completed.size) << "\n"
         << "cached=" << juce::String(completed.cached) << "\n"
         << "format=" << completed.format << "\n"
         << "modified=" << localTimeText(modified) << "\n";

    // No carriage return ever reaches the file, not even one inside the path.
    auto bytes = text.toStdString();
    bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
    // A failed write leaves an earlier manifest in place; nobody is told.
    platform::replaceFileContents(file, bytes.data(), bytes.size());
}
} // namespace lumentide::app
