/*
 * Lays out folders and files on disk, under a folder the caller gives, for tests that scan a
 * library. The sample tree and the list of its albums are two hand-kept halves of one expectation,
 * so a file added to the first may need a new entry or place in the second. Tone files hold real
 * samples; the other files are created empty.
 */
#include "tests/library/support/LibraryTree.h"

#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

namespace lumentide::test
{
juce::File makeLibraryTree(const juce::File& base)
{
    const auto root = base.getChildFile("Root");
    for (const char* file : {"Artist/Album/CD1/01.flac", "Artist/Album/CD2/01.flac", "Box/Disc 1/01.wav",
                             "Box/Disc 1/Bonus/01.mp3", "Band/Discography/01.mp3", "Series/Vol 10/01.dsf",
                             "Series/Vol 2/01.dff", "00 intro.wav", "Upper/01.FLAC", "Notes/readme.txt"})
    {
        const auto target = root.getChildFile(file);
        target.getParentDirectory().createDirectory();
        target.create();
    }
    // The link leads back to its own ancestor, so a scan that followed it would go round in
    // circles.
    root.createSymbolicLink(root.getChildFile("Artist/Album/CD1/back to the root"), true);
    return root;
}

juce::StringArray libraryTreeAlbums(const juce::File& root)
{
    juce::StringArray albums;
    // The empty name stands for the root, which is an album through 00 intro.wav.
    for (const char* album :
         {"Artist/Album", "Box/Disc 1/Bonus", "Box", "Band/Discography", "", "Upper", "Series/Vol 2", "Series/Vol 10"})
        albums.add(juce::String(album).isEmpty() ? root.getFullPathName() : root.getChildFile(album).getFullPathName());
    return albums;
}

bool writeTone(const juce::File& file, int seconds)
{
    file.getParentDirectory().createDirectory();
    return writeBytes(file, pcmWav(8000, 1, 16, std::vector<int32_t>(static_cast<size_t>(8000 * seconds), 500)));
}

void makeAlbumFolders(const juce::File& root, int folders, int files)
{
    for (int i = 0; i < folders; ++i)
    {
        // Ten albums to an artist: number 23 goes to Artist 2/Album 23.
        const auto album = root.getChildFile("Artist " + juce::String(i / 10)).getChildFile("Album " + juce::String(i));
        album.createDirectory();
        for (int t = 1; t <= files; ++t)
            album.getChildFile(juce::String(t).paddedLeft('0', 2) + " Track.flac").create();
    }
}
} // namespace lumentide::test
