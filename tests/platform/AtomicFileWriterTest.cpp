#include "platform/files/AtomicFileWriter.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using namespace lumentide;

TEST(AtomicFileWriter, WritesTextWithRequestedLineEndsAndLeavesNoTemporaryFile)
{
    test::TempFolder temp;
    const auto target = temp.file("sub/list.txt");
    ASSERT_TRUE(platform::replaceFileText(target, "a\nb\r\nc", platform::LineEnds::crlf));
    juce::MemoryBlock bytes;
    target.loadFileAsData(bytes);
    EXPECT_EQ(bytes.toString(), "a\r\nb\r\nc");

    ASSERT_TRUE(platform::replaceFileText(target, "x\r\ny\n", platform::LineEnds::lf));
    bytes.reset();
    target.loadFileAsData(bytes);
    EXPECT_EQ(bytes.toString(), "x\ny\n");

    const auto entries = target.getParentDirectory().findChildFiles(juce::File::findFilesAndDirectories, false, "*");
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].getFileName(), "list.txt");
}

TEST(AtomicFileWriter, KeepsUtf8TextAsIs)
{
    test::TempFolder temp;
    const auto target = temp.file("u.txt");
    const auto text = juce::String::fromUTF8("caf\xc3\xa9 \xe2\x99\xab");
    ASSERT_TRUE(platform::replaceFileText(target, text, platform::LineEnds::lf));
    juce::MemoryBlock bytes;
    target.loadFileAsData(bytes);
    EXPECT_EQ(std::string(static_cast<const char*>(bytes.getData()), bytes.getSize()), std::string(text.toRawUTF8()));
    EXPECT_EQ(bytes.getSize(), strlen(text.toRawUTF8()));
}

TEST(AtomicFileWriter, ReportsFailureAndKeepsTheOldFile)
{
    test::TempFolder temp;
    // The parent is a regular file, so no folder can be made there.
    const auto blocker = temp.file("blocker");
    ASSERT_TRUE(blocker.replaceWithText("keep"));
    EXPECT_FALSE(platform::replaceFileText(blocker.getChildFile("x.txt"), "data", platform::LineEnds::lf));
    EXPECT_EQ(blocker.loadFileAsString(), "keep");

    // A folder in the target's place is not replaced.
    const auto folderTarget = temp.file("dir");
    ASSERT_TRUE(folderTarget.createDirectory());
    EXPECT_FALSE(platform::replaceFileText(folderTarget, "data", platform::LineEnds::lf));
    EXPECT_TRUE(folderTarget.isDirectory());
}
