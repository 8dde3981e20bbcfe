// The RADIO page's state file, views, filters, favourites and track history.
#include "shell/radio/RadioStateJson.h"
#include "tests/shell/support/CaughtWarnings.h"
#include "tests/shell/support/RadioPanelHarness.h"
#include "tests/support/SizeBound.h"

using namespace lumentide;
using namespace lumentide::ui;
using namespace lumentide::test;

namespace
{
using RadioPanelState = RadioPanelHarness;

// Reads the raw bytes and decodes them as UTF-8, so a comparison sees the file exactly as it was
// written. The result of the load is ignored: a file that cannot be read gives empty text, which
// then fails the comparison made with it.
juce::String fileText(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return juce::String::fromUTF8(static_cast<const char*>(bytes.getData()), static_cast<int>(bytes.getSize()));
}
} // namespace

// Compares the whole text of the file rather than parsed values, so a change in key order, spacing
// or escaping fails here even if the document would still parse to the same state.
TEST_F(RadioPanelState, TheFirstChangeWritesTheWholeDocumentOnOneLine)
{
    openPage();
    // Opening the page must not create the file. The double click below is the first change, and
    // so the first save.
    EXPECT_FALSE(stateFile().exists());
    EXPECT_EQ(probe().qualityBox().getSelectedId(), 1);
    doubleClick("jazz-320");
    // The two streams merged into the station are written twice, as plain addresses and as full
    // records, in the same order. Fields the station does not have are written as empty text or 0
    // and are not left out.
    const juce::String expected =
        R"({"version": 2, "qualityPolicy": 1, "favorites": [], "recent": [{"id": "jazz-320", "name": "Jazz One 320k", )"
        R"("url": "http://jazz.example/320", "homepage": "https://jazz.example/", "favicon": "", "country": "United States", )"
        R"("language": "", "tags": "", "codec": "MP3", "bitrate": 320, "votes": 0, )"
        R"("alternateUrls": ["http://jazz.example/aac", "http://jazz.example/ogg"], "alternateStreams": [)"
        R"({"url": "http://jazz.example/aac", "codec": "AAC", "bitrate": 64, "votes": 0}, )"
        R"({"url": "http://jazz.example/ogg", "codec": "OGG", "bitrate": 96, "votes": 0}]}], "tracks": []})";
    EXPECT_EQ(fileText(stateFile()), expected);

    // The artist holds quotes and the title ends in a backslash, so both must come out escaped,
    // while the Cyrillic letters must be written as they are.
    setNowPlaying("jazz-320", "Ab \"C\"", juce::String::fromUTF8("Тишина\\"));
    probe().recordTrackHistory();
    const juce::String text = fileText(stateFile());
    // The time is set at capture and cannot be known beforehand, so it is taken from the page and
    // put into the expected text.
    const int64_t time = page->getTrackHistory().front().time.toMilliseconds();
    // Only the end of the file is compared, since the part before the tracks was checked above.
    // The closing brackets right after the time also show that exactly one track was written.
    EXPECT_TRUE(text.endsWith(
        juce::String::fromUTF8(R"("tracks": [{"stationId": "jazz-320", "stationName": "Station jazz-320", )"
                               R"("artist": "Ab \"C\"", "title": "Тишина\\", "time": )")
        + juce::String(time) + "}]}"))
        << text;
    EXPECT_EQ(page->getTrackHistory().front().title, juce::String::fromUTF8("Тишина\\"));
    // Only the file itself in the folder: the temporary was renamed over it.
    EXPECT_EQ(stateFile().getParentDirectory().getNumberOfChildFiles(juce::File::findFiles, "*radio-intelligence*"), 1);
}

