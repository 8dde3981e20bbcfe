/*
 * Lets tests drive a live AlbumBrowser from inside: it forwards to the browser's controls, state
 * and workers, and replaces hooks such as the clock, the folder chooser and the pauses in a scan.
 * The probe holds only a reference, so the browser has to outlive it. Workers hand their results
 * over through the message loop, so the waiting methods run that loop instead of sleeping. Held
 * scans stop at a shared gate, which the probe's destructor opens so that their threads can end.
 * Hooks set in the browser stay there after the probe is gone.
 */
#pragma once

#include "library/browser/AlbumBrowser.h"
#include "library/browser/LibraryWorkers.h"
#include "library/scan/AlbumCache.h"
#include "platform/ui/UiNotifier.h"
#include "tests/support/MessageLoop.h"

namespace lumentide::ui
{
// What the tests read and set inside a browser.
class AlbumBrowserProbe
{
public:
    // The album caches' bound, made small for every browser made while this lives.
    class ScopedAlbumCacheBound
    {
    public:
        // The bound is shared by all browsers, not kept in one, so this is made before the browser
        // or cache it should affect.
        explicit ScopedAlbumCacheBound(juce::int64 bytes) { AlbumBrowser::albumCacheByteBound = bytes; }
        // Goes back to the constant and not to the value found at the start, so these scopes are
        // not for nesting: an inner one's end would end the outer bound too.
        ~ScopedAlbumCacheBound() { AlbumBrowser::albumCacheByteBound = maxAlbumCacheBytes; }
        // A copy would reset the bound when it went, while the first scope still counted on it.
        ScopedAlbumCacheBound(const ScopedAlbumCacheBound&) = delete;
        ScopedAlbumCacheBound& operator=(const ScopedAlbumCacheBound&) = delete;
    };

    // The automatic reconnect's pause, lengthened for every browser while this lives.
    class ScopedReconnectPause
    {
    public:
        // exchange() stores the new pause and returns the old one in a single step, so no other
        // thread's write can fall between the two.
        explicit ScopedReconnectPause(int ms) : before(AlbumBrowser::wakeRetryPauseMs.exchange(ms)) {}
        // Puts back what was found, so nested scopes unwind in order: with 100 set around 500, the
        // inner end returns to 100.
        ~ScopedReconnectPause() { AlbumBrowser::wakeRetryPauseMs = before; }
        ScopedReconnectPause(const ScopedReconnectPause&) = delete;
        ScopedReconnectPause& operator=(const ScopedReconnectPause&) = delete;

    private:
        const int before;
    };

    explicit AlbumBrowserProbe(AlbumBrowser& b) : browser(b) {}
    // Runs before the members are destroyed. A held scan waits without a time limit, so unless the
    // gate opens here, a browser that waits for its scan thread while closing could hang.
    ~AlbumBrowserProbe() { releaseScans(); }
    AlbumBrowserProbe(const AlbumBrowserProbe&) = delete;
    AlbumBrowserProbe& operator=(const AlbumBrowserProbe&) = delete;

    juce::Label& title() { return browser.titleLabel; }
    juce::Label& subtitle() { return browser.subtitleLabel; }
    juce::Label& filterLabel() { return browser.filterLabel; }
    juce::TextEditor& search() { return browser.searchEditor; }
    juce::ComboBox& collectionBox() { return browser.collectionFilterBox; }
    juce::ComboBox& formatBox() { return browser.formatFilterBox; }
    juce::ListBox& rootList() { return browser.rootList; }
    juce::ListBox& trackList() { return browser.trackList; }
    juce::Viewport& albumViewport() { return browser.albumViewport; }
    juce::Component& albumGrid() { return browser.albumGrid; }
    juce::TextButton& closeButton() { return browser.closeButton; }
    juce::TextButton& playButton() { return browser.playButton; }
    juce::TextButton& addSourceButton() { return browser.addSourceButton; }
    juce::TextButton& sourceOptionsButton() { return browser.sourceOptionsButton; }
    juce::TextButton& albumsButton() { return browser.albumsButton; }
    juce::TextButton& addToPlaylistButton() { return browser.addToPlaylistButton; }
    juce::TextButton& favoriteButton() { return browser.favoriteButton; }
    juce::TextButton& momentsButton() { return browser.momentsButton; }
    // The index is not checked here. A negative one turns into a huge size_t, so callers keep to
    // the buttons that exist.
    juce::TextButton& roleButton(int i) { return browser.roleButtons[static_cast<size_t>(i)]; }
    // The same editor as notes(), seen here as a plain component.
    juce::Component& notesEditor() { return browser.notesEditor; }
    juce::Component& summaryLabel() { return browser.summaryLabel; }
    juce::Component& albumTitle() { return browser.albumTitleLabel; }
    // The order is fixed: collection, favorites, playlists, reference. The pointers go straight to
    // the browser's members and are good only while it lives.
    std::array<juce::TextButton*, 4> chips()
    {
        return {&browser.collectionButton, &browser.favoritesButton, &browser.playlistsButton,
                &browser.referenceButton};
    }

