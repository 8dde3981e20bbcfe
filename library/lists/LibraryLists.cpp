#include "library/lists/LibraryLists.h"

#include "library/nas/NetworkPaths.h"
#include "platform/files/AppDataFolders.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/KeepAside.h"
#include "platform/files/TextFileLines.h"
#include "platform/text/EscapedLine.h"

namespace lumentide::ui
{
namespace
{
// A TAB separates a share from its root, so neither may hold one.
juce::String withoutTabs(const juce::String& text) { return text.replaceCharacter('\t', ' '); }

// A share, a TAB and its root, as one line.
juce::String networkSourceLine(const juce::String& share, const juce::String& root)
{
    return platform::escapedLine(withoutTabs(share) + "\t" + withoutTabs(root));
}

const std::string crlf = "\r\n";

// Appends the entries that are not empty and not yet in the list (`sameListEntry`).
class ListBuilder
{
public:
    explicit ListBuilder(juce::StringArray& target) : list(target)
    {
        for (const auto& entry : list)
            seen.insert(entry);
    }
    void add(const juce::String& entry)
    {
        if (entry.isNotEmpty() && seen.insert(entry))
            list.add(entry);
    }

private:
    juce::StringArray& list;
    ListEntrySet seen;
};

// The sources.txt lines as loading reads them, then the roots of the saved shares.
juce::StringArray localSourcesFrom(const juce::StringArray& lines, const juce::Array<NetworkSource>& shares)
{
    juce::StringArray sources;
    ListBuilder builder(sources);
    for (const auto& line : lines)
        builder.add(sourceRootFromEntry(line));
    for (const auto& share : shares)
        builder.add(share.root);
    return sources;
}

juce::StringArray entriesFrom(const juce::StringArray& lines)
{
    juce::StringArray entries;
    ListBuilder builder(entries);
    for (const auto& line : lines)
        builder.add(line);
    return entries;
}

// network-sources.txt lines into sources (first share wins); flags lines written before roots
// were stored beside their shares.
juce::Array<NetworkSource> networkSourcesFrom(const juce::StringArray& lines, bool& needsRewrite, ListEntrySet& shares)
{
    juce::Array<NetworkSource> sources;
    for (const auto& line : lines)
    {
        const int tab = line.indexOfChar('\t');
        const auto shareText = tab < 0 ? line : line.substring(0, tab);
        // The line's own ends are trimmed already, unless it was escaped to keep them; white space
        // after the TAB goes. A root that holds a line break came from an escaped line, kept whole.
        auto rootText = tab < 0 ? juce::String() : line.substring(tab + 1);
        if (!rootText.containsAnyOf("\r\n"))
            rootText = rootText.trimStart();
        const auto share = normaliseNetworkPath(shareText);
        if (rootText.isEmpty())
            rootText = share;
        if (tab < 0)
            needsRewrite = true;
        if (share.isEmpty() || !shares.insert(normaliseNetworkPath(share)))
            continue;
        sources.add({share, sourceRootFromEntry(rootText), NetworkState::Saved});
    }
    return sources;
}

juce::int64 boundOf(LibraryList list) { return list == LibraryList::sources ? maxSourceListBytes : maxAlbumListBytes; }

juce::StringArray& listIn(LibraryListSet& lists, LibraryList list)
{
    switch (list)
    {
    case LibraryList::sources:
        return lists.localSources;
    case LibraryList::references:
        return lists.references;
    case LibraryList::albumFavorites:
        break;
    }
    return lists.albumFavorites;
}

// Reference shelf seeded once from the now-playing panel's list; an existing references.txt, even
// an empty one, is never replaced.
void migrateReferences(const juce::File& indexFolder)
{
    const auto references = libraryListFile(indexFolder, LibraryList::references);
    const auto favorites = indexFolder.getChildFile("favorites.txt");
    std::vector<platform::RawLine> lines;
    if (references.existsAsFile() || !favorites.existsAsFile()
        || !platform::withinSizeBound(favorites, maxAlbumListBytes) || !platform::readRawLines(favorites, lines))
        return;
    // Copied line for line as bytes, with CR LF line ends.
    for (auto& line : lines)
        if (!line.end.empty())
            line.end = crlf;
    platform::writeRawLines(references, lines);
}
} // namespace

juce::String networkStateWord(NetworkState state)
{
    switch (state)
    {
    case NetworkState::Saved:
        return "SAVED";
    case NetworkState::Connecting:
        return "CONNECTING";
    case NetworkState::Online:
        return "ONLINE";
    case NetworkState::Offline:
        break;
    }
    return "OFFLINE";
}

bool folderExists(const juce::String& path)
{
    return !isUncText(path) && juce::File::isAbsolutePath(path) && juce::File(path).isDirectory();
}

juce::File libraryIndexFolder()
{
    auto folder = platform::lumentideDataFolder().getChildFile("LibraryIndex");
    folder.createDirectory();
    return folder;
}

juce::File playlistsFolder()
{
    auto folder = libraryIndexFolder().getChildFile("Playlists");
    folder.createDirectory();
    return folder;
}

juce::File libraryListFile(const juce::File& indexFolder, LibraryList list)
{
    switch (list)
    {
    case LibraryList::sources:
        return indexFolder.getChildFile("sources.txt");
    case LibraryList::references:
        return indexFolder.getChildFile("references.txt");
    case LibraryList::albumFavorites:
        break;
    }
    return indexFolder.getChildFile("album_favorites.txt");
}

juce::File networkSourcesFile(const juce::File& indexFolder) { return indexFolder.getChildFile("network-sources.txt"); }

namespace
{
juce::StringArray decodedLines(const std::vector<platform::RawLine>& raw)
{
    juce::StringArray lines;
    for (const auto& line : raw)
        if (const auto entry = platform::listLineEntry(platform::decodeRawLine(line.bytes)); entry.isNotEmpty())
            lines.add(entry);
    return lines;
}

// A sources.txt line whose bytes are not UTF-8 names a folder no path the player holds could name:
// read in another encoding it would be another folder. It is no source, and no entry matches it.
bool namesNoSource(LibraryList list, const platform::RawLine& line)
{
    return list == LibraryList::sources && !platform::isWellFormedUtf8(line.bytes);
}

// The sources.txt lines as entries; those that are not UTF-8 go to `notUtf8`, as names read them.
juce::StringArray sourceLines(const std::vector<platform::RawLine>& raw, juce::StringArray& notUtf8)
{
    std::vector<platform::RawLine> named;
    notUtf8.clear();
    for (const auto& line : raw)
    {
        if (!namesNoSource(LibraryList::sources, line))
            named.push_back(line);
        else if (const auto entry = platform::listLineEntry(platform::decodeName(line.bytes)); entry.isNotEmpty())
            notUtf8.add(entry);
    }
    return decodedLines(named);
}

// What a line of the list means as an entry.
juce::String listEntryOf(LibraryList list, const platform::RawLine& line)
{
    if (namesNoSource(list, line))
        return {};
    const auto entry = platform::listLineEntry(platform::decodeRawLine(line.bytes));
    return list == LibraryList::sources ? sourceRootFromEntry(entry) : entry;
}

// Gives `lists` the lines as the list's entries.
void takeListLines(LibraryList list, const std::vector<platform::RawLine>& raw, LibraryListSet& lists)
{
    if (list == LibraryList::sources)
        lists.localSources = localSourcesFrom(sourceLines(raw, lists.sourcesNotUtf8), lists.networkSources);
    else
        listIn(lists, list) = entriesFrom(decodedLines(raw));
}

// Reads a list to change; false with the place and the system's reason when it cannot be read.
bool readListToChange(const juce::File& file, juce::int64 maxBytes, std::vector<platform::RawLine>& raw,
                      juce::String* failure)
{
    juce::String reason;
    if (platform::readRawLines(file, raw, maxBytes, &reason))
        return true;
    if (failure != nullptr)
        *failure = fileFailure(file, reason);
    return false;
}

// Adds a line so that removing it gives the file back byte for byte: after a last line without an
// end it follows a CR LF given to that line; after one with an end it takes a CR LF itself.
void appendListLine(std::vector<platform::RawLine>& raw, platform::RawLine line)
{
    line.end = raw.empty() || raw.back().end.empty() ? std::string() : crlf;
    platform::appendRawLine(raw, std::move(line), crlf);
}

// Writes the changed lines, unless nothing changed or the list would pass its bound; false with the
// place and the reason.
bool writeChangedList(const juce::File& file, const std::vector<platform::RawLine>& raw, bool changed,
                      juce::int64 maxBytes, juce::String* failure)
{
    juce::String reason;
    if (!changed || platform::writeRawLinesWithin(file, raw, maxBytes, &reason))
        return true;
    if (failure != nullptr)
        *failure = fileFailure(file, reason);
    return false;
}

// Writes the changed lines; `lists` gets the file's content, as changed or, when the write failed,
// as it still is.
bool finishListChange(const juce::File& file, LibraryList list, const std::vector<platform::RawLine>& raw,
                      const std::vector<platform::RawLine>& before, bool changed, LibraryListSet& lists,
                      juce::String* failure)
{
    const bool written = writeChangedList(file, raw, changed, boundOf(list), failure);
    takeListLines(list, written ? raw : before, lists);
    return written;
}
} // namespace

juce::String fileFailure(const juce::File& file, const juce::String& reason)
{
    return file.getFullPathName() + "\n" + reason;
}

bool sameListEntry(const juce::String& a, const juce::String& b)
{
    return isUncText(a) && isUncText(b) ? a.equalsIgnoreCase(b) : a == b;
}

ListEntrySet::ListEntrySet(const juce::StringArray& entries)
{
    for (const auto& entry : entries)
        insert(entry);
}

juce::String ListEntrySet::keyOf(const juce::String& entry) { return isUncText(entry) ? entry.toUpperCase() : entry; }

int findListEntry(const juce::StringArray& entries, const juce::String& entry)
{
    for (int i = 0; i < entries.size(); ++i)
        if (sameListEntry(entries[i], entry))
            return i;
    return -1;
}

juce::StringArray readListLines(const juce::File& file, juce::int64 maxBytes)
{
    std::vector<platform::RawLine> raw;
    platform::readRawLines(file, raw, maxBytes);
    return decodedLines(raw);
}

bool writeListLines(const juce::File& file, const juce::StringArray& lines)
{
    return platform::replaceFileText(file, lines.joinIntoString("\n"), platform::LineEnds::crlf);
}

juce::String sourceRootFromEntry(const juce::String& text)
{
    if (text.isEmpty())
        return {};
    if (isUncText(text))
        return normaliseNetworkPath(text);
    if (juce::File::isAbsolutePath(text))
        return juce::File(text).getFullPathName();
    return juce::File::getCurrentWorkingDirectory().getChildFile(text).getFullPathName();
}

LibraryListSet loadLibraryListSet(const juce::File& indexFolder)
{
    LibraryListSet lists;
    bool rewriteShares = false;
    ListEntrySet shares;

    const auto shareLines = readListLines(networkSourcesFile(indexFolder), maxSourceListBytes);
    lists.networkSources = networkSourcesFrom(shareLines, rewriteShares, shares);
    std::vector<platform::RawLine> sourcesRaw;
    platform::readRawLines(libraryListFile(indexFolder, LibraryList::sources), sourcesRaw, maxSourceListBytes);
    lists.localSources = localSourcesFrom(sourceLines(sourcesRaw, lists.sourcesNotUtf8), lists.networkSources);

    // UNC roots added as plain sources become saved shares.
    for (const auto& entry : lists.localSources)
    {
        const auto share = normaliseNetworkPath(entry);
        if (share.startsWith("\\\\") && shares.insert(normaliseNetworkPath(share)))
        {
            lists.networkSources.add({share, entry, NetworkState::Saved});
            rewriteShares = true;
        }
    }
    if (rewriteShares)
        writeListLines(networkSourcesFile(indexFolder), networkSourceLines(lists.networkSources));

    migrateReferences(indexFolder);
    lists.references =
        entriesFrom(readListLines(libraryListFile(indexFolder, LibraryList::references), maxAlbumListBytes));
    lists.albumFavorites =
        entriesFrom(readListLines(libraryListFile(indexFolder, LibraryList::albumFavorites), maxAlbumListBytes));
    return lists;
}

juce::StringArray networkSourceLines(const juce::Array<NetworkSource>& sources)
{
    juce::StringArray lines;
    for (const auto& source : sources)
    {
        const auto share = normaliseNetworkPath(source.sharePath);
        if (share.isNotEmpty() && source.root.isNotEmpty())
            lines.add(networkSourceLine(share, source.root));
    }
    return lines;
}

bool changeListEntry(const juce::File& indexFolder, LibraryList list, const juce::String& entry, bool add,
                     LibraryListSet& lists, juce::String* failure)
{
    const auto file = libraryListFile(indexFolder, list);
    std::vector<platform::RawLine> before;
    if (!readListToChange(file, boundOf(list), before, failure))
        return false;
    auto raw = before;
    bool present = false;
    for (size_t i = raw.size(); i-- > 0;)
    {
        if (!sameListEntry(listEntryOf(list, raw[i]), entry))
            continue;
        present = true;
        if (!add)
            platform::removeRawLine(raw, i);
    }
    const bool changed = add ? !present && entry.isNotEmpty() : present;
    if (add && changed)
        appendListLine(raw, platform::encodeRawLine(platform::escapedLine(entry), {}));
    return finishListChange(file, list, raw, before, changed, lists, failure);
}

bool replaceListEntry(const juce::File& indexFolder, LibraryList list, const juce::String& entry,
                      const juce::String& replacement, LibraryListSet& lists, juce::String* failure)
{
    const auto file = libraryListFile(indexFolder, list);
    std::vector<platform::RawLine> before;
    if (!readListToChange(file, boundOf(list), before, failure))
        return false;
    auto raw = before;
    bool changed = false;
    for (auto& line : raw)
        if (sameListEntry(listEntryOf(list, line), entry))
        {
            line.bytes = platform::escapedLine(replacement).toStdString();
            changed = true;
        }
    return finishListChange(file, list, raw, before, changed, lists, failure);
}

bool changeNetworkSource(const juce::File& indexFolder, const NetworkSource& source, bool add, LibraryListSet& lists,
                         juce::String* failure)
{
    const auto file = networkSourcesFile(indexFolder);
    std::vector<platform::RawLine> before;
    if (!readListToChange(file, maxSourceListBytes, before, failure))
        return false;
    auto raw = before;
    const auto wanted = normaliseNetworkPath(source.sharePath);
    const auto line = platform::encodeRawLine(networkSourceLine(wanted, source.root), {});
    bool found = false, changed = false;
    for (size_t i = 0; i < raw.size();)
    {
        const auto text = platform::listLineEntry(platform::decodeRawLine(raw[i].bytes));
        const auto share = normaliseNetworkPath(text.upToFirstOccurrenceOf("\t", false, false));
        const bool matches = share.isNotEmpty() && share.equalsIgnoreCase(wanted);
        // The first line of the share is the one read; adding gives it the new root.
        if (matches && !add)
        {
            platform::removeRawLine(raw, i);
            changed = true;
            continue;
        }
        if (matches && !found && source.root.isNotEmpty() && raw[i].bytes != line.bytes)
        {
            raw[i].bytes = line.bytes;
            changed = true;
        }
        found = found || matches;
        ++i;
    }
    if (add && !found && wanted.isNotEmpty() && source.root.isNotEmpty())
    {
        appendListLine(raw, line);
        changed = true;
    }
    const bool written = writeChangedList(file, raw, changed, maxSourceListBytes, failure);

    bool needsRewrite = false;
    ListEntrySet shares;
    auto sources = networkSourcesFrom(decodedLines(written ? raw : before), needsRewrite, shares);
    for (auto& kept : sources)
        if (const int old = findNetworkSourceByShare(lists.networkSources, kept.sharePath); old >= 0)
            kept.state = lists.networkSources.getReference(old).state;
    lists.networkSources = sources;
    return written;
}

int findNetworkSourceByShare(const juce::Array<NetworkSource>& sources, const juce::String& path)
{
    const auto wanted = normaliseNetworkPath(path);
    for (int i = 0; i < sources.size(); ++i)
        if (normaliseNetworkPath(sources.getReference(i).sharePath).equalsIgnoreCase(wanted))
            return i;
    return -1;
}

int findNetworkSourceByRoot(const juce::Array<NetworkSource>& sources, const juce::String& root)
{
    for (int i = 0; i < sources.size(); ++i)
        if (sources.getReference(i).root.equalsIgnoreCase(root))
            return i;
    return root.startsWith("\\\\") ? findNetworkSourceByShare(sources, root) : -1;
}
} // namespace lumentide::ui
