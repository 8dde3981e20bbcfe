#include "library/scan/AlbumCache.h"

#include "library/lists/LibraryLists.h"
#include "library/nas/NetworkPaths.h"
#include "platform/files/PathKey.h"

#include <unordered_set>

namespace lumentide::ui
{
namespace
{
const juce::String relPrefix = "REL\t";

juce::String relativeFromRoot(const juce::String& root, const juce::String& album)
{
    if (album == root)
        return ".";
    if (juce::File::isAbsolutePath(root) && juce::File::isAbsolutePath(album))
        return juce::File(album).getRelativePathFrom(juce::File(root)).replaceCharacter('\\', '/');
    // A share text that is no local path: plain text below the root.
    const auto base = root.endsWithChar('\\') ? root : root + "\\";
    return (album.startsWith(base) ? album.substring(base.length()) : album).replaceCharacter('\\', '/');
}

// A cache file is text anyone may have written: ".." past the root or an absolute path would name
// a folder outside it.
bool leavesRoot(const juce::String& relative)
{
    if (relative.startsWithChar('/') || relative.startsWithChar('\\') || juce::File::isAbsolutePath(relative))
        return true;
    juce::StringArray parts;
    parts.addTokens(relative.replaceCharacter('\\', '/'), "/", "");
    int depth = 0;
    for (const auto& part : parts)
    {
        if (part == "..")
            --depth;
        else if (part.isNotEmpty() && part != ".")
            ++depth;
        if (depth < 0)
            return true;
    }
    return false;
}

struct StringHash
{
    size_t operator()(const juce::String& s) const { return static_cast<size_t>(s.hashCode64()); }
};
} // namespace

juce::File albumCacheFileIn(const juce::File& indexFolder, const juce::String& keySource)
{
    return indexFolder.getChildFile(platform::pathKey(keySource) + ".txt");
}

juce::String albumCacheText(const juce::String& root, const juce::StringArray& albums, bool networkRoot)
{
    juce::StringArray lines;
    std::unordered_set<juce::String, StringHash> seen;
    for (const auto& album : albums)
    {
        juce::String line = album;
        if (networkRoot)
        {
            const auto relative = relativeFromRoot(root, album);
            line = relPrefix + (relative.isEmpty() ? juce::String(".") : relative);
        }
        if (seen.insert(line).second)
            lines.add(line);
    }
    return lines.joinIntoString("\r\n");
}

juce::String resolveBelowRoot(const juce::String& root, const juce::String& relative)
{
    if (relative == ".")
        return root;
    if (leavesRoot(relative))
        return {};
    if (juce::File::isAbsolutePath(root))
        return juce::File(root).getChildFile(relative.replaceCharacter('\\', '/')).getFullPathName();
    const auto base = root.endsWithChar('\\') ? root : root + "\\";
    return base + relative.replaceCharacter('/', '\\');
}

juce::StringArray albumsFromCacheText(const juce::String& text, const juce::String& root, bool networkRoot)
{
    juce::StringArray rawLines;
    rawLines.addLines(text);
    juce::StringArray albums;
    std::unordered_set<juce::String, StringHash> seen; // exact: folders differing in case are two folders here
    for (const auto& raw : rawLines)
    {
        const auto line = raw.trim();
        if (line.isEmpty())
            continue;
        juce::String folder;
        if (line.startsWith(relPrefix))
        {
            folder = resolveBelowRoot(root, line.substring(relPrefix.length()));
            if (folder.isEmpty())
                continue;
        }
        else if (raw != line && juce::File::isAbsolutePath(raw) && juce::File(raw).isDirectory())
            folder = raw; // a folder name that really begins or ends with spaces
        else if (juce::File::isAbsolutePath(line))
            folder = juce::File(line).getFullPathName();
        else if (isUncText(line))
            folder = line;
        else
            continue;
        if (!networkRoot && !folderExists(folder))
            continue;
        if (seen.insert(folder).second)
            albums.add(folder);
    }
    return albums;
}
} // namespace lumentide::ui
