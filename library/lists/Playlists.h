#pragma once

#include <juce_core/juce_core.h>

// Playlist files: "#EXTM3U" first, one track per line, '#' lines and blank lines skipped, relative
// lines resolved against the playlist's own folder. Lines are kept as bytes: adding or removing a
// track changes only its own line and every other line is written back exactly as read, whatever its
// encoding or line end. Lines written here are UTF-8 absolute paths ending in CR LF.
namespace lumentide::ui
{
// The most bytes a playlist may hold: 65,536 tracks at 256 bytes a line. A larger one is read as an
// unreadable one is: it names no tracks and is not changed; no change makes one larger.
inline constexpr juce::int64 maxPlaylistBytes = 16 * 1024 * 1024;

// One track a playlist names and the line (counted from 0) that names it.
struct PlaylistEntry
{
    juce::File file;
    int line = 0;
};

// The text's lines, split at LF, CR LF or a lone CR, without their ends.
juce::StringArray splitPlaylistLines(const juce::String& text);
// A playlist line as a file: absolute lines as they are, relative ones against the playlist's folder
// ("/" and "\" both separate folders; "." and ".." steps followed, never above the root).
juce::File resolvePlaylistLine(const juce::String& line, const juce::File& playlistFolder);
// A typed playlist name without the characters no file name may hold, trimmed.
juce::String cleanPlaylistName(const juce::String& typed);

// The tracks that exist as files, in line order, a track once per line naming it.
juce::Array<PlaylistEntry> readPlaylistEntries(const juce::File& playlist, juce::int64 maxBytes = maxPlaylistBytes);
juce::Array<juce::File> readPlaylist(const juce::File& playlist);
// Whether a line of the playlist names the track (paths compared exactly); existence is not tested.
bool playlistNamesTrack(const juce::File& playlist, const juce::File& track);
// Adds the track's absolute path as the last line ("#EXTM3U" first in an empty file). True when the
// track was already named or the playlist was written; false when either file is missing, the track's
// path holds a line break (a line of a playlist, which other players read too, holds one path whole),
// the playlist would pass its bound or the write failed; the playlist then stays as it was. A refused
// track's `failure`, when given, says where and why: the playlist's path, a line end, the reason.
bool appendToPlaylist(const juce::File& track, const juce::File& playlist, juce::int64 maxBytes = maxPlaylistBytes,
                      juce::String* failure = nullptr);
// The text of the box that tells an addition failed, with its place and reason when known.
juce::String playlistUpdateFailureText(const juce::String& failure);
// Deletes the one line that named `track` (the given line when it still does, else the first that
// does) and keeps every other byte. Returns the line deleted; -1, with the file untouched, when no
// line names the track or the write fails.
int removePlaylistLine(const juce::File& playlist, int line, const juce::File& track);

// a before b when a's file name, upper-cased code point by code point, sorts first.
bool compareFileNames(const juce::File& a, const juce::File& b);
// The ".m3u" and ".m3u8" files directly in the folder (any letter case).
juce::Array<juce::File> playlistFilesIn(const juce::File& folder);
// The playlists folder's playlists, then those directly in each source folder (no path twice), by
// file name.
juce::Array<juce::File> listLibraryPlaylists(const juce::StringArray& sourceFolders);
} // namespace lumentide::ui
