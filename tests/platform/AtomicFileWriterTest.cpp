#include "platform/files/AtomicFileWriter.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

// A write or a removal that cannot be made leaves what was there and says why in the system's words;
// the failures are real ones (the suite runs as root, which no mode bit stops).
TEST(AtomicFileWriter, ReportsFailureWithTheSystemsReasonAndKeepsTheOldFile)
{
    test::TempFolder temp;
    // The parent is a regular file, so no folder can be made there.
    const auto blocker = temp.file("blocker");
    ASSERT_TRUE(blocker.replaceWithText("keep"));
    const auto folderTarget = temp.file("dir");
    ASSERT_TRUE(folderTarget.createDirectory());
    const auto locked = temp.file("locked");
    ASSERT_TRUE(locked.createDirectory());
    ASSERT_TRUE(locked.getChildFile("old.txt").replaceWithText("old"));
    test::ScopedReadOnlyFolder readOnly(locked);
    ASSERT_TRUE(readOnly.ok()) << readOnly.whatFailed();

    struct Case
    {
        const char* what;
        juce::File target;
        const char* reason;
    };
    const Case cases[] = {
        {"a file where the folder should be", blocker.getChildFile("x.txt"), "Not a directory"},
        {"a file under a folder that cannot be made", blocker.getChildFile("sub/x.txt"), "Not a directory"},
        {"a folder in the file's place", folderTarget, "Is a directory"},
        {"a read-only folder, new file", locked.getChildFile("new.txt"), "Read-only file system"},
        {"a read-only folder, existing file", locked.getChildFile("old.txt"), "Read-only file system"},
        {"a read-only folder, a folder to make", locked.getChildFile("sub/new.txt"), "Read-only file system"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::String failure;
        EXPECT_FALSE(platform::replaceFileText(c.target, "data", platform::LineEnds::lf, &failure));
        EXPECT_EQ(failure, c.reason);
        failure.clear();
        EXPECT_FALSE(platform::replaceFileText(c.target, "data", platform::LineEnds::lf, &failure));
        EXPECT_EQ(failure, c.reason) << "and again the same way";
    }
    EXPECT_EQ(blocker.loadFileAsString(), "keep");
    EXPECT_TRUE(folderTarget.isDirectory());
    EXPECT_EQ(locked.getChildFile("old.txt").loadFileAsString(), "old");
    EXPECT_EQ(locked.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1) << "no temporary left";

    // Removing: a file that is not there is removed; one in a read-only folder says why.
    juce::String failure;
    EXPECT_TRUE(platform::removeFile(locked.getChildFile("missing.txt"), &failure));
    EXPECT_FALSE(platform::removeFile(locked.getChildFile("old.txt"), &failure));
    EXPECT_EQ(failure, "Read-only file system");
    EXPECT_FALSE(platform::removeFile(folderTarget, &failure));
    EXPECT_EQ(failure, "Is a directory");
    const auto removable = temp.file("gone.txt");
    ASSERT_TRUE(removable.replaceWithText("x"));
    EXPECT_TRUE(platform::removeFile(removable, &failure));
    EXPECT_FALSE(removable.exists());
}

namespace
{
// Leaves `leftovers` and `kept` in the folder, the first of `kept` held by a live writer, then runs the
// write: the leftovers go, everything kept stays.
void expectOnlyLeftoversGo(const juce::File& folder, const juce::StringArray& leftovers, const juce::StringArray& kept,
                           const std::function<void()>& write)
{
    for (const auto& name : leftovers)
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText("cut"));
    for (const auto& name : kept)
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText("keep"));
    const int live = ::open(folder.getChildFile(kept[0]).getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    write();
    ::close(live);
    for (const auto& name : leftovers)
        EXPECT_FALSE(folder.getChildFile(name).exists()) << name;
    for (const auto& name : kept)
        EXPECT_TRUE(folder.getChildFile(name).exists()) << name;
}
} // namespace

