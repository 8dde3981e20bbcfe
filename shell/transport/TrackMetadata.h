#pragma once

#include "library/lists/PlaylistChanges.h"
#include "platform/files/TextFileLines.h"
#include "platform/ui/FrameTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <string>

namespace lumentide::ui
{
class TransportModel;

// The now-playing text block of the TRANSPORT page: scrolling title, source badge and line, format
// line and four rows, with the Reference Shelf heart and the overflow menu at its top right.
// The title is polled from the model every 33 ms while a track or station plays or the title scrolls;
// the rest, and the title at other times, follows the model through refresh().
class TrackMetadata : public juce::Component, public platform::FrameTimer
{
public:
    explicit TrackMetadata(TransportModel& model);
    ~TrackMetadata() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    // Repaints the panel when what it shows changed since the last look; its owner calls it on the
    // model's change messages (the title's scrolling and the hovered marks repaint themselves).
    void refresh();
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    float titleOverflow() const;
    bool isCurrentTrackFavourite() const;
    void toggleFavourite();
    void showOverflowMenu();
    // Adds the playing track to the playlist, in turn with the other changes to playlists, and tells
    // how it went in the panel's boxes. False, and nothing asked, without a track.
    bool addCurrentTrackToPlaylist(juce::File playlist);
    void createPlaylistForCurrentTrack();

    // The overflow menu as it would open now, and what choosing one of its results does (the
    // track path and playlist list are those of the moment the menu opened).
    juce::PopupMenu buildOverflowMenu(const juce::Array<juce::File>& playlists) const;
    juce::PopupMenu::Options overflowMenuOptions();
    void handleMenuResult(int result, const juce::String& trackPath, const juce::Array<juce::File>& playlists);
    // What the create-playlist dialog does with the typed name.
    void createPlaylistNamed(const juce::String& typedName);

    // The texts of the format row and of the four value rows, as painted.
    juce::String formatLine() const;
    juce::String badgeText() const;
    juce::String libraryRowText() const;
    juce::String trackInformationText(const juce::String& trackPath) const;

    float getScrollOffset() const { return scrollOffset; }
    int getScrollPhase() const { return scrollPhase; }
    bool favouriteShown() const { return isFavourite; }

    // Message boxes go here instead of to the screen while set (icon, title, text).
    std::function<void(juce::MessageBoxIconType, const juce::String&, const juce::String&)> messageBoxForTesting;
    // Asked in place of the mount table, while set, to tell a track on a share from a local one.
    std::function<bool(const juce::String&)> networkPathProbeForTesting;

private:
    int titleBoxWidth() const;
    juce::Rectangle<int> titleStrip() const;
    juce::Rectangle<int> heartSquare() const;
    void resetScroll();
    // Takes in a new track's heart and a new title; true when the title changed.
    bool followTrack();
    void keepTimerWhileNeeded();
    void showMessage(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text, bool attached);
    // Any thread: the track added to the playlist; what the panel then tells.
    static PlaylistChanges::Outcome addTrack(juce::WeakReference<TrackMetadata> panel, const juce::String& track,
                                             const juce::File& playlist);
    // A box the panel shows on the message thread, unless it is gone by then.
    static PlaylistChanges::Outcome tell(juce::WeakReference<TrackMetadata> panel, juce::MessageBoxIconType icon,
                                         const juce::String& title, const juce::String& text, bool attached);

    // What the panel shows from the model.
    struct Shown
    {
        juce::String title, badge, source, format, path, duration, engine;
        bool operator==(const Shown&) const = default;
    };
    Shown currentlyShown() const;

    TransportModel& model;
    Shown shown;
    // The model is asked at every message and every 33 ms tick and almost always answers the same:
    // the format row and the duration are formatted again only when the loaded format changes, the
    // title's overflow measured again only for another title or box width.
    struct FormatKey
    {
        std::wstring fileName;
        uint32_t rate = 0;
        uint16_t bits = 0, channels = 0;
        double length = 0.0;
        bool dsd = false;
        bool operator==(const FormatKey&) const = default;
    };
    void followFormat() const;
    mutable std::optional<FormatKey> formatted;
    mutable juce::String formattedLine, formattedDuration;
    mutable juce::String measuredTitle;
    mutable int measuredWidth = -1;
    mutable float measuredOverflow = 0.0f;
    juce::String lastTitle;
    float scrollOffset = 0.0f;
    int scrollPhase = 0;
    int phaseTicks = 0;
    bool hoverFavourite = false;
    bool hoverMenu = false;
    juce::String lastPath;
    bool isFavourite = false;
    const std::shared_ptr<PlaylistChanges> playlistChanges = PlaylistChanges::shared();

    JUCE_DECLARE_WEAK_REFERENCEABLE(TrackMetadata)
    JUCE_DECLARE_NON_COPYABLE(TrackMetadata)
};

// "favorites.txt" in "LibraryIndex" (the folder is created on every call).
juce::File favouritesFile();
// The playlist files directly in the playlists folder, by file name ignoring case.
juce::Array<juce::File> listPlaylistFiles();

// The Reference Shelf list's lines, each as its bytes (blank and foreign lines included, and after a
// last line end an empty last line), so that a change writes every other line back exactly as read;
// a file past its bound reads as none. A UTF-16
// file cannot keep its bytes beside a line added as UTF-8: its lines become UTF-8, and the original is
// kept aside before it is written over. False when the file cannot be read, and then `failure`, when
// given, says why in the system's words.
bool readFavouriteLines(const juce::File& file, std::vector<platform::RawLine>& lines, juce::String* failure = nullptr);
// Index of the first line naming the folder, or -1: a plain line trimmed, an escaped one exactly; a
// local folder compared exactly, a share text ignoring case (`sameListEntry`).
int findFavouriteLine(const std::vector<platform::RawLine>& lines, const juce::String& folder);
} // namespace lumentide::ui
