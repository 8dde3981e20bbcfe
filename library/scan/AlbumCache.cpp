#include "library/scan/AlbumCache.h"

#include "library/lists/LibraryLists.h"
#include "library/nas/NetworkPaths.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/FileStatus.h"
#include "platform/files/KeepAside.h"
#include "platform/files/PathKey.h"
#include "platform/text/EscapedLine.h"
#include "platform/text/StringHash.h"

#include <optional>
#include <utility>

namespace lumentide::ui
{
namespace
{
const juce::String relPrefix = "REL\t", countPrefix = "ALBUMS\t", endLine = "END";

// Whether a line has the form of an album line, whatever folder it names.
bool isPlainAlbumLine(const juce::String& line)
{
    return line.startsWith(relPrefix) || juce::File::isAbsolutePath(line) || isUncText(line);
}

// The line an escaped one stands for, exactly as written (a name may begin or end with spaces);
// nothing when it is no album line.
std::optional<juce::String> escapedAlbumLine(const juce::String& rawLine)
{
    auto inner = platform::unescapedLine(rawLine);
    return inner && isPlainAlbumLine(*inner) ? inner : std::nullopt;
}

bool isAlbumLine(const juce::String& rawLine)
{
    return platform::isEscapedLine(rawLine) ? escapedAlbumLine(rawLine).has_value() : isPlainAlbumLine(rawLine.trim());
}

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

// The parts of a path between its separators, "." left out and ".." taking back the part before it;
// none when ".." would climb above the first part.
std::optional<juce::StringArray> pathParts(const juce::String& path, const char* separators)
{
    juce::StringArray tokens;
    tokens.addTokens(path, separators, "");
    juce::StringArray parts;
    for (const auto& token : tokens)
    {
        if (token.isEmpty() || token == ".")
            continue;
        if (token != "..")
            parts.add(token);
        else if (parts.isEmpty())
            return std::nullopt;
        else
            parts.remove(parts.size() - 1);
    }
    return parts;
}

// The root itself, or the root followed by the parts below it, with the root's own separator.
juce::String belowRoot(const juce::String& root, const juce::StringArray& parts)
{
    if (parts.isEmpty())
        return root;
    // Joined as text: a part such as "~" is a name here, never the home folder.
    const bool rootIsPath = juce::File::isAbsolutePath(root);
    const auto base = rootIsPath ? juce::File(root).getFullPathName() : root;
    const auto separator = rootIsPath ? "/" : "\\";
    return (base.endsWith(separator) ? base : base + separator) + parts.joinIntoString(separator);
}

// A local root's own path and a separator: what every folder below it begins with.
juce::String pathPrefixOf(const juce::String& root)
{
    const auto base = juce::File(root).getFullPathName();
    return base.endsWithChar('/') ? base : base + "/";
}

// Whether the path is the prefix and names that are none of "", "." and "..": the form the writer
// gives a folder below a local root, which normalising leaves as it is.
bool isPlainPathBelow(const juce::String& prefix, const juce::String& path)
{
    if (!path.startsWith(prefix) || path.length() == prefix.length())
        return false;
    auto name = path.getCharPointer();
    for (int i = 0; i < prefix.length(); ++i)
        ++name;
    for (;;)
    {
        const auto start = name;
        int length = 0;
        while (!name.isEmpty() && *name != '/')
        {
            ++name;
            ++length;
        }
        const bool dots = (length == 1 && *start == '.') || (length == 2 && *start == '.' && start[1] == '.');
        if (length == 0 || dots)
            return false;
        if (name.isEmpty())
            return true;
        ++name;
    }
}

// An absolute path or a share text of a cache file, normalised and held to its root: the root itself
// or a folder below it (share texts compared ignoring case, as shares name them); empty otherwise.
juce::String heldToRoot(const juce::String& root, const juce::String& path)
{
    const bool rootIsPath = juce::File::isAbsolutePath(root);
    if (rootIsPath && isPlainPathBelow(pathPrefixOf(root), path))
        return path; // already in the form the rest of this would give it
    std::optional<juce::StringArray> rootParts, parts;
    if (rootIsPath && juce::File::isAbsolutePath(path))
    {
        rootParts = pathParts(juce::File(root).getFullPathName(), "/");
        parts = pathParts(juce::File(path).getFullPathName(), "/");
    }
    else if (!rootIsPath && isUncText(root) && isUncText(path))
    {
        rootParts = pathParts(normaliseNetworkPath(root), "\\");
        parts = pathParts(normaliseNetworkPath(path), "\\");
    }
    if (!rootParts || !parts || parts->size() < rootParts->size())
        return {};
    for (int i = 0; i < rootParts->size(); ++i)
        if (rootIsPath ? (*parts)[i] != (*rootParts)[i] : !(*parts)[i].equalsIgnoreCase((*rootParts)[i]))
            return {};
    parts->removeRange(0, rootParts->size());
    return belowRoot(root, *parts);
}
} // namespace

juce::File albumCacheFileIn(const juce::File& indexFolder, const juce::String& keySource)
{
    return indexFolder.getChildFile(platform::pathKey(keySource) + ".txt");
}

juce::String albumCacheText(const juce::String& root, const juce::StringArray& albums, bool networkRoot)
{
    juce::StringArray lines;
    platform::StringSet seen;
    for (const auto& album : albums)
    {
        juce::String line = album;
        if (networkRoot)
        {
            const auto relative = relativeFromRoot(root, album);
            line = relPrefix + (relative.isEmpty() ? juce::String(".") : relative);
        }
        line = platform::escapedLine(line);
        if (seen.insert(line).second)
            lines.add(line);
    }
    if (!lines.isEmpty())
    {
        lines.insert(0, countPrefix + juce::String(lines.size()));
        lines.add(endLine);
    }
    return lines.joinIntoString("\r\n");
}

void writeAlbumCache(const juce::File& file, const juce::String& root, const juce::StringArray& albums,
                     bool networkRoot, juce::int64 maxBytes)
{
    // A failed write keeps the old file whole; the shown list does not depend on it. A list past the
    // bound is not kept at all: the root is scanned at each opening rather than shown from an older
    // list or refused.
    platform::replaceCacheText(file, albumCacheText(root, albums, networkRoot), platform::LineEnds::crlf, maxBytes);
}

juce::String resolveBelowRoot(const juce::String& root, const juce::String& relative)
{
    // A cache file is text anyone may have written: ".." past the root or an absolute path would
    // name a folder outside it.
    if (relative.startsWithChar('/') || relative.startsWithChar('\\') || juce::File::isAbsolutePath(relative))
        return {};
    const auto parts = pathParts(relative, "/\\");
    return parts ? belowRoot(root, *parts) : juce::String();
}

juce::String cacheLineFolder(const juce::String& root, const juce::String& rawLine)
{
    if (platform::isEscapedLine(rawLine))
    {
        const auto inner = escapedAlbumLine(rawLine);
        if (!inner)
            return {};
        return inner->startsWith(relPrefix) ? resolveBelowRoot(root, inner->substring(relPrefix.length()))
                                            : heldToRoot(root, *inner);
    }
    const auto line = rawLine.trim();
    if (line.startsWith(relPrefix))
        return resolveBelowRoot(root, line.substring(relPrefix.length()));
    if (rawLine != line && juce::File::isAbsolutePath(rawLine) && juce::File(rawLine).isDirectory())
        return heldToRoot(root, rawLine); // a folder name that really begins or ends with spaces
    if (juce::File::isAbsolutePath(line) || isUncText(line))
        return heldToRoot(root, line);
    return {};
}

juce::StringArray albumsFromCacheText(const juce::String& text, const juce::String& root, bool networkRoot, bool* whole)
{
    juce::StringArray rawLines;
    rawLines.addLines(text);
    juce::StringArray albums;
    platform::StringSet seen; // exact: folders differing in case are two folders here
    const auto prefix = juce::File::isAbsolutePath(root) ? pathPrefixOf(root) : juce::String();
    // A file led by its count is whole only with that many album lines and its end line last.
    juce::String count;
    int albumLines = 0;
    bool counted = false, first = true, ended = false, clean = true;
    for (const auto& raw : rawLines)
    {
        const auto line = raw.trim();
        if (line.isEmpty())
            continue;
        if (std::exchange(first, false) && line.startsWith(countPrefix))
        {
            counted = true;
            count = line.substring(countPrefix.length());
            continue;
        }
        if (ended || (counted && line == endLine))
        {
            clean = clean && !ended;
            ended = true;
            continue;
        }
        ++albumLines;
        juce::String folder;
        bool exists = networkRoot;
        if (prefix.isNotEmpty() && raw.getNumBytesAsUTF8() == line.getNumBytesAsUTF8() && isPlainPathBelow(prefix, raw))
        {
            // The writer's own line for a folder below a local root names it as it stands: what
            // cacheLineFolder would make of it, worked out without taking it apart.
            folder = raw;
            platform::PathStatus status;
            exists = exists || (platform::pathStatus(folder, status) && status.isDirectory);
        }
        else
        {
            clean = clean && isAlbumLine(raw);
            folder = cacheLineFolder(root, raw);
            if (folder.isEmpty())
                continue;
            exists = exists || folderExists(folder);
        }
        if (exists && seen.insert(folder).second)
            albums.add(folder);
    }
    if (whole != nullptr)
        *whole = clean && (!counted || (ended && count == juce::String(albumLines)));
    return albums;
}
} // namespace lumentide::ui
