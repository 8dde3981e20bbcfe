#include "platform/files/AtomicFileWriter.h"
#include "platform/files/KeepAside.h"
#include "platform/files/TextFileLines.h"
#include "platform/system/QuitSignals.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/NamedPipe.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace lumentide;
using namespace std::string_literals;

namespace
{
std::string bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return {static_cast<const char*>(block.getData()), block.getSize()};
}

juce::Array<juce::File> keptCopiesOf(const juce::File& file)
{
    return file.getParentDirectory().findChildFiles(juce::File::findFiles, false, file.getFileName() + ".unreadable-*");
}
} // namespace

TEST(KeepAside, AFileThatDidNotReadIsKeptBesideItBeforeTheFirstWriteOnly)
{
    test::TempFolder temp;
    const auto file = temp.file("state.json");
    const std::string broken = "{\"favorites\": [\0\xff"s;
    ASSERT_TRUE(file.replaceWithData(broken.data(), broken.size()));

    platform::noteFileRead(file, false);
    ASSERT_TRUE(platform::keepAsideBeforeWrite(file));
    const auto kept = keptCopiesOf(file);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(bytesOf(kept[0]), broken);
    EXPECT_TRUE(kept[0].getFileName().matchesWildcard("state.json.unreadable-2???????T??????Z", false))
        << kept[0].getFileName();

    // Later writes of the same session replace nothing more.
    ASSERT_TRUE(file.replaceWithText("{}"));
    EXPECT_TRUE(platform::keepAsideBeforeWrite(file));
    EXPECT_EQ(keptCopiesOf(file).size(), 1);

    // A second unclean read in the same second gets its own copy.
    platform::noteFileRead(file, false);
    EXPECT_TRUE(platform::keepAsideBeforeWrite(file));
    EXPECT_EQ(keptCopiesOf(file).size(), 2);
}

// The mark belongs to the file that was read, not to its path: a writer (another thread, another
// browser) may rename a new file into place at any point of a read. Whenever the new file lands, it
// is never kept aside, and the damaged one read is kept exactly once, from its own bytes.
TEST(KeepAside, TheMarkStaysWithTheFileRead)
{
    test::TempFolder temp;
    const auto file = temp.file("cache.txt");
    const std::string damaged = "ALBUMS\t9\r\n/cut", good = "ALBUMS\t0\r\nEND";
    enum class Written
    {
        beforeTheNote, // renamed into place between the read and its note
        afterTheNote,  // the note marks the file in place; the write keeps it first
        duringTheNote  // a writer had kept nothing yet and is about to rename
    };
    for (const auto written : {Written::beforeTheNote, Written::afterTheNote, Written::duringTheNote})
    {
        const auto what = "case " + std::to_string(static_cast<int>(written));
        for (const auto& kept : keptCopiesOf(file))
            kept.deleteFile();
        ASSERT_TRUE(file.replaceWithData(damaged.data(), damaged.size())) << what;
        std::string bytes;
        platform::HeldFile held;
        ASSERT_TRUE(platform::readHeldFile(file, 1000, bytes, held)) << what;
        EXPECT_EQ(bytes, damaged) << what;
        if (written == Written::beforeTheNote)
        {
            ASSERT_TRUE(platform::replaceFileContents(file, good.data(), good.size())) << what;
        }
        if (written == Written::duringTheNote)
        {
            // As the writer does: it has kept nothing aside, and renames its file in after the note.
            const platform::ReplacingFile writer(file);
            ASSERT_TRUE(writer.ready()) << what;
            platform::noteFileRead(file, held, false);
            ASSERT_TRUE(file.replaceWithData(good.data(), good.size())) << what;
        }
        else
            platform::noteFileRead(file, held, false);
        held = {};
        for (int write = 0; write < 2; ++write)
            ASSERT_TRUE(platform::replaceFileContents(file, good.data(), good.size())) << what;
        const auto kept = keptCopiesOf(file);
        ASSERT_EQ(kept.size(), 1) << what;
        EXPECT_EQ(bytesOf(kept[0]), damaged) << what;
        EXPECT_EQ(bytesOf(file), good) << what;
    }

    // A good file read cleanly marks nothing, nor does a damaged one read and replaced by another
    // writer (of another run) before a write of ours: that one finds the new file and keeps nothing.
    ASSERT_TRUE(file.replaceWithData(damaged.data(), damaged.size()));
    for (const auto& kept : keptCopiesOf(file))
        kept.deleteFile();
    platform::noteFileRead(file, false);
    ASSERT_TRUE(file.replaceWithData(good.data(), good.size())); // the framework's own rename
    ASSERT_TRUE(platform::replaceFileContents(file, good.data(), good.size()));
    EXPECT_TRUE(keptCopiesOf(file).isEmpty());
    std::string bytes;
    platform::HeldFile held;
    EXPECT_FALSE(platform::readHeldFile(file, 3, bytes, held)) << "past its bound: not read";
    EXPECT_FALSE(held.isOpen());
    EXPECT_FALSE(platform::readHeldFile(temp.file("missing.txt"), 1000, bytes, held));
}

