#include "library/lists/LibraryLists.h"
#include "platform/text/OutsideText.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
struct LibraryListFiles : ::testing::Test
{
    juce::File file(const char* name) const { return temp.file(name); }

    void write(const char* name, const std::string& bytes) const
    {
        ASSERT_TRUE(test::writeBytes(file(name), std::vector<uint8_t>(bytes.begin(), bytes.end())));
    }

    std::string bytes(const char* name) const
    {
        juce::MemoryBlock block;
        if (!file(name).loadFileAsData(block))
            return "<missing>";
        return {static_cast<const char*>(block.getData()), block.getSize()};
    }

    LibraryListSet load() const { return loadLibraryListSet(temp.folder()); }

    test::TempFolder temp;
};
} // namespace

TEST(LibraryIndexFolder, LivesInTheApplicationDataFolderAndIsCreated)
{
    test::ScopedTestHome home;
    const auto folder = libraryIndexFolder();
    EXPECT_EQ(folder, home.dataFolder().getChildFile("LibraryIndex"));
    EXPECT_TRUE(folder.isDirectory());
}

TEST_F(LibraryListFiles, ExactDuplicatesLoadOnceFoldersDifferingInCaseAreTwoAndNothingIsRewritten)
{
    const std::string sources = "/Music\r\n/music\r\n\r\n   /Other Music  \n/Music/";
    write("sources.txt", sources);
    write("album_favorites.txt", "\xEF\xBB\xBF/Albums/A\r\n/albums/a\r/Albums/B\n/Albums/A");
    write("references.txt", "/Albums/R");

    const auto lists = load();
    EXPECT_EQ(lists.localSources, juce::StringArray({"/Music", "/music", "/Other Music"}));
    EXPECT_EQ(lists.albumFavorites, juce::StringArray({"/Albums/A", "/albums/a", "/Albums/B"})); // the mark is not text
    EXPECT_EQ(lists.references, juce::StringArray({"/Albums/R"}));
    EXPECT_TRUE(lists.networkSources.isEmpty());
    EXPECT_EQ(bytes("sources.txt"), sources);
    EXPECT_FALSE(file("network-sources.txt").exists());
}

TEST_F(LibraryListFiles, UncSourceBecomesANetworkSourceWrittenAsOneTabLine)
{
    write("sources.txt", "/Music\r\n\\\\server\\music");
    const auto lists = load();
    ASSERT_EQ(lists.networkSources.size(), 1);
    EXPECT_EQ(lists.networkSources[0].sharePath, "\\\\server\\music");
    EXPECT_EQ(lists.networkSources[0].root, "\\\\server\\music");
    EXPECT_EQ(lists.networkSources[0].state, NetworkState::Saved);
    EXPECT_EQ(lists.localSources, juce::StringArray({"/Music", "\\\\server\\music"}));
    EXPECT_EQ(bytes("network-sources.txt"), "\\\\server\\music\t\\\\server\\music");
    EXPECT_EQ(bytes("sources.txt"), "/Music\r\n\\\\server\\music");
}

TEST_F(LibraryListFiles, SmbLineWithoutTabGetsItsRootAndTheFileIsRewritten)
{
    write("network-sources.txt", "smb://server/music/");
    const auto lists = load();
    ASSERT_EQ(lists.networkSources.size(), 1);
    EXPECT_EQ(lists.networkSources[0].sharePath, "\\\\server\\music");
    EXPECT_EQ(lists.networkSources[0].root, "\\\\server\\music");
    EXPECT_EQ(lists.localSources, juce::StringArray({"\\\\server\\music"}));
    EXPECT_EQ(bytes("network-sources.txt"), "\\\\server\\music\t\\\\server\\music");
}

TEST_F(LibraryListFiles, TwoSharesDifferingInCaseKeepTheFirst)
{
    const std::string shares = "\\\\server\\music\t/mnt/a\r\n\\\\SERVER\\Music\t/mnt/b";
    write("network-sources.txt", shares);
    const auto lists = load();
    ASSERT_EQ(lists.networkSources.size(), 1);
    EXPECT_EQ(lists.networkSources[0].root, "/mnt/a");
    EXPECT_EQ(lists.localSources, juce::StringArray({"/mnt/a"}));
    EXPECT_EQ(bytes("network-sources.txt"), shares); // every line had its TAB
}