    int collectionFilter() const { return browser.collectionFilter; }
    int formatFilter() const { return browser.formatFilter; }
    int view() const { return browser.view; }
    const LibraryListSet& lists() const { return browser.lists; }
    // Writable, but a write through the reference runs no filter pass. A test that needs one calls
    // applyFilters() afterwards, as showAlbums() does.
    juce::StringArray& albumFolders() { return browser.albumFolders; }
    juce::StringArray& albumSearchTexts() { return browser.albumSearchTexts; }
    const juce::Array<int>& visibleAlbums() const { return browser.visibleAlbums; }
    const juce::StringArray& roots() const { return browser.roots; }

    bool change(LibraryList list, const juce::String& entry, bool add)
    {
        return browser.changeLibraryList(list, entry, add);
    }
    bool addNetworkSource(const juce::String& share, const juce::String& root)
    {
        // The source goes in marked Online without a connect being made here; use setState() for
        // the other states.
        return browser.changeNetworkSources({share, root, AlbumBrowser::NetworkState::Online}, true);
    }
    juce::String displayName(const juce::String& root) const { return browser.sourceDisplayName(root); }
    AlbumBrowser::NetworkState stateOf(const juce::String& root) const { return browser.networkStateForRoot(root); }
    juce::String sharePathFor(const juce::String& root) const { return browser.sharePathForRoot(root); }
    void setState(const juce::String& share, AlbumBrowser::NetworkState state)
    {
        browser.setNetworkState(share, state);
    }

    // Opens the detail layout for a folder (the detail's own opening arrives with the album work).
    void openAlbum(const juce::String& folder, bool momentsShown)
    {
        // Sets the fields directly, so the folder's tracks are not read here. openAlbumAt() goes
        // through the browser's own opening instead.
        browser.currentAlbum = folder;
        browser.albumOpen = true;
        browser.momentsShown = momentsShown;
        // Comes last, so that the layout is made with the new values.
        browser.resized();
    }
    // A call without the second argument also turns the favorites shelf off, whatever it was
    // before.
    void setView(int view, bool favoritesShelf = false)
    {
        browser.view = view;
        browser.favoritesView = favoritesShelf;
        browser.resized();
    }
    void setDragHover(bool hover) { browser.dragHover = hover; }