// Takes a name from the directory's answer into the favourites, from there into the file, and back
// into a second page, so a wrong decoding at any of these steps changes the name.
TEST_F(RadioPanelState, CyrillicNamesRoundTrip)
{
    const auto name = juce::String::fromUTF8("Радио Россия");
    fake.serveAll(topStationsTarget,
                  jsonRoute(stationsJson({{"ru", "Радио Россия", "http://ru.example/a", "MP3", 128, 0, "Russia"}})));
    // The route is set before the page is built because the page asks for the top stations by
    // itself. The address given last is on loopback, so nothing sent to it leaves the machine.
    page = std::make_unique<RadioPanel>(transport, devices, fake.config(), "http://127.0.0.1:9");
    // The list arrives through the message loop. Without the wait there would be no selected
    // station for the favourite button to act on.
    ASSERT_TRUE(runMessageLoopUntil([this] { return page->getVisibleStations().size() == 1; }));
    probe().favoriteButton().triggerClick();
    settle();
    ASSERT_EQ(page->getFavorites().size(), 1u);
    juce::MemoryBlock bytes;
    stateFile().loadFileAsData(bytes);
    EXPECT_NE(bytes.toString().indexOf(juce::String::fromUTF8("\"Радио Россия\"")), -1);
    EXPECT_EQ(std::string(static_cast<const char*>(bytes.getData()), bytes.getSize()).find("\\u"), std::string::npos);

    // The new page is built before the assignment destroys the old one, so it can only know the
    // favourite from the file already saved. The favourites are checked at once, with no wait, so
    // this small file must be read by the time the constructor returns.
    page = std::make_unique<RadioPanel>(transport, devices, fake.config(), "http://127.0.0.1:9");
    ASSERT_EQ(page->getFavorites().size(), 1u);
    EXPECT_EQ(page->getFavorites()[0].name, name);
}

// Damage in one entry costs only that entry, or one field of it, and never the whole file. The
// text mixes good and bad items so that each rule shows in what is left.
TEST_F(RadioPanelState, ReadingKeepsWhatThePartsAllow)
{
    ASSERT_TRUE(stateFile().getParentDirectory().createDirectory());
    ASSERT_TRUE(stateFile().replaceWithText(R"({"qualityPolicy": 2, "favorites": [
        {"id": "a", "name": "Alt", "url": "http://own", "codec": "MP3", "bitrate": 128,
         "alternateStreams": [{"url": "http://one", "codec": "AAC", "bitrate": 64, "votes": 3}, {"url": "http://own"},
                              {"url": "ftp://x"}, "text"],
         "alternateUrls": ["http://two", "http://own", "rtsp://x", "http://one", "http://two"]},
        {"id": "b", "name": "", "url": "http://b"},
        {"id": "c", "name": "Ftp", "url": "ftp://c"},
        {"id": "d", "name": "Caps", "url": "HTTP://D.EXAMPLE/"},
        {"name": "No id", "url": "https://e"}, 7],
      "recent": {"id": "x"},
      "tracks": [{"stationId": "a", "title": "T1", "time": 1700000000123}, {"title": ""}, {"artist": "no title"}]})"));
    // Kept to prove at the end that loading did not rewrite the file, though much of its content
    // was dropped.
    const auto before = fileText(stateFile());
    openPage();
    const auto& favorites = page->getFavorites();
    // "b" falls out for its empty name, "c" for its ftp address and 7 for not being an object. "d"
    // stays because the scheme is matched without regard to case, and the entry with no id stays
    // with an empty one.
    EXPECT_EQ(ids(favorites), (std::vector<juce::String>{"a", "d", ""}));
    const auto& alt = favorites[0];
    EXPECT_EQ(alt.alternateUrls, (std::vector<juce::String>{"http://one", "http://two"}));
    ASSERT_EQ(alt.alternateStreams.size(), 2u);
    EXPECT_EQ(alt.alternateStreams[0].codec, "AAC");
    EXPECT_EQ(alt.alternateStreams[0].votes, 3);
    // An address known only from the plain list gets a stream record too, with no codec and a
    // bitrate of 0, so both lists hold the same addresses in the same order.
    EXPECT_EQ(alt.alternateStreams[1].url, "http://two");
    EXPECT_EQ(alt.alternateStreams[1].codec, "");
    EXPECT_EQ(alt.alternateStreams[1].bitrate, 0);
    // "recent" is an object here and not an array, so it counts as empty without harming the lists
    // around it.
    EXPECT_TRUE(page->getRecents().empty());
    // A track needs a title: the one with empty text and the one with only an artist are dropped.
    // The first has no artist and is still kept.
    ASSERT_EQ(page->getTrackHistory().size(), 1u);
    EXPECT_EQ(page->getTrackHistory()[0].time.toMilliseconds(), 1700000000123);
    EXPECT_EQ(probe().qualityBox().getSelectedId(), 2);
    // Gives a save that loading might have started the time to run, as otherwise the comparison
    // below could pass too early.
    settle();
    EXPECT_EQ(fileText(stateFile()), before); // loading writes nothing
}