TEST_F(LibraryListFiles, ReferencesAreSeededOnceFromFavorites)
{
    // The heart's escaped line for a name with a line break is copied as it stands.
    write("favorites.txt", "/Albums/One\nESC\t/Albums/T%0Awo");
    EXPECT_EQ(load().references, juce::StringArray({"/Albums/One", "/Albums/T\nwo"}));
    EXPECT_EQ(bytes("references.txt"), "/Albums/One\r\nESC\t/Albums/T%0Awo");
    EXPECT_EQ(bytes("favorites.txt"), "/Albums/One\nESC\t/Albums/T%0Awo");

    ASSERT_TRUE(file("favorites.txt").deleteFile());
    EXPECT_EQ(load().references, juce::StringArray({"/Albums/One", "/Albums/T\nwo"}));
}

TEST_F(LibraryListFiles, AnExistingEmptyReferencesFileIsKept)
{
    write("favorites.txt", "/Albums/One");
    ASSERT_TRUE(file("references.txt").create());
    EXPECT_TRUE(load().references.isEmpty());
    EXPECT_EQ(bytes("references.txt"), "");
}

TEST_F(LibraryListFiles, ChangesWriteUtf8WithCrLfBetweenLinesAndEmptyToZeroBytes)
{
    auto lists = load();
    const juce::String first = juce::String::fromUTF8("/Albums/\xC3\x9Cn\xC3\xAF"), second = "/Albums/Two";
    ASSERT_TRUE(changeListEntry(temp.folder(), LibraryList::albumFavorites, first, true, lists));
    ASSERT_TRUE(changeListEntry(temp.folder(), LibraryList::albumFavorites, second, true, lists));
    ASSERT_TRUE(changeListEntry(temp.folder(), LibraryList::albumFavorites, second, true, lists));
    EXPECT_EQ(bytes("album_favorites.txt"), "/Albums/\xC3\x9Cn\xC3\xAF\r\n/Albums/Two");
    EXPECT_EQ(lists.albumFavorites, juce::StringArray(first, second));

    ASSERT_TRUE(changeListEntry(temp.folder(), LibraryList::albumFavorites, second, false, lists));
    ASSERT_TRUE(changeListEntry(temp.folder(), LibraryList::albumFavorites, first, false, lists));
    EXPECT_TRUE(file("album_favorites.txt").existsAsFile());
    EXPECT_EQ(bytes("album_favorites.txt"), "");
    EXPECT_TRUE(lists.albumFavorites.isEmpty());
}

TEST_F(LibraryListFiles, AChangeKeepsWhatAnotherCopyWroteMeanwhile)
{
    auto page = load();
    auto window = load();
    ASSERT_TRUE(changeListEntry(temp.folder(), LibraryList::references, "/Albums/A", true, page));
    ASSERT_TRUE(changeListEntry(temp.folder(), LibraryList::references, "/Albums/B", true, window));
    EXPECT_EQ(bytes("references.txt"), "/Albums/A\r\n/Albums/B");
    EXPECT_EQ(window.references, juce::StringArray({"/Albums/A", "/Albums/B"}));

    // A removal in one copy leaves the other copy's addition alone.
    ASSERT_TRUE(changeListEntry(temp.folder(), LibraryList::references, "/Albums/A", false, page));
    EXPECT_EQ(bytes("references.txt"), "/Albums/B");
    EXPECT_EQ(page.references, juce::StringArray({"/Albums/B"}));
}

TEST_F(LibraryListFiles, SourceChangesKeepTheRootsOfSavedShares)
{
    write("network-sources.txt", "\\\\nas\\music\t\\\\nas\\music");
    auto lists = load();
    ASSERT_TRUE(changeListEntry(temp.folder(), LibraryList::sources, "/Music", true, lists));
    EXPECT_EQ(bytes("sources.txt"), "/Music");
    EXPECT_EQ(lists.localSources, juce::StringArray({"/Music", "\\\\nas\\music"}));
    ASSERT_TRUE(changeListEntry(temp.folder(), LibraryList::sources, "/Music", false, lists));
    EXPECT_EQ(bytes("sources.txt"), "");
    EXPECT_EQ(lists.localSources, juce::StringArray({"\\\\nas\\music"}));
}