TEST(KeepAside, CleanReadsMissingAndEmptyFilesKeepNothing)
{
    test::TempFolder temp;
    const auto file = temp.file("history.xml");
    const auto empty = temp.file("empty.xml");
    ASSERT_TRUE(file.replaceWithText("<broken"));
    ASSERT_TRUE(empty.create().wasOk());

    platform::noteFileRead(file, false);
    platform::noteFileRead(file, true); // read again, cleanly this time (mended by hand)
    platform::noteFileRead(empty, false);
    platform::noteFileRead(temp.file("missing.xml"), false);
    for (const auto& f : {file, empty, temp.file("missing.xml")})
    {
        EXPECT_TRUE(platform::keepAsideBeforeWrite(f));
        EXPECT_TRUE(keptCopiesOf(f).isEmpty()) << f.getFileName();
    }
}

// Within its bound a file is read as usual; past it, it is refused and kept aside at once, once however
// often it is read, and whatever its size (a sparse one far beyond what the disk holds); a later
// replacement leaves the kept bytes alone. A pipe is refused, never waited on.
TEST(KeepAside, FilesPastTheirBoundAreRefusedAndKeptAsideOnce)
{
    test::TempFolder temp;
    const auto pipe = temp.file("pipe.txt");
    ASSERT_TRUE(test::makeNamedPipe(pipe));
    struct Case
    {
        const char* name;
        juce::int64 size; // -1: no file
        bool within;
    };
    const Case cases[] = {
        {"missing.txt", -1, true},     {"empty.txt", 0, true},           {"at-bound.txt", 1000, true},
        {"one-past.txt", 1001, false}, {"sparse.txt", 1LL << 40, false}, // a terabyte of holes
    };
    for (const auto& c : cases)
    {
        const auto file = temp.file(c.name);
        if (c.size >= 0)
        {
            ASSERT_TRUE(file.create().wasOk()) << c.name;
            ASSERT_EQ(::truncate(file.getFullPathName().toRawUTF8(), c.size), 0) << c.name;
        }
        for (int read = 0; read < 2; ++read)
        {
            EXPECT_EQ(platform::withinSizeBound(file, 1000), c.within) << c.name;
            EXPECT_EQ(keptCopiesOf(file).size(), c.within ? 0 : 1) << c.name;
            EXPECT_EQ(file.getSize(), std::max<juce::int64>(0, c.size)) << c.name << ": left in its place";
        }
        ASSERT_TRUE(platform::replaceFileContents(file, "new", 3)) << c.name;
        const auto kept = keptCopiesOf(file);
        ASSERT_EQ(kept.size(), c.within ? 0 : 1) << c.name;
        if (!c.within)
            EXPECT_EQ(kept[0].getSize(), c.size) << c.name;
        EXPECT_EQ(bytesOf(file), "new") << c.name;
    }
    EXPECT_TRUE(test::returnsWithoutWaitingOnPipe(pipe, [&] { EXPECT_FALSE(platform::withinSizeBound(pipe, 1000)); }));
}

// A file of what the user made that did not read is kept aside when it is read, not only before a
// write, so the user can be told now where its original is. Every keeping of the run is listed once,
// a file refused once more with the name it was kept under before, and the listener hears of each.
TEST(KeepAside, TheUsersFilesAreKeptWhenReadAndEachKeepingIsListedOnce)
{
    test::TempFolder temp;
    int heard = 0;
    platform::setKeptAsideListener([&heard] { ++heard; });
    const auto listedFor = [&temp](const juce::File& file)
    {
        juce::StringArray names;
        for (const auto& kept : platform::keptAsideFiles())
            if (kept.file == file && kept.keptAs.isAChildOf(temp.folder()))
                names.add(kept.keptAs.getFileName());
        return names;
    };

    const auto history = temp.file("ListeningHistory.xml");
    ASSERT_TRUE(history.replaceWithText("<listeningHistory><album path="));
    const auto clean = temp.file("radio.json");
    ASSERT_TRUE(clean.replaceWithText("{}"));
    for (int start = 0; start < 2; ++start)
    {
        platform::noteUsersFileRead(history, false);
        platform::noteUsersFileRead(clean, true);
        const auto kept = keptCopiesOf(history);
        ASSERT_EQ(kept.size(), 1) << "kept at once, and once";
        EXPECT_EQ(bytesOf(kept[0]), "<listeningHistory><album path=");
        EXPECT_EQ(bytesOf(history), "<listeningHistory><album path=") << "left in its place";
        EXPECT_EQ(listedFor(history), juce::StringArray(kept[0].getFileName()));
        EXPECT_TRUE(listedFor(clean).isEmpty());
        EXPECT_EQ(heard, 1);
    }
    ASSERT_TRUE(platform::replaceFileText(history, "<listeningHistory/>", platform::LineEnds::crlf));
    EXPECT_EQ(keptCopiesOf(history).size(), 1) << "the write keeps nothing more";

    // Past its bound, on each read: listed when kept, and as kept before when refused again.
    const auto sources = temp.file("sources.txt");
    ASSERT_TRUE(sources.replaceWithText(juce::String::repeatedString("x", 1001)));
    EXPECT_FALSE(platform::withinSizeBound(sources, 1000));
    const auto keptSources = keptCopiesOf(sources);
    ASSERT_EQ(keptSources.size(), 1);
    EXPECT_EQ(listedFor(sources), juce::StringArray(keptSources[0].getFileName()));
    EXPECT_EQ(heard, 2);
    EXPECT_FALSE(platform::withinSizeBound(sources, 1000));
    EXPECT_EQ(listedFor(sources).size(), 1);
    EXPECT_EQ(heard, 2);

    // A file kept only before a write is listed then.
    const auto cache = temp.file("cache.txt");
    ASSERT_TRUE(cache.replaceWithText("broken"));
    platform::noteFileRead(cache, false);
    EXPECT_TRUE(listedFor(cache).isEmpty());
    ASSERT_TRUE(platform::replaceFileText(cache, "mended", platform::LineEnds::lf));
    EXPECT_EQ(listedFor(cache), juce::StringArray(keptCopiesOf(cache)[0].getFileName()));
    EXPECT_EQ(heard, 3);
    platform::setKeptAsideListener({});
}

