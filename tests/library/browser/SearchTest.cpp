// The search box as a user reads names: letters composed either way and in any case.
#include "library/browser/AlbumBrowser.h"
#include "tests/library/support/AlbumBrowserProbe.h"
#include "tests/library/support/BrowserFixture.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
juce::String utf8(const char* bytes) { return juce::String::fromUTF8(bytes); }

using SearchFixture = test::BrowserFixture;
} // namespace

TEST_F(SearchFixture, TypedTextFindsAlbumsHoweverTheirNamesAreComposedOrCased)
{
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    probe.showAlbums("/Music",
                     {utf8("/Music/Caf\xc3\xa9 Tacvba/Re"), utf8("/Music/Cafe\xcc\x81 Society"),
                      "/Music/Cafeteria Blues", "/Music/Other",
                      utf8("/Music/\xce\x95\xce\xbb\xce\xb5\xcf\x85\xce\xb8\xce\xb5\xcf\x81\xce\xaf\xce\xb1")});
    // The fourth album is found by its tracks' names.
    probe.albumSearchTexts() = {"", "", "", utf8("01 CAF\xc3\x89 DEL MAR\n02 Ibiza"), ""};
    const struct
    {
        const char* typed;
        juce::Array<int> found;
    } cases[] = {
        {"Caf\xc3\xa9", {0, 1, 3}}, // composed, as keyboards give it
        {"caf\xc3\xa9", {0, 1, 3}},
        {"CAF\xc3\x89", {0, 1, 3}},     // capitals
        {"Cafe\xcc\x81", {0, 1, 3}},    // decomposed
        {"  CAFE\xcc\x81 ", {0, 1, 3}}, // trimmed
        {"cafe", {2}},                  // ASCII as before: an accent is a letter of its own
        {"CAFETERIA", {2}},
        {"music", {0, 1, 2, 3, 4}},
        {"\xce\x95\xce\x9b\xce\x95\xce\xa5\xce\x98\xce\x95\xce\xa1\xce\x8a\xce\x91", {4}},         // Greek capitals
        {"\xce\xb5\xce\xbb\xce\xb5\xcf\x85\xce\xb8\xce\xb5\xcf\x81\xce\xb9\xcc\x81\xce\xb1", {4}}, // decomposed
        {"ibiza", {3}},
    };
    for (const auto& c : cases)
    {
        probe.search().setText(utf8(c.typed), false);
        probe.applyFilters();
        EXPECT_EQ(probe.visibleAlbums(), c.found) << c.typed;
    }

    // An album whose texts change is searched in its new ones, not in what was folded before.
    probe.search().setText(utf8("caf\xc3\xa9"), false);
    probe.albumSearchTexts().set(3, "01 Intro");
    probe.albumFolders().set(2, utf8("/Music/CAF\xc3\x89 Noir"));
    probe.applyFilters();
    EXPECT_EQ(probe.visibleAlbums(), juce::Array<int>({0, 1, 2}));
}

// An album opened with a search that names one of its tracks selects that track.
TEST_F(SearchFixture, OpeningAnAlbumSelectsTheTrackTheSearchNamesHoweverItIsWritten)
{
    const auto album = music.file("Album");
    for (const char* name : {"01 Intro.wav", "02 L'e\xcc\x81te\xcc\x81 indien.wav", "03 Outro.wav"})
        ASSERT_TRUE(album.getChildFile(utf8(name)).create());
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    probe.showAlbums(music.folder().getFullPathName(), {album.getFullPathName()});
    probe.search().setText(utf8("\xc3\x89T\xc3\x89"), false);
    probe.openAlbumAt(0);
    EXPECT_EQ(probe.trackList().getSelectedRow(), 1);
}
