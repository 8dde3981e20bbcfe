/*
 * Moves the album browser between its views: the albums of one source, the favorites or reference
 * shelf, and a step back from whatever is open. A full switch drops the index state of the old
 * view through leaveIndexViews, then fills the folder list or selects a source, and last brings
 * captions, buttons and layout in line. The view number and the flags for shelf and open album
 * decide which view counts as shown. Arrays that hold something per album share the index of
 * albumFolders, so they are refilled together before the filters run.
 */
#include "library/browser/AlbumBrowser.h"

#include "library/browser/LibraryWorkers.h"
#include "platform/files/Paths.h"
#include "platform/text/StringHash.h"
#include "platform/ui/Palette.h"

#include <algorithm>

namespace lumentide::ui
{
namespace
{
constexpr const char* libraryTitle = "LUMENTIDE MUSIC LIBRARY";
constexpr const char* rootsHint = "Library roots are explicit: use + ADD FOLDER to choose another music location";
} // namespace

void AlbumBrowser::resetSearchBox(bool clearText)
{
    searchEditor.setTextToShowWhenEmpty("Search albums or tracks...", palette::textDim());
    // The text goes without a change message, so emptying the box does not itself set off a new
    // search.
    if (clearText)
        searchEditor.setText({}, false);
}

void AlbumBrowser::leaveIndexViews()
{
    // An index that is no longer shown needs no more names.
    stopLibraryWorker(indexNamesThread, workerStopLimit(1500));
    indexReadToken = 0;
    view = 0;
    indexEntryNames.clear();
    indexEntryItems.clear();
    playlistFiles.clear();
    trackArtworkCache.clear();
}

void AlbumBrowser::showAlbumsView()
{
    saveAlbumNote();
    networkMode = false;
    addSourceButton.setButtonText("+ SOURCE");
    favoritesView = referenceView = albumOpen = false;
    leaveIndexViews();
    momentsShown = false;
    resetSearchBox(false);
    titleLabel.setText(libraryTitle, juce::dontSendNotification);
    clearBothFilters();
    rebuildRoots();

    // showShelf empties selectedRoot but first copies it to lastRoot, so coming back from a shelf
    // reopens the source that was shown before it. The first root is the last resort, and an empty
    // result means there is nothing to open.
    const auto source = selectedRoot.isNotEmpty() ? selectedRoot : lastRoot.isNotEmpty() ? lastRoot : roots[0];
    if (source.isEmpty())
    {
        albumFolders.clear();
        visibleAlbums.clear();
        albumArtwork.clear();
        tracks.clear();
        subtitleLabel.setText("Add a music source to begin.", juce::dontSendNotification);
        albumGrid.repaint();
        trackList.updateContent();
    }
    else
    {
        // Selecting a row that is already selected counts as no change in the list, so the
        // selection is dropped first to make the row open its source again.
        rootList.deselectAllRows();
        rootList.updateContent();
        if (const int row = findListEntry(roots, source); row >= 0)
            rootList.selectRow(row, true);
        else
            scanRoot(source, false);
    }
    updateNavChipStates();
    updateTrackActionButtons();
    resized();
    // The captions under the header are the browser's own painting; the layout alone leaves the
    // previous view's there.
    repaint();
}

void AlbumBrowser::showShelf(bool reference, bool checkShares)
{
    // Saved while currentAlbum still names the open album; it is emptied further down.
    saveAlbumNote();
    networkMode = false;
    addSourceButton.setButtonText("+ SOURCE");
    // Has to come before selectedRoot is emptied below. On a second shelf in a row selectedRoot is
    // already empty, and the test keeps the earlier lastRoot.
    if (selectedRoot.isNotEmpty())
        lastRoot = selectedRoot;
    stopScanAndArtwork();
    favoritesView = !reference;
    referenceView = reference;
    albumOpen = false;
    // Whatever view came before: no index entries, and the search box searches albums again.
    leaveIndexViews();
    resetSearchBox(false);

    rootList.deselectAllRows();
    removeButton.setEnabled(false);
    selectedRoot = {};
    currentAlbum = {};
    currentAlbumIndex = -1;
    tracks.clear();
    albumFolders.clear();
    int offline = 0;
    juce::StringArray onShares; // shown until a check on a worker finds them gone
    platform::StringSet listed; // exact
    for (const auto& entry : reference ? lists.references : lists.albumFavorites)
    {
        // Unavailable entries are only counted, and a repeated entry is listed once: A, A and an
        // unreachable B give one folder and "1 offline".
        if (!folderAvailable(entry))
            ++offline;
        else if (listed.insert(entry).second)
        {
            albumFolders.add(entry);
            if (isNetworkPath(entry))
                onShares.add(entry);
        }
    }
    if (checkShares && !onShares.isEmpty())
        checkShelfFolders(reference, onShares);
    // Ordered by folder name rather than full path, with numbers compared by value, so "Disc 2"
    // comes before "Disc 10". The sort comes before the arrays below are sized, as their slots go
    // by position in this order.
    std::sort(albumFolders.strings.begin(), albumFolders.strings.end(),
              [](const juce::String& a, const juce::String& b)
              { return platform::paths::fileName(a).compareNatural(platform::paths::fileName(b)) < 0; });
    // Emptied and then grown, so that no cover or search text of the previous view stays at an
    // index that now means another folder.
    albumArtwork.clearQuick();
    albumArtwork.resize(albumFolders.size());
    albumSearchTexts.clearQuick();
    albumSearchTexts.strings.resize(albumFolders.size());

    collectionFilter = reference ? 2 : 1;
    setComboId(collectionFilterBox, 1);
    applyFilters();

    titleLabel.setText(libraryTitle, juce::dontSendNotification);
    subtitleLabel.setText(reference ? "Records you know and trust for critical listening."
                                    : "Music you love. Open a record and press Play.",
                          juce::dontSendNotification);
    const int count = albumFolders.size();
    albumTitleLabel.setText(count > 0   ? (reference ? "Your Reference" : "Favorites")
                            : reference ? "No reference albums yet"
                                        : "No favorite albums yet",
                            juce::dontSendNotification);
    auto info = juce::String(count) + (reference ? " reference album" : " favorite album") + (count == 1 ? "" : "s");
    if (offline > 0)
        info << "  |  " << offline << " offline";
    albumInfoLabel.setText(info, juce::dontSendNotification);

    trackList.updateContent();
    for (auto* button : {&playButton, &favoriteButton, &markReferenceButton})
        button->setEnabled(false);
    sizeAlbumGrid(176);
    updateNavChipStates();
    resized();
    repaint();
    startArtworkLoad();
}

// Undoes one level per call: an open album first, then an index view, then a shelf. With none of
// these open, only the hint about roots is shown.
void AlbumBrowser::goBack()
{
    if (albumOpen)
    {
        closeAlbumDetail();
        return;
    }
    if (view != 0)
    {
        // Copied before the roots are rebuilt, so the choice below rests on the source held on
        // entry.
        const auto kept = selectedRoot;
        leaveIndexViews();
        favoritesView = referenceView = false;
        titleLabel.setText(libraryTitle, juce::dontSendNotification);
        resetSearchBox(true);
        playButton.setButtonText("PLAY ALBUM");
        favoriteButton.setVisible(true);
        rebuildRoots();
        updateTrackActionButtons();
        resized();
        repaint();
        // A network source counts as usable without its folder being asked; only other roots must
        // be available at this moment.
        const auto usable = [this](const juce::String& root)
        { return root.isNotEmpty() && (findNetworkSourceByRoot(root) >= 0 || folderAvailable(root)); };
        const auto source = usable(kept) ? kept : roots[0];
        if (!usable(source))
        {
            subtitleLabel.setText(rootsHint, juce::dontSendNotification);
            repaint();
            trackList.updateContent();
            return;
        }
        if (const int row = findListEntry(roots, source); row >= 0)
            rootList.selectRow(row, true);
        scanRoot(source, false);
        return;
    }
    if (shelfShown())
    {
        favoritesView = referenceView = false;
        updateNavChipStates();
        repaint();
        if (!roots.isEmpty() && (findNetworkSourceByRoot(roots[0]) >= 0 || folderAvailable(roots[0])))
            rootList.selectRow(0);
        return;
    }
    subtitleLabel.setText(rootsHint, juce::dontSendNotification);
}
} // namespace lumentide::ui
