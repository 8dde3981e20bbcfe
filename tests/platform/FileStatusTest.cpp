/*
 * Checks the file status functions against real entries on disk: regular files, folders, a device,
 * a named pipe and names that are not UTF-8. The tests make their own files and folders first and
 * then ask about them, by open stream or by path. Where a call should fail, some outputs are
 * preset to a marker value, which shows whether the call left them alone.
 */
#include "platform/files/FileStatus.h"
#include "tests/support/NamedPipe.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using lumentide::platform::regularFileSize;

TEST(FileStatus, OnlyARegularFileHasASize)
{
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    uint64_t bytes = 7;
    EXPECT_TRUE(regularFileSize(file, bytes));
    EXPECT_EQ(bytes, 0u);
    ASSERT_EQ(std::fwrite("12345", 1, 5, file), 5u);
    // The five bytes may still sit in the stream's buffer; flushing hands them to the file, whose
    // size then counts them.
    std::fflush(file);
    EXPECT_TRUE(regularFileSize(file, bytes));
    EXPECT_EQ(bytes, 5u);
    std::fclose(file);

    std::FILE* device = std::fopen("/dev/null", "rb");
    ASSERT_NE(device, nullptr);
    // Set again, as the call before left 5 here.
    bytes = 7;
    EXPECT_FALSE(regularFileSize(device, bytes));
    EXPECT_EQ(bytes, 7u) << "left as it was";
    std::fclose(device);
    EXPECT_FALSE(regularFileSize(nullptr, bytes));
}

TEST(FileStatus, PathStatusReportsKindSizeAndLastWriteToTheMillisecond)
{
    using namespace lumentide::platform;
    // createTempFile only picks an unused name; the next line makes the folder, and the end of the
    // test removes it.
    const auto folder = juce::File::createTempFile("status");
    ASSERT_TRUE(folder.createDirectory().wasOk());
    const auto file = folder.getChildFile("a.flac");
    ASSERT_TRUE(file.replaceWithText("12345"));

    PathStatus status;
    ASSERT_TRUE(pathStatus(file.getFullPathName(), status));
    EXPECT_TRUE(status.isRegularFile);
    EXPECT_FALSE(status.isDirectory);
    EXPECT_EQ(status.size, 5u);
    // Before 1970 too, the ticks are divided with truncation toward zero, as the Windows build does.
    for (const int64_t millis : {int64_t{1768472430123}, int64_t{7}, int64_t{-1}, int64_t{-1500}})
    {
        // The odd milliseconds would be lost if times were kept in whole seconds. As a timespec,
        // -1500 is -2 s and 500,000,000 ns, so reading it back has to join the two: -2000 + 500.
        ASSERT_TRUE(setLastWriteMillis(file.getFullPathName(), millis));
        ASSERT_TRUE(pathStatus(file.getFullPathName(), status));
        EXPECT_EQ(status.lastWriteMillis, millis);
    }

    // `status` still describes the file from the loop, so both flags have to be written anew.
    ASSERT_TRUE(pathStatus(folder.getFullPathName(), status));
    EXPECT_TRUE(status.isDirectory);
    EXPECT_FALSE(status.isRegularFile);

    PathStatus untouched;
    untouched.size = 9;
    EXPECT_FALSE(pathStatus(folder.getChildFile("missing").getFullPathName(), untouched));
    EXPECT_FALSE(pathStatus("", untouched));
    EXPECT_EQ(untouched.size, 9u);
    EXPECT_FALSE(setLastWriteMillis(folder.getChildFile("missing").getFullPathName(), 0));
    folder.deleteRecursively();
}

