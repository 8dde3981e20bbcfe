#include "platform/files/FolderListing.h"
#include "tests/support/NamedPipe.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace lumentide;

namespace
{
std::string relativeNames(const juce::Array<juce::File>& files, const juce::File& root)
{
    juce::StringArray names;
    for (const auto& file : files)
        names.add(file.getRelativePathFrom(root));
    return names.joinIntoString("|").toStdString();
}
} // namespace

TEST(FolderListing, MatchesExtensionsInAnyCaseOrderedByName)
{
    test::TempFolder temp;
    for (const char* name : {"b.Flac", "A.WAV", "c.flac", ".hidden.flac", "notes.txt", "wav", "x.flac.txt",
                             "Sub/a.FLAC", "Sub/Deeper/0.wav"})
        ASSERT_TRUE(temp.file(name).create());
    temp.file("dir.flac").createDirectory(); // a folder is no file, whatever its name
    const juce::StringArray extensions{".flac", ".wav"};

    EXPECT_EQ(relativeNames(platform::listFilesWithExtensions(temp.folder(), extensions, false), temp.folder()),
              ".hidden.flac|A.WAV|b.Flac|c.flac");
    // Through sub-folders the order is still by file name alone.
    EXPECT_EQ(relativeNames(platform::listFilesWithExtensions(temp.folder(), extensions, true), temp.folder()),
              ".hidden.flac|Sub/Deeper/0.wav|Sub/a.FLAC|A.WAV|b.Flac|c.flac");
    EXPECT_TRUE(platform::listFilesWithExtensions(temp.file("missing"), extensions, true).isEmpty());
    EXPECT_TRUE(platform::listFilesWithExtensions(temp.file("notes.txt"), extensions, true).isEmpty());
}

TEST(FolderListing, ALinkBackIntoTheTreeEndsTheScan)
{
    test::TempFolder temp;
    ASSERT_TRUE(temp.file("Music/Album/1.flac").create());
    ASSERT_TRUE(temp.file("Music").createSymbolicLink(temp.file("Music/Album/loop"), true));
    EXPECT_EQ(platform::listFilesWithExtensions(temp.file("Music"), {".flac"}, true).size(), 1);
}

// What is listed can be read: a regular file, itself or behind a link. A named pipe, a socket, a link
// to a device or to nothing is no file here, whatever its name, in the folder or below it.
TEST(FolderListing, OnlyRegularFilesAreListedLinksFollowed)
{
    test::TempFolder temp;
    for (const char* name : {"Album/01.flac", "Album/Disc 2/03.wav", "Elsewhere/02.flac"})
        ASSERT_TRUE(temp.file(name).create()) << name;
    ASSERT_TRUE(test::makeNamedPipe(temp.file("Album/trap.flac")));
    ASSERT_TRUE(test::makeNamedPipe(temp.file("Album/Disc 2/trap.wav")));
    ASSERT_TRUE(test::makeSocketNode(temp.file("Album/socket.wav")));
    ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(temp.file("Album/zero.wav"), true));
    ASSERT_EQ(::symlink("nowhere.flac", temp.file("Album/gone.flac").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE(temp.file("Elsewhere/02.flac").createSymbolicLink(temp.file("Album/linked.flac"), true));
    EXPECT_EQ(
        relativeNames(platform::listFilesWithExtensions(temp.file("Album"), {".flac", ".wav"}, false), temp.folder()),
        "Album/01.flac|Album/linked.flac");
    EXPECT_EQ(
        relativeNames(platform::listFilesWithExtensions(temp.file("Album"), {".flac", ".wav"}, true), temp.folder()),
        "Album/01.flac|Album/Disc 2/03.wav|Album/linked.flac");
}

TEST(FolderListing, NamesCompareUpperCasedByCodePointAPrefixFirst)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool aFirst;
    };
    // "a" upper-cased is "A" (0x41), before "_" (0x5F); as it stands it would come after.
    const Case cases[] = {
        {"AB", "ABC", true}, {"ABC", "AB", false}, {"A", "A", false}, {"a", "_", true}, {"_", "a", false}};
    for (const auto& c : cases)
        EXPECT_EQ(platform::precedesByUpperCaseName(juce::String(c.a).toUpperCase(), juce::String(c.b).toUpperCase()),
                  c.aFirst)
            << c.a << " " << c.b;
}

TEST(FolderListing, NamesThatAreNoUtf8AreLeftOutAndTheirFoldersNotEntered)
{
    test::TempFolder temp;
    const auto album = temp.file("Album").getFullPathName().toStdString();
    ASSERT_TRUE(temp.file("Album/01.flac").create());
    // The framework's own listing wrote past the text it made of a name holding an overlong NUL; the
    // names are removed here, as the temporary folder is removed through that listing.
    const std::string folder = album + "/Disc \xFF";
    const std::vector<std::string> files{album + "/\xC0\x80" + "02.flac", album + "/Caf\xE9.flac",
                                         album + "/\xF0\x80\x80\x80.flac", folder + "/03.flac"};
    struct Removal
    {
        ~Removal()
        {
            for (const auto& file : files)
                std::remove(file.c_str());
            ::rmdir(folder.c_str());
        }
        const std::vector<std::string>& files;
        const std::string& folder;
    } removal{files, folder};
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    for (const auto& name : files)
    {
        std::FILE* file = std::fopen(name.c_str(), "w");
        ASSERT_NE(file, nullptr) << name;
        std::fclose(file);
    }
    EXPECT_EQ(relativeNames(platform::listFilesWithExtensions(temp.file("Album"), {".flac"}, true), temp.folder()),
              "Album/01.flac");
}

TEST(FolderListing, AnAlbumListsItsOwnTracksNeverTheTreeAboveIt)
{
    test::TempFolder temp;
    for (const char* file : {"Library/Album/01.flac", "Library/Album/CD1/04.flac", "Library/Other/02.flac"})
    {
        ASSERT_TRUE(temp.file(file).getParentDirectory().createDirectory());
        ASSERT_TRUE(temp.file(file).create());
    }
    const auto library = temp.file("Library");
    ASSERT_TRUE(library.createSymbolicLink(temp.file("Library/Album/a"), true)); // Album/a -> ..
    ASSERT_TRUE(temp.folder().createSymbolicLink(temp.file("Library/Album/up"), true));
    ASSERT_TRUE(temp.file("Library/Album/CD1").createSymbolicLink(temp.file("Library/Album/again"), true));
    ASSERT_TRUE(temp.file("Library/Other").createSymbolicLink(temp.file("Library/Album/b"), true));

    const struct
    {
        const char* folder;
        const char* files;
    } cases[] = {
        // A link to a sibling leads there under the album's own path; its disc folder is listed once,
        // under its own path.
        {"Library/Album", "Library/Album/01.flac|Library/Album/b/02.flac|Library/Album/CD1/04.flac"},
        // From the library the sibling is listed as itself, not through the album's link.
        {"Library", "Library/Album/01.flac|Library/Other/02.flac|Library/Album/CD1/04.flac"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relativeNames(platform::listFilesWithExtensions(temp.file(c.folder), {".flac"}, true), temp.folder()),
                  c.files)
            << c.folder;
}