// A change that cannot be made leaves the file as it was and says where and why, in the system's
// words; the list in memory then holds what the file holds (here what another copy wrote meanwhile).
TEST_F(LibraryListFiles, AFailedChangeLeavesTheFileSaysWhyAndListsWhatTheFileHolds)
{
    write("references.txt", "/Albums/A");
    auto lists = load();
    // A list that cannot be read: a folder holds its name.
    ASSERT_TRUE(file("album_favorites.txt").createDirectory());
    juce::String failure;
    EXPECT_FALSE(changeListEntry(temp.folder(), LibraryList::albumFavorites, "/Albums/A", true, lists, &failure));
    EXPECT_EQ(failure, file("album_favorites.txt").getFullPathName() + "\nIs a directory");
    EXPECT_TRUE(lists.albumFavorites.isEmpty());
    EXPECT_TRUE(file("album_favorites.txt").isDirectory());
    // No temporary file is left behind either.
    EXPECT_EQ(temp.folder().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 2);

    // A list that cannot be written: the folder is read-only.
    write("references.txt", "/Albums/A\r\n/Albums/B");
    write("network-sources.txt", "\\\\nas\\music\t/mnt/music");
    test::ScopedReadOnlyFolder readOnly(temp.folder());
    ASSERT_TRUE(readOnly.ok()) << readOnly.whatFailed();
    const auto expectRefused = [&](bool changed, const char* name)
    {
        EXPECT_FALSE(changed) << name;
        EXPECT_EQ(failure, file(name).getFullPathName() + "\nRead-only file system");
        failure.clear();
    };
    expectRefused(changeListEntry(temp.folder(), LibraryList::references, "/Albums/C", true, lists, &failure),
                  "references.txt");
    EXPECT_EQ(lists.references, juce::StringArray({"/Albums/A", "/Albums/B"}));
    expectRefused(replaceListEntry(temp.folder(), LibraryList::references, "/Albums/A", "/Albums/D", lists, &failure),
                  "references.txt");
    expectRefused(changeNetworkSource(temp.folder(), {"\\\\nas\\music", {}, {}}, false, lists, &failure),
                  "network-sources.txt");
    ASSERT_EQ(lists.networkSources.size(), 1);
    EXPECT_EQ(lists.networkSources[0].root, "/mnt/music");
    EXPECT_EQ(bytes("references.txt"), "/Albums/A\r\n/Albums/B");
    // A change that changes nothing writes nothing, and is made.
    EXPECT_TRUE(changeListEntry(temp.folder(), LibraryList::references, "/Albums/A", true, lists, &failure));
    EXPECT_TRUE(failure.isEmpty());
}

TEST_F(LibraryListFiles, NetworkSourceChangesKeepOtherSharesAndTheirStates)
{
    write("network-sources.txt", "\\\\nas\\music\t\\\\nas\\music");
    auto page = load();
    auto window = load();
    page.networkSources.getReference(0).state = NetworkState::Online;

    ASSERT_TRUE(changeNetworkSource(temp.folder(), {"smb://other/share", "\\\\other\\share", NetworkState::Saved}, true,
                                    window));
    ASSERT_TRUE(changeNetworkSource(temp.folder(), {"\\\\third\\x", "/mnt/x", NetworkState::Saved}, true, page));
    EXPECT_EQ(bytes("network-sources.txt"),
              "\\\\nas\\music\t\\\\nas\\music\r\n\\\\other\\share\t\\\\other\\share\r\n\\\\third\\x\t/mnt/x");
    ASSERT_EQ(page.networkSources.size(), 3);
    EXPECT_EQ(page.networkSources[0].state, NetworkState::Online);

    ASSERT_TRUE(changeNetworkSource(temp.folder(), {"//NAS/Music", {}, NetworkState::Saved}, false, window));
    EXPECT_EQ(bytes("network-sources.txt"), "\\\\other\\share\t\\\\other\\share\r\n\\\\third\\x\t/mnt/x");
    EXPECT_EQ(findNetworkSourceByRoot(window.networkSources, "/MNT/X"), 1);
    EXPECT_EQ(findNetworkSourceByRoot(window.networkSources, "smb://OTHER/share"), -1); // no UNC text
    EXPECT_EQ(findNetworkSourceByRoot(window.networkSources, "\\\\OTHER\\share\\"), 0);
    EXPECT_EQ(findNetworkSourceByShare(window.networkSources, "smb://OTHER/share"), 0);
}