// Values 1 to 3 are taken; anything else, a missing key or a file that is no object falls back to
// 1.
TEST_F(RadioPanelState, QualityPolicyValuesAndBrokenFiles)
{
    // 4294967298 is 2^32 + 2, which would turn into a valid 2 if it were cut to 32 bits before the
    // range check. The last text ends early, and its policy of 2 must not be used although it
    // stands complete before the break.
    const std::pair<const char*, int> cases[] = {
        {R"({"qualityPolicy": 0})", 1},
        {R"({"qualityPolicy": 4})", 1},
        {R"({"favorites": []})", 1},
        {R"({"qualityPolicy": 3})", 3},
        {R"({"qualityPolicy": "2"})", 1}, // a number given as text is no number
        {R"({"qualityPolicy": 2.0})", 2},
        {R"({"qualityPolicy": 4294967298})", 1},
        {"[1, 2]", 1},
        {"{\"qualityPolicy\": 2, \"favorites\": [", 1},
    };
    for (const auto& [text, id] : cases)
    {
        ASSERT_TRUE(stateFile().getParentDirectory().createDirectory());
        ASSERT_TRUE(stateFile().replaceWithText(text));
        // A new page for each case, built after the file is replaced, because the page takes up
        // the state as it starts.
        RadioPanel panel(transport, devices, fake.config(), "http://127.0.0.1:9");
        EXPECT_EQ(RadioPanelProbe{panel}.qualityBox().getSelectedId(), id) << text;
        EXPECT_TRUE(panel.getFavorites().empty()) << text;
    }
}

TEST(RadioStateJson, EachFieldIsTakenOnlyWithItsOwnType)
{
    // Texts of another type are missing (never "Object 0x...", "[Array]" or "1"); numbers given as
    // text, as booleans or beyond their field's range read as 0.
    const auto content = readRadioState(juce::JSON::parse(R"({"qualityPolicy": true, "favorites": [
        {"id": "a", "name": {"x": 1}, "url": "http://a"},
        {"id": "b", "name": ["B"], "url": "http://b"},
        {"id": "c", "name": true, "url": "http://c"},
        {"id": 4, "name": "D", "url": "http://d", "codec": 3, "country": null, "bitrate": 1e300, "votes": 2147483648,
         "alternateStreams": [{"url": "http://d2", "codec": "AAC", "bitrate": -2147483649, "votes": "9"}, {"url": 7}],
         "alternateUrls": [{}, ["http://x"], "http://d3"]}],
      "recent": [{"name": "E", "url": "http://e", "bitrate": 2147483647, "votes": -3.9}],
      "tracks": [{"title": "T", "time": 1e300, "artist": 3}, {"title": "U", "time": "1700000000000"}, {"title": {}},
                 {"title": "V", "time": 1700000000000.0, "stationName": false}]})"));
    // The reader reports 0 for a policy that is not a number. The page then shows 0 as its first
    // choice, as the test above expects for a stored 0.
    EXPECT_EQ(content.qualityPolicy, 0);
    // The first three have a name that is not text, which counts as no name, so they are dropped.
    // The fourth has a number for its id and is kept, because a station can do without an id but
    // not without a name and an address.
    ASSERT_EQ(content.favorites.size(), 1u);
    const auto& d = content.favorites[0];
    EXPECT_EQ(d.id, "");
    EXPECT_EQ(d.name, "D");
    EXPECT_EQ(d.codec, "");
    EXPECT_EQ(d.country, "");
    // 1e300 is far beyond an int, and the 2147483648 votes are one above its largest value. Both
    // read as 0 and are neither clamped nor wrapped.
    EXPECT_EQ(d.bitrate, 0);
    EXPECT_EQ(d.votes, 0);
    ASSERT_EQ(d.alternateStreams.size(), 2u);
    EXPECT_EQ(d.alternateStreams[0].url, "http://d2");
    // -2147483649 is one below the smallest int, so the lower end of the range is checked as well.
    EXPECT_EQ(d.alternateStreams[0].bitrate, 0);
    EXPECT_EQ(d.alternateStreams[0].votes, 0);
    EXPECT_EQ(d.alternateStreams[1].url, "http://d3");
    EXPECT_EQ(d.alternateUrls, (std::vector<juce::String>{"http://d2", "http://d3"}));
    ASSERT_EQ(content.recents.size(), 1u);
    // The largest int itself is still in range and must come through unchanged.
    EXPECT_EQ(content.recents[0].bitrate, 2147483647);
    // A fraction is cut towards zero: -3.9 becomes -3 and not -4.
    EXPECT_EQ(content.recents[0].votes, -3);
    // Four entries are given, and the one whose title is an object is dropped. A bad time or
    // artist does not cost the track, it only empties that field.
    ASSERT_EQ(content.tracks.size(), 3u);
    EXPECT_EQ(content.tracks[0].timeMs, 0);
    EXPECT_EQ(content.tracks[0].artist, "");
    EXPECT_EQ(content.tracks[1].timeMs, 0);
    EXPECT_EQ(content.tracks[2].title, "V");
    // Written with a decimal point, the number parses as a double. It is still a number within the
    // 64-bit range, so it is accepted, unlike the same digits given as text in the track before
    // it.
    EXPECT_EQ(content.tracks[2].timeMs, 1700000000000);
    EXPECT_EQ(content.tracks[2].stationName, "");
}

