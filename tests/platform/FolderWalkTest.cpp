#include "platform/files/FolderWalk.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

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