TEST_F(LibraryListFiles, AddingAndRemovingKeepEveryOtherLineByteForByte)
{
    // Lines as read in the wild; the entry removed in the second step is always "/m/C" with its line end.
    const struct
    {
        const char* what;
        std::vector<std::string> lines;
        size_t removed;
    } cases[] = {
        {"no final line end", {"/m/A\r\n", "/m/C\r\n", "/m/B"}, 1},
        {"CR LF", {"/m/A\r\n", "/m/C\r\n", "/m/B\r\n"}, 1},
        {"LF", {"/m/A\n", "/m/C\n", "/m/B\n"}, 1},
        {"Latin-1", {"/m/Caf\xe9\r\n", "/m/C\r\n", "/m/\xc9t\xe9"}, 1},
        {"NUL inside a line", {"/m/A\r\n", std::string("/m/B\0junk\r\n", 11), "/m/C\r\n", "/m/D"}, 2},
        {"mixed line ends", {"/m/A\n", "/m/C\r", "/m/B\r\n", "/m/D\r\n"}, 1},
        {"the last line, without an end", {"/m/A\r\n", "/m/B\r\n", "/m/C"}, 2},
    };
    // The entry added, and the line it is written as: a folder whose name holds a line break keeps it,
    // on one escaped line that an earlier build finds no path in; one whose name ends in a space keeps
    // that too.
    const struct
    {
        const char* what;
        juce::String entry;
        std::string line;
    } added[] = {
        {"plain", "/m/E", "/m/E"},
        {"LF", "/m/New\nLine", "ESC\t/m/New%0ALine"},
        {"CR", "/m/Car\rReturn", "ESC\t/m/Car%0DReturn"},
        {"CR LF", "/m/100% \r\n both ", "ESC\t/m/100%25 %0D%0A both "},
        {"ending in a space", "/m/Trail Album ", "ESC\t/m/Trail Album "},
    };
    const std::pair<LibraryList, const char*> lists[] = {{LibraryList::sources, "sources.txt"},
                                                         {LibraryList::references, "references.txt"},
                                                         {LibraryList::albumFavorites, "album_favorites.txt"}};
    const auto entriesOf = [](LibraryList list, const LibraryListSet& set) -> const juce::StringArray&
    {
        return list == LibraryList::sources      ? set.localSources
               : list == LibraryList::references ? set.references
                                                 : set.albumFavorites;
    };
    for (const auto& [list, name] : lists)
        for (const auto& c : cases)
            for (const auto& e : added)
            {
                const auto what = std::string(name) + ", " + c.what + ", " + e.what;
                std::string original;
                for (const auto& line : c.lines)
                    original += line;
                write(name, original);
                auto set = load();

                // Added, read back whole at the next start, and removed again: the file as it was.
                ASSERT_TRUE(changeListEntry(temp.folder(), list, e.entry, true, set)) << what;
                const bool endsInLineEnd = original.back() == '\n' || original.back() == '\r';
                const auto withE = original + (endsInLineEnd ? e.line + "\r\n" : "\r\n" + e.line);
                EXPECT_EQ(bytes(name), withE) << what;
                EXPECT_EQ(entriesOf(list, set)[entriesOf(list, set).size() - 1], e.entry) << what;
                EXPECT_EQ(entriesOf(list, load()), entriesOf(list, set)) << what;
                ASSERT_TRUE(changeListEntry(temp.folder(), list, e.entry, true, set)) << what << ": already there";
                EXPECT_EQ(bytes(name), withE) << what;
                ASSERT_TRUE(changeListEntry(temp.folder(), list, e.entry, false, set)) << what;
                EXPECT_EQ(bytes(name), original) << what;

                // Another line removed: it goes with its end (a last line got one when E was added after it).
                ASSERT_TRUE(changeListEntry(temp.folder(), list, e.entry, true, set)) << what;
                ASSERT_TRUE(changeListEntry(temp.folder(), list, "/m/C", false, set)) << what;
                const auto& gone = c.lines[c.removed];
                const bool hadEnd = gone.back() == '\n' || gone.back() == '\r';
                auto removed = withE;
                removed.erase(removed.find(gone), gone.size() + (hadEnd ? 0 : 2));
                EXPECT_EQ(bytes(name), removed) << what;
                // A sources.txt line that is not UTF-8 is kept, but names no source.
                int entries = static_cast<int>(c.lines.size());
                for (const auto& line : c.lines)
                    entries -= list == LibraryList::sources && !platform::isWellFormedUtf8(line) ? 1 : 0;
                EXPECT_EQ(entriesOf(list, set).size(), entries) << what;
            }

    // A saved share, added, read back whole and removed again; the root moved in place.
    for (const std::string original : {"\\\\nas\\a\t/mnt/a", "\\\\nas\\a\t/mnt/a\n"})
        for (const auto& e : added)
        {
            const auto what = original + ", " + e.what;
            write("network-sources.txt", original);
            auto set = load();
            ASSERT_TRUE(changeNetworkSource(temp.folder(), {"\\\\nas\\b", e.entry, {}}, true, set)) << what;
            // The whole line escaped, when it holds a line break.
            const bool escaped = e.line.rfind("ESC\t", 0) == 0;
            const auto line = (escaped ? "ESC\t" : "") + std::string("\\\\nas\\b\t") + e.line.substr(escaped ? 4 : 0);
            EXPECT_EQ(bytes("network-sources.txt"),
                      original.back() == '\n' ? original + line + "\r\n" : original + "\r\n" + line)
                << what;
            const auto restarted = load();
            ASSERT_EQ(restarted.networkSources.size(), 2) << what;
            EXPECT_EQ(restarted.networkSources[1].root, e.entry) << what;
            EXPECT_TRUE(restarted.localSources.contains(e.entry)) << what;
            ASSERT_TRUE(changeNetworkSource(temp.folder(), {"\\\\nas\\a", e.entry, {}}, true, set)) << what;
            ASSERT_TRUE(changeNetworkSource(temp.folder(), {"\\\\nas\\a", "/mnt/a", {}}, true, set)) << what;
            ASSERT_TRUE(changeNetworkSource(temp.folder(), {"\\\\nas\\b", {}, {}}, false, set)) << what;
            EXPECT_EQ(bytes("network-sources.txt"), original) << what;

            // A root replaced in place (a share reached under another path), and back.
            write("sources.txt", "/m/A\r\n/m/C");
            ASSERT_TRUE(replaceListEntry(temp.folder(), LibraryList::sources, "/m/C", e.entry, set)) << what;
            EXPECT_EQ(bytes("sources.txt"), "/m/A\r\n" + e.line) << what;
            EXPECT_EQ(load().localSources[1], e.entry) << what;
            ASSERT_TRUE(replaceListEntry(temp.folder(), LibraryList::sources, e.entry, "/m/C", set)) << what;
            EXPECT_EQ(bytes("sources.txt"), "/m/A\r\n/m/C") << what;
        }

    // The decoded copy shows what the bytes hold.
    write("references.txt", std::string("/m/Caf\xe9\r\n/m/B\0junk", 18));
    const auto references = load().references;
    ASSERT_EQ(references.size(), 2);
    EXPECT_EQ(references[0], juce::String(juce::CharPointer_UTF8("/m/Caf\xc3\xa9")));
    EXPECT_EQ(references[1], juce::String(juce::CharPointer_UTF8("/m/B\xef\xbf\xbdjunk")));
}