TEST_F(RadioPanelState, AFileThatDidNotParseIsKeptAsideBeforeTheNextSave)
{
    // The text breaks off inside the second favourite. The first is complete, yet none of it is
    // loaded, so a save that simply replaced the file would lose it for good.
    const std::string truncated =
        R"({"version": 2, "favorites": [{"id": "a", "name": "Kept", "url": "http://a.example/"}, {"id)";
    ASSERT_TRUE(stateFile().getParentDirectory().createDirectory());
    ASSERT_TRUE(stateFile().replaceWithData(truncated.data(), truncated.size()));
    RadioPanel panel(transport, devices, fake.config(), "http://127.0.0.1:9");
    EXPECT_TRUE(panel.getFavorites().empty());
    // The synchronous notification runs the page's handler before the call returns, so a save is
    // already under way when the wait below starts.
    RadioPanelProbe{panel}.qualityBox().setSelectedId(3, juce::sendNotificationSync);
    // The folder may be examined only after the save has ended, since both the copy and the new
    // file are looked for there.
    ASSERT_TRUE(runMessageLoopUntil([&panel] { return !panel.isSavingState(); }, 60000));

    const auto kept = stateFile().getParentDirectory().findChildFiles(juce::File::findFiles, false,
                                                                      stateFile().getFileName() + ".unreadable-*");
    ASSERT_EQ(kept.size(), 1);
    juce::MemoryBlock bytes;
    kept[0].loadFileAsData(bytes);
    // The copy must match byte for byte, so that whatever was in the broken file can still be
    // recovered from it.
    EXPECT_EQ(bytes.toString().toStdString(), truncated);
    EXPECT_TRUE(fileText(stateFile()).contains("\"qualityPolicy\": 3"));
}

