#include "library/browser/AlbumBrowser.h"

#include "library/browser/LibraryWorkers.h"
#include "library/nas/NetworkPaths.h"
#include "library/technical/LibraryFilters.h"
#include "platform/files/AppDataFolders.h"
#include "platform/text/FoldedText.h"
#include "platform/files/FileStatus.h"
#include "platform/ui/UiNotifier.h"

#include <algorithm>

namespace lumentide::ui
{
namespace
{
// A slice of the filter pass takes at least this many albums (so that a small library is decided at
// once) and goes on while it has taken less than this long.
constexpr int firstSliceAlbums = 256;
constexpr double sliceMs = 8.0, gridSizingMs = 100.0;
} // namespace

void AlbumBrowser::applyFilters()
{
    visibleAlbums.clearQuick();
    filterSearch = searchEditor.getText().trim();
    filterFolded = platform::foldedText(filterSearch);
    // Nothing is searched without a text: the folded texts kept for the last search are let go.
    if (filterSearch.isEmpty())
        searchFolds.clear();
    filterNext = 0;
    filterSlice(firstSliceAlbums);
    sizeAlbumGrid(176);
    gridSizedMs = juce::Time::getMillisecondCounterHiRes();
}

void AlbumBrowser::filterSlice(int leastAlbums)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (int taken = 0; filtering(); ++taken)
    {
        if (taken >= leastAlbums && juce::Time::getMillisecondCounterHiRes() - start >= sliceMs)
        {
            if (!filterSlices.isTimerRunning())
                filterSlices.startTimer(1);
            return;
        }
        if (albumPassesFilters(filterNext))
            visibleAlbums.add(filterNext);
        ++filterNext;
    }
    filterSlices.stopTimer();
}

void AlbumBrowser::nextFilterSlice()
{
    // Started afresh after the slice: a timer still running could be called again at once, within
    // the same message, as the framework calls timers that fell due meanwhile.
    filterSlices.stopTimer();
    const int shown = visibleAlbums.size();
    filterSlice(1);
    // The grid takes what the pass found when it ends (one that found nothing says so then), while
    // the rows in view fill, and otherwise a few times a second: sized and repainted after every
    // slice, it would keep the window painting rather than answering.
    const bool rowsInViewFilling = shown < gridRowsAround(0).getEnd() * AlbumGrid::columnsFor(albumGrid.getWidth());
    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (!filtering() || (visibleAlbums.size() != shown && (rowsInViewFilling || now - gridSizedMs >= gridSizingMs)))
    {
        sizeAlbumGrid(176);
        gridSizedMs = now;
    }
}

bool AlbumBrowser::albumPassesFilters(int album) const
{
    const auto& folder = albumFolders.getReference(album);
    const auto slot = static_cast<size_t>(album) * 2;
    if (filterSearch.isNotEmpty() && !searchFolds.holds(slot, folder, filterFolded)
        && !(album < albumSearchTexts.size()
             && searchFolds.holds(slot + 1, albumSearchTexts.getReference(album), filterFolded)))
        return false;
    return matchesCollectionFilter(folder) && matchesFormatFilter(folder);
}

void AlbumBrowser::refilterAlbum(int album)
{
    if (album < 0 || album >= filterNext)
        return; // the pass decides it when it gets there
    const auto* at = std::lower_bound(visibleAlbums.begin(), visibleAlbums.end(), album);
    const int position = static_cast<int>(at - visibleAlbums.begin());
    const bool shown = at != visibleAlbums.end() && *at == album;
    const bool passes = albumPassesFilters(album);
    if (passes == shown)
        return;
    if (passes)
        visibleAlbums.insert(position, album);
    else
        visibleAlbums.remove(position);
    sizeAlbumGrid(176);
}

void AlbumBrowser::setFormatFilter(int filter)
{
    formatFilter = juce::jlimit(0, 7, filter);
    setComboId(formatFilterBox, formatFilter + 1);
    applyFilters();
}

void AlbumBrowser::updateNavChipStates()
{
    collectionButton.setToggleState(view != 3 && !shelfShown(), juce::dontSendNotification);
    favoritesButton.setToggleState(favoritesView, juce::dontSendNotification);
    playlistsButton.setToggleState(view == 3, juce::dontSendNotification);
    referenceButton.setToggleState(referenceView, juce::dontSendNotification);
}

