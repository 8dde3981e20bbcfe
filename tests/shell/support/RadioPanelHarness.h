/*
 * Sets up a page against canned answers, lets a test drive it and keeps what it asked to play. A
 * test derives from RadioPanelHarness, calls openPage, acts through probe() or doubleClick, and
 * then reads the page's labels, its state file or played. The canned answers are in place before
 * the page exists, because the page fetches the top stations without being asked. Results that
 * arrive through the message loop are seen only after the test has run it.
 */
#pragma once
// The RADIO page in the tests: its controls reached through a probe, a fake station directory on
// loopback mirrors with a fixed set of top stations, and the arguments of every play request.
#include "shell/radio/RadioPanel.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"
#include "tests/support/radio/DirectoryFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace lumentide::ui
{
// What the tests reach inside the page.
struct RadioPanelProbe
{
    // A probe is valid only as long as this page, and openPage replaces the page, so take a new
    // one after reopening.
    RadioPanel& page;

    juce::TextButton& button(const juce::String& caption)
    {
        // Captions are compared as they read now, so a button whose text changes is found only
        // under its current one. If two match, the earlier in this list wins.
        for (auto* b :
             {&page.searchButton, &page.topStationsButton, &page.filtersButton, &page.jazzButton, &page.classicalButton,
              &page.electronicButton, &page.newsButton, &page.discoverButton, &page.favoritesButton, &page.recentButton,
              &page.historyButton, &page.resetFiltersButton, &page.playButton, &page.favoriteButton})
            if (b->getButtonText() == caption)
                return *b;
        // Throwing ends the test at the wrong caption, where a reference could not express "not
        // found".
        throw std::runtime_error(("no button " + caption).toStdString());
    }
    juce::TextEditor& search() { return page.searchEditor; }
    juce::TextEditor& country() { return page.countryEditor; }
    juce::TextEditor& language() { return page.languageEditor; }
    juce::ComboBox& codecBox() { return page.codecFilterBox; }
    juce::ComboBox& bitrateBox() { return page.bitrateFilterBox; }
    juce::ComboBox& qualityBox() { return page.qualityPolicyBox; }
    juce::ListBox& list() { return page.stationList; }
    juce::TextButton& favoriteButton() { return page.favoriteButton; }
    juce::TextButton& playButton() { return page.playButton; }
    void recordTrackHistory() { page.recordTrackHistory(); }
    void loadLogo(const juce::String& name, const juce::String& favicon, const juce::String& homepage,
                  const juce::String& stream)
    {
        page.loadLogoAsync(name, favicon, homepage, stream);
    }
    // Runs the page's timer work at once, so a test need not wait for the interval.
    void tick() { page.timerCallback(); }
    bool directoryJobAtWork() const { return page.directory.jobAtWork(); }
    // Lets a test reach the size limit with a small state; stateBytes gives the sizes to choose it
    // by.
    void setStateBound(juce::int64 bytes) { page.stateByteBound = bytes; }
    // The bytes of the state file as the page would write it, with or without its rolling lists.
    size_t stateBytes(bool withRecentsAndTracks) const { return page.stateText(withRecentsAndTracks).size(); }
    // The state file's text as the page would write it now.
    std::string stateText() const { return page.stateText(true); }
    juce::String detailLineFor(const RadioStation& station, bool live) const
    {
        return page.stationDetailLine(station, live);
    }
    void updateHero() { page.updateHero(); }
    juce::String playCaption() const { return page.playButton.getButtonText(); }
    bool playEnabled() const { return page.playButton.isEnabled(); }
    juce::String roomHeroKey() const { return page.roomHeroKey; }
    juce::String playingHeroKey() const { return page.playingHeroKey; }
    // Only the field is assigned, with nothing downloaded. A juce::Image shares its pixels, so
    // drawing into the caller's image later would change this one too.
    void setStationLogo(const juce::Image& logo) { page.stationLogo = logo; }
    void setTrackArtwork(const juce::Image& cover) { page.trackArtwork = cover; }
    int logoBoundsSearches() const { return page.stationLogoTile.searches(); }
    int logoScalings() const { return page.stationLogoTile.scalings(); }
    int heroTop() const { return page.heroTop(); }
    void loadTrackArtwork(const juce::String& artist, const juce::String& title)
    {
        page.loadTrackArtworkAsync(artist, title);
    }
    juce::String stationLine() const { return page.stationNameLabel.getText(); }
    juce::String titleLine() const { return page.nowPlayingTitleLabel.getText(); }
    juce::String artistLine() const { return page.nowPlayingArtistLabel.getText(); }
    juce::String detailLine() const { return page.stationDetailLabel.getText(); }
    // The page owns these components. The order is the one written here and not read from the
    // page, so a control added there is missing until it is listed too.
    std::vector<juce::Component*> layoutOrder()
    {
        return {&page.titleLabel,
                &page.subtitleLabel,
                &page.searchEditor,
                &page.searchButton,
                &page.topStationsButton,
                &page.filtersButton,
                &page.discoverButton,
                &page.favoritesButton,
                &page.recentButton,
                &page.historyButton,
                &page.jazzButton,
                &page.classicalButton,
                &page.electronicButton,
                &page.newsButton,
                &page.countryEditor,
                &page.languageEditor,
                &page.codecFilterBox,
                &page.bitrateFilterBox,
                &page.qualityPolicyBox,
                &page.resetFiltersButton,
                &page.stationNameLabel,
                &page.stationDetailLabel,
                &page.nowPlayingCaption,
                &page.nowPlayingTitleLabel,
                &page.nowPlayingArtistLabel,
                &page.favoriteButton,
                &page.playButton,
                &page.stationList};
    }
};
} // namespace lumentide::ui