    // Scan, caches, sources.
    juce::String info() const { return browser.albumInfoLabel.getText(); }
    juce::String albumTitleText() const { return browser.albumTitleLabel.getText(); }
    const juce::String& selectedRoot() const { return browser.selectedRoot; }
    // False both before the first scan and after one has ended; scanMade() tells these apart as
    // long as the thread object is kept.
    bool scanning() const { return browser.scanThread != nullptr && browser.scanThread->isThreadRunning(); }
    bool scanMade() const { return browser.scanThread != nullptr; }
    void scanRoot(const juce::String& root, bool refresh) { browser.scanRoot(root, refresh); }
    // Shows the root's cache as opening the root does; a large one is read on a worker, waited for here.
    bool loadCache(const juce::String& root)
    {
        const auto load = browser.loadAlbumCache(root, AlbumBrowser::CacheRefused::nothing);
        // Any answer but reading is final, so shown means success and the others mean that no
        // cache came up.
        if (load != AlbumBrowser::CacheLoad::reading)
            return load == AlbumBrowser::CacheLoad::shown;
        // The token going back to 0 tells only that the read is over. Whether the albums were
        // shown is taken from the info text, so a change to that wording has to be made here too.
        return test::runMessageLoopUntil([this] { return browser.cacheReadToken == 0; })
               && info().contains("loaded instantly");
    }
    // Waits until the cache read that runs has ended and what it posted has reached the browser.
    bool waitForCacheRead()
    {
        // A missing thread counts as ended, so the wait also succeeds when no read was started.
        if (!test::runMessageLoopUntil(
                [this] { return browser.cacheReadThread == nullptr || !browser.cacheReadThread->isThreadRunning(); },
                20000))
            return false;
        // On the heap and shared with the callback, because after a timeout this function returns
        // while the message may still be queued; a local variable would then be gone.
        auto handled = std::make_shared<bool>(false);
        // Messages are handled in the order they were posted. This one is posted after the thread
        // has ended, so by the time it runs, whatever the thread posted has been handled.
        juce::MessageManager::callAsync([handled] { *handled = true; });
        return test::runMessageLoopUntil([handled] { return *handled; }, 20000);
    }
    bool cacheReading() const { return browser.cacheReadToken != 0; }
    // Scans made from now on wait once their walk is done, until released (at the latest when the
    // probe goes, before its browser).
    void holdScans()
    {
        // The hook takes its own share of the gate and nothing of the probe, since it runs on the
        // scan's thread and may still be running when the probe is gone.
        browser.scanWalked = [gate = scanGate]
        {
            // Counted before the wait, so a test that sees the count rise knows the scan has
            // reached the gate.
            ++gate->held;
            gate->open.wait();
        };
    }
    // The next scan waits once it has written its list, before handing it over, until released.
    void holdNextScanAfterItsCache()
    {
        // The flag is shared so that copies of the hook use the same one, and atomic because scans
        // run on their own threads.
        browser.scanCacheWritten = [gate = scanGate, first = std::make_shared<std::atomic<bool>>(true)]
        {
            // exchange() gives true to the first caller alone. That scan is held, and later ones
            // leave here without waiting.
            if (!first->exchange(false))
                return;
            ++gate->held;
            gate->open.wait();
        };
    }
    // A running total over both kinds of hold, which a release does not lower. After a release,
    // compare it with an earlier reading rather than with 0.
    int scansHeld() const { return scanGate->held; }
    // How many scans this browser has started.
    juce::uint64 scansStarted() const { return browser.lastScanToken; }
    // The gate stays open from here on: scans that reach it later are still counted but no longer
    // wait, so a test that needs another hold makes a new probe.
    void releaseScans() { scanGate->open.signal(); }
    // Whether a held scan has walked its root and waits.
    bool scanHeld() const { return scanGate->held > 0 && scanning(); }
    void saveCache(const juce::String& root, const juce::StringArray& albums)
    {
        // Whether the root counts as a share is looked up among the browser's sources, so add a
        // network source before saving its cache. The bound is the browser's current one, so
        // ScopedAlbumCacheBound applies here too.
        writeAlbumCache(browser.albumCacheFile(root), root, albums, browser.findNetworkSourceByRoot(root) >= 0,
                        browser.albumCacheByteBound);
    }
    juce::File cacheFile(const juce::String& root) const { return browser.albumCacheFile(root); }
    void scanFinished(const juce::String& root, const juce::StringArray& albums)
    {
        // One null image per album, because covers and albums are matched by position.
        juce::Array<juce::Image> artwork;
        artwork.resize(albums.size());
        // Passes the token the browser holds now, so the result is not taken for that of an older
        // scan.
        browser.albumScanFinished(browser.scanToken, root, albums, artwork);
    }
    void addLocalSource(const juce::String& folder) { browser.addLocalSource(folder); }
    // The folder chooser answers at once with `choice` (an empty File for a cancel).
    void chooseWith(const juce::File& choice)
    {
        // The chooser's starting folder is ignored and done runs inside the launch call, so a test
        // sees the outcome without running the message loop. The choice is copied and serves every
        // later launch until another hook replaces it.
        browser.launchFolderChooser = [choice](const juce::File&, std::function<void(const juce::File&)> done)
        { done(choice); };
    }
    juce::String rowName(const juce::String& root) const { return browser.sourceRowText(root).name; }
    juce::String rowDetail(const juce::String& root) const { return browser.sourceRowText(root).detail; }
    juce::Colour rowDetailColour(const juce::String& root) const { return browser.sourceRowText(root).detailColour; }
    juce::String gridEmptyText() const { return browser.albumGrid.emptyText(); }
    int hoveredTile() const { return browser.albumGrid.hoveredPosition(); }
    static int gridPositionAt(juce::Point<int> point, int width, int count)
    {
        return AlbumBrowser::AlbumGrid::positionAt(point, width, count);
    }
    juce::Array<juce::File>& tracks() { return browser.tracks; }
    void updateTrackActionButtons() { browser.updateTrackActionButtons(); }
    juce::Component& newPlaylistButton() { return browser.newPlaylistButton; }
    juce::Component& removeTrackButton() { return browser.removeTrackButton; }
    juce::Component& removeButton() { return browser.removeButton; }
    void applyFilters() { browser.applyFilters(); }
    bool filtering() const { return browser.filtering(); }
    // The search text the last filter pass started with.
    const juce::String& filterSearch() const { return browser.filterSearch; }

