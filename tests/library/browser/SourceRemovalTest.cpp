// Sources taken off the list and sources refused: what the browser shows next, and what it writes.
#include "library/browser/AlbumBrowser.h"
#include "library/browser/LibraryWorkers.h"
#include "tests/library/support/AlbumBrowserProbe.h"
#include "tests/library/support/BrowserFixture.h"
#include "tests/shell/support/CaughtWarnings.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
struct SourceRemovalFixture : test::BrowserFixture
{
    // Three sources of one album each.
    SourceRemovalFixture()
    {
        for (const char* name : {"First", "Middle", "Last"})
        {
            const auto root = music.file(name);
            EXPECT_TRUE(root.getChildFile("Album of " + juce::String(name) + "/01.flac").create());
            sources.add(root.getFullPathName());
        }
    }

    void writeSources()
    {
        ASSERT_TRUE(index.getChildFile("sources.txt").replaceWithText(sources.joinIntoString("\r\n")));
    }
    juce::String albumOf(const juce::String& root) const
    {
        return root + "/Album of " + juce::File(root).getFileName();
    }
    static void click(juce::Button& button)
    {
        button.triggerClick();
        test::runMessageLoop(5);
    }
    // The box that refuses a folder whose path is not UTF-8: its title, then its text.
    static juce::StringArray refusalBox(const juce::String& path)
    {
        return {"Lumentide Library",
                "Lumentide cannot add this folder as a source: its path holds a name that is not UTF-8 text, and "
                "Lumentide names every folder and track by UTF-8 text. Renamed to UTF-8 (with convmv, for example), "
                "it can be added.\n\n"
                    + path};
    }
    juce::MemoryBlock sourcesBytes() const
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE(index.getChildFile("sources.txt").loadFileAsData(bytes));
        return bytes;
    }

    juce::StringArray sources;
};

// What the browser shows is one whole: the selected row is the source whose albums are shown, or
// no row is selected and no album shown.
::testing::AssertionResult showsOneSource(AlbumBrowserProbe& probe)
{
    const int row = probe.rootList().getSelectedRow();
    const auto& shown = probe.selectedRoot();
    if (shown.isEmpty() ? row != -1 || !probe.albumFolders().isEmpty() : probe.roots()[row] != shown)
        return ::testing::AssertionFailure() << "row " << row << " selected while " << shown << " shows "
                                             << probe.albumFolders().joinIntoString(", ");
    return ::testing::AssertionSuccess();
}
} // namespace

// REMOVE on the first, the middle or the last row, in this window or in another library window (as
// "OPEN LIBRARY" opens over the LIBRARY page), then the views a user goes to next in this one: the
// removed source is never shown again, and no row stands selected over albums it does not show.
TEST_F(SourceRemovalFixture, ARemovedSourceStaysRemovedWhateverIsShownNext)
{
    enum Step
    {
        collection,
        favorites,
        playlists,
        back,
        clickRowInItsPlace
    };
    const std::vector<std::vector<Step>> afterwards = {
        {collection}, {playlists, collection}, {favorites, collection},      {favorites, back}, {playlists, back},
        {back},       {clickRowInItsPlace},    {collection, playlists, back}};
    for (const bool elsewhere : {false, true})
        for (int removed = 0; removed < 3; ++removed)
            for (size_t path = 0; path < afterwards.size(); ++path)
            {
                const auto what = std::string(elsewhere ? "another window, " : "") + "row " + std::to_string(removed)
                                  + ", path " + std::to_string(path);
                writeSources();
                auto browser = makeBrowser();
                AlbumBrowserProbe probe(*browser);
                const auto gone = sources[removed];
                const auto showsGone = [&](AlbumBrowserProbe& shown) {
                    return test::runMessageLoopUntil(
                        [&] { return shown.albumFolders() == juce::StringArray(albumOf(gone)); });
                };
                probe.rootList().selectRow(removed);
                ASSERT_TRUE(showsGone(probe)) << what;

                if (elsewhere)
                {
                    // The window opens, the user removes the source there and closes it.
                    auto window = makeBrowser();
                    AlbumBrowserProbe removing(*window);
                    removing.rootList().selectRow(removed);
                    ASSERT_TRUE(showsGone(removing)) << what;
                    click(removing.removeSourceButton());
                    removing.stopWorkers();
                }
                else
                    click(probe.removeSourceButton());
                EXPECT_FALSE(probe.roots().contains(gone)) << what;
                EXPECT_FALSE(index.getChildFile("sources.txt").loadFileAsString().contains(gone)) << what;
                EXPECT_EQ(probe.rootList().getSelectedRow(), -1) << what;
                EXPECT_EQ(probe.albumTitleText(), "Select a library source") << what;
                EXPECT_TRUE(showsOneSource(probe)) << what;

                for (const auto step : afterwards[path])
                {
                    switch (step)
                    {
                    case collection:
                        click(*probe.chips()[0]);
                        break;
                    case favorites:
                        click(*probe.chips()[1]);
                        break;
                    case playlists:
                        click(*probe.chips()[2]);
                        break;
                    case back:
                        probe.goBack();
                        break;
                    case clickRowInItsPlace:
                    {
                        const int row = std::min(removed, probe.roots().size() - 1);
                        probe.rootList().selectRow(row);
                        const auto wanted = albumOf(probe.roots()[row]);
                        EXPECT_TRUE(test::runMessageLoopUntil(
                            [&] { return probe.albumFolders() == juce::StringArray(wanted); }))
                            << what;
                        break;
                    }
                    }
                    // Whatever is read or scanned meanwhile has come in.
                    test::runMessageLoop(60);
                    EXPECT_NE(probe.selectedRoot(), gone) << what;
                    EXPECT_FALSE(probe.albumFolders().contains(albumOf(gone))) << what;
                    if (probe.view() == 0 && !probe.favoritesShelf())
                    {
                        EXPECT_TRUE(showsOneSource(probe)) << what;
                    }
                }
                probe.stopWorkers();
            }
}