// Opening a pipe for reading normally blocks until something opens it for writing, and nothing
// does so here.
TEST(FileStatus, APipeIsNoRegularFileAndIsNeverWaitedOn)
{
    using namespace lumentide;
    test::TempFolder temp;
    const auto pipe = temp.file("02.flac");
    ASSERT_TRUE(test::makeNamedPipe(pipe));
    const auto file = temp.file("01.flac");
    ASSERT_TRUE(file.replaceWithText("fLaC"));
    ASSERT_TRUE(temp.file("folder.flac").createDirectory().wasOk());

    EXPECT_TRUE(platform::isRegularFile(file.getFullPathName()));
    // These names end in .flac like the real file's, so the answer has to come from the kind of
    // entry.
    for (const auto* name : {"02.flac", "folder.flac", "missing.flac"})
        EXPECT_FALSE(platform::isRegularFile(temp.file(name).getFullPathName())) << name;
    EXPECT_FALSE(platform::isRegularFile("/dev/null"));

    std::FILE* opened = platform::openRegularFileForReading(file.getFullPathName().toRawUTF8());
    ASSERT_NE(opened, nullptr);
    char bytes[8] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, opened), 4u); // an ordinary blocking stream
    std::fclose(opened);
    EXPECT_TRUE(test::returnsWithoutWaitingOnPipe(
        pipe, [&] { EXPECT_EQ(platform::openRegularFileForReading(pipe.getFullPathName().toRawUTF8()), nullptr); }));
    // POSIX lets a folder be opened read-only, so a successful open alone does not prove a regular
    // file.
    EXPECT_EQ(platform::openRegularFileForReading(temp.file("folder.flac").getFullPathName().toRawUTF8()), nullptr);
}

// A path as the framework reads a name whose bytes are not UTF-8 (U+FFFD for each malformed
// sequence) stands for that name when its folder is there and the name as read is not; a name that
// really holds U+FFFD is found as it is, unless an entry beside it that is not UTF-8 reads the same.
TEST(FileStatus, APathHoldsANameNotUtf8WhereItsReplacedNameIsNotOnDiskOrHasALookAlike)
{
    using lumentide::platform::holdsNameNotUtf8;
    lumentide::test::TempFolder temp;
    const auto root = temp.folder().getFullPathName();
    // Paths are joined as raw bytes, so that mkdir gets the malformed names unchanged.
    const auto rawRoot = root.toStdString();
    // E9 opens a three-byte sequence that never comes, so the name reads as "Caf" and one U+FFFD.
    ASSERT_EQ(::mkdir((rawRoot + "/Caf\xe9").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((rawRoot + "/Real \xef\xbf\xbd").c_str(), 0755), 0);
    // C0 80 is malformed and reads as two U+FFFD, one for each byte, which is why its case below
    // has two.
    ASSERT_EQ(::mkdir((rawRoot + "/Real \xef\xbf\xbd/\xc0\x80").c_str(), 0755), 0);
    // E2 82 is one sequence cut short and reads as a single U+FFFD, so that "Deep" has a
    // look-alike. E2 82 E2 reads as two, so the "Two" folder with a real U+FFFD has none. Their
    // parent was made above, as mkdir makes one level only.
    for (const auto* made : {"/Twin \xef\xbf\xbd", "/Twin \xff", "/Real \xef\xbf\xbd/Deep \xef\xbf\xbd",
                             "/Real \xef\xbf\xbd/Deep \xe2\x82", "/Real \xef\xbf\xbd/Two \xef\xbf\xbd",
                             "/Real \xef\xbf\xbd/Two \xe2\x82\xe2"})
        ASSERT_EQ(::mkdir((rawRoot + made).c_str(), 0755), 0) << made;
    const auto replaced = juce::String::charToString(0xfffd);
    struct Case
    {
        juce::String path;
        bool notUtf8;
    };
    // What follows the malformed name need not exist: "/01.flac" and "/x" are not on disk. Under
    // "Gone" there is no folder to look in, so nothing can stand for the name and the answer is
    // false.
    for (const auto& c :
         {Case{root + "/Caf" + replaced, true}, Case{root + "/Caf" + replaced + "/01.flac", true},
          Case{root + "/Real " + replaced, false}, Case{root + "/Real " + replaced + "/" + replaced + replaced, true},
          Case{root + "/Real " + replaced + "/" + replaced + replaced + "/x", true},
          Case{root + "/Gone/Caf" + replaced, false}, Case{root + "/Plain", false}, Case{replaced, false},
          // A real U+FFFD beside bytes that read the same, at any depth; read otherwise, they differ.
          Case{root + "/Twin " + replaced, true}, Case{root + "/Twin " + replaced + "/01.flac", true},
          Case{root + "/Real " + replaced + "/Deep " + replaced, true},
          Case{root + "/Real " + replaced + "/Two " + replaced, false}, Case{"", false}})
        EXPECT_EQ(holdsNameNotUtf8(c.path), c.notUtf8) << c.path;
}
