#include "platform/files/FolderWalk.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>

using namespace lumentide;

TEST(FolderWalk, NameOrderIgnoringCaseLinksFollowedOnce)
{
    test::TempFolder temp;
    const auto root = temp.file("root");
    for (const char* folder : {"b", "A/x", "C", ".hidden", "a2", "B2/deep"})
        ASSERT_TRUE(root.getChildFile(folder).createDirectory());
    ASSERT_TRUE(root.getChildFile("A/x/Track.FlAc").create());
    ASSERT_TRUE(root.getChildFile("b/notes.txt").create());
    ASSERT_TRUE(root.createSymbolicLink(root.getChildFile("A/x/up"), true)); // an ancestor
    ASSERT_TRUE(root.getChildFile("B2/deep").createSymbolicLink(root.getChildFile("C/to deep"), true));
    ASSERT_TRUE(temp.file("nowhere").createSymbolicLink(root.getChildFile("dangling"), true));

    juce::StringArray visited;
    juce::StringArray holding;
    EXPECT_TRUE(platform::walkFolders(root, {".flac"},
                                      [&](const juce::File& folder, bool holds)
                                      {
                                          const auto relative = folder.getRelativePathFrom(root);
                                          visited.add(relative);
                                          if (holds)
                                              holding.add(relative);
                                          return true;
                                      }));
    // "B2/deep" is entered first through its own path, so its link under "C" is not entered again.
    EXPECT_EQ(visited, juce::StringArray({".", ".hidden", "A", "A/x", "a2", "b", "B2", "B2/deep", "C"}));
    EXPECT_EQ(holding, juce::StringArray({"A/x"}));

    int calls = 0;
    EXPECT_FALSE(platform::walkFolders(root, {".flac"}, [&](const juce::File&, bool) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(platform::walkFolders(temp.file("missing"), {".flac"}, [](const juce::File&, bool) { return true; }));
}

namespace
{
// A library whose album holds links to the library itself, to above it and to a sibling album; a
// folder whose one track is named in bytes that are no UTF-8; and a link out to a tree elsewhere.
struct LinkedLibrary
{
    LinkedLibrary()
    {
        for (const char* file :
             {"Library/Album/01.flac", "Library/Album/CD1/04.flac", "Library/Other/02.flac", "Outside/Tree/03.flac"})
        {
            temp.file(file).getParentDirectory().createDirectory();
            temp.file(file).create();
        }
        temp.file("Library/Zed").createDirectory();
        library.createSymbolicLink(temp.file("Library/Album/a"), true);                    // Album/a -> ..
        temp.folder().createSymbolicLink(temp.file("Library/Album/up"), true);             // above the library
        temp.file("Library/Other").createSymbolicLink(temp.file("Library/Album/b"), true); // a sibling
        temp.file("Library/Album/CD1").createSymbolicLink(temp.file("Library/Album/again"), true);
        temp.file("Outside/Tree").createSymbolicLink(temp.file("Library/Zed/out"), true);
    }

    // The folders visited, and those holding a track, relative to the root and joined by '|'.
    std::string walk(const juce::File& root, juce::StringArray& holding) const
    {
        juce::StringArray visited;
        platform::walkFolders(root, {".flac"},
                              [&](const juce::File& folder, bool holds)
                              {
                                  visited.add(folder.getRelativePathFrom(root));
                                  if (holds)
                                      holding.add(folder.getRelativePathFrom(root));
                                  return true;
                              });
        return visited.joinIntoString("|").toStdString();
    }

    test::TempFolder temp;
    juce::File library = temp.file("Library");
    test::RawNamedFile odd{temp.file("Library/Odd"), "Caf\xE9.flac"};
};
} // namespace

TEST(FolderWalk, LinksLeadingUpAreNotFollowedAndRealFoldersKeepTheirOwnPath)
{
    LinkedLibrary tree;
    ASSERT_TRUE(tree.odd.made());
    for (const char* link : {"Album/a", "Album/up", "Album/b", "Album/again", "Zed/out"})
        ASSERT_TRUE(tree.library.getChildFile(link).isSymbolicLink()) << link;
    juce::StringArray holding;
    // The sibling is walked as itself, not through Album/b; the tree outside only through its link,
    // named below the library; Odd holds nothing the listing would show.
    EXPECT_EQ(tree.walk(tree.library, holding), ".|Album|Album/CD1|Odd|Other|Zed|Zed/out");
    EXPECT_EQ(holding.joinIntoString("|"), "Album|Album/CD1|Other|Zed/out");

    // Walked alone, the album never climbs to the library or above; its link to a sibling leads
    // there under the album's own path, and the link to its own disc folder leads nowhere new.
    holding.clear();
    const auto album = tree.library.getChildFile("Album");
    EXPECT_EQ(tree.walk(album, holding), ".|CD1|b");
    EXPECT_EQ(holding.joinIntoString("|"), ".|CD1|b");
    EXPECT_FALSE(platform::folderHoldsFileWithExtension(tree.library.getChildFile("Odd"), {".flac"}));
}
