/*
 * Finds an album's artist and genre from the tags of one file, with folder names as the fallback
 * for the artist. Both look-ups go through readAlbumTag, which streams tags from visitFileTags and
 * stops at the first usable match. An empty result from it is what sends the callers on to their
 * fallbacks.
 */
#include "library/scan/AlbumTags.h"

#include "library/scan/AlbumScan.h"
#include "library/scan/FileTags.h"
#include "platform/files/FolderListing.h"
#include "platform/files/Paths.h"

#include <algorithm>
#include <array>

namespace lumentide::ui
{
namespace
{
// "Album Artist", "ALBUM_ARTIST" and "album-artist" all become "albumartist".
juce::String normalisedKey(const juce::String& key) { return key.toLowerCase().removeCharacters(" _-./\\"); }

juce::String folderNameOf(const juce::File& folder)
{
    return platform::paths::fileName(folder.getFullPathName()).trim();
}
} // namespace

juce::String readAlbumTag(const juce::File& folder, const juce::StringArray& keys)
{
    const auto files = platform::listFilesWithExtensions(folder, audioFileExtensions(), false);
    if (files.isEmpty())
        return {};
    juce::StringArray wanted;
    for (const auto& key : keys)
        wanted.add(normalisedKey(key));
    // The first tag in file order whose key matches; the rest of the file is not read.
    juce::String found;
    visitFileTags(files.getFirst(),
                  [&wanted, &found](const juce::String& name, const std::function<juce::String()>& value)
                  {
                      const auto key = normalisedKey(name);
                      // The file's tag order decides, not the order of the keys: an ARTIST tag
                      // ahead of ALBUMARTIST wins even when "albumartist" is wanted first. A
                      // wanted key left empty by normalising matches every tag.
                      for (const auto& want : wanted)
                          if (key == want || want.isEmpty() || key.contains(want))
                          {
                              found = value().trim();
                              // A blank value asks for the next tag, so an empty ALBUMARTIST does
                              // not hide a filled ARTIST after it.
                              return found.isEmpty();
                          }
                      return true;
                  });
    return found;
}

juce::String albumArtistOf(const juce::File& folder)
{
    if (const auto tag = readAlbumTag(folder, {"albumartist", "album artist", "artist", "performer"}); tag.isNotEmpty())
        return tag;
    juce::StringArray parts;
    // Every hyphen outside double quotes splits, with or without spaces around it.
    parts.addTokens(folderNameOf(folder), "-", "\"");
    parts.trim();
    parts.removeEmptyStrings();
    // "1977 - Artist - Album" gives "Artist". A year is stepped over only when at least two parts
    // follow it; with two parts in all, the first is taken whatever it holds.
    if (parts.size() > 2 && parts[0].length() == 4 && parts[0].containsOnly("0123456789"))
        return parts[1];
    if (parts.size() >= 2)
        return parts[0];
    const auto parent = folderNameOf(folder.getParentDirectory());
    const auto notAnArtist = [&parent](const char* name) { return parent.equalsIgnoreCase(name); };
    constexpr std::array notArtists{"LP", "Music", "Albums", "Library"};
    if (parent.isNotEmpty() && std::none_of(notArtists.begin(), notArtists.end(), notAnArtist))
        return parent;
    return "Unknown Artist";
}

juce::String albumGenreOf(const juce::File& folder)
{
    const auto tag = readAlbumTag(folder, {"genre"});
    return tag.isNotEmpty() ? tag : juce::String("Unknown Genre");
}
} // namespace lumentide::ui