// A line break in a name used to cut its line in two, and a name may hold "%0A" as text: files an
// earlier build wrote mean what they meant, and loading rewrites none of them.
TEST_F(LibraryListFiles, FilesAsAnEarlierBuildWroteThemReadAsBefore)
{
    const std::string sources = "/m/Vinyl\nRips\r\n/m/50%0A%25", references = "/m/New\r\nLine Album\r\n/m/100%25",
                      favorites = "/m/New\rLine Album\n", shares = "\\\\nas\\v\t/mnt/Vinyl Rips%0D";
    write("sources.txt", sources);
    write("references.txt", references);
    write("album_favorites.txt", favorites);
    write("network-sources.txt", shares);

    auto lists = load();
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    EXPECT_EQ(lists.localSources, juce::StringArray("/m/Vinyl", cwd.getChildFile("Rips").getFullPathName(),
                                                    "/m/50%0A%25", "/mnt/Vinyl Rips%0D"));
    EXPECT_EQ(lists.references, juce::StringArray({"/m/New", "Line Album", "/m/100%25"}));
    EXPECT_EQ(lists.albumFavorites, juce::StringArray({"/m/New", "Line Album"}));
    ASSERT_EQ(lists.networkSources.size(), 1);
    EXPECT_EQ(lists.networkSources[0].root, "/mnt/Vinyl Rips%0D");
    for (const auto& [name, original] : {std::pair{"sources.txt", sources},
                                         {"references.txt", references},
                                         {"album_favorites.txt", favorites},
                                         {"network-sources.txt", shares}})
        EXPECT_EQ(bytes(name), original) << name;

    // Each half is an entry of its own, as it was; the folder as named now is one more.
    ASSERT_TRUE(changeListEntry(temp.folder(), LibraryList::references, "/m/New\nLine Album", true, lists));
    ASSERT_TRUE(changeListEntry(temp.folder(), LibraryList::references, "/m/New", false, lists));
    EXPECT_EQ(bytes("references.txt"), "Line Album\r\n/m/100%25\r\nESC\t/m/New%0ALine Album");
    EXPECT_EQ(lists.references, juce::StringArray({"Line Album", "/m/100%25", "/m/New\nLine Album"}));
}