    void openAlbumAt(int index) { browser.openAlbum(index); }
    void closeAlbumDetail() { browser.closeAlbumDetail(); }
    bool albumOpen() const { return browser.albumOpen; }
    bool detailShown() const { return browser.detailShown(); }
    void playSelectedAlbum() { browser.playSelectedAlbum(); }
    bool isNetworkPath(const juce::String& path) const { return browser.isNetworkPath(path); }
    void stopThreadsForNetworkPlayback() { browser.stopThreadsForNetworkPlayback(); }
    juce::String& currentAlbum() { return browser.currentAlbum; }
    // The browser takes ownership, and the worker it held before is deleted. JUCE requires a
    // thread to have stopped before it is deleted, so end a running one first.
    void setTechnicalWorker(std::unique_ptr<juce::Thread> worker) { browser.technicalIndexThread = std::move(worker); }
    void setConnectWorker(std::unique_ptr<juce::Thread> worker) { browser.networkConnectThread = std::move(worker); }
    // Null when there is no worker. The browser stays the owner, so do not keep the pointer past a
    // call that may replace or drop the thread.
    juce::Thread* technicalWorker() { return browser.technicalIndexThread.get(); }
    juce::Thread* connectWorker() { return browser.networkConnectThread.get(); }

    void toggleAlbumList(LibraryList list) { browser.toggleAlbumList(list); }
    juce::TextButton& backButton() { return browser.backButton; }
    juce::TextButton& referenceToolsButton() { return browser.referenceToolsButton; }
    juce::TextButton& refreshButton() { return browser.refreshButton; }
    bool favoritesShelf() const { return browser.favoritesView; }
    bool referenceShelf() const { return browser.referenceView; }
    void goBack() { browser.goBack(); }
    // This is markReferenceButton. The browser's own referenceButton is the last of chips().
    juce::TextButton& referenceButton() { return browser.markReferenceButton; }
    // The same button as removeButton(), typed so that it can be clicked.
    juce::TextButton& removeSourceButton() { return browser.removeButton; }

    // Notes, roles and moments.
    juce::TextEditor& notes() { return browser.notesEditor; }
    juce::TextEditor& momentNote() { return browser.momentNoteEditor; }
    juce::TextButton& saveMomentButton() { return browser.saveMomentButton; }
    juce::TextButton& removeMomentButton() { return browser.removeMomentButton; }
    juce::ListBox& momentList() { return browser.momentList; }
    juce::Label& summary() { return browser.summaryLabel; }
    const juce::Array<ReferenceMoment>& moments() const { return browser.moments; }
    void playFromMoment(int row) { browser.playFromMoment(row); }
    // The note's debounce timer: whether it waits, and its expiry, stepped by the test.
    bool noteTimerRunning() const { return browser.isTimerRunning() && browser.getTimerInterval() == 650; }
    // Calls the callback at once instead of waiting for the delay. The call alone does not stop
    // the timer; that is left to the callback.
    void expireNoteTimer() { browser.timerCallback(); }
    static juce::File notesFile(const juce::String& album) { return AlbumBrowser::albumNotesFile(album); }
    static juce::File dnaFile(const juce::String& album) { return AlbumBrowser::albumDnaFile(album); }
    static juce::File momentsFile(const juce::String& album) { return AlbumBrowser::referenceMomentsFile(album); }