TEST_F(RadioPanelState, TheStateIsReadWithinItsSizeBound)
{
    // Answers whether a fresh page took the one favourite from the file as it stands at that
    // moment. It waits for the reading to end first, because a page still reading would look the
    // same as one that refused the file.
    const auto read = [this]
    {
        RadioPanel panel(transport, devices, fake.config(), "http://127.0.0.1:9");
        EXPECT_TRUE(test::runMessageLoopUntil([&panel] { return !panel.isReadingState(); }));
        return panel.getFavorites().size() == 1;
    };
    // The document is handed over in two pieces, the opening brace and the rest, which together
    // form one valid state with a single favourite.
    test::expectSizeBoundsHold(
        {{"the radio state", stateFile(), maxRadioStateBytes, "{",
          R"("version": 2, "favorites": [{"id": "a", "name": "Kept", "url": "http://a.example/"}]})", read}});
}

// The state file is written only within its bound (made small here), so the next page reads back what
// was written: the recents and the track history give way to the favourites, and a favourite the file
// cannot hold is refused with a box while the file stays as it was. Nothing is ever kept aside.
TEST_F(RadioPanelState, TheStateIsWrittenWithinItsBoundAndReadBack)
{
    // Set up before anything can be refused, so that the box raised later is caught here and its
    // title and text can be compared.
    test::CaughtWarnings boxes;
    openPage();
    auto p = probe();
    page->listBoxItemClicked(rowOf("flac-name"), mouseAt(*page, 10, 10));
    p.favoriteButton().triggerClick();
    settle();
    // Measured while the favourite is the only entry, then used below as the bound. The policy
    // changes from 1 to 2 in between, which is still one digit, so the size stays the same.
    const auto favouritesOnly = p.stateBytes(false);
    doubleClick("jazz-320");
    ASSERT_EQ(page->getRecents().size(), 1u);
    // Makes sure the recent station really adds bytes. If it did not, it would fit within the
    // bound and the test would show nothing about dropping it.
    ASSERT_GT(p.stateBytes(true), favouritesOnly);

    // Any change saves: the recents no longer fit, the favourite does, exactly.
    p.setStateBound(static_cast<juce::int64>(favouritesOnly));
    p.qualityBox().setSelectedId(2, juce::sendNotificationSync);
    // The file is exactly as large as the bound, so the bound itself is still allowed and only a
    // larger document has to give something up.
    EXPECT_EQ(stateFile().getSize(), static_cast<juce::int64>(favouritesOnly));
    const auto written = fileText(stateFile());
    {
        // A second page proves that the file, not the first page's memory, holds the favourite and
        // the policy while the recent station is gone.
        RadioPanel again(transport, devices, fake.config(), "http://127.0.0.1:9");
        EXPECT_EQ(ids(again.getFavorites()), std::vector<juce::String>{"flac-name"});
        EXPECT_TRUE(again.getRecents().empty());
        EXPECT_EQ(RadioPanelProbe{again}.qualityBox().getSelectedId(), 2);
    }

    page->listBoxItemClicked(rowOf("rmc"), mouseAt(*page, 10, 10));
    p.favoriteButton().triggerClick();
    settle();
    // The texts are joined with a bar, so a second box would lengthen the result and fail the
    // comparison.
    EXPECT_EQ(boxes.titles.joinIntoString("|"), "Radio favourites");
    EXPECT_EQ(boxes.texts.joinIntoString("|"),
              "Lumentide could not add RMC to your favourites: they already fill what the radio keeps.");
    // The refused station must also leave the list in memory and the button's caption. Otherwise
    // the page would show a favourite that is missing at the next start.
    EXPECT_EQ(ids(page->getFavorites()), std::vector<juce::String>{"flac-name"});
    EXPECT_EQ(p.favoriteButton().getButtonText(), "FAVORITE");
    EXPECT_EQ(fileText(stateFile()), written);
    EXPECT_TRUE(test::keptAsideCopies(stateFile()).isEmpty());
}

TEST_F(RadioPanelState, HundredTracksLoadAndTheNextCaptureKeeps80)
{
    juce::String tracks;
    for (int i = 0; i < 100; ++i)
        tracks << (i > 0 ? ", " : "") << R"({"stationId": "s", "title": "T)" << i << R"(", "time": 1})";
    ASSERT_TRUE(stateFile().getParentDirectory().createDirectory());
    ASSERT_TRUE(stateFile().replaceWithText("{\"tracks\": [" + tracks + "]}"));
    openPage();
    // Loading does not shorten the list: the limit of 80 is applied when a track is captured.
    EXPECT_EQ(page->getTrackHistory().size(), 100u);
    setNowPlaying("s", "", "New");
    probe().recordTrackHistory();
    // The new track goes to the front and the end is cut off: "New" plus T0 to T78 makes 80, so
    // T79 to T99 are gone.
    ASSERT_EQ(page->getTrackHistory().size(), 80u);
    EXPECT_EQ(page->getTrackHistory()[0].title, "New");
    EXPECT_EQ(page->getTrackHistory()[79].title, "T78");
}

TEST_F(RadioPanelState, TrackHistoryRecordsChangesOnly)
{
    openPage();
    // A title is compared with the newest entry only, ignoring case: "a" after "A" is no change,
    // but "A" after "B" is recorded again. A different artist alone also makes a new entry.
    // Placeholder titles, in any case, and blanks are not tracks.
    const std::tuple<const char*, const char*, bool> steps[] = {
        {"", "A", true},           {"", "A", false},
        {"", "a", false},          {"", "B", true},
        {"", "A", true},           {"Artist", "A", true},
        {"", "Live Radio", false}, {"", "WAITING FOR STATION METADATA", false},
        {"", "  ", false},
    };
    size_t expected = 0;
    for (const auto& [artist, title, recorded] : steps)
    {
        setNowPlaying("jazz-320", artist, title);
        probe().recordTrackHistory();
        expected += recorded ? 1 : 0;
        EXPECT_EQ(page->getTrackHistory().size(), expected) << title;
    }
    // Four of the nine steps were recorded, and the newest is at index 0. The placeholders and
    // blanks after it did not displace it.
    EXPECT_EQ(page->getTrackHistory()[0].artist, "Artist");
    EXPECT_EQ(page->getTrackHistory()[0].stationName, "Station jazz-320");

    for (int i = 0; i < 90; ++i)
    {
        setNowPlaying("jazz-320", "", "Song " + juce::String(i));
        probe().recordTrackHistory();
    }
    // With the four tracks from above, 94 were captured. The newest 80 are Song 89 down to Song
    // 10, so Song 10 is last.
    ASSERT_EQ(page->getTrackHistory().size(), 80u);
    EXPECT_EQ(page->getTrackHistory().back().title, "Song 10");
}

TEST_F(RadioPanelState, ViewsFiltersAndFavourites)
{
    openPage();
    auto p = probe();
    p.button("FILTERS").triggerClick();
    settle();
    struct Case
    {
        const char* country;
        int codecId, bitrateId;
        std::vector<juce::String> ids;
    };
    const Case cases[] = {
        {"ital", 1, 1, {"flac-name"}},  // drops every station without that country
        {"UNITED", 3, 1, {"jazz-320"}}, // MP3 (the OGG and AAC streams merged into it)
        {"", 2, 5, {}},                 // AAC at 320+: nothing, nothing selected
    };
    for (const auto& c : cases)
    {
        // The three filters apply together, so each case sets all of them and leaves nothing over
        // from the case before.
        p.country().setText(c.country, true);
        p.codecBox().setSelectedId(c.codecId, juce::sendNotificationSync);
        p.bitrateBox().setSelectedId(c.bitrateId, juce::sendNotificationSync);
        settle();
        EXPECT_EQ(ids(page->getVisibleStations()), c.ids) << c.country;
        EXPECT_EQ(page->getSelectedIndex(), c.ids.empty() ? -1 : 0);
    }
    // The last case left the list empty, and the favourites below need the rows of both stations,
    // so the filters are cleared first.
    p.button("RESET").triggerClick();
    settle();

    // Favourites: toggled off and on, a station returns to the front.
    for (const char* id : {"jazz-320", "flac-name", "jazz-320", "jazz-320"})
    {
        // The click selects the row and the button then acts on the selection. The list goes from
        // jazz to flac, jazz, then to flac, then to jazz, flac: adding puts a station at the
        // front, not back in its old place.
        page->listBoxItemClicked(rowOf(id), mouseAt(*page, 10, 10));
        p.favoriteButton().triggerClick();
        settle();
    }
    EXPECT_EQ(ids(page->getFavorites()), (std::vector<juce::String>{"jazz-320", "flac-name"}));
    EXPECT_EQ(p.favoriteButton().getButtonText(), "FAVORITED");

    p.button("FAVORITES").triggerClick();
    settle();
    EXPECT_EQ(page->getView(), RadioPanel::Favorites);
    EXPECT_FALSE(page->areFiltersVisible());
    EXPECT_EQ(ids(page->getVisibleStations()), (std::vector<juce::String>{"jazz-320", "flac-name"}));
    p.favoriteButton().triggerClick(); // removes the selected first row here
    settle();
    EXPECT_EQ(ids(page->getVisibleStations()), (std::vector<juce::String>{"flac-name"}));

    // Taken after the last wanted change, so that everything done in the History view can be
    // checked for writing nothing.
    const auto written = fileText(stateFile());
    p.button("HISTORY").triggerClick();
    settle();
    EXPECT_EQ(p.stationLine(), "NOW PLAYING HISTORY");
    EXPECT_EQ(p.titleLine(), "No track history yet");
    EXPECT_EQ(p.artistLine(), "Lumentide removes duplicates and technical payloads");
    EXPECT_EQ(p.detailLine(), "Metadata captured only when a station reports a usable artist/title");
    EXPECT_FALSE(p.favoriteButton().isEnabled());
    // A disabled button ignores a triggered click. Enabling it by force lets the click reach the
    // handler, which must refuse by itself in this view.
    p.favoriteButton().setEnabled(true);
    p.favoriteButton().triggerClick(); // nothing in the History view
    settle();
    page->listBoxItemDoubleClicked(0, mouseAt(*page, 10, 10));
    EXPECT_TRUE(played.empty());
    EXPECT_EQ(fileText(stateFile()), written);
}

TEST_F(RadioPanelState, TwoEmptyIdsAreOneFavouriteAndAQuarantinedStationChangesNothing)
{
    ASSERT_TRUE(stateFile().getParentDirectory().createDirectory());
    // Neither entry has an id, so both load with an empty one. The first also has spaces around
    // its country and must still come up as quarantined.
    ASSERT_TRUE(stateFile().replaceWithText(R"({"favorites": [
        {"name": "RTL 102.5", "url": "http://rtl.example/", "country": " Italy "},
        {"name": "Other", "url": "http://other.example/"}]})"));
    const auto before = fileText(stateFile());
    openPage();
    auto p = probe();
    p.button("FAVORITES").triggerClick();
    settle();
    ASSERT_EQ(page->getVisibleStations().size(), 2u);
    // The blocked station only changes the lines of text on the page: no play request, no entry in
    // the recents and no save.
    page->listBoxItemDoubleClicked(0, mouseAt(*page, 10, 10));
    EXPECT_EQ(p.stationLine(), "RTL 102.5  -  QUARANTINED");
    EXPECT_EQ(p.titleLine(), "Stream blocked by Lumentide safety policy");
    EXPECT_EQ(p.artistLine(), "Decoder isolation required before this station can be enabled");
    EXPECT_TRUE(played.empty());
    EXPECT_TRUE(page->getRecents().empty());
    EXPECT_EQ(fileText(stateFile()), before);

    page->listBoxItemClicked(1, mouseAt(*page, 10, 10));
    p.favoriteButton().triggerClick(); // the same (empty) id as the first: removed
    settle();
    // Favourites are matched by id alone, so the click on the second row finds a station already
    // kept and removes one entry instead of adding a third.
    EXPECT_EQ(page->getFavorites().size(), 1u);
}

TEST_F(RadioPanelState, ADeeplyNestedStateFileIsUnreadableAndThePageStillWorks)
{
    // 60,000 levels under "favorites": refused before the parser recurses, read as a file that
    // does not parse.
    ASSERT_TRUE(stateFile().getParentDirectory().createDirectory());
    // The brackets are balanced, so the text would be valid JSON and only its depth can be the
    // reason to refuse it.
    ASSERT_TRUE(
        stateFile().replaceWithText("{\"version\": 2, \"favorites\": " + juce::String::repeatedString("[", 60000)
                                    + juce::String::repeatedString("]", 60000) + "}"));
    openPage();
    EXPECT_TRUE(page->getFavorites().empty());
    // After the refused file the directory's list must still load and a station must still play.
    doubleClick("jazz-320");
    EXPECT_EQ(played.size(), 1u);
}