void AlbumBrowser::sizeAlbumGrid(int leastWidth)
{
    // The rows of the width the grid takes now: one laid out while hidden (at no width) would
    // otherwise keep a single column's height once shown.
    const int width = std::max(leastWidth, albumViewport.getWidth() - 2);
    const int columns = AlbumGrid::columnsFor(width);
    const int rows = (visibleAlbums.size() + columns - 1) / columns;
    albumGrid.setSize(width, std::max(244, rows * 244 + 12));
    albumGrid.repaint();
    requestVisibleCovers();
}

void AlbumBrowser::updateTrackActionButtons()
{
    const bool playlists = view == 3;
    const int trackRow = trackList.getSelectedRow();
    const bool trackSelected = trackRow >= 0 && trackRow < tracks.size();
    const int rootRow = rootList.getSelectedRow();
    const bool playlistSelected = playlists && rootRow >= 0 && rootRow < playlistFiles.size();

    newPlaylistButton.setVisible(playlists);
    playlistOptionsButton.setVisible(playlists);
    playlistOptionsButton.setEnabled(playlistSelected);
    for (auto* button : {&renameButton, &deleteButton})
    {
        button->setVisible(false);
        button->setEnabled(playlistSelected);
    }
    // Outside the playlist view the layout shows these where it has a place for them (not on an album page).
    if (playlists)
    {
        addSourceButton.setVisible(false);
        removeButton.setVisible(false);
    }
    referenceToolsButton.setVisible(false);
    addToPlaylistButton.setVisible(!playlists && trackSelected);
    addToPlaylistButton.setEnabled(trackSelected);
    removeTrackButton.setVisible(playlists && trackSelected);
    removeTrackButton.setEnabled(playlists && trackSelected);
    trackList.setRowHeight(playlists ? 58 : 42);
    trackList.updateContent();
}

void AlbumBrowser::addLocalSource(const juce::String& folder)
{
    // A folder chosen or dropped by a name that is not UTF-8 comes read as U+FFFD: it names no folder
    // on disk, no track below it could be named, and its line in the list would read back as another.
    if (platform::holdsNameNotUtf8(folder))
    {
        platform::showWarningBox(librarySaveFailureTitle,
                                 "Lumentide cannot add this folder as a source: its path holds a name that is not "
                                 "UTF-8 text, and Lumentide names every folder and track by UTF-8 text. Renamed to "
                                 "UTF-8 (with convmv, for example), it can be added.\n\n"
                                     + folder);
        return;
    }
    // A share is taken as typed, even when it cannot be reached at the moment.
    if (!folder.startsWithChar('\\') && !folderExists(folder))
        return;
    // A source that could not be saved is told, and not opened as one.
    if (!isLibrarySource(folder) && !changeLibraryList(LibraryList::sources, folder, true))
    {
        rebuildRoots();
        return;
    }
    rebuildRoots();
    // Selecting its row opens the source; it is opened here only where that did not, so that it is
    // scanned once (a second scan, started as the first wrote its list, took that list for a cache).
    if (const int row = roots.indexOf(folder); row >= 0 && !rootList.isRowSelected(row))
    {
        rootList.selectRow(row);
        if (selectedRoot == folder)
            return;
    }
    scanRoot(folder, false);
}

void AlbumBrowser::chooseLibraryFolder()
{
    // A share is not asked here: it may not answer.
    const auto start = !isNetworkPath(selectedRoot) && folderExists(selectedRoot) ? juce::File(selectedRoot)
                                                                                  : platform::userMusicFolder();
    launchFolderChooser(start,
                        [safe = juce::Component::SafePointer<AlbumBrowser>(this)](const juce::File& chosen)
                        {
                            if (safe != nullptr
                                && (chosen.isDirectory() || platform::holdsNameNotUtf8(chosen.getFullPathName())))
                                safe->addLocalSource(chosen.getFullPathName());
                        });
}

void AlbumBrowser::selectFirstLocalSource()
{
    for (int row = 0; row < roots.size(); ++row)
        if (findNetworkSourceByRoot(roots[row]) < 0 && folderExists(roots[row]))
        {
            rootList.selectRow(row);
            return;
        }
}
} // namespace lumentide::ui