// A source added or removed in another library window is listed here at once, while this window
// goes on showing the source it showed (its row follows it when the rows before it change), and the
// window made next lists the same.
TEST_F(SourceRemovalFixture, ASourceAddedOrRemovedInAnotherWindowIsListedHereAtOnce)
{
    writeSources();
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    probe.rootList().selectRow(2);
    ASSERT_TRUE(
        test::runMessageLoopUntil([&] { return probe.albumFolders() == juce::StringArray(albumOf(sources[2])); }));
    const auto fourth = music.file("Fourth");
    ASSERT_TRUE(fourth.getChildFile("Album of Fourth/01.flac").create());
    const auto showsLast = [&](int row)
    {
        EXPECT_EQ(probe.rootList().getSelectedRow(), row);
        EXPECT_EQ(probe.selectedRoot(), sources[2]);
        EXPECT_EQ(probe.albumFolders(), juce::StringArray(albumOf(sources[2])));
        EXPECT_TRUE(probe.removeButton().isEnabled());
        EXPECT_TRUE(showsOneSource(probe));
    };
    {
        auto window = makeBrowser();
        AlbumBrowserProbe other(*window);
        other.addLocalSource(fourth.getFullPathName());
        EXPECT_EQ(probe.roots(), juce::StringArray(sources[0], sources[1], sources[2], fourth.getFullPathName()));
        showsLast(2);
        other.rootList().selectRow(0);
        click(other.removeSourceButton());
        EXPECT_EQ(probe.roots(), juce::StringArray(sources[1], sources[2], fourth.getFullPathName()));
        showsLast(1);
        other.stopWorkers();
    }
    test::runMessageLoop(30);
    showsLast(1);
    auto next = makeBrowser();
    EXPECT_EQ(AlbumBrowserProbe(*next).roots(), probe.roots());
    probe.stopWorkers();
}