// A writer's own temporary names; at the target's next write, what a killed writer left under them
// goes, and only that: names of another form or another target's, and a live writer's file, stay.
TEST(AtomicFileWriter, TemporaryNamesOfTheWritersOwn)
{
    test::TempFolder temp;
    const auto target = temp.file("state/doc.json");
    const platform::TemporaryFileName naming{".doc_temp", ".json"};
    ASSERT_TRUE(platform::replaceFileText(target, "a\nb", platform::LineEnds::crlf, naming));
    const auto folder = target.getParentDirectory();
    // A folder in the way of the replacement: the temporary goes, the folder stays.
    const auto folderTarget = temp.file("state/dir.json");
    ASSERT_TRUE(folderTarget.createDirectory());
    EXPECT_FALSE(platform::replaceFileText(folderTarget, "x", platform::LineEnds::lf, naming));
    ASSERT_TRUE(folderTarget.deleteRecursively());
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);

    const juce::StringArray leftovers{".doc_temp0123abcd.json", ".doc_tempffffffff.json"};
    const juce::StringArray kept{".doc_temp89abcdef.json", // a live writer's
                                 ".doc_temp0123abc.json",  ".doc_temp0123abcde.json",    ".doc_temp0123ABCD.json",
                                 ".doc_temp0123abcg.json", ".doc_temp0123abcd.json.bak", "doc_temp0123abcd.json",
                                 ".doc.json.a1b2c3.tmp",   ".doc_temp0123abcd.jsonx"};
    expectOnlyLeftoversGo(folder, leftovers, kept,
                          [&]
                          { EXPECT_TRUE(platform::replaceFileText(target, "{}", platform::LineEnds::crlf, naming)); });
    EXPECT_EQ(target.loadFileAsString(), "{}");
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), kept.size() + 1);
}

namespace
{
// A writer killed in fsync dies only when the disk has answered; in memory the 500 kills take
// seconds, not a minute. Falls back to the usual temporary folder.
struct MemoryFolder
{
    juce::File root;
    test::TempFolder fallback;
    MemoryFolder()
    {
        std::string pattern = "/dev/shm/lumentide-test-XXXXXX";
        root = ::mkdtemp(pattern.data()) != nullptr ? juce::File(pattern) : fallback.folder();
    }
    ~MemoryFolder() { root.deleteRecursively(); }
};

mode_t currentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    return 0777;
}
} // namespace

// A writer killed at any point leaves the old or the new file, and its leftover is removed by the
// next write of the same target, so leftovers never pile up: with the helper's names and with a
// writer's own. Another target's leftover is never touched.
TEST(AtomicFileWriter, KilledWritersLeaveOldOrNewAndAtMostOneLeftover)
{
    MemoryFolder temp;
    const auto target = temp.root.getChildFile("state.bin");
    const platform::TemporaryFileName naming{".state_temp", ".bin"};
    struct Writer
    {
        const char* name;
        std::function<bool(const std::string&)> write;
        std::function<bool(const juce::String&)> isTemporary;
        int rounds;
    };
    const Writer writers[] = {
        {"the helper's names",
         [&](const std::string& data) { return platform::replaceFileContents(target, data.data(), data.size()); },
         [&](const juce::String& name) { return name.startsWith("." + target.getFileName() + "."); }, 500},
        {"a writer's own names",
         [&](const std::string& data)
         { return platform::replaceFileContents(target, data.data(), data.size(), naming); },
         [&](const juce::String& name) { return name.startsWith(naming.prefix); }, 200},
    };
    const auto other = temp.root.getChildFile(".other.bin.abcdef.tmp"); // another target's name: never touched
    const auto otherNamed = temp.root.getChildFile(".other_temp0123abcd.bin");
    ASSERT_TRUE(other.replaceWithText("x"));
    ASSERT_TRUE(otherNamed.replaceWithText("x"));
    constexpr size_t size = 256 * 1024;
    const auto version = [](char fill) { return std::string(size, fill); };
    const auto temporaries = [&](const Writer& writer)
    {
        int count = 0;
        for (const auto& entry : temp.root.findChildFiles(juce::File::findFiles, false, "*"))
            count += writer.isTemporary(entry.getFileName()) ? 1 : 0;
        return count;
    };

    for (const auto& writer : writers)
    {
        ASSERT_TRUE(writer.write(version('a'))) << writer.name;
        std::mt19937 random(17);
        int leftovers = 0;
        for (int round = 0; round < writer.rounds; ++round)
        {
            const char fill = static_cast<char>('a' + round % 26);
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0)
            {
                const auto data = version(fill);
                // Tell the parent once writing has begun, so a loaded machine cannot make every kill
                // land before the first write.
                writer.write(data);
                [[maybe_unused]] const auto sent = ::write(ready[1], "r", 1);
                for (;;)
                    writer.write(data);
            }
            ::close(ready[1]);
            char signal = 0;
            [[maybe_unused]] const auto got = ::read(ready[0], &signal, 1);
            ::close(ready[0]);
            ::usleep(std::uniform_int_distribution<unsigned>(0, 4000)(random));
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);

            juce::MemoryBlock bytes;
            ASSERT_TRUE(target.loadFileAsData(bytes));
            const std::string content(static_cast<const char*>(bytes.getData()), bytes.getSize());
            ASSERT_EQ(content.size(), size) << writer.name << ", round " << round;
            ASSERT_EQ(content.find_first_not_of(content[0]), std::string::npos) << writer.name << ", round " << round;
            const int left = temporaries(writer);
            ASSERT_LE(left, 1) << writer.name << ", round " << round;
            leftovers += left;
        }
        // The kills must have caught writers in the middle, or nothing was shown.
        EXPECT_GT(leftovers, 0) << writer.name;

        ASSERT_TRUE(writer.write(version('z'))) << writer.name;
        EXPECT_EQ(temporaries(writer), 0) << writer.name;
    }
    EXPECT_TRUE(other.existsAsFile());
    EXPECT_TRUE(otherNamed.existsAsFile());
}