namespace lumentide::test
{
using ui::AudioDeviceModel;
using ui::RadioPanel;
using ui::RadioPanelProbe;
using ui::RadioStation;
using ui::TransportModel;

// One point serves as both the current and the mouse-down position, and c as both the target and
// the originator, so the event reads as a click that did not move. It carries no modifiers, a
// click count of 2 and default times.
inline juce::MouseEvent mouseAt(juce::Component& c, float x, float y)
{
    const juce::Point<float> position(x, y);
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &c, &c, juce::Time(), position, juce::Time(), 2, false);
}

// Order and duplicates are kept, so comparing the result also checks the sorting.
inline std::vector<juce::String> ids(const std::vector<RadioStation>& stations)
{
    std::vector<juce::String> out;
    for (const auto& s : stations)
        out.push_back(s.id);
    return out;
}

// The bytes are read as UTF-8 text, so this suits text files and not binary ones. A file that
// cannot be read gives an empty string.
inline std::string bytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes.toString().toStdString();
}

// Clicks and text changes reach their callbacks through the message loop.
inline void settle() { test::runMessageLoop(30); }

// Five stations written out here and 30 fillers are served, while openPage waits for 33 rows,
// which fits the three Jazz One variants being shown as one. Their homepages differ in scheme,
// letter case and path but share a host. Deep flac Radio has a codec word in its name that its MP3
// codec contradicts. Changing the list means changing the number in openPage.
inline std::vector<StationFixture> topStations()
{
    std::vector<StationFixture> list{
        {"jazz-320", "Jazz One 320k", "http://jazz.example/320", "MP3", 320, 0, "United States",
         "https://jazz.example/"},
        {"jazz-aac", "Jazz One (AAC)", "http://jazz.example/aac", "AAC", 64, 0, "United States", "http://JAZZ.example"},
        {"jazz-ogg", "Jazz One OGG", "http://jazz.example/ogg", "OGG", 96, 0, "United States",
         "https://jazz.example/x"},
        {"flac-name", "Deep flac Radio", "http://deep.example/live", "MP3", 128, 0, "Italy", "", "italian"},
        {"rmc", "RMC", "http://rmc.example/live.aac", "AAC", 64, 0, "France"},
    };
    for (auto& s : test::distinctStations("Filler", 30))
        list.push_back(s);
    return list;
}

// The constructor builds no page, so a test can first write a state file or change the canned
// answers, and then call openPage.
struct RadioPanelHarness : ::testing::Test
{
    RadioPanelHarness()
    {
        // The model's timer would otherwise tick whenever a test runs the message loop.
        transport.stopTimer();
        fake.serveAll(test::topStationsTarget, test::jsonRoute(test::stationsJson(topStations())));
        // An empty array makes a search succeed with no stations.
        fake.serveAll("/json/stations/search", test::jsonRoute("[]"));
    }

    // Builds the page (reading the state file) and waits for the top stations. directoryHost
    // replaces the default host that never resolves.
    void openPage(const juce::String& musicSearchBase = "http://127.0.0.1:9", const juce::String& directoryHost = {})
    {
        // The default musicSearchBase is a loopback address, so music searches stay on this
        // machine unless a test gives another.
        auto config = fake.config();
        if (directoryHost.isNotEmpty())
            config.defaultHost = directoryHost;
        // On a second call the new page is built, and reads the state file, before the old one is
        // destroyed. Calling stateFile() first makes sure that the old page's saves have landed.
        page = std::make_unique<RadioPanel>(transport, devices, config, musicSearchBase);
        page->setSize(1656, 892);
        page->playRadioForTesting = [this](const RadioPanel::RadioPlayRequest& request) { played.push_back(request); };
        // EXPECT only records a timeout, so the test goes on with whatever rows there are.
        EXPECT_TRUE(test::runMessageLoopUntil([this] { return page->getVisibleStations().size() == 33; }));
    }

    // The index is into the rows visible now, so it is out of date after a filter or a new search.
    // An id that is not shown gives -1.
    int rowOf(const juce::String& id) const
    {
        const auto& rows = page->getVisibleStations();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].id == id)
                return static_cast<int>(i);
        return -1;
    }

    // Calls the page's handler directly, with no window or event dispatch. A station that is not
    // visible would pass row -1, so show it first.
    void doubleClick(const juce::String& id) { page->listBoxItemDoubleClicked(rowOf(id), mouseAt(*page, 10, 10)); }

    RadioPanelProbe probe() { return {*page}; }
    // What the playback model reports for the playing station and its stream.
    void setNowPlaying(const juce::String& stationId, const juce::String& artist, const juce::String& title)
    {
        // All four fields change under one lock, so a reader holding it cannot see the new station
        // with the old title. The name is derived: rmc becomes "Station rmc".
        const juce::ScopedLock lock(transport.radioLock);
        transport.radioStationId = stationId;
        transport.radioStationName = "Station " + stationId;
        transport.radioNowPlayingArtist = artist;
        transport.radioNowPlayingTitle = title;
    }

    // The state file, once the page's saves under way have landed.
    juce::File stateFile() const
    {
        // Without a page there are no saves to wait for. The path is returned whether or not the
        // file exists.
        if (page != nullptr)
        {
            EXPECT_TRUE(test::runMessageLoopUntil([this] { return !page->isSavingState(); }, 60000));
        }
        return home.dataFolder().getChildFile("radio-intelligence-v1.json");
    }

    // Declared first, so the private home is in place before the models and the page are built and
    // outlasts them.
    test::ScopedTestHome home;
    TransportModel transport;
    AudioDeviceModel devices;
    test::FakeDirectory fake;
    // Declared after the models and the fake, so it is destroyed before them.
    std::unique_ptr<RadioPanel> page;
    std::vector<RadioPanel::RadioPlayRequest> played;
};
} // namespace lumentide::test
