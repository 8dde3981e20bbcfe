#pragma once

#include "library/LibraryLaunchMode.h"
#include "library/LibraryLists.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace lumentide::ui
{
class TransportModel;
class LibraryNavLookAndFeel;

// The music library's one component: the LIBRARY page of the main window, and the content of every
// library window. It keeps its own copy of the library lists, read once when it is built; each
// change re-reads the list file first, so browsers side by side never undo each other's changes.
// Everything runs on the message thread.
class AlbumBrowser : public juce::Component, public juce::FileDragAndDropTarget, public juce::Timer
{
public:
    using NetworkSource = ui::NetworkSource;
    using NetworkState = ui::NetworkState;

    AlbumBrowser(TransportModel& transport, LibraryLaunchMode mode, juce::String initialSearch);
    ~AlbumBrowser() override;

    // Called after the browser has scheduled playback; the LIBRARY page's owner returns to TRANSPORT.
    std::function<void()> onPlaybackStarted;

    // Makes this browser the main window's LIBRARY page: no "CLOSE", the title "LUMENTIDE MUSIC".
    void embedInShell();
    bool isEmbedded() const { return embedded; }

    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    void timerCallback() override;

    // Width of the album hero column of the detail view for a browser this wide.
    static int heroColumnWidth(int browserWidth);
    // Side of the hero's artwork square for the hero's height and column width (0 when none fits).
    static int heroArtworkSide(int heroHeight, int columnWidth);
    // The line under "YOUR COPY".
    static juce::String yourCopyText(int momentCount, bool favorite, bool reference);

private:
    friend class AlbumBrowserProbe; // tests reach the children and the state through it

    void buildChildren();
    void styleChildren();
    void connectHandlers();
    void applyLaunchMode();
    void firstShow();
    void clearBothFilters();
    void setComboId(juce::ComboBox& box, int id);
    void showSourceOptionsMenu();
    void showPlaylistOptionsMenu();
    void closeLibraryWindow();

    // Views (the rest of them arrive with the views, scan, detail and playlist work).
    void applyFilters();
    void setFormatFilter(int filter);
    bool matchesCollectionFilter(const juce::String& folder) const;
    bool matchesFormatFilter(const juce::String& folder) const;
    void updateNavChipStates();
    void rebuildRoots();
    void sizeAlbumGrid(int leastWidth);

    // Library lists.
    void loadLibraryLists();
    bool changeLibraryList(LibraryList list, const juce::String& entry, bool add);
    bool changeNetworkSources(const NetworkSource& source, bool add);
    bool isLibrarySource(const juce::String& path) const;
    bool isFavoriteAlbum(const juce::String& folder) const;
    bool isReferenceAlbum(const juce::String& folder) const;
    int findNetworkSourceByShare(const juce::String& path) const;
    int findNetworkSourceByRoot(const juce::String& root) const;
    juce::String sharePathForRoot(const juce::String& root) const;
    juce::String sourceDisplayName(const juce::String& root) const;
    NetworkState networkStateForRoot(const juce::String& root) const;
    void setNetworkState(const juce::String& sharePath, NetworkState state);

    // Layout and painting.
    bool detailShown() const;
    bool shelfShown() const { return favoritesView || referenceView; }
    void layoutAlbumDetail();
    void layoutOtherViews();
    void paintAlbumHero(juce::Graphics& g);
    void paintCaptions(juce::Graphics& g);
    void paintDropOverlay(juce::Graphics& g);

    TransportModel& transport;
    LibraryLaunchMode launchMode;
    juce::String initialSearch;
    bool connectPending = false;
    bool networkActivationScheduled = false;
    bool networkActivated = false;

    juce::Component albumGrid; // stands in for the album grid until the grid's drawing lands
    juce::ListBox rootList{"Locations"};
    juce::Viewport albumViewport;
    juce::ListBox trackList{"Tracks"};
    juce::ListBox momentList{"Reference Moments"};

    juce::Label titleLabel, subtitleLabel, albumTitleLabel, albumInfoLabel, summaryLabel, albumDetailLabel;
    juce::Label listenForLabel, yourMomentsLabel, listeningNotesLabel, filterLabel, technicalLabel, technicalStatusLabel;
    juce::ComboBox collectionFilterBox, formatFilterBox;
    juce::TextEditor searchEditor, notesEditor, momentNoteEditor;

    juce::TextButton backButton{"BACK"}, albumsButton{"<  ALBUMS"}, refreshButton{"REFRESH"},
        playButton{"PLAY ALBUM"}, closeButton{"CLOSE"}, collectionButton{"COLLECTION"}, addSourceButton{"+ SOURCE"},
        sourceOptionsButton{"..."}, removeButton{"REMOVE"}, favoritesButton{"FAVORITES"},
        referenceButton{"REFERENCE"}, referenceToolsButton{"REFERENCE TOOLS"}, playlistsButton{"PLAYLISTS"},
        favoriteButton{"FAVORITE"}, markReferenceButton{"MARK AS REFERENCE"}, newPlaylistButton{"+ NEW PLAYLIST"},
        playlistOptionsButton{"..."}, renameButton{"RENAME"}, deleteButton{"DELETE"},
        addToPlaylistButton{"ADD TO PLAYLIST"}, removeTrackButton{"REMOVE TRACK"};
    std::array<juce::TextButton, 5> roleButtons;
    juce::TextButton saveMomentButton{"SAVE THIS MOMENT"}, removeMomentButton{"REMOVE MOMENT"},
        momentsButton{"MOMENTS + NOTES"};

    juce::StringArray roots;
    LibraryListSet lists; // localSources, networkSources, references, albumFavorites
    juce::StringArray albumFolders;
    juce::Array<juce::File> tracks;
    int view = 0; // 0 albums, 1 artist index, 2 genre index, 3 playlists
    juce::Array<juce::File> playlistFiles;
    juce::StringArray albumSearchTexts;
    juce::Array<juce::Image> albumArtwork;
    juce::HashMap<juce::String, juce::Image> artworkCache{101};
    juce::Array<int> visibleAlbums;
    juce::String selectedRoot, lastRoot, currentAlbum;
    int currentAlbumIndex = -1;
    bool favoritesView = false, referenceView = false, networkMode = false;
    int collectionFilter = 0;
    int formatFilter = 0;
    bool dragHover = false;
    bool noteDirty = false, noteLoading = false;
    bool momentsShown = false;
    bool albumOpen = false;
    bool embedded = false;
    int savedGridScrollX = 0, savedGridScrollY = 0;
    bool savedGridScrollValid = false;
    std::array<bool, 5> dnaRoles{};
    int selectedMoment = -1;

    // Worker threads of the scan, artwork, technical index and NAS work; none runs yet.
    std::unique_ptr<juce::Thread> scanThread, artworkThread, technicalIndexThread, networkConnectThread,
        networkWakeThread;
    std::unique_ptr<LibraryNavLookAndFeel> navLookAndFeel;
    juce::CriticalSection technicalIndexLock;
    int technicalIndexQueued = 0, technicalIndexDone = 0;
    std::unique_ptr<juce::FileChooser> fileChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AlbumBrowser)
};
} // namespace lumentide::ui