    // Technical index.
    juce::String technicalStatus() const { return browser.technicalStatusLabel.getText(); }
    void startTechnicalIndex() { browser.startTechnicalIndex(); }
    bool technicalRunning() const
    {
        return browser.technicalIndexThread != nullptr && browser.technicalIndexThread->isThreadRunning();
    }
    static juce::File technicalIndexFile(const juce::String& album) { return AlbumBrowser::technicalIndexFile(album); }
    bool readTechnical(const juce::String& album, juce::Array<TechnicalTrackInfo>& records) const
    {
        return browser.readTechnicalIndex(album, records);
    }
    void setCollectionFilter(int filter)
    {
        // Sets the number and filters without touching the combo box, whereas setFormatFilter()
        // goes through the browser's own method.
        browser.collectionFilter = filter;
        browser.applyFilters();
    }
    void setFormatFilter(int filter) { browser.setFormatFilter(filter); }
    void setClock(juce::int64 nowMs)
    {
        // Time stands still at nowMs until this is called again, so a test moves it on with a
        // second call.
        browser.clock = [nowMs] { return nowMs; };
    }
    juce::String openAlbumSummary(const juce::String& folder)
    {
        // Follows a fixed order: the album and its tracks are put in place, the technical records
        // are made ready for them, and only then is the summary read. albumOpen is left as it was.
        browser.currentAlbum = folder;
        browser.tracks = albumTrackFiles(juce::File(folder));
        browser.ensureSelectedAlbumTechnical();
        return browser.technicalSummary();
    }

