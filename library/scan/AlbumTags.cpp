#include "library/scan/AlbumTags.h"

#include "library/scan/AlbumScan.h"
#include "platform/files/FileStatus.h"
#include "platform/files/FolderListing.h"
#include "platform/files/Paths.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/metadata.h>

namespace lumentide::ui
{
namespace
{
juce::String normalisedKey(const juce::String& key) { return key.toLowerCase().removeCharacters(" _-./\\"); }

// What the framework's readers give, with a FLAC file's comments read here in their stead.
juce::StringPairArray metadataOf(const juce::File& file)
{
    if (!platform::isRegularFile(file.getFullPathName()))
        return {};
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return {};
    if (platform::paths::lowerExtension(file.getFileName()) == ".flac")
        return readFlacComments(file);
    return reader->metadataValues;
}

juce::String folderNameOf(const juce::File& folder)
{
    return platform::paths::fileName(folder.getFullPathName()).trim();
}
} // namespace

juce::StringPairArray readFlacComments(const juce::File& file)
{
    juce::StringPairArray comments;
    FLAC__StreamMetadata* tags = nullptr;
    if (!platform::isRegularFile(file.getFullPathName())
        || !FLAC__metadata_get_tags(file.getFullPathName().toRawUTF8(), &tags) || tags == nullptr)
        return comments;
    const auto& block = tags->data.vorbis_comment;
    for (FLAC__uint32 i = 0; i < block.num_comments; ++i)
    {
        const auto& entry = block.comments[i];
        const auto text =
            juce::String::fromUTF8(reinterpret_cast<const char*>(entry.entry), static_cast<int>(entry.length));
        // One value per key as the framework keeps them: the first that says something.
        const auto key = text.upToFirstOccurrenceOf("=", false, false);
        const auto value = text.fromFirstOccurrenceOf("=", false, false);
        if (text.containsChar('=') && value.trim().isNotEmpty() && !comments.containsKey(key))
            comments.set(key, value);
    }
    FLAC__metadata_object_delete(tags);
    return comments;
}

juce::String readAlbumTag(const juce::File& folder, const juce::StringArray& keys)
{
    const auto files = platform::listFilesWithExtensions(folder, audioFileExtensions(), false);
    if (files.isEmpty())
        return {};
    const auto metadata = metadataOf(files.getFirst());
    const auto& names = metadata.getAllKeys();
    for (int i = 0; i < names.size(); ++i)
    {
        const auto key = normalisedKey(names[i]);
        for (const auto& wanted : keys)
        {
            const auto want = normalisedKey(wanted);
            if (key != want && want.isNotEmpty() && !key.contains(want))
                continue;
            if (const auto value = metadata.getAllValues()[i].trim(); value.isNotEmpty())
                return value;
        }
    }
    return {};
}

juce::String albumArtistOf(const juce::File& folder)
{
    if (const auto tag = readAlbumTag(folder, {"albumartist", "album artist", "artist", "performer"}); tag.isNotEmpty())
        return tag;
    juce::StringArray parts;
    parts.addTokens(folderNameOf(folder), "-", "\"");
    parts.trim();
    parts.removeEmptyStrings();
    if (parts.size() > 2 && parts[0].length() == 4 && parts[0].containsOnly("0123456789"))
        return parts[1];
    if (parts.size() >= 2)
        return parts[0];
    const auto parent = folderNameOf(folder.getParentDirectory());
    static const juce::StringArray notArtists{"LP", "Music", "Albums", "Library"};
    if (parent.isNotEmpty() && !notArtists.contains(parent, true))
        return parent;
    return "Unknown Artist";
}

juce::String albumGenreOf(const juce::File& folder)
{
    const auto tag = readAlbumTag(folder, {"genre"});
    return tag.isNotEmpty() ? tag : juce::String("Unknown Genre");
}
} // namespace lumentide::ui
