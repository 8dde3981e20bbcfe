#pragma once

#include "library/browser/LibraryLaunchMode.h"
#include "library/lists/LibraryLists.h"
#include "library/lists/LibraryListsOwner.h"
#include "library/lists/PlaylistChanges.h"
#include "library/lists/Playlists.h"
#include "library/nas/NetworkConnection.h"
#include "library/reference/ReferenceMoment.h"
#include "library/scan/AlbumCache.h"
#include "library/technical/LibraryFilters.h"
#include "library/technical/TechnicalIndex.h"
#include "library/technical/TechnicalIndexReads.h"
#include "platform/text/StringHash.h"
#include "platform/ui/FrameTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lumentide::ui
{
class TransportModel;
class LibraryNavLookAndFeel;

// The title of the box that tells of a change the library could not save.
inline constexpr const char* librarySaveFailureTitle = "Lumentide Library";
// That box: what the user asked that could not be done, then where and why (`fileFailure`).
void tellLibrarySaveFailure(const juce::String& what, const juce::String& where);

// The music library's one component: the LIBRARY page of the main window, and the content of every
// library window. The library lists are held once for every browser (LibraryListsOwner): each shows
// them as they are after any browser's change, and a source removed in one is forgotten by all.
// Everything runs on the message thread.
class AlbumBrowser : public juce::Component,
                     public juce::FileDragAndDropTarget,
                     public platform::FrameTimer,
                     private LibraryListsOwner::View
{
public:
    using NetworkSource = ui::NetworkSource;
    using NetworkState = ui::NetworkState;

    AlbumBrowser(TransportModel& transport, LibraryLaunchMode mode, juce::String initialSearch);
    ~AlbumBrowser() override;

    // Called after the browser has scheduled playback; the LIBRARY page's owner returns to TRANSPORT.
    std::function<void()> onPlaybackStarted;

    // Opens a browser of its own in a 1440 x 860 window "Lumentide Music", modal to the rest of the
    // program without blocking the caller; the window owns the browser and deletes it on closing.
    static void openLibraryWindow(TransportModel& transport, juce::Component* centreAround, LibraryLaunchMode mode,
                                  juce::String searchText);

    // Reconnects the saved shares in the background, 180 ms from now, if the browser is then on
    // screen; a browser never shown never reconnects on its own.
    void activateNetworkSources();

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

    // The sources column: library roots with their state, or the entries of an index view.
    class RootsModel : public juce::ListBoxModel
    {
    public:
        explicit RootsModel(AlbumBrowser* owner) : browser(owner) {}
        int getNumRows() override;
        void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
        void selectedRowsChanged(int lastRowSelected) override;
        void listBoxItemClicked(int row, const juce::MouseEvent& event) override;

    private:
        AlbumBrowser* browser;
    };

    // The tracks of the open album or playlist.
    class TrackModel : public juce::ListBoxModel
    {
    public:
        explicit TrackModel(AlbumBrowser* owner) : browser(owner) {}
        int getNumRows() override;
        void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
        void listBoxItemClicked(int row, const juce::MouseEvent& event) override;
        void listBoxItemDoubleClicked(int row, const juce::MouseEvent& event) override;
        void selectedRowsChanged(int lastRowSelected) override;

    private:
        AlbumBrowser* browser;
    };

    // The saved listening moments of the open album.
    class MomentModel : public juce::ListBoxModel
    {
    public:
        explicit MomentModel(AlbumBrowser* owner) : browser(owner) {}
        int getNumRows() override;
        void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
        void listBoxItemDoubleClicked(int row, const juce::MouseEvent& event) override;
        void selectedRowsChanged(int lastRowSelected) override;

    private:
        AlbumBrowser* browser;
    };

    // The scrolled grid of cover tiles, cells of 194 x 244.
    class AlbumGrid : public juce::Component
    {
    public:
        static constexpr int cellWidth = 194, cellHeight = 244;

        explicit AlbumGrid(AlbumBrowser* owner) : browser(owner) {}
        void paint(juce::Graphics& g) override;
        void mouseMove(const juce::MouseEvent& event) override;
        void mouseExit(const juce::MouseEvent& event) override;
        void mouseUp(const juce::MouseEvent& event) override;

        // The visible position under a point of a grid this wide showing `count` albums; -1 for none.
        static int positionAt(juce::Point<int> point, int gridWidth, int count);
        static int columnsFor(int gridWidth) { return std::max(1, gridWidth / cellWidth); }
        int hoveredPosition() const { return hovered; }
        // What an empty grid says.
        juce::String emptyText() const;

    private:
        void paintTile(juce::Graphics& g, int position, int album);

        AlbumBrowser* browser;
        int hovered = -1;
    };

    // A tile's first click opens its album, whose page then lies under the pointer: for as long as a
    // second click would make a double click, this takes it there, so that the double click plays
    // the album rather than reaching whatever the page shows at that point.
    class SecondClickCatcher : public juce::Component, private juce::Timer
    {
    public:
        explicit SecondClickCatcher(AlbumBrowser* owner) : browser(owner) {}
        // Waits for the second click of the album's tile, clicked at `at` (browser coordinates).
        void await(int album, juce::Point<int> at);
        void mouseUp(const juce::MouseEvent& event) override;

    private:
        void timerCallback() override { stop(); }
        void stop();

        AlbumBrowser* browser;
        int awaited = -1;
    };

    class AlbumScanThread;
    class AlbumCacheReadThread;
    class TechnicalIndexThread;
    class NetworkConnectThread;
    class NetworkWakeThread;
    class ArtworkLoadThread;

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
    // A new reference console in its own window; every call opens one more.
    void openReferenceConsole();

    // Views: the albums of a source, the two shelves, back navigation and refreshing a source.
    void showAlbumsView();
    void showFavoritesView() { showShelf(false); }
    void showReferenceView() { showShelf(true); }
    void showShelf(bool reference, bool checkShares = true);
    void goBack();
    void leaveIndexViews();
    void resetSearchBox(bool clearText);
    // Starts a pass of the search and the filters over the albums. It runs a slice per step of the
    // message thread, the first at once, so no step grows with the library; visibleAlbums fills
    // in album order as it goes.
    void applyFilters();
    void filterSlice(int leastAlbums);
    void nextFilterSlice();
    bool filtering() const { return filterNext < albumFolders.size(); }
    bool albumPassesFilters(int album) const;
    // One album decided again (its search text or its records changed), where the pass has been.
    void refilterAlbum(int album);
    void setFormatFilter(int filter);
    bool matchesCollectionFilter(const juce::String& folder) const;
    bool matchesFormatFilter(const juce::String& folder) const;
    void updateNavChipStates();
    void rebuildRoots();
    void sizeAlbumGrid(int leastWidth);
    void updateTrackActionButtons();
    void addLocalSource(const juce::String& folder);
    void removeSelectedSource();
    // FAVORITE and MARK AS REFERENCE: add or remove the open album in that list.
    void toggleAlbumList(LibraryList list);
    void updateAlbumActionButtons();
    void chooseLibraryFolder();
    void selectFirstLocalSource();

    // Technical index: per-album records of what each audio file is.
    static juce::File technicalIndexFile(const juce::String& album);
    bool readTechnicalIndex(const juce::String& album, juce::Array<TechnicalTrackInfo>& records) const;
    // On a worker: the album's index when it stands for `files` in their order (a record each, written
    // for these tracks), else every file probed and the index written; nothing when the thread is
    // asked to exit first.
    static std::optional<juce::Array<TechnicalTrackInfo>> currentTechnicalRecords(juce::CriticalSection& lock,
                                                                                  const juce::String& album,
                                                                                  const juce::Array<juce::File>& files,
                                                                                  const juce::Thread& thread);
    void startTechnicalIndex();
    void onTechnicalIndexAlbum(const juce::String& source, int index, const juce::String& album,
                               const juce::String& names);
    void onTechnicalIndexProgress(const juce::String& source, int done, int total);
    // The index pass found the source's list made by an earlier disc rule (missesAlbumOfEarlierDiscRule):
    // the source is scanned again, its albums kept in view meanwhile.
    void rescanListOfEarlierDiscRule(const juce::String& source);
    platform::StringSet earlierRuleRescans; // the sources scanned again so
    void ensureSelectedAlbumTechnical();
    juce::String technicalSummary() const;

    // Album detail and the hand-off to playback, 40 ms after the click.
    // False when the album was not opened: its folder is gone, which is told.
    bool openAlbum(int albumIndex);
    static void tellAlbumGone(const juce::String& folder);
    int preferredTrackRow() const;
    void closeAlbumDetail();
    void playTrack(int row);
    void playSelectedAlbum();
    void handOffToTransport(const juce::StringArray& files, int row, const juce::String& folder,
                            const juce::Image& artwork, bool network, bool setContext);

    // NAS sources: connecting one, reconnecting the saved ones, the "Add Network Source" dialog
    // and the network view. A connect with useStoredCredential reads the share's credential on its
    // thread (the keyring may block or prompt) and is anonymous when none is stored.
    void startNetworkConnect(const juce::String& sharePath, bool anonymous, const juce::String& user,
                             const juce::String& password, bool rememberCredentials, bool alertOnFailure,
                             bool useStoredCredential = false);
    void reconnectSelectedSource();
    void chooseNasFolder(juce::String initialPath);
    bool markNetworkSourceOnline(const juce::String& sharePath, const juce::String& root);
    // A connect of the share under way is called off: its answer saves nothing.
    void callOffConnectOf(const juce::String& share);
    void networkConnectFinished(const NetworkConnectResult& result, bool alertOnFailure);
    void startNetworkWake();
    void networkWakeFinished(const juce::String& sharePath, const juce::String& newRoot, bool ok,
                             const juce::String& message);
    void showNetworkView();
    // Listening notes, DNA roles and reference moments of the open album, kept in "LibraryIndex".
    static juce::File albumNotesFile(const juce::String& album);
    static juce::File albumDnaFile(const juce::String& album);
    static juce::File referenceMomentsFile(const juce::String& album);
    void loadAlbumNote();
    void saveAlbumNote();
    void loadDnaRoles();
    void saveDnaRoles();
    void refreshDnaButtons();
    juce::String referenceDnaLine() const;
    void loadMoments();
    // False when the moments could not be saved: that was told, and `moments` is what the file holds.
    bool saveMoments();
    void captureMoment();
    void removeSelectedMoment();
    void playFromMoment(int row);

    // Paths read over the network, and freeing the network before one is played.
    bool isNetworkPath(const juce::String& path) const;
    void stopThreadsForNetworkPlayback();

    // Work that may touch a share runs on a worker of its own and hands its result back to the
    // message thread, which never waits for it. One task per slot: a new one supersedes the last,
    // whose result is dropped. A share that leaves a task unanswered for shareAnswerLimitMs
    // (NetworkConnection.h) is taken as offline, as a failed reconnect would leave it.
    class ShareTask;
    using ShareResult = std::function<void(AlbumBrowser&)>;
    struct ShareSlot
    {
        std::unique_ptr<juce::Thread> thread;
        juce::uint64 token = 0; // the running task's; 0 once it answered or was superseded
        juce::StringArray shares;
        std::shared_ptr<platform::ShareAsk> ask; // the running task's, watched for its shares' silence
        bool silent = false;                     // the running task's shares left it unanswered
    };
    void startShareTask(ShareSlot& slot, const juce::StringArray& paths,
                        std::function<ShareResult(const juce::Thread&)> work);
    void shareTaskOverdue(juce::uint64 token);
    // The roots a share task found there: their shares, taken as offline, are online again.
    void sharesAnswered(const juce::StringArray& roots);
    // The open album lies on a share that has not given its tracks yet: still asked, or silent.
    bool albumTracksAwaited() const;
    std::array<ShareSlot*, 4> shareSlots() { return {&shelfCheck, &indexTags, &albumRead, &playlistRead}; }
    // A folder as far as the browser knows without touching a share: local folders are looked up,
    // folders on a share count while it is not offline and not found missing by a check.
    bool folderAvailable(const juce::String& path) const;
    int networkSourceForPath(const juce::String& path) const;
    // How long the message thread may wait for a worker it stops: not at all while any share is
    // listed, as a worker reading a share that hangs would hold it.
    int workerStopLimit(int limitMs) const;
    void checkShelfFolders(bool reference, const juce::StringArray& folders);
    void readIndexNames(int kind, const juce::StringArray& albums);
    // Reads the listed playlists' tracks on a worker, then shows the selected one's.
    void readPlaylistTracks();
    void showIndexGroups();
    void readNetworkAlbum(const juce::String& album);
    // The open album's tracks and technical summary into the detail view.
    void showOpenAlbumTracks();

    // Album scan and album list caches. A cache is shown at once when small; a large one is read on
    // a worker, which then shows it or, when it is refused, does what the caller asked.
    enum class CacheLoad
    {
        shown,
        reading,
        refused // missing, empty, damaged or past its bound
    };
    enum class CacheRefused
    {
        scan, // the root is scanned
        wait, // a share shows that it is waiting to be reached
        nothing
    };
    void scanRoot(const juce::String& root, bool refresh);
    // The scan of a share's root the share left unanswered; `told`: the user asked for it (REFRESH).
    void scanUnanswered(const juce::String& root, bool told);
    bool scanTellsSilence = false; // the next scan started is one the user asked for
    bool scanKeepsView = false;    // the next scan started keeps the albums shown until it ends
    void startScan(const juce::String& root, bool refresh);
    // What a scan does before its thread starts: stops the workers and says what is shown meanwhile.
    void prepareScan(const juce::String& root, bool refresh);
    void clearAlbumView();
    // Message thread: what the scan `token` found; dropped unless that scan is still the one wanted.
    void albumScanFinished(juce::uint64 token, juce::String root, juce::StringArray albums,
                           juce::Array<juce::Image> artwork);
    juce::File albumCacheFile(const juce::String& root) const;
    // rootShown: the root's own albums are in view, and stay there while a large cache is read.
    CacheLoad loadAlbumCache(const juce::String& root, CacheRefused whenRefused, bool rootShown = false);
    void albumCacheRead(juce::uint64 token, const juce::String& root, juce::StringArray albums, bool whole,
                        CacheRefused whenRefused);
    void dropCacheRead();
    void showCachedAlbums(const juce::String& root, juce::StringArray albums, bool startWorkers = true);
    juce::String cachedLibraryText(const juce::String& root) const;
    void selectNetworkRoot(const juce::String& root);
    void showNetworkRootWaiting(const juce::String& root);
    void stopScanAndArtwork();

    // Covers and the artwork cache.
    juce::Image resolveAlbumCover(const juce::String& folder);
    juce::String artworkKey(const juce::String& albumFolder) const;
    juce::File artworkCacheFile(const juce::String& albumFolder) const;
    juce::Image loadCachedArtwork(const juce::String& albumFolder) const;
    // One cover the artwork thread found, for the list of its generation.
    struct ArtworkResult
    {
        uint64_t generation = 0;
        juce::String root;
        int albumIndex = -1;
        juce::String album;
        juce::Image image;
    };
    // Stops the artwork thread; results it posted before are dropped from then on.
    void stopArtworkLoad();
    // A new list's covers: only those of the albums the grid shows (and a row either side) are
    // looked up, as they come into view; those well out of view are let go again.
    void startArtworkLoad();
    void requestVisibleCovers();
    // The grid rows the viewport shows, with as many more on either side.
    juce::Range<int> gridRowsAround(int extraRows) const;
    bool albumInRows(int album, juce::Range<int> rows) const;
    void artworkLoaded(const ArtworkResult& result);
    struct CoverRequests;
    enum class CoverState : uint8_t
    {
        none,
        asked,
        found // looked up: the cover, or none found
    };
    static constexpr int coverRowsAhead = 1, coverRowsKept = 3;

    // Playlists.
    void connectPlaylistHandlers();
    juce::Array<juce::File> collectPlaylistFiles() const;
    void createPlaylist(juce::File trackToAdd);
    void createPlaylistNamed(const juce::String& typedName, const juce::File& trackToAdd);
    void renameSelectedPlaylist();
    void renamePlaylist(const juce::File& old, const juce::String& typedName);
    void deleteSelectedPlaylist();
    void removeTrackFromPlaylist(int row);
    // The open playlist's row once its line (`removed`) is gone from the file, taken out of the view.
    void trackRemovedFromPlaylist(int row, int removed);
    void showAddToPlaylistMenu(int row);
    juce::PopupMenu trackMenu(const juce::Array<juce::File>& playlists) const;
    void trackMenuChosen(int result, const juce::File& track, int row, const juce::Array<juce::File>& playlists);
    void selectPlaylistRow(const juce::File& playlist);
    // The playlist view read again, its selected playlist kept; nothing in another view. When given, the
    // track row to select in `playlist` once it is read again (else its first).
    void showPlaylistsAgain(const juce::File& playlist = {}, int trackRow = -1);
    void showPlaylistCount();

    // Artist, genre and playlist indexes. The albums of an artist or genre index and their names are
    // read on workers and come in as they are read, in any order; each name takes its album's place
    // in the order the albums were gathered, so the groups end as one pass in that order makes them.
    class IndexNamesThread;
    using IndexNames = std::vector<std::pair<juce::String, juce::String>>; // album and its artist or genre
    using IndexAlbumPlaces = platform::StringMap<int>; // each gathered album's place, by its exact path
    void showIndexView(int kind);
    void selectIndexEntry(int row);
    std::vector<std::pair<juce::String, juce::File>> indexedAlbumCaches() const; // each root and its cache
    juce::Array<juce::File> collectIndexedAlbums() const;
    void indexAlbumsGathered(std::shared_ptr<const IndexAlbumPlaces> places, const juce::StringArray& onShares);
    void indexNamesRead(const IndexNames& names, bool last);
    // Names read join the groups; the entry the user chose stays selected, else the first.
    void addIndexNames(const IndexNames& names);
    void indexEntryChosen(int row);

    // Rows of the lists.
    void paintSourceRow(juce::Graphics& g, int row, int width, int height, bool selected);
    void paintIndexRow(juce::Graphics& g, int row, int width, int height, bool selected);
    void paintTrackRow(juce::Graphics& g, int row, int width, int height, bool selected);
    void paintMomentRow(juce::Graphics& g, int row, int width, int height, bool selected);
    juce::Image trackRowArtwork(const juce::String& trackPath);
    void sourceRowSelected(int row);

    // What a source row shows: the name, the state line under it and its colour.
    struct SourceRowText
    {
        juce::String name, detail;
        juce::Colour detailColour;
        bool available = false;
    };
    SourceRowText sourceRowText(const juce::String& root) const;

    // Library lists. A change that could not be made is told in a box, once, and false returned:
    // callers that make several changes stop at the first that fails.
    void loadLibraryLists();
    // After every change of the lists: the album lists' lookups follow them.
    void albumListsChanged();
    bool changeLibraryList(LibraryList list, const juce::String& entry, bool add);
    // A source's root moved (a share mounted elsewhere); a failure is not told.
    void replaceLibraryListEntry(LibraryList list, const juce::String& entry, const juce::String& replacement);
    bool changeNetworkSources(const NetworkSource& source, bool add);
    // The owner's lists, as every browser shows them, with this browser's connection states.
    void libraryListsChanged(const LibraryListSet& now, bool askedHere) override;
    void librarySourceRemoved(const juce::String& root, const juce::String& share) override;
    // Another browser changed the lists: the rows, and the view where it shows what they hold.
    void showListsChangedElsewhere(const LibraryListSet& before);
    // The roots listed again, the row of the source shown selected without opening it again.
    void rebuildRootsKeepingSelection();
    // The removed source is forgotten: remembered for the albums view no longer, and when it is
    // shown (`shownHere`: this browser removed it), the removal is shown.
    void forgetRemovedSource(const juce::String& root, const juce::String& share, bool shownHere);
    // Nothing of the source shown goes on (its scan writes no list), and no source is shown.
    void showSourceRemoved();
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
    std::shared_ptr<platform::ShareAsk> connectAsk; // the running connect's, watched for its share's silence
    juce::String connectShare;                      // the share it connects
    bool networkActivationScheduled = false;
    bool networkActivated = false;
    // The listening history read on a thread of its own may be taken in after the recent and
    // rediscover filters and the open album's sessions were shown without it: they are shown again.
    class HistoryWatch : public juce::ChangeListener
    {
    public:
        explicit HistoryWatch(AlbumBrowser& owner);
        ~HistoryWatch() override;
        void changeListenerCallback(juce::ChangeBroadcaster*) override;

    private:
        AlbumBrowser& browser;
    };
    HistoryWatch historyWatch{*this};

    RootsModel rootsModel{this};
    TrackModel trackModel{this};
    MomentModel momentModel{this};
    // The grid's viewport: what it shows decides which covers are looked up.
    class GridViewport : public juce::Viewport
    {
    public:
        explicit GridViewport(AlbumBrowser* owner) : browser(owner) {}
        void visibleAreaChanged(const juce::Rectangle<int>&) override { browser->requestVisibleCovers(); }

    private:
        AlbumBrowser* browser;
    };

    AlbumGrid albumGrid{this};
    SecondClickCatcher secondClick{this};
    juce::ListBox rootList{"Locations"};
    GridViewport albumViewport{this};
    juce::ListBox trackList{"Tracks"};
    juce::ListBox momentList{"Reference Moments"};

    juce::Label titleLabel, subtitleLabel, albumTitleLabel, albumInfoLabel, summaryLabel, albumDetailLabel;
    juce::Label listenForLabel, yourMomentsLabel, listeningNotesLabel, filterLabel, technicalLabel,
        technicalStatusLabel;
    juce::ComboBox collectionFilterBox, formatFilterBox;
    juce::TextEditor searchEditor, notesEditor, momentNoteEditor;

    juce::TextButton backButton{"BACK"}, albumsButton{"<  ALBUMS"}, refreshButton{"REFRESH"}, playButton{"PLAY ALBUM"},
        closeButton{"CLOSE"}, collectionButton{"COLLECTION"}, addSourceButton{"+ SOURCE"}, sourceOptionsButton{"..."},
        removeButton{"REMOVE"}, favoritesButton{"FAVORITES"}, referenceButton{"REFERENCE"},
        referenceToolsButton{"REFERENCE TOOLS"}, playlistsButton{"PLAYLISTS"}, favoriteButton{"FAVORITE"},
        markReferenceButton{"MARK AS REFERENCE"}, newPlaylistButton{"+ NEW PLAYLIST"}, playlistOptionsButton{"..."},
        renameButton{"RENAME"}, deleteButton{"DELETE"}, addToPlaylistButton{"ADD TO PLAYLIST"},
        removeTrackButton{"REMOVE TRACK"};
    std::array<juce::TextButton, 5> roleButtons;
    juce::TextButton saveMomentButton{"SAVE THIS MOMENT"}, removeMomentButton{"REMOVE MOMENT"},
        momentsButton{"MOMENTS + NOTES"};

    juce::StringArray roots;
    std::shared_ptr<LibraryListsOwner> sharedLists; // the lists of every browser
    LibraryListSet lists;                           // the owner's, with this browser's connection states
    ListEntrySet favoriteLookup, referenceLookup;   // lists.albumFavorites and lists.references by hash
    juce::StringArray albumFolders;
    juce::Array<juce::File> tracks;
    int view = 0; // 0 albums, 1 artist index, 2 genre index, 3 playlists
    juce::Array<juce::File> playlistFiles;
    juce::StringArray indexEntryNames;              // index views: one name per entry (rows of rootList)
    std::vector<juce::StringArray> indexEntryItems; // per entry: its album folders or playlist tracks
    juce::StringArray albumSearchTexts;
    juce::Array<juce::Image> albumArtwork;
    uint64_t artworkGeneration = 0;               // of the list whose covers albumArtwork holds
    std::shared_ptr<CoverRequests> coverRequests; // of this generation; none while no load runs
    std::vector<CoverState> coverStates;          // per album of the list
    std::vector<int> heldCovers;                  // albums whose cover albumArtwork holds
    bool coverResolveAllowed = true;
    juce::Array<int> visibleAlbums;
    int filterNext = 0;        // the filter pass has decided the albums before this one
    juce::String filterSearch; // the pass's search text, trimmed
    juce::String filterFolded; // that text folded (platform::foldedText)
    // Album i's folder path in slot 2i, its search text in slot 2i + 1.
    mutable SearchFolds searchFolds;
    double gridSizedMs = 0.0; // when the grid last took what the pass had found
    // Runs the next slice of a pass. A timer, not a message posted at once: the framework handles
    // every queued message before it reads the window's input again, so a chain of posted slices
    // would keep a click waiting for the whole pass.
    struct FilterSlices : juce::Timer
    {
        explicit FilterSlices(AlbumBrowser& owner) : browser(owner) {}
        void timerCallback() override { browser.nextFilterSlice(); }
        AlbumBrowser& browser;
    } filterSlices{*this};
    juce::String selectedRoot, lastRoot, currentAlbum;
    int currentAlbumIndex = -1;
    bool favoritesView = false, referenceView = false, networkMode = false;
    int collectionFilter = 0;
    int formatFilter = 0;
    bool dragHover = false;
    bool noteDirty = false, noteLoading = false;
    bool momentsShown = false;
    bool momentHintShown = false; // the moment note box shows the capture hint, not a note
    bool albumOpen = false;
    bool playWhenRead = false; // PLAY was asked of the open album while its share was being read
    bool embedded = false;
    int savedGridScrollX = 0, savedGridScrollY = 0;
    bool savedGridScrollValid = false;
    std::array<bool, 5> dnaRoles{};
    juce::Array<ReferenceMoment> moments;
    int selectedMoment = -1;
    juce::HashMap<juce::String, juce::Image> trackArtworkCache{101}; // track rows' covers by folder

    // Worker threads of the scan, artwork, technical index and NAS work, stopped through
    // stopLibraryWorker, never killed.
    std::unique_ptr<juce::Thread> scanThread, cacheReadThread, artworkThread, technicalIndexThread,
        networkConnectThread, networkWakeThread;
    juce::uint64 cacheReadToken = 0, lastCacheReadToken = 0; // the read whose result is wanted; 0 for none
    juce::uint64 scanToken = 0, lastScanToken = 0;           // the scan whose result is wanted; 0 for none
    juce::String cacheReadRoot;                              // that read's root
    bool refreshAfterCacheRead = false;                      // a share's refresh waits for that read
    ShareSlot shelfCheck, indexTags, albumRead, playlistRead;
    juce::StringArray missingShareFolders; // found missing by the last check of each
    std::shared_ptr<const IndexAlbumPlaces> indexAlbumPlaces;
    IndexNames indexAlbumNames; // by place; an album not named yet has an empty path
    int indexAlbumCount = 0;
    juce::String indexChosenEntry;  // the entry the user selected while the names came in
    bool indexSelectingRow = false; // the browser, not the user, is selecting an entry
    std::unique_ptr<juce::Thread> indexNamesThread;
    juce::uint64 indexReadToken = 0, lastIndexReadToken = 0; // the read whose names are wanted; 0 once done
    std::unique_ptr<LibraryNavLookAndFeel> navLookAndFeel;
    // Guards every write of an index file; shared with the index worker, which may outlive
    // the browser when it is left late.
    std::shared_ptr<juce::CriticalSection> technicalIndexLock = std::make_shared<juce::CriticalSection>();
    int technicalIndexQueued = 0, technicalIndexDone = 0; // albums in total and done
    // The filters' reads of index files, a large one on a thread of its own; its album is decided
    // again when the answers are in.
    mutable TechnicalIndexReads indexReads{[this](const juce::String& album) { refilterIndexedAlbum(album); }};
    platform::StringMap<int> albumPlaces; // each album's place in albumFolders; rebuilt when found stale
    void refilterIndexedAlbum(const juce::String& album);
    // Reads a large index of the open album on a worker, probing and writing it there when stale.
    void readOpenAlbumTechnical();
    juce::Array<TechnicalTrackInfo> currentTechnical; // records of the open album, in track order
    // Milliseconds now, for the recent and rediscover filters (tests set their own).
    std::function<juce::int64()> clock = [] { return juce::Time::currentTimeMillis(); };
    // The most bytes an album cache may hold, for its reader and its writer alike: every browser's, so
    // that tests can make it small before a browser's first scan starts.
    static inline std::atomic<juce::int64> albumCacheByteBound{maxAlbumCacheBytes};
    // The pause between the automatic reconnect's attempts (tests lengthen it).
    static inline std::atomic<int> wakeRetryPauseMs{2500};
    std::unique_ptr<juce::FileChooser> fileChooser;
    // Called on the scan thread once its walk has ended, before its list is written and handed over
    // (tests hold a scan there).
    std::function<void()> scanWalked;
    // Called on the scan thread once its list is written, before it is handed over (tests hold it there).
    std::function<void()> scanCacheWritten;
    // Whether a network album plays now; the artwork thread calls its own copy (tests put their own).
    std::function<bool()> networkAlbumPlaying;
    // The model as workers may reach it: none once the browser is going.
    struct ModelGate
    {
        juce::CriticalSection lock;
        TransportModel* model = nullptr;
    };
    std::shared_ptr<ModelGate> modelGate = std::make_shared<ModelGate>();
    // Per row of `tracks` in the playlist view: the playlist line that names it.
    juce::Array<int> playlistTrackLines;
    // The track row to select when `playlist`'s tracks are next shown read (after a removal the view
    // is read again for); any playlist shown read uses it up.
    struct PlaylistRowWanted
    {
        juce::File playlist;
        int row = -1;
    } playlistRowWanted;
    // Per entry of `playlistFiles`: the tracks it names, once `playlistsRead`.
    std::vector<juce::Array<PlaylistEntry>> playlistEntries;
    bool playlistsRead = false;
    // Every change to a playlist file goes through it, in the order asked.
    const std::shared_ptr<PlaylistChanges> playlistChanges = PlaylistChanges::shared();
    // Shows a folder chooser starting in the given folder and calls back with the choice (an
    // empty File when cancelled); the system chooser unless a test puts its own here.
    std::function<void(const juce::File&, std::function<void(const juce::File&)>)> launchFolderChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AlbumBrowser)
};
} // namespace lumentide::ui