namespace lumentide::ui
{
void AlbumBrowser::toggleAlbumList(LibraryList list)
{
    if (!folderAvailable(currentAlbum))
        return;
    const bool present =
        list == LibraryList::albumFavorites ? isFavoriteAlbum(currentAlbum) : isReferenceAlbum(currentAlbum);
    // A failed write leaves the list as it was, and the buttons and the shelf show the list as written.
    const bool removed = changeLibraryList(list, currentAlbum, !present) && present;
    const bool favorites = list == LibraryList::albumFavorites;
    if (removed && (favorites ? favoritesView : referenceView))
    {
        showShelf(!favorites);
        return;
    }
    if (!favorites)
        loadDnaRoles();
    updateAlbumActionButtons();
    if (!favorites)
        resized();
    albumGrid.repaint();
    repaint();
}

void AlbumBrowser::updateAlbumActionButtons()
{
    const bool exists = folderAvailable(currentAlbum);
    const bool favorite = exists && isFavoriteAlbum(currentAlbum);
    const bool reference = exists && isReferenceAlbum(currentAlbum);
    favoriteButton.setEnabled(exists);
    markReferenceButton.setEnabled(exists);
    favoriteButton.setButtonText(favorite ? "FAVORITED" : "FAVORITE");
    markReferenceButton.setButtonText(reference ? "YOUR REFERENCE" : "MARK AS REFERENCE");
    momentsButton.setButtonText(momentsShown         ? juce::String("HIDE MOMENTS + NOTES")
                                : moments.size() > 0 ? juce::String(moments.size()) + " MOMENTS + NOTES"
                                                     : juce::String("MOMENTS + NOTES"));
    favoriteButton.setToggleState(favorite, juce::dontSendNotification);
    markReferenceButton.setToggleState(reference, juce::dontSendNotification);
    if (exists)
        summaryLabel.setText(referenceDnaLine(), juce::dontSendNotification);
}

void AlbumBrowser::removeSelectedSource()
{
    saveAlbumNote();
    const int row = rootList.getSelectedRow();
    if (row < 0 || row >= roots.size() || !isLibrarySource(roots[row]))
        return;
    const auto root = roots[row];
    juce::String share;
    if (const int source = findNetworkSourceByRoot(root); source >= 0)
    {
        share = lists.networkSources.getReference(source).sharePath;
        if (!changeNetworkSources(lists.networkSources.getReference(source), false))
            return; // nothing was written: the source stays, shown as it is
        forgetStoredCredential(share);
    }
    if (!changeLibraryList(LibraryList::sources, root, false))
        return;
    sharedLists->sourceRemoved(*this, root, share);
    forgetRemovedSource(root, share, true);
}

void AlbumBrowser::librarySourceRemoved(const juce::String& root, const juce::String& share)
{
    forgetRemovedSource(root, share, false);
}

void AlbumBrowser::forgetRemovedSource(const juce::String& root, const juce::String& share, bool shownHere)
{
    const auto names = [&](const juce::String& path)
    {
        return path.isNotEmpty()
               && (sameListEntry(path, root)
                   || (share.isNotEmpty() && isUncText(path) && normaliseNetworkPath(path).equalsIgnoreCase(share)));
    };
    // The source remembered for the albums view, when it is this one, goes with it, and so does a
    // connect of its share under way (a REFRESH, the start's), which would save it again.
    if (names(lastRoot))
        lastRoot = {};
    callOffConnectOf(share);
    if (shownHere || names(selectedRoot))
        showSourceRemoved();
}

void AlbumBrowser::showSourceRemoved()
{
    closeAlbumDetail();
    // Nothing of the source goes on: its scan writes no list, its covers and index stop.
    stopScanAndArtwork();
    dropCacheRead();
    stopLibraryWorker(cacheReadThread, workerStopLimit(1500));
    stopLibraryWorker(technicalIndexThread, workerStopLimit(2500));
    rebuildRoots();
    // The list keeps the selected row's number: the source that moved into it would stand selected
    // over the emptied grid, and a click on it would change nothing.
    rootList.deselectAllRows();
    removeButton.setEnabled(false);
    selectedRoot = {};
    currentAlbum = {};
    currentAlbumIndex = -1;
    albumFolders.clear();
    albumArtwork.clear();
    albumSearchTexts.clear();
    visibleAlbums.clear();
    tracks.clear();
    albumTitleLabel.setText("Select a library source", juce::dontSendNotification);
    albumInfoLabel.setText("The source was removed from Lumentide only. No music files were deleted.",
                           juce::dontSendNotification);
    subtitleLabel.setText("Library source removed", juce::dontSendNotification);
    favoriteButton.setEnabled(false);
    markReferenceButton.setEnabled(false);
    playButton.setEnabled(false);
    trackList.updateContent();
    albumGrid.repaint();
}
} // namespace lumentide::ui