    // NAS sources.
    void connect(const juce::String& share, bool anonymous, const juce::String& user, const juce::String& password,
                 bool remember, bool alert)
    {
        browser.startNetworkConnect(share, anonymous, user, password, remember, alert);
    }
    void chooseNasFolder() { browser.chooseNasFolder({}); }
    // A connect the user asked for (from the "Add Network Source" dialog) has answered.
    void finishConnect(const NetworkConnectResult& result)
    {
        // Set before the result is handed over, so that the browser sees a connect still waiting
        // for its answer. connectHandled() stays false for as long as the flag is set.
        browser.connectPending = true;
        browser.networkConnectFinished(result, true);
    }
    void reconnectSelectedSource() { browser.reconnectSelectedSource(); }
    // Warning boxes are recorded as "title|message" instead of shown, while the probe exists.
    void recordWarnings(juce::StringArray& boxes)
    {
        // The list is held by reference and must stay alive while the probe can still catch boxes.
        // This replaces an earlier captureWarnings(), as there is one receiver at a time.
        boxCatcher.catchWith([&boxes](const juce::String& title, const juce::String& message)
                             { boxes.add(title + "|" + message); });
    }
    AlbumBrowser::NetworkState shareState(const juce::String& share) const
    {
        const int index = browser.findNetworkSourceByShare(share);
        // A share that is not listed also gives Saved, so this answer alone does not prove that
        // the source exists.
        return index >= 0 ? browser.lists.networkSources.getReference(index).state : AlbumBrowser::NetworkState::Saved;
    }
    bool connecting() const
    {
        return browser.networkConnectThread != nullptr && browser.networkConnectThread->isThreadRunning();
    }
    // The connect's result has reached the browser (it comes through the message loop).
    bool connectHandled() const { return !connecting() && !browser.connectPending; }
    // True only while the thread runs, so a wake that has already ended gives false; wakeMade()
    // still sees it while the object is kept.
    bool waking() const { return browser.networkWakeThread != nullptr && browser.networkWakeThread->isThreadRunning(); }
    bool wakeMade() const { return browser.networkWakeThread != nullptr; }
    bool networkActivated() const { return browser.networkActivated; }
    juce::String searchPlaceholder() const { return browser.searchEditor.getTextToShowWhenEmpty(); }
    void playTrack(int row) { browser.playTrack(row); }
    // Covers, playlists and indexes.
    void setNetworkSources(const juce::Array<NetworkSource>& sources) { browser.lists.networkSources = sources; }
    void setNetworkAlbumPlaying(bool playing)
    {
        // Replaces the browser's question about playback with a fixed answer, so no player is
        // needed.
        browser.networkAlbumPlaying = [playing] { return playing; };
    }
    void showAlbums(const juce::String& root, const juce::StringArray& albums)
    {
        browser.selectedRoot = root;
        browser.albumFolders = albums;
        // Emptied first because resize() keeps what is there: with five old covers and three new
        // albums it would leave three covers of the wrong albums. After the clear, the new places
        // hold null images.
        browser.albumArtwork.clearQuick();
        browser.albumArtwork.resize(albums.size());
        browser.applyFilters(); // as every view that replaces the list does
    }
    void startArtworkLoad() { browser.startArtworkLoad(); }
    bool artworkRunning() const { return browser.artworkThread != nullptr && browser.artworkThread->isThreadRunning(); }
    juce::Array<juce::Image>& albumArtwork() { return browser.albumArtwork; }
    juce::File artworkCacheFile(const juce::String& album) const { return browser.artworkCacheFile(album); }
    juce::String artworkKey(const juce::String& album) const { return browser.artworkKey(album); }
    juce::Image trackRowArtwork(const juce::String& track) { return browser.trackRowArtwork(track); }
    // Lets a test make the next trackRowArtwork() look the cover up again instead of taking it
    // from memory.
    void clearTrackRowCovers() { browser.trackArtworkCache.clear(); }
    void showAlbumsView() { browser.showAlbumsView(); }
    void showNetworkView() { browser.showNetworkView(); }
    void showTrackMenu(int row) { browser.showAddToPlaylistMenu(row); }
    juce::Array<TechnicalTrackInfo>& openAlbumRecords() { return browser.currentTechnical; }
    // Large index files the filters asked for and whose answers are not yet in.
    int indexReadsPending() const { return browser.indexReads.pending(); }
    // The folder chooser records where it would start and answers with a cancel.
    void recordChooserStart(juce::File& start)
    {
        // Uses the same hook as chooseWith(), so whichever was called last counts. The hook keeps
        // a reference to start, which must outlive any chooser the browser may still launch.
        browser.launchFolderChooser = [&start](const juce::File& from, std::function<void(const juce::File&)> done)
        {
            start = from;
            // An empty File stands for a cancel.
            done({});
        };
    }
    void stopWorkers()
    {
        // A scan held at the gate does not notice a request to stop, so call releaseScans() before
        // this if one may be waiting.
        browser.stopScanAndArtwork();
        stopLibraryWorker(browser.technicalIndexThread, 2500);
    }

