#pragma once

#include "platform/text/StringHash.h"

#include <juce_core/juce_core.h>

// The library's list files in "LibraryIndex": one entry per line, CR LF between lines and none after
// the last, always replaced through a temporary file. Lines are kept as bytes: a change writes back
// every other line exactly as read (NUL bytes, legacy encodings and line ends included) and adds its
// own line as UTF-8, so that removing it again gives the file back byte for byte (in a file that
// ends in a line end, the added line ends in CR LF). An entry holding a CR or LF, or beginning or
// ending with white space, is written as an escaped line (EscapedLine) and read back exactly; every
// other entry as it stands. Local paths compare exactly (this system's file names are case-sensitive
// and may begin or end with spaces); share texts ignoring case.
namespace lumentide::ui
{
// Connection state of a saved share; never stored on disk.
enum class NetworkState
{
    Saved = 0,
    Connecting = 1,
    Online = 2,
    Offline = 3
};

// "SAVED", "CONNECTING", "ONLINE" or "OFFLINE".
juce::String networkStateWord(NetworkState state);

// One saved SMB share: its normalised path and the library root listed and scanned for it.
struct NetworkSource
{
    juce::String sharePath;
    juce::String root;
    NetworkState state = NetworkState::Saved;
};

// The four lists one browser keeps in memory.
struct LibraryListSet
{
    juce::StringArray localSources;            // sources.txt, network roots included
    juce::Array<NetworkSource> networkSources; // network-sources.txt
    juce::StringArray references;              // references.txt
    juce::StringArray albumFavorites;          // album_favorites.txt
    // sources.txt lines whose bytes are not UTF-8, as names read them (U+FFFD for what is not): none
    // is a source.
    juce::StringArray sourcesNotUtf8;
};

// The plain lists a browser changes one entry at a time.
enum class LibraryList
{
    sources,
    references,
    albumFavorites
};

// The most bytes a list file may hold; a larger one is refused unread (KeepAside). A source list
// holds a library root per line: 4,096 roots at 256 bytes.
inline constexpr juce::int64 maxSourceListBytes = 1024 * 1024;
// A list of album folders (references, favourites, the album caches, the Reference Shelf) holds a
// folder per line: 65,536 albums at 256 bytes, more than the largest collections hold.
inline constexpr juce::int64 maxAlbumListBytes = 16 * 1024 * 1024;

// A local folder that exists; a share text is never looked up (it is no local path here).
bool folderExists(const juce::String& path);

// "LibraryIndex" in the application-data folder, created when missing (the result is not checked).
juce::File libraryIndexFolder();

// "Playlists" in "LibraryIndex", created when missing (the result is not checked).
juce::File playlistsFolder();

juce::File libraryListFile(const juce::File& indexFolder, LibraryList list);
juce::File networkSourcesFile(const juce::File& indexFolder);

// Whether two list entries name the same folder: exactly, or ignoring case for two share texts.
bool sameListEntry(const juce::String& a, const juce::String& b);

// Entries compared as `sameListEntry` does (share texts ignoring case, as equalsIgnoreCase does:
// code points upper-cased), looked up through a hash so that a long list costs one lookup per entry.
class ListEntrySet
{
public:
    ListEntrySet() = default;
    explicit ListEntrySet(const juce::StringArray& entries);
    // False when an entry the same as this one is already there.
    bool insert(const juce::String& entry) { return keys.insert(keyOf(entry)).second; }
    bool contains(const juce::String& entry) const { return keys.count(keyOf(entry)) > 0; }

private:
    static juce::String keyOf(const juce::String& entry);
    platform::StringSet keys;
};
// The first index of an entry the same as `entry` by that rule; -1 when none is.
int findListEntry(const juce::StringArray& entries, const juce::String& entry);

// Entries of a list file, each line decoded and read as listLineEntry does (trimmed, an escaped one
// unescaped), empty ones skipped; a missing or unreadable file gives none, and so does one of more
// than maxBytes.
juce::StringArray readListLines(const juce::File& file, juce::int64 maxBytes);
// Joins the lines with CR LF (none after the last; an empty list gives an empty file); the lines are
// written as they stand, so each is to hold no line break.
bool writeListLines(const juce::File& file, const juce::StringArray& lines);

// What a sources.txt entry means as a library root: a share text stays text, a local path becomes
// absolute (a relative one against the current directory).
juce::String sourceRootFromEntry(const juce::String& entry);

// Reads the four lists with their migrations: shares without a root, UNC roots in sources.txt
// (network-sources.txt is then rewritten) and the one-time copy of favorites.txt into
// references.txt.
LibraryListSet loadLibraryListSet(const juce::File& indexFolder);

// network-sources.txt lines for the sources: share, TAB, root (a TAB in either becomes a space), the
// line escaped as any list line is; a source lacking either gets none.
juce::StringArray networkSourceLines(const juce::Array<NetworkSource>& sources);

// One change to a list that other browsers (or other running copies) may have changed since this
// one read it: re-reads the file, adds the entry (unless present) or removes every entry equal to it
// (`sameListEntry`), writes the file back and then gives `lists` the file's content.
// Returns whether the change was made (a change that changes nothing is made). When it was not, the
// file stays as it was, `lists` gets the file's content when it could be read, and `failure`, when
// given, says where and why: the file's path, a line end, then the reason the user is told.
// A file past its bound reads as empty; it is kept aside before the change is written. A change that
// would take the file past its bound is not made.
bool changeListEntry(const juce::File& indexFolder, LibraryList list, const juce::String& entry, bool add,
                     LibraryListSet& lists, juce::String* failure = nullptr);

// Replaces every entry equal to `entry` (`sameListEntry`) by `replacement`, in place, the same way.
bool replaceListEntry(const juce::File& indexFolder, LibraryList list, const juce::String& entry,
                      const juce::String& replacement, LibraryListSet& lists, juce::String* failure = nullptr);

// The same for network-sources.txt: adds the source (a listed share takes the source's root when it
// has one) or removes the source of that share. Connection states of sources that stay are kept.
bool changeNetworkSource(const juce::File& indexFolder, const NetworkSource& source, bool add, LibraryListSet& lists,
                         juce::String* failure = nullptr);

// A failure's place and reason as the list changes give it: the file's path, a line end, the reason.
juce::String fileFailure(const juce::File& file, const juce::String& reason);

// Lookups over saved shares (case ignored): by share path (normalised first) and by root, which
// falls back to the share lookup for a UNC text. -1 when none matches.
int findNetworkSourceByShare(const juce::Array<NetworkSource>& sources, const juce::String& path);
int findNetworkSourceByRoot(const juce::Array<NetworkSource>& sources, const juce::String& root);
} // namespace lumentide::ui