// A second copy of the player clearing leftovers, or saving the same file, beside a live writer never
// takes that writer's temporary file between its creation and its lock: every save of both lands.
TEST(AtomicFileWriter, ASecondCopyNeverCostsASave)
{
    MemoryFolder temp;
    const auto target = temp.root.getChildFile("state.json");
    const platform::TemporaryFileName naming{".state_temp", ".json"};
    const std::string data(64, 'x');
    struct Pair
    {
        const char* name;
        std::function<bool()> save;
        std::function<bool()> other; // the second copy's step; false when it failed
    };
    const Pair pairs[] = {
        {"a writer's own names, the other copy clearing",
         [&] { return platform::replaceFileContents(target, data.data(), data.size(), naming); },
         [&]
         {
             platform::removeLeftoverTemporaries(target, naming);
             return true;
         }},
        {"the helper's names, both copies saving",
         [&] { return platform::replaceFileContents(target, data.data(), data.size()); },
         [&] { return platform::replaceFileContents(target, data.data(), data.size()); }},
    };
    for (const auto& pair : pairs)
    {
        int started[2], stop[2];
        ASSERT_EQ(::pipe(started), 0);
        ASSERT_EQ(::pipe2(stop, O_NONBLOCK), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            ::close(stop[1]);
            int failed = 0;
            [[maybe_unused]] const auto sent = ::write(started[1], "s", 1);
            char byte = 0;
            while (::read(stop[0], &byte, 1) < 0)
                failed += pair.other() ? 0 : 1;
            ::_exit(failed == 0 ? 0 : 1);
        }
        ::close(started[1]);
        ::close(stop[0]);
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(started[0], &byte, 1);
        ::close(started[0]);
        int failed = 0;
        for (int i = 0; i < 20000; ++i)
            failed += pair.save() ? 0 : 1;
        ::close(stop[1]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(failed, 0) << pair.name;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pair.name << ": the other copy's saves failed";
        EXPECT_EQ(target.loadFileAsString().toStdString(), data) << pair.name;
    }
}

// The file mode comes from the umask without changing it, so writers on several threads neither
// disturb each other's files nor leave the process with another umask.
TEST(AtomicFileWriter, ThreadsWritingAtOnceKeepTheUmask)
{
    test::TempFolder temp;
    const mode_t mask = currentUmask();
    std::atomic<bool> done{false};
    std::atomic<bool> umaskChanged{false};
    std::thread watcher(
        [&]
        {
            while (!done)
                if (currentUmask() != mask)
                    umaskChanged = true;
        });
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back(
            [&, w]
            {
                for (int i = 0; i < 200; ++i)
                    platform::replaceFileText(temp.file("w" + juce::String(w) + "-" + juce::String(i % 20)), "data",
                                              platform::LineEnds::lf);
            });
    for (auto& writer : writers)
        writer.join();
    done = true;
    watcher.join();

    EXPECT_FALSE(umaskChanged);
    EXPECT_EQ(currentUmask(), mask);
    for (const auto& file : temp.folder().findChildFiles(juce::File::findFiles, false, "*"))
    {
        struct stat info
        {
        };
        ASSERT_EQ(::stat(file.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << file.getFileName();
    }
    EXPECT_EQ(temp.folder().getNumberOfChildFiles(juce::File::findFiles), 40);
}

// A cache's first write into its folder removes what crashed writers of any target left there; a
// live writer's file (locked) and files under other names stay. The cache reads back as written.
TEST(AtomicFileWriter, ACachesFirstWriteRemovesTheFoldersLeftovers)
{
    test::TempFolder temp;
    const auto folder = temp.file("TechnicalIndex");
    ASSERT_TRUE(folder.createDirectory());
    const juce::StringArray leftovers{".1f2e.xml.a1B2c3.tmp", ".other.txt.zzzzzz.tmp"};
    const juce::StringArray kept{".live.xml.q1w2e3.tmp", "notes.tmp", ".x.xml.a1b2c.tmp", "user.xml"};
    const auto cache = folder.getChildFile("1f2e.xml");
    expectOnlyLeftoversGo(
        folder, leftovers, kept,
        [&] { EXPECT_TRUE(platform::replaceCacheText(cache, "<technical/>\n", platform::LineEnds::crlf, 1024)); });
    EXPECT_EQ(cache.loadFileAsString(), "<technical/>\r\n");
}