    void showIndexView(int kind) { browser.showIndexView(kind); }
    // Whether the artist or genre index has read the names of the albums on local disks.
    bool indexNamesRead() const { return browser.indexReadToken == 0; }
    bool waitForIndexNames() const
    {
        // Runs the message loop while it waits, because the names come in through it. The result
        // is false if they do not arrive in time.
        return test::runMessageLoopUntil([this] { return indexNamesRead(); });
    }
    // The index's hooks, as its workers call them: the albums gathered, in order; a batch of local
    // names (the last one ends the read); names read on a share.
    using IndexNames = std::vector<std::pair<juce::String, juce::String>>;
    // Plays the worker's part by hand: each album gets its position as its place, so a list of
    // three becomes 0, 1 and 2.
    void indexAlbumsGathered(const juce::StringArray& albums)
    {
        auto places = std::make_shared<AlbumBrowser::IndexAlbumPlaces>();
        // The size is taken before the new entry goes in, which is why counting starts at 0.
        for (const auto& album : albums)
            places->emplace(album, static_cast<int>(places->size()));
        browser.indexAlbumsGathered(std::move(places), {});
    }
    // Hands over a batch, unlike the overload without arguments, which asks whether the read is
    // over. Pass last as true with the final batch only.
    void indexNamesRead(const IndexNames& names, bool last) { browser.indexNamesRead(names, last); }
    // Names from a share go in without a last flag, so this does not mark the end of a read.
    void shareIndexNamesRead(const IndexNames& names) { browser.addIndexNames(names); }
    const juce::StringArray& indexEntryNames() const { return browser.indexEntryNames; }
    const std::vector<juce::StringArray>& indexEntryItems() const { return browser.indexEntryItems; }
    const juce::Array<juce::File>& playlistFiles() const { return browser.playlistFiles; }
    // Waits until the playlist view's worker has read the playlists' tracks.
    bool waitForPlaylists() const
    {
        return test::runMessageLoopUntil([this] { return browser.playlistsRead; });
    }
    juce::Array<juce::File> collectIndexedAlbums() const { return browser.collectIndexedAlbums(); }
    juce::Array<juce::File> collectPlaylistFiles() const { return browser.collectPlaylistFiles(); }
    void createPlaylistNamed(const juce::String& name, const juce::File& track)
    {
        browser.createPlaylistNamed(name, track);
    }
    void createPlaylist(const juce::File& track) { browser.createPlaylist(track); }
    void renameSelectedPlaylist() { browser.renameSelectedPlaylist(); }
    void deleteSelectedPlaylist() { browser.deleteSelectedPlaylist(); }
    void removeTrackFromPlaylist(int row) { browser.removeTrackFromPlaylist(row); }
    // Only builds the menu. Its answer goes in through trackMenuChosen(), so a test can cover both
    // halves with no menu on the screen.
    juce::PopupMenu trackMenu(const juce::Array<juce::File>& playlists) const { return browser.trackMenu(playlists); }
    void trackMenuChosen(int result, const juce::File& track, int row, const juce::Array<juce::File>& playlists)
    {
        browser.trackMenuChosen(result, track, row, playlists);
    }
    // Warning boxes are kept here instead of shown, while the probe exists: title, then text.
    juce::StringArray& captureWarnings()
    {
        // Takes over from an earlier recordWarnings(). Holding this is fine because the catcher is
        // a member and goes with the probe.
        boxCatcher.catchWith(
            [this](const juce::String& title, const juce::String& text) {
                // Two entries for each box, the title at an even index and its text right after
                // it, so two boxes give a size of 4.
                warnings.addArray(juce::StringArray{title, text});
            });
        // A reference to the probe's own list: it fills as boxes come and ends with the probe.
        return warnings;
    }
    juce::TextButton& playlistsChip() { return browser.playlistsButton; }
    juce::String placeholder() const { return browser.searchEditor.getTextToShowWhenEmpty(); }

private:
    // The player's warning boxes go here once a test asks for them, until the probe goes.
    struct BoxCatcher : platform::UiNotifier
    {
        using Receiver = std::function<void(const juce::String&, const juce::String&)>;
        // Takes the notifier away only if catchWith() put it there, so a probe that never asked
        // for boxes leaves another one's notifier alone. Without this the player would keep a
        // pointer to a destroyed object.
        ~BoxCatcher() override
        {
            if (shown)
                platform::setUiNotifierForTesting(nullptr);
        }
        void catchWith(Receiver receiver)
        {
            // Set before the notifier is registered: showWarning() calls it without a check, and
            // calling an empty std::function throws.
            shown = std::move(receiver);
            platform::setUiNotifierForTesting(this);
        }
        void showWarning(const juce::String& title, const juce::String& text) override { shown(title, text); }
        Receiver shown;
    };

    // Where held scans wait. It is kept apart from the probe so that it can live as long as the
    // last thread that uses it.
    struct ScanGate
    {
        // True makes the event manual-reset: one signal lets every waiting scan go and leaves the
        // gate open. An automatic one would free a single thread and close again.
        juce::WaitableEvent open{true};
        // Atomic, as scan threads raise it while the test thread reads it.
        std::atomic<int> held{0};
    };

    AlbumBrowser& browser;
    juce::StringArray warnings;
    // Declared after warnings, so it is destroyed first: the notifier is gone before the list its
    // receiver writes to.
    BoxCatcher boxCatcher;
    // Shared with the held scans' threads, which may outlive the probe.
    std::shared_ptr<ScanGate> scanGate = std::make_shared<ScanGate>();
};
} // namespace lumentide::ui
