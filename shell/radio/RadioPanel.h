#pragma once

#include "platform/system/BackgroundJob.h"
#include "platform/system/StoppableThreads.h"
#include "platform/ui/FrameTimer.h"
#include "playback/catalogue/AudioDeviceModel.h"
#include "playback/model/TransportModel.h"
#include "radio/directory/RadioDirectory.h"
#include "radio/directory/RadioStation.h"
#include "shell/painting/DrawnState.h"
#include "shell/painting/LayerCache.h"
#include "shell/radio/RadioStateJson.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumentide::ui
{
// The codec word a station's row and hero show: a lossless word in the name wins over the
// directory's codec.
juce::String stationCodecLabel(const RadioStation& station);

// The word for a listening mode: "TUBE", "VINYL", "AURA", else "DIRECT".
juce::String playbackModeName(int mode);

// Where the hero's technical chips go, left to right from x 208: each as wide as its text plus 15
// (48 to 210), 12 apart; the list ends before the first chip that would pass contentWidth.
std::vector<juce::Rectangle<int>> layoutHeroChips(const juce::StringArray& items, int contentWidth);
// The part of a logo whose pixels have alpha above 12; the whole image when there is none.
juce::Rectangle<int> visibleLogoBounds(const juce::Image& logo);
// The longest side a logo keeps for the page: the 130-pixel tile on a screen of pixel scale 4, so the
// page only ever scales it down.
constexpr int largestPageLogoSide = 520;
// A logo as the page keeps it. One with a side over largestPageLogoSide is cut to its visible part,
// and that part, when still larger, reduced by averaging to fit; smaller logos come back as they are.
// Made off the message thread, so that a page only ever searches and scales a small image.
juce::Image pageLogo(const juce::Image& logo);
// The logo tile's picture of a logo: its visible part (visibleLogoBounds), searched once per image,
// and that part scaled to the drawn size at the screen's pixel scale, made once per image and size.
// Searching and scaling a 4096-pixel logo at every paint took more than the rest of the page.
class LogoTileCache
{
public:
    // Draws the logo's visible part as large as fits in the box, centred on it.
    void draw(juce::Graphics& g, const juce::Image& logo, juce::Rectangle<int> box);
    // Lets go of the logo and its scaled copy (the page shows no logo).
    void release();
    int searches() const { return searchCount; }
    int scalings() const { return scaleCount; }

private:
    juce::Image searched; // held, so that its pixel data cannot be freed and another take its place
    juce::Rectangle<int> bounds;
    LayerCache scaled;
    int searchCount = 0, scaleCount = 0;
};
// What the logo tile shows without a logo: the name line's first two letters, else "NR".
juce::String logoTileLetters(const juce::String& nameLine);
// A spectrum bar's height in the 104-pixel box for a band level in dB.
float spectrumBarHeight(float levelDb);

// The RADIO page: station search, view and genre chips, the filter row, the hero card of the
// selected or playing station, and the station list. Runs on the message thread; the directory's
// jobs hand their results back through posted calls that are dropped once the page is gone.
class RadioPanel : public juce::Component,
                   public juce::ListBoxModel,
                   public juce::ChangeListener,
                   public platform::FrameTimer
{
public:
    // How a write of the state file went: written, or why not.
    struct StateWrite
    {
        bool written = false;
        juce::String reason;
    };

    enum View : int
    {
        Discover = 0,
        Favorites = 1,
        Recent = 2,
        History = 3
    };

    struct TrackHistoryEntry
    {
        juce::String stationId;
        juce::String stationName;
        juce::String artist;
        juce::String title;
        juce::Time time;
    };

    // directoryConfig says where the station directory answers and musicSearchBase the scheme and
    // host of the music search service (tests point both at loopback).
    RadioPanel(TransportModel& transport, AudioDeviceModel& devices, RadioDirectoryConfig directoryConfig = {},
               juce::String musicSearchBase = "https://itunes.apple.com");
    ~RadioPanel() override;

    // "radio-intelligence-v1.json" in the application-data folder: favourites, recents, track history.
    static juce::File stateFile();
    // A state file up to this size is read while the page is built; a larger one on a thread of its
    // own, the page showing meanwhile what it has.
    static constexpr juce::int64 inlineStateReadBytes = 256 * 1024;
    // A state file read on its own thread is not in yet.
    bool isReadingState() const { return stateReading; }
    // A save of the state file is under way on its own thread, or waits for it.
    bool isSavingState() const { return stateWriter.pending() || stateSaveWanted; }
    // Sends a change message when a state file read on its own thread has been taken in.
    juce::ChangeBroadcaster stateTakenIn;

    void refreshTopStations();
    void beginSearch();
    void playSelectedStation();

    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;
    void mouseUp(const juce::MouseEvent& event) override;

    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& event) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent& event) override;

    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void timerCallback() override;
    void visibilityChanged() override;

    // What the tests read and drive.
    View getView() const { return view; }
    int getSelectedIndex() const { return selectedIndex; }
    const std::vector<RadioStation>& getVisibleStations() const { return visibleStations; }
    const std::vector<RadioStation>& getRecents() const { return recents; }
    const std::vector<RadioStation>& getFavorites() const { return *favorites; }
    const std::vector<TrackHistoryEntry>& getTrackHistory() const { return trackHistory; }
    bool areFiltersVisible() const { return filtersVisible; }
    const juce::Image& getTrackArtwork() const { return trackArtwork; }
    const juce::Image& getStationLogo() const { return stationLogo; }
    // What the empty DISCOVER list says instead of rows: why the last directory request failed.
    // Empty after one that succeeded, also when it found nothing, and in the other views.
    juce::String getListMessage() const;

    // The arguments of one TransportModel::playRadio call.
    struct RadioPlayRequest
    {
        juce::String stationId, name, url, country, codec;
        int bitrateKbps = 0;
        std::vector<TransportModel::RadioPlaybackCandidate> candidates;
        TransportModel::RadioQualityPolicy policy = TransportModel::AutoBest;
    };
    // Test hook: when set, receives what would be handed to TransportModel::playRadio instead.
    std::function<void(const RadioPlayRequest&)> playRadioForTesting;
    // Test hook: the wall clock in milliseconds since 1970 for the logo's once-a-minute rule.
    std::function<int64_t()> wallClockMs;
    // Test hook: runs on the state file's reading thread before it reads (tests hold the read there).
    static std::function<void()> stateReadGateForTesting;
    // Test hook: runs on the state file's writing thread before it writes (tests hold the write there).
    static std::function<void()> stateWriteGateForTesting;