// A source removed while its first scan runs, in this window or in another: the scan stops and writes
// no album list for it, though it had walked the whole source.
TEST_F(SourceRemovalFixture, ASourceRemovedDuringItsScanGetsNoAlbumList)
{
    for (const bool elsewhere : {false, true})
    {
        const auto what = elsewhere ? "in another window" : "in this window";
        writeSources();
        const auto gone = sources[1];
        auto browser = makeBrowser();
        AlbumBrowserProbe probe(*browser);
        const auto cache = probe.cacheFile(gone);
        ASSERT_FALSE(cache.exists()) << what;
        probe.holdScans();
        probe.rootList().selectRow(1);
        ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.scanHeld(); })) << what;

        std::unique_ptr<AlbumBrowser> window = elsewhere ? makeBrowser() : nullptr;
        std::optional<AlbumBrowserProbe> other;
        if (window != nullptr)
        {
            other.emplace(*window);
            other->holdScans();
            other->rootList().selectRow(1);
            ASSERT_TRUE(test::runMessageLoopUntil([&] { return other->scanHeld(); })) << what;
        }
        auto& removing = other ? *other : probe;
        click(removing.removeSourceButton());
        EXPECT_FALSE(index.getChildFile("sources.txt").loadFileAsString().contains(gone)) << what;
        EXPECT_NE(probe.selectedRoot(), gone) << what;

        // The scans go on from where they were held, and end.
        probe.releaseScans();
        if (other)
            other->releaseScans();
        EXPECT_TRUE(test::runMessageLoopUntil([] { return lateLibraryWorkerCount() == 0; })) << what;
        test::runMessageLoop(30);
        EXPECT_FALSE(cache.exists()) << what;
        EXPECT_EQ(probe.albumTitleText(), "Select a library source") << what;
        EXPECT_TRUE(probe.albumFolders().isEmpty()) << what;
        other.reset();
        window.reset();
        cache.deleteFile();
    }
}