TEST(KeepAside, KeptNamesCarryTheUtcTime)
{
    const juce::File file("/music/list.txt");
    const auto time = juce::Time(juce::int64(1765771200000)); // 2025-12-15 04:00:00 UTC
    EXPECT_EQ(platform::keptAsideName(file, time).getFullPathName(), "/music/list.txt.unreadable-20251215T040000Z");
}

TEST(KeepAside, CleanTextIsUtf8WithoutNul)
{
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain\r\n", true},
        {"\xef\xbb\xbf"
         "Caf\xc3\xa9",
         true},
        {"Caf\xe9", false},
        {std::string("a\0b", 3), false},
        {"\xc3", false},
    };
    for (const auto& [bytes, clean] : cases)
        EXPECT_EQ(platform::isCleanUtf8Text(juce::MemoryBlock(bytes.data(), bytes.size())), clean) << bytes;
}

TEST(TextFileLines, LinesKeepTheirBytesAndEnds)
{
    const std::string text = "\xef\xbb\xbf#EXTM3U\r\na\0b\nCaf\xe9\r\rlast"s;
    const auto lines = platform::splitRawLines(text.data(), text.size());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1].bytes, std::string("a\0b", 3));
    EXPECT_EQ(lines[1].end, "\n");
    EXPECT_EQ(lines[2].end, "\r");
    EXPECT_EQ(lines[3].bytes, "");
    EXPECT_EQ(lines[4].end, "");
    EXPECT_EQ(platform::joinRawLines(lines), text);

    const std::pair<std::string, juce::String> decoded[] = {
        {"\xef\xbb\xbf#EXTM3U", "#EXTM3U"},
        {"Caf\xc3\xa9", juce::String(juce::CharPointer_UTF8("Caf\xc3\xa9"))},
        {"Caf\xe9", juce::String(juce::CharPointer_UTF8("Caf\xc3\xa9"))},
        {std::string("B\0junk", 6), juce::String(juce::CharPointer_UTF8("B\xef\xbf\xbdjunk"))},
        // NULs in a line that is no UTF-8: the line is Latin-1 all the same.
        {std::string("\xe9\0\0\xe9", 4),
         juce::String(juce::CharPointer_UTF8("\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd\xc3\xa9"))},
    };
    for (const auto& [bytes, expected] : decoded)
        EXPECT_EQ(platform::decodeRawLine(bytes), expected) << bytes;

    auto appended = platform::splitRawLines("a\nb", 3);
    platform::appendRawLine(appended, platform::encodeRawLine("c", ""), "\r\n");
    EXPECT_EQ(platform::joinRawLines(appended), "a\nb\r\nc");

    // Removing undoes appending: a last line without an end takes the separator before it along.
    const std::pair<size_t, std::string> removals[] = {{2, "a\nb"}, {1, "a\nc"}, {0, "b\r\nc"}};
    for (const auto& [index, expected] : removals)
    {
        auto lines = appended;
        platform::removeRawLine(lines, index);
        EXPECT_EQ(platform::joinRawLines(lines), expected) << index;
    }
    auto ended = platform::splitRawLines("a\r\nb\n", 5);
    platform::removeRawLine(ended, 1);
    EXPECT_EQ(platform::joinRawLines(ended), "a\r\n") << "a file ending in a line end keeps it";
}

TEST(QuitSignals, EachSignalReachesTheMessageThreadOnce)
{
    int calls = 0;
    platform::routeQuitSignals([&calls] { ++calls; });
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
    {
        const int before = calls;
        ASSERT_EQ(::raise(signal), 0);
        EXPECT_TRUE(test::runMessageLoopUntil([&] { return calls > before; })) << signal;
        test::runMessageLoop(20);
        EXPECT_EQ(calls, before + 1) << signal;
        // The routing takes one request: the next signal would end the process, so start afresh.
        platform::routeQuitSignals([&calls] { ++calls; });
    }
    platform::routeQuitSignals({});
}