private:
    friend struct RadioPanelProbe; // the tests reach the controls through it

    void updateFilterControls();
    void updateHero();
    void keepTimerWhileNeeded();
    bool showRoomRadioHero();
    bool showPlayingStationHero();
    // The hero of a station that is not the selected row: the model's country, codec and bitrate.
    void showLiveStation(const juce::String& id, const juce::String& name, const juce::String& fallbackName,
                         juce::String& heroKey, const juce::String& codec, const juce::String& fallbackStream);
    void loadLogoAsync(juce::String name, juce::String favicon, juce::String homepage, juce::String streamUrl);
    // Message thread: the logo of a run, dropped unless it is the latest one.
    void showStationLogo(const juce::Image& logo, uint64_t generation);
    // With no title the track cover goes and the station logo stands in as the radio's artwork.
    void dropTrackArtworkForLogo();
    juce::String stationDetailLine(const RadioStation& station, bool live) const;
    void setView(View next);
    void rebuildVisibleStations();
    bool hasActiveFilters() const;
    void applyFilters();
    void toggleFavorite();
    // The station made a favourite (at the front) or no longer one, unless it already is as asked; an
    // addition the state file cannot hold is refused and told.
    void setFavorite(const RadioStation& station, bool adding);
    void recordTrackHistory();
    // Stops the station when it plays, else records it among the recents and plays it.
    void playStation(RadioStation station);
    void loadState();
    // What a read found, into the lists and the policy box (without a change message: nothing is
    // written back).
    void takeState(RadioStateContent content);
    // Message thread: what the state file's own thread read (nothing when it did not parse), taken in
    // as if read while the page was built; the changes made meanwhile are then made again, in order.
    void takeInState(std::optional<RadioStateContent> content);
    // Message thread: the read on its own thread has ended (or the page goes); what it found is taken
    // in, once.
    void takeInStateRead();
    // Makes a change to the lists or the policy (which saves as it goes). While the state file is
    // being read the change shows at once and is made again on what was read; nothing is written
    // before that.
    void changeState(std::function<void()> change);
    // Runs now, or after the changes made while the state file is being read, once it is in.
    void whenStateRead(std::function<void()> action);
    // Saves the state file, written on a thread of its own from what the lists hold now; false, with
    // nothing written, when the favourites alone would pass its bound. The recents and the track
    // history are left out of a file they would take past it.
    bool saveState();
    // What the state file is written from: the lists and the policy as they are now (the favourites
    // shared, the rest copied).
    RadioStateToWrite stateSnapshot() const;
    std::string stateText(bool withRecentsAndTracks) const;
    void startStateWrite();
    // The favourites to change: in place, unless the write under way may still read them, when they
    // are copied first (at the bound a copy takes longer than the change itself).
    std::vector<RadioStation>& favoritesToChange();
    // Message thread: the write under way has ended; a save asked meanwhile starts now, from the lists
    // as they are by now.
    void takeStateWrite();
    // As the page goes: the write under way is waited for, and a save asked meanwhile written now; a
    // last state not written is told at the next start.
    void saveLastState();
    // A failed write is told once per page: what fails once fails at every change.
    void tellStateWrite(const std::optional<StateWrite>& write);
    void loadTrackArtworkAsync(juce::String artist, juce::String title);
    // Message thread: the cover of a lookup, dropped unless it is the latest one.
    void showTrackArtwork(const juce::Image& cover, uint64_t generation);
    // Drops the track cover and whatever lookup is still under way.
    void resetTrackArtwork();
    void showDirectoryResult(std::vector<RadioStation> stations, juce::String error);
    RadioDirectory::ResultCallback directoryResultCallback();
    void selectRow(int index);
    bool isLinkFollower() const;
    // Every child back to its normal visibility after the enlarged artwork closes.
    void restoreChildVisibility();
    int heroTop() const;
    // The top of the list panel: its header, then the list.
    int listPanelTop() const;
    // The cover the artwork slot shows: the leader's for a follower on radio, else the track's.
    juce::Image slotImage() const;
    void paintLogoTile(juce::Graphics& g, int top) const;
    void paintArtworkSlot(juce::Graphics& g, int top) const;
    void paintChips(juce::Graphics& g, int bottom) const;
    // The texts of the hero's technical chips, left to right.
    juce::StringArray heroChipItems() const;
    // The two areas the timer repaints: the spectrum box in the artwork slot and the chip strip.
    juce::Rectangle<int> spectrumBoxArea() const;
    juce::Rectangle<int> chipStripArea() const;
    void paintEnlargedArtwork(juce::Graphics& g) const;

    TransportModel& transport;
    AudioDeviceModel& devices;
    RadioDirectory directory;
    std::vector<RadioStation> visibleStations;
    std::vector<RadioStation> directoryResults;
    // The error text of the last directory result; empty when it succeeded.
    juce::String directoryError;
    // Shared with the write under way, if any (`favoritesShared`): changed through favoritesToChange.
    std::shared_ptr<std::vector<RadioStation>> favorites = std::make_shared<std::vector<RadioStation>>();
    bool favoritesShared = false;
    std::vector<RadioStation> recents;
    std::vector<TrackHistoryEntry> trackHistory;
    // The most bytes the state file may hold, for its reader and its writer alike (tests make it small).
    juce::int64 stateByteBound = maxRadioStateBytes;
    std::thread stateReader; // a large state file's read; joined by the destructor
    // What it found, written by its thread before it posts (or ends, for the destructor's join).
    std::shared_ptr<std::optional<RadioStateContent>> stateRead;
    bool stateReading = false;
    // Made while the file is read, in order: changes to the state and actions that wait for it.
    struct WaitingForState
    {
        std::function<void()> run;
        bool changesState;
    };
    std::vector<WaitingForState> stateChangesWhileReading;
    // The page is being destroyed: a read under way is taken in without showing it, and the last state
    // written by the destructor.
    bool going = false;
    // The favourites' station objects as the state file holds them, summed: whether a favourite
    // fits is known at its click without writing the whole file.
    size_t favoriteTextBytes = 0;
    // The state file's writes, one at a time; a save asked while one is under way is made after it
    // (`stateSaveWanted`), from the lists as they are then, so the file ends holding the last state.
    platform::BackgroundJob<StateWrite> stateWriter;
    bool stateSaveWanted = false;
    bool stateFailureTold = false;
    View view = Discover;
    int selectedIndex = -1;
    juce::String lastTrackKey;
    juce::Label titleLabel{{}, "RADIO"};
    juce::Label subtitleLabel{{}, "Stations from around the world."};
    juce::TextEditor searchEditor;
    juce::TextButton searchButton{"SEARCH"}, topStationsButton{"TOP STATIONS"}, filtersButton{"FILTERS"};
    juce::TextButton jazzButton{"JAZZ"}, classicalButton{"CLASSICAL"}, electronicButton{"ELECTRONIC"},
        newsButton{"NEWS"};
    juce::TextButton discoverButton{"DISCOVER"}, favoritesButton{"FAVORITES"}, recentButton{"RECENT"},
        historyButton{"HISTORY"};
    juce::TextEditor countryEditor, languageEditor;
    juce::ComboBox codecFilterBox, bitrateFilterBox, qualityPolicyBox;
    juce::TextButton resetFiltersButton{"RESET"};
    juce::ListBox stationList{"World Radio", this};
    juce::Image stationLogo, trackArtwork;
    mutable LogoTileCache stationLogoTile;
    // What the spectrum box and the chip strip show, and where: the timer repaints them only when
    // that changes.
    mutable DrawnState<std::pair<juce::Rectangle<int>, std::array<float, 12>>> spectrumDrawn;
    mutable DrawnState<std::pair<juce::Rectangle<int>, juce::StringArray>> chipsDrawn;
    juce::Label stationNameLabel;
    juce::Label nowPlayingCaption{{}, "NOW PLAYING"};
    juce::Label nowPlayingTitleLabel;
    juce::Label nowPlayingArtistLabel;
    juce::Label stationDetailLabel;
    juce::TextButton playButton{"PLAY RADIO"};
    juce::TextButton favoriteButton{"ADD FAVORITE"};
    // Shared with the logo runs, which stop trying once it moves past theirs.
    std::shared_ptr<std::atomic<uint64_t>> logoGeneration = std::make_shared<std::atomic<uint64_t>>(0);
    juce::String logoKey;
    int64_t logoRequestTime = 0;
    std::atomic<uint64_t> artworkGeneration{0};
    juce::String artworkKey;
    juce::String roomHeroKey;
    juce::String playingHeroKey;
    // What the playing station's row shows of the stream (station, codec, bitrate), as the last tick
    // saw it: the row is drawn from the model, which tells no one when these change.
    juce::String liveRowKey;
    bool artworkExpanded = false;
    bool filtersVisible = false;
    const juce::String musicSearchBase;
    // The logo and artwork lookups, called off and waited for as the page goes.
    platform::StoppableThreads lookups;

    JUCE_DECLARE_NON_COPYABLE(RadioPanel)
};
} // namespace lumentide::ui