// The player reads a list back only within its bound, so no change takes a list past it: the change
// is refused, says why, and the file stays as it was.
TEST_F(LibraryListFiles, AChangeThatWouldTakeAListPastItsBoundIsRefused)
{
    const std::string entry = "/m/E";
    // One line, so long that adding the entry after a CR LF fills the file to its bound.
    const auto original = "/" + std::string(static_cast<size_t>(maxSourceListBytes) - entry.size() - 3, 'x');
    write("sources.txt", original);
    auto lists = load();
    ASSERT_EQ(lists.localSources.size(), 1);

    juce::String failure;
    EXPECT_FALSE(changeListEntry(temp.folder(), LibraryList::sources, "/m/Ex", true, lists, &failure));
    EXPECT_EQ(failure, file("sources.txt").getFullPathName()
                           + "\nThe file would grow past 1 MB, more than Lumentide reads back.");
    EXPECT_EQ(bytes("sources.txt"), original);
    EXPECT_EQ(lists.localSources.size(), 1);

    // Up to the bound itself, the change is made and read back at the next start.
    EXPECT_TRUE(changeListEntry(temp.folder(), LibraryList::sources, juce::String(entry), true, lists));
    EXPECT_EQ(file("sources.txt").getSize(), maxSourceListBytes);
    EXPECT_EQ(load().localSources.size(), 2);
    EXPECT_EQ(temp.folder().getNumberOfChildFiles(juce::File::findFiles, "*unreadable*"), 0);
}

TEST_F(LibraryListFiles, FoldersDifferingOnlyInCaseStayTwoEntriesAcrossARestart)
{
    auto lists = load();
    for (const auto list : {LibraryList::sources, LibraryList::albumFavorites, LibraryList::references})
    {
        ASSERT_TRUE(changeListEntry(temp.folder(), list, "/Lib/Abba", true, lists));
        ASSERT_TRUE(changeListEntry(temp.folder(), list, "/Lib/ABBA", true, lists));
    }
    EXPECT_EQ(bytes("sources.txt"), "/Lib/Abba\r\n/Lib/ABBA");
    EXPECT_EQ(bytes("album_favorites.txt"), "/Lib/Abba\r\n/Lib/ABBA");

    const auto restarted = load();
    const juce::StringArray both{"/Lib/Abba", "/Lib/ABBA"};
    EXPECT_EQ(restarted.localSources, both);
    EXPECT_EQ(restarted.albumFavorites, both);
    EXPECT_EQ(restarted.references, both);
    EXPECT_EQ(findListEntry(restarted.albumFavorites, "/Lib/ABBA"), 1);
    EXPECT_EQ(findListEntry(restarted.albumFavorites, "/lib/abba"), -1);

    // Removing one leaves the other.
    ASSERT_TRUE(changeListEntry(temp.folder(), LibraryList::albumFavorites, "/Lib/ABBA", false, lists));
    EXPECT_EQ(bytes("album_favorites.txt"), "/Lib/Abba");
    EXPECT_EQ(lists.albumFavorites, juce::StringArray({"/Lib/Abba"}));

    // Share texts still compare ignoring case, as the server does.
    EXPECT_TRUE(sameListEntry("\\\\nas\\Music", "\\\\NAS\\music"));
    EXPECT_FALSE(sameListEntry("/mnt/Music", "/mnt/music"));
}
