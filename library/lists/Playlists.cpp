/*
 * Reads playlist files into tracks, and adds or removes single lines without re-encoding the rest.
 * Readers take the raw lines, decode each one and resolve it to a path; the two functions that
 * change a file read it through readPlaylistToChange, edit the vector of raw lines and write the
 * whole back. Lines are matched to a track by namesTrack, so adding, removing and asking agree on
 * what counts as the same track. Listing gathers the playlist files of the playlists folder and
 * the sources.
 */
#include "library/lists/Playlists.h"

#include "library/lists/LibraryLists.h"
#include "platform/files/FolderListing.h"
#include "platform/files/KeepAside.h"
#include "platform/files/Paths.h"
#include "platform/files/TextFileLines.h"

namespace lumentide::ui
{
namespace
{
const std::string crlf = "\r\n";

bool namesTrack(const juce::String& line, const juce::File& folder, const juce::File& track)
{
    const auto entry = line.trim();
    if (entry.isEmpty() || entry.startsWithChar('#'))
        return false;
    // Every folder of an absolute line's path, and its last name, come from the line itself: one that
    // does not hold the track's name names another file, and is not resolved (a click on a playlist
    // of many thousand lines would wait for each).
    if ((entry.startsWithChar('/') || entry.startsWithChar('\\')) && !entry.contains(track.getFileName()))
        return false;
    return resolvePlaylistLine(entry, folder).getFullPathName() == track.getFullPathName();
}

bool namesTrack(const platform::RawLine& line, const juce::File& folder, const juce::File& track)
{
    return namesTrack(platform::decodeRawLine(line.bytes), folder, track);
}

bool anyLineNames(const std::vector<platform::RawLine>& lines, const juce::File& folder, const juce::File& track)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const platform::RawLine& line) { return namesTrack(line, folder, track); });
}

std::vector<platform::RawLine> playlistLines(const juce::File& playlist, juce::int64 maxBytes = maxPlaylistBytes)
{
    std::vector<platform::RawLine> lines;
    platform::readRawLines(playlist, lines, maxBytes);
    return lines;
}

// The lines of a playlist to change; false when it cannot be read or is past its bound.
bool readPlaylistToChange(const juce::File& playlist, std::vector<platform::RawLine>& lines,
                          juce::int64 maxBytes = maxPlaylistBytes)
{
    // Unlike playlistLines, this reports a failed read: the lines are written back over the whole
    // file, so going on after a read that broke off would lose the rest.
    return playlist.existsAsFile() && platform::withinSizeBound(playlist, maxBytes)
           && platform::readRawLines(playlist, lines);
}
} // namespace

juce::StringArray splitPlaylistLines(const juce::String& text)
{
    const auto utf8 = text.toStdString();
    juce::StringArray lines;
    for (const auto& line : platform::splitRawLines(utf8.data(), utf8.size()))
        lines.add(platform::decodeText(line.bytes));
    return lines;
}

juce::File resolvePlaylistLine(const juce::String& line, const juce::File& playlistFolder)
{
    // Steps are followed here, as a line may hold any number of them.
    const auto path = line.replaceCharacter('\\', '/');
    // A line "..\a.flac" in a playlist under /music/lists becomes /music/lists/../a.flac and, with
    // its steps followed, /music/a.flac. A line starting with a backslash counts as absolute too,
    // as that is a slash by now.
    return juce::File(platform::paths::withDotStepsFollowed(
        path.startsWithChar('/') ? path : playlistFolder.getFullPathName() + "/" + path));
}

juce::String cleanPlaylistName(const juce::String& typed)
{
    // Trimmed again because a removed character can bare a space: "? Mix" becomes " Mix" and then
    // "Mix". A name made of such characters alone comes back empty.
    return typed.trim().removeCharacters("<>:\"/\\|?*").trim();
}

juce::Array<PlaylistEntry> readPlaylistEntries(const juce::File& playlist, juce::int64 maxBytes)
{
    juce::Array<PlaylistEntry> entries;
    const auto lines = playlistLines(playlist, maxBytes);
    const auto folder = playlist.getParentDirectory();
    for (int i = 0; i < static_cast<int>(lines.size()); ++i)
    {
        // The index counts the raw lines, skipped ones included, so that removePlaylistLine can
        // use it: with "#EXTM3U", a blank line and then a track, the entry's line is 2.
        const auto line = platform::decodeRawLine(lines[static_cast<size_t>(i)].bytes).trim();
        if (line.isEmpty() || line.startsWithChar('#'))
            continue;
        const auto file = resolvePlaylistLine(line, folder);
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
    return anyLineNames(playlistLines(playlist), playlist.getParentDirectory(), track);
}

bool appendToPlaylist(const juce::File& track, const juce::File& playlist, juce::int64 maxBytes, juce::String* failure)
{
    if (!track.existsAsFile() || !playlist.existsAsFile())
        return false;
    if (track.getFullPathName().containsAnyOf("\r\n"))
    {
        if (failure != nullptr)
            *failure =
                fileFailure(playlist, "The track's path holds a line break, which a playlist line cannot carry.");
        return false;
    }
    std::vector<platform::RawLine> lines;
    if (!readPlaylistToChange(playlist, lines, maxBytes))
        return false;
    if (anyLineNames(lines, playlist.getParentDirectory(), track))
        return true;
    // Read as lines of text, a file ending in a line end has a last, empty line before the new one.
    if (lines.empty())
        lines.push_back({"#EXTM3U", crlf});
    else if (!lines.back().end.empty())
        lines.push_back({{}, crlf});
    // For a file holding one line ended by CR LF, the vector has that line and an empty one by
    // now, and the track goes after them; readers skip the empty one.
    platform::appendRawLine(lines, platform::encodeRawLine(track.getFullPathName(), crlf), crlf);
    // A playlist its reader would refuse is not written: the change is refused and the file stays.
    return platform::writeRawLinesWithin(playlist, lines, maxBytes);
}

juce::String playlistUpdateFailureText(const juce::String& failure)
{
    const juce::String text = "Lumentide could not update the selected playlist.";
    // appendToPlaylist gives a reason only for a line break in the track's path; its other
    // refusals leave `failure` as it was, and the plain sentence then stands alone.
    return failure.isEmpty() ? text : text + "\n\n" + failure;
}

int removePlaylistLine(const juce::File& playlist, int line, const juce::File& track)
{
    std::vector<platform::RawLine> lines;
    if (!readPlaylistToChange(playlist, lines))
        return -1;
    const auto folder = playlist.getParentDirectory();
    const int count = static_cast<int>(lines.size());
    int found = line >= 0 && line < count && namesTrack(lines[static_cast<size_t>(line)], folder, track) ? line : -1;
    for (int i = 0; i < count && found < 0; ++i)
        if (namesTrack(lines[static_cast<size_t>(i)], folder, track))
            found = i;
    if (found < 0)
        return -1;
    lines.erase(lines.begin() + found);
    return platform::writeRawLines(playlist, lines) ? found : -1;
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
        // Checked first because juce::File expects an absolute path; a source whose folder cannot
        // be reached is passed over.
        if (!juce::File::isAbsolutePath(source) || !juce::File(source).isDirectory())
            continue;
        for (const auto& file : playlistFilesIn(juce::File(source)))
            if (!std::any_of(files.begin(), files.end(), [&file](const juce::File& listed) { return listed == file; }))
                files.add(file);
    }
    // Stable, so of playlists with equal names the one from the playlists folder stays ahead,
    // followed by those of the sources in their order.
    std::stable_sort(files.begin(), files.end(), compareFileNames);
    return files;
}
} // namespace lumentide::ui
