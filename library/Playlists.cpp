/*
 * Reads, extends and trims M3U playlists as plain text, and finds the playlist files of the
 * library's folders. Reading and removing both split the text through linesWithEnds, so the line
 * index that readPlaylistEntries hands out is the one removePlaylistLine expects. Relative entries
 * are resolved against the playlist's own folder, and a track is matched by its full path without
 * regard to case. A change writes the whole file anew.
 */
#include "library/Playlists.h"

#include "library/LibraryLists.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/FolderListing.h"

namespace lumentide::ui
{
namespace
{
// The lines with their ends, so that all but one can be written back exactly.
juce::StringArray linesWithEnds(const juce::String& text)
{
    juce::StringArray lines;
    auto start = text.getCharPointer(), p = start;
    while (!p.isEmpty())
    {
        const auto c = *p;
        if (c == '\r' || c == '\n')
        {
            // A CR LF pair counts as one end, so "a\r\nb" gives "a\r\n" and "b".
            auto next = p + 1;
            if (c == '\r' && *next == '\n')
                ++next;
            lines.add(juce::String(start, next));
            start = p = next;
        }
        else
        {
            ++p;
        }
    }
    // Only a last line without an end is left here; text that closes with a line end adds no empty
    // line.
    if (start != p)
        lines.add(juce::String(start, p));
    return lines;
}

bool namesTrack(const juce::String& line, const juce::File& folder, const juce::File& track)
{
    const auto entry = line.trim();
    return entry.isNotEmpty() && !entry.startsWithChar('#')
           && resolvePlaylistLine(entry, folder).getFullPathName().equalsIgnoreCase(track.getFullPathName());
}

bool anyLineNames(const juce::StringArray& lines, const juce::File& folder, const juce::File& track)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const juce::String& line) { return namesTrack(line, folder, track); });
}
} // namespace

juce::StringArray splitPlaylistLines(const juce::String& text)
{
    juce::StringArray lines;
    for (const auto& line : linesWithEnds(text))
        lines.add(line.trimCharactersAtEnd("\r\n"));
    return lines;
}

juce::File resolvePlaylistLine(const juce::String& line, const juce::File& playlistFolder)
{
    const auto path = line.replaceCharacter('\\', '/');
    if (path.startsWithChar('/'))
        return juce::File("/").getChildFile(path.substring(1));
    return playlistFolder.getChildFile(path);
}

juce::String cleanPlaylistName(const juce::String& typed)
{
    // The second trim is needed because the removal can bare a space: "Jazz ?" becomes "Jazz " and
    // then "Jazz". A name made only of these characters comes back empty.
    return typed.trim().removeCharacters("<>:\"/\\|?*").trim();
}

juce::Array<PlaylistEntry> readPlaylistEntries(const juce::File& playlist)
{
    juce::Array<PlaylistEntry> entries;
    const auto lines = splitPlaylistLines(playlist.loadFileAsString());
    const auto folder = playlist.getParentDirectory();
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto line = lines[i].trim();
        if (line.isEmpty() || line.startsWithChar('#'))
            continue;
        const auto file = resolvePlaylistLine(line, folder);
        // The index counts blank and comment lines too: after "#EXTM3U" and an empty line, the
        // first track has index 2. Entries whose file is missing are left out.
        if (file.existsAsFile())
            entries.add({file, i});
    }
    return entries;
}

juce::Array<juce::File> readPlaylist(const juce::File& playlist)
{
    juce::Array<juce::File> files;
    for (const auto& entry : readPlaylistEntries(playlist))
        files.add(entry.file);
    return files;
}

bool playlistNamesTrack(const juce::File& playlist, const juce::File& track)
{
    juce::StringArray lines;
    lines.addLines(playlist.loadFileAsString());
    return anyLineNames(lines, playlist.getParentDirectory(), track);
}

bool appendToPlaylist(const juce::File& track, const juce::File& playlist)
{
    if (!track.existsAsFile() || !playlist.existsAsFile())
        return false;
    juce::StringArray lines;
    lines.addLines(playlist.loadFileAsString());
    // A track already named counts as success and the file stays untouched.
    if (anyLineNames(lines, playlist.getParentDirectory(), track))
        return true;
    if (lines.isEmpty())
        lines.add("#EXTM3U");
    lines.add(track.getFullPathName());
    return platform::replaceFileText(playlist, lines.joinIntoString("\n") + "\n", platform::LineEnds::crlf);
}

int removePlaylistLine(const juce::File& playlist, int line, const juce::File& track)
{
    juce::MemoryBlock bytes;
    if (!playlist.loadFileAsData(bytes))
        return -1;
    // Loading as a string drops a UTF-8 byte order mark, so it is looked for in the raw bytes and
    // written back in front.
    static const char bom[] = {'\xef', '\xbb', '\xbf'};
    const bool hasBom = bytes.getSize() >= 3 && std::memcmp(bytes.getData(), bom, 3) == 0;
    auto lines = linesWithEnds(playlist.loadFileAsString());
    const auto folder = playlist.getParentDirectory();
    int found = line >= 0 && line < lines.size() && namesTrack(lines[line], folder, track) ? line : -1;
    for (int i = 0; i < lines.size() && found < 0; ++i)
        if (namesTrack(lines[i], folder, track))
            found = i;
    if (found < 0)
        return -1;
    lines.remove(found);
    juce::MemoryOutputStream text;
    if (hasBom)
        text.write(bom, 3);
    text << lines.joinIntoString({});
    return platform::replaceFileContents(playlist, text.getData(), text.getDataSize()) ? found : -1;
}

bool compareFileNames(const juce::File& a, const juce::File& b)
{
    return platform::precedesByUpperCaseName(a.getFileName().toUpperCase(), b.getFileName().toUpperCase());
}

juce::Array<juce::File> playlistFilesIn(const juce::File& folder)
{
    return platform::listFilesWithExtensions(folder, {".m3u", ".m3u8"}, false);
}

juce::Array<juce::File> listLibraryPlaylists(const juce::StringArray& sourceFolders)
{
    auto files = playlistFilesIn(playlistsFolder());
    for (const auto& source : sourceFolders)
    {
        if (!juce::File::isAbsolutePath(source) || !juce::File(source).isDirectory())
            continue;
        // A source may be the playlists folder itself or be listed twice, so files already found
        // are skipped.
        for (const auto& file : playlistFilesIn(juce::File(source)))
            if (!std::any_of(files.begin(), files.end(), [&file](const juce::File& listed) { return listed == file; }))
                files.add(file);
    }
    std::stable_sort(files.begin(), files.end(), compareFileNames);
    return files;
}
} // namespace lumentide::ui