// + SOURCE with a folder whose path is not UTF-8, chosen or dropped, and a drop of a track inside
// it: the framework reads such a name as U+FFFD, which names no folder on disk. A box says why each
// time, nothing is written and the list stays as it was. A folder whose name really holds U+FFFD is
// added as any other.
TEST_F(SourceRemovalFixture, AFolderWhosePathIsNotUtf8IsRefusedWithABox)
{
    writeSources();
    juce::MemoryBlock before;
    ASSERT_TRUE(index.getChildFile("sources.txt").loadFileAsData(before));
    const auto raw = music.folder().getFullPathName().toStdString() + "/\xff\xfe";
    ASSERT_EQ(::mkdir(raw.c_str(), 0755), 0);
    const int track = ::open((raw + "/01.flac").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(track, 0);
    ::close(track);
    const auto folder = juce::String(juce::CharPointer_UTF8(raw.c_str()));
    const auto replaced = juce::String::charToString(0xfffd);
    ASSERT_EQ(folder, music.folder().getFullPathName() + "/" + replaced + replaced);

    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    auto& boxes = probe.captureWarnings();
    juce::StringArray expected;
    const auto refused = [&](const juce::String& path)
    {
        expected.addArray(refusalBox(path));
        return expected;
    };
    probe.chooseWith(juce::File(folder));
    click(probe.addSourceButton());
    EXPECT_EQ(boxes, refused(folder)) << "chosen";
    browser->filesDropped(juce::StringArray(folder), 10, 10);
    EXPECT_EQ(boxes, refused(folder)) << "dropped";
    EXPECT_TRUE(browser->isInterestedInFileDrag(juce::StringArray(folder + "/01.flac")));
    browser->filesDropped(juce::StringArray(folder + "/01.flac"), 10, 10);
    EXPECT_EQ(boxes, refused(folder + "/01.flac")) << "a track inside dropped";
    EXPECT_EQ(probe.roots(), sources);
    juce::MemoryBlock after;
    ASSERT_TRUE(index.getChildFile("sources.txt").loadFileAsData(after));
    EXPECT_EQ(after, before);

    const auto real = music.folder().getFullPathName() + "/Real " + replaced;
    ASSERT_TRUE(juce::File(real).getChildFile("01.flac").create());
    browser->filesDropped(juce::StringArray(real + "/01.flac"), 10, 10);
    EXPECT_EQ(boxes, expected);
    EXPECT_TRUE(probe.roots().contains(real));
    probe.stopWorkers();
}

// A folder whose name really holds U+FFFD beside one whose bytes are not UTF-8 and read the same: the
// framework gives both one path, so nothing can tell which of the two was chosen or dropped. + SOURCE
// and a drop (of the folder, or of a track in it) refuse it with the box that says why, and nothing
// is written.
TEST_F(SourceRemovalFixture, AFolderBesideALookAlikeWhoseBytesAreNotUtf8IsRefusedWithTheSameBox)
{
    writeSources();
    const auto before = sourcesBytes();
    const auto root = music.folder().getFullPathName().toStdString();
    for (const std::string name : {"/Twin \xef\xbf\xbd", "/Twin \xff"})
    {
        ASSERT_EQ(::mkdir((root + name).c_str(), 0755), 0);
        const int track = ::open((root + name + "/01.flac").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(track, 0);
        ::close(track);
    }
    const auto twin = music.folder().getFullPathName() + "/Twin " + juce::String::charToString(0xfffd);
    ASSERT_TRUE(juce::File(twin).isDirectory());

    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    auto& boxes = probe.captureWarnings();
    juce::StringArray expected;
    probe.chooseWith(juce::File(twin));
    click(probe.addSourceButton());
    expected.addArray(refusalBox(twin));
    EXPECT_EQ(boxes, expected) << "chosen";
    browser->filesDropped(juce::StringArray(twin), 10, 10);
    expected.addArray(refusalBox(twin));
    EXPECT_EQ(boxes, expected) << "dropped";
    browser->filesDropped(juce::StringArray(twin + "/01.flac"), 10, 10);
    expected.addArray(refusalBox(twin + "/01.flac"));
    EXPECT_EQ(boxes, expected) << "a track inside dropped";
    EXPECT_EQ(probe.roots(), sources);
    EXPECT_EQ(sourcesBytes(), before);
    probe.stopWorkers();
}

// sources.txt written by hand, with lines naming existing folders whose names are not UTF-8, one of
// them below a folder of a valid name: no such line becomes a source (read in another encoding it
// named another folder, shown offline), and the start tells them in one box, as + SOURCE tells its
// refusal, each with its valid names as written. Another library window tells nothing again, and a
// change to the list keeps every other line byte for byte.
TEST_F(SourceRemovalFixture, SourcesTxtLinesNotUtf8AreNoSourcesAndAreToldOnce)
{
    const auto root = music.folder().getFullPathName().toStdString();
    for (const std::string name : {"/A-f01-\xc0\x80", "/M\xc3\xbasica", "/M\xc3\xbasica/Caf\xe9"})
        ASSERT_EQ(::mkdir((root + name).c_str(), 0755), 0) << name;
    const auto line = [](const juce::String& text) { return text.toStdString() + "\r\n"; };
    const std::string written = line(sources[0]) + root + "/A-f01-\xc0\x80\r\n" + line(sources[1]) + root
                                + "/M\xc3\xbasica/Caf\xe9\r\n" + sources[2].toStdString();
    ASSERT_TRUE(index.getChildFile("sources.txt").replaceWithData(written.data(), written.size()));

    test::CaughtWarnings caught; // the lists are read as the browser is built
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    EXPECT_EQ(probe.roots(), sources);
    const auto replaced = juce::String::charToString(0xfffd);
    const auto path = music.folder().getFullPathName();
    EXPECT_EQ(caught.titles, juce::StringArray("Lumentide Library"));
    EXPECT_EQ(caught.texts,
              juce::StringArray("Lumentide cannot take these folders of sources.txt as sources: their paths hold a "
                                "name that is not UTF-8 text, and Lumentide names every folder and track by UTF-8 "
                                "text. Renamed to UTF-8 (with convmv, for example), each can be added.\n\n"
                                + path + "/A-f01-" + replaced + replaced + "\n" + path
                                + juce::String(juce::CharPointer_UTF8("/M\xc3\xbasica/Caf")) + replaced + "\n\n"
                                + index.getChildFile("sources.txt").getFullPathName()));

    auto window = makeBrowser();
    AlbumBrowserProbe other(*window);
    EXPECT_EQ(other.roots(), sources);
    EXPECT_EQ(caught.texts.size(), 1);
    other.rootList().selectRow(1);
    click(other.removeSourceButton());
    EXPECT_EQ(probe.roots(), juce::StringArray(sources[0], sources[2]));
    const std::string kept = line(sources[0]) + root + "/A-f01-\xc0\x80\r\n" + root + "/M\xc3\xbasica/Caf\xe9\r\n"
                             + sources[2].toStdString();
    const auto after = sourcesBytes();
    EXPECT_EQ(std::string(static_cast<const char*>(after.getData()), after.getSize()), kept);
    EXPECT_EQ(caught.texts.size(), 1);
    other.stopWorkers();
    probe.stopWorkers();
}
