/*
 * Feeds the browser's lists for sources, tracks and saved moments. The model classes hold no data:
 * they pass each callback to the AlbumBrowser they point to, which owns the arrays, paints the
 * rows and reacts to selection. The sources list serves two kinds of rows, index entries in views
 * 1 to 3 and library roots otherwise, so its row count, painting and selection must all test the
 * view the same way. Choosing a network root tries its saved albums first and may then start a
 * connect, while a local root is scanned.
 */
#include "library/browser/AlbumBrowser.h"

#include "platform/files/Paths.h"
#include "platform/ui/Palette.h"
#include "playback/model/TransportModel.h"

namespace lumentide::ui
{
namespace
{
// Built from its code point, so it does not depend on the encoding the source is read in.
const juce::String middleDot = juce::String::charToString(0x00b7);

// The row painters subtract fixed margins, which goes below zero in a tiny row; such a box becomes
// empty instead of negative.
juce::Rectangle<int> nonNegative(int x, int y, int w, int h) { return {x, y, std::max(0, w), std::max(0, h)}; }

// Two layers of the accent colour: a faint fill over the row and a strong bar 2 wide at its left
// edge. The callers pass alphas out of 255, such as 0x0d (13) for the fill and 0xeb (235) for the
// bar.
void paintRowSelection(juce::Graphics& g, int width, int height, juce::uint8 fillAlpha, juce::uint8 markerAlpha)
{
    g.setColour(palette::accent().withAlpha(fillAlpha));
    g.fillRoundedRectangle(nonNegative(5, 3, width - 10, height - 6).toFloat(), 6.0f);
    g.setColour(palette::accent().withAlpha(markerAlpha));
    g.fillRoundedRectangle(nonNegative(5, 11, 2, height - 22).toFloat(), 1.0f);
}

// The two text lines of a sources-column row.
void paintTwoLines(juce::Graphics& g, int width, int height, const juce::String& first, juce::Colour firstColour,
                   const juce::String& second, juce::Colour secondColour)
{
    const int l = std::min(20, height - 12);
    g.setColour(firstColour);
    g.setFont(juce::Font(13.0f, juce::Font::bold));
    g.drawText(first, nonNegative(14, 6, width - 28, l), juce::Justification::centredLeft, true);
    g.setColour(secondColour);
    g.setFont(juce::Font(10.0f, juce::Font::bold));
    g.drawText(second, nonNegative(14, 6 + l, width - 28, height - 12 - l), juce::Justification::centredLeft, true);
}
} // namespace

// paintListBoxItem and sourceRowSelected use this same range of views. If they disagreed, a row
// number would be looked up in the wrong array.
int AlbumBrowser::RootsModel::getNumRows()
{
    return browser->view >= 1 && browser->view <= 3 ? browser->indexEntryNames.size() : browser->roots.size();
}

void AlbumBrowser::RootsModel::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (browser->view >= 1 && browser->view <= 3)
        browser->paintIndexRow(g, row, width, height, selected);
    else
        browser->paintSourceRow(g, row, width, height, selected);
}

// JUCE calls this for keyboard as well as mouse selection, and with -1 when the selection is
// cleared.
void AlbumBrowser::RootsModel::selectedRowsChanged(int lastRowSelected) { browser->sourceRowSelected(lastRowSelected); }

// A click on the entry already selected changes no selection, but it is the user's choice.
void AlbumBrowser::RootsModel::listBoxItemClicked(int row, const juce::MouseEvent&) { browser->indexEntryChosen(row); }

// Gathers the text and colour for one source without drawing. It runs for each source row that is
// painted, so what it asks about a root is asked again on each repaint.
AlbumBrowser::SourceRowText AlbumBrowser::sourceRowText(const juce::String& root) const
{
    SourceRowText text;
    // A network root is described by its known connection state, not by looking for the folder as
    // a local one is.
    if (findNetworkSourceByRoot(root) >= 0)
    {
        const auto state = networkStateForRoot(root);
        // A share that is still connecting counts as not available and gets a dim name, but just
        // an offline one gets the amber detail.
        text.available = state == NetworkState::Online;
        text.name = sourceDisplayName(root);
        text.detail = networkStateWord(state) + "  " + middleDot + "  " + sharePathForRoot(root);
        text.detailColour = state == NetworkState::Offline ? palette::amber().withAlpha(static_cast<juce::uint8>(0xc7))
                                                           : palette::textDim();
        return text;
    }
    text.available = folderExists(root);
    // Where the path has no last part to show, the whole root is used, so the row is not left
    // without a name.
    text.name = platform::paths::fileName(root);
    if (text.name.isEmpty())
        text.name = root;
    text.detail =
        text.available ? "LOCAL  " + middleDot + "  " + root : "OFFLINE  " + middleDot + "  local drive unavailable";
    text.detailColour =
        text.available ? palette::textDim() : palette::amber().withAlpha(static_cast<juce::uint8>(0xb8));
    return text;
}

void AlbumBrowser::paintSourceRow(juce::Graphics& g, int row, int width, int height, bool selected)
{
    if (row < 0 || row >= roots.size())
        return;
    if (selected)
        paintRowSelection(g, width, height, 0x0d, 0xeb);
    const auto text = sourceRowText(roots[row]);
    // Missing outranks selected: an unavailable source keeps its dim name even when its row is
    // highlighted.
    const auto nameColour = !text.available ? palette::textDim() : selected ? palette::accent() : palette::textBright();
    paintTwoLines(g, width, height, text.name, nameColour, text.detail, text.detailColour);
}

void AlbumBrowser::paintIndexRow(juce::Graphics& g, int row, int width, int height, bool selected)
{
    if (row < 0 || row >= indexEntryNames.size())
        return;
    if (selected)
        paintRowSelection(g, width, height, 0x0e, 0xe6);
    // The names and their items are separate arrays, so a name without items counts as 0 and does
    // not read past the end. The cast to size_t relies on the check above having ruled out
    // negative rows.
    const int count =
        static_cast<size_t>(row) < indexEntryItems.size() ? indexEntryItems[static_cast<size_t>(row)].size() : 0;
    juce::String detail;
    // An empty playlist shows the bare word instead of a count of zero. An artist or genre does
    // show its zero: "0 ALBUMS", then "1 ALBUM", then "2 ALBUMS".
    if (view == 3)
        detail = count < 1 ? juce::String("PLAYLIST") : trackCount(count);
    else
        detail = juce::String(count) + (count == 1 ? " ALBUM" : " ALBUMS");
    paintTwoLines(g, width, height, indexEntryNames[row], selected ? palette::accent() : palette::textBright(), detail,
                  palette::textDim());
}

// In views 1 to 3 the row goes on unchecked, so selectIndexEntry also receives the -1 of a cleared
// selection. For sources the range check drops it and the current source stays.
void AlbumBrowser::sourceRowSelected(int row)
{
    if (view >= 1 && view <= 3)
    {
        selectIndexEntry(row);
        return;
    }
    if (row < 0 || row >= roots.size())
        return;
    const auto root = roots[row];
    // Picking a source leaves the favorites and reference shelves. The flags have to be cleared
    // before the chips are updated and the captions repainted, as paintCaptions reads them.
    favoritesView = referenceView = false;
    updateNavChipStates();
    repaint(); // a shelf's captions give way to the source's
    removeButton.setEnabled(isLibrarySource(root));
    if (findNetworkSourceByRoot(root) >= 0)
        selectNetworkRoot(root);
    else
        scanRoot(root, false);
}

// Shows what is saved for a share before any connection is up. The waiting text replaces the
// albums just when the cache load is refused; the connect below is tried in either case.
void AlbumBrowser::selectNetworkRoot(const juce::String& root)
{
    selectedRoot = lastRoot = root;
    if (loadAlbumCache(root, CacheRefused::wait) == CacheLoad::refused)
        showNetworkRootWaiting(root);
    // On screen, selecting a share connects it (quietly) unless a connect for it already runs.
    const int source = findNetworkSourceByRoot(root);
    // A browser that is not on screen starts no connect. The test for a negative index comes
    // first, because getReference needs a valid one.
    if (networkActivated && isShowing()
        && (source < 0 || lists.networkSources.getReference(source).state != NetworkState::Connecting))
        startNetworkConnect(sharePathForRoot(root), true, {}, {}, false, false, true);
}

void AlbumBrowser::showNetworkRootWaiting(const juce::String& root)
{
    // Emptied together, so no album or cover of the source shown before stays behind under the new
    // source's name.
    albumFolders.clear();
    visibleAlbums.clear();
    albumArtwork.clear();
    albumTitleLabel.setText("Network library", juce::dontSendNotification);
    albumInfoLabel.setText("Saved source. Lumentide is reconnecting in the background.", juce::dontSendNotification);
    subtitleLabel.setText(sourceDisplayName(root) + "  |  waking NAS...", juce::dontSendNotification);
    repaint();
    albumGrid.repaint();
}

int AlbumBrowser::TrackModel::getNumRows() { return browser->tracks.size(); }

void AlbumBrowser::TrackModel::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    browser->paintTrackRow(g, row, width, height, selected);
}

// One click plays the track and a popup click opens the playlist menu for it. The row is selected
// first in both cases, so the buttons that go by the selection act on the same track.
void AlbumBrowser::TrackModel::listBoxItemClicked(int row, const juce::MouseEvent& event)
{
    if (row < 0 || row >= browser->tracks.size())
        return;
    browser->trackList.selectRow(row);
    if (event.mods.isPopupMenu())
        browser->showAddToPlaylistMenu(row);
    else
        browser->playTrack(row);
}

// The clicks that make up a double click have already reached listBoxItemClicked and started the
// track, so playing here would start it once more.
void AlbumBrowser::TrackModel::listBoxItemDoubleClicked(int row, const juce::MouseEvent&)
{
    browser->trackList.selectRow(row);
}

void AlbumBrowser::TrackModel::selectedRowsChanged(int) { browser->updateTrackActionButtons(); }

// Draws one of two row styles: in view 3 a cover with title and folder name on two lines,
// otherwise one line with title, format and duration. Background and number or play mark are
// common to both.
void AlbumBrowser::paintTrackRow(juce::Graphics& g, int row, int width, int height, bool selected)
{
    if (row < 0 || row >= tracks.size())
        return;
    const auto& track = tracks.getReference(row);
    // Compared by path, not by row, so a track that is in a playlist twice is marked in both rows.
    const bool playing = track.getFullPathName() == transport.currentTrackPath();
    const auto background = nonNegative(4, 1, width - 8, height - 2).toFloat();
    if (playing || selected)
    {
        g.setColour(playing ? palette::amber().withAlpha(0.13f) : palette::textBright().withAlpha(0.045f));
        g.fillRoundedRectangle(background, 6.0f);
    }

    const int n = std::min(42, width - 8);
    if (playing)
    {
        // The mark is centred on the row's inner height: a row 44 high puts m at 22, and the
        // triangle runs from 16 to 28.
        const float m = static_cast<float>((height - 2) / 2 + 1), x = static_cast<float>(n / 2);
        juce::Path triangle;
        triangle.addTriangle(x, m - 6.0f, x, m + 6.0f, x + 10.0f, m);
        g.setColour(palette::amber());
        g.fillPath(triangle);
    }
    else
    {
        g.setColour(palette::textDim().withAlpha(static_cast<juce::uint8>(0xc7)));
        g.setFont(juce::Font(10.5f));
        // Rows count from 0 but are shown from 1 with at least two digits: row 4 reads "05", row
        // 120 reads "121".
        g.drawText(juce::String(row + 1).paddedLeft('0', 2), nonNegative(4, 1, n, height - 2),
                   juce::Justification::centred);
    }

    const auto title = track.getFileNameWithoutExtension();
    const auto titleColour = playing ? palette::amber() : palette::textBright().withAlpha(selected ? 1.0f : 0.94f);
    if (view == 3)
    {
        // A row 300 by 44 gives x 48 and a side of 34, so the text starts at 48 + 34 + 8 = 90. In
        // a narrow row the side shrinks to 0 before the text is moved past the edge.
        const int x = n + 6, side = std::max(0, std::min(width - x, height - 6) - 4);
        const auto cover = trackRowArtwork(track.getFullPathName());
        if (cover.isValid())
        {
            g.setOpacity(1.0f); // not at the row number's opacity
            g.drawImageWithin(cover, x, 3, side, height - 6,
                              juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
        }
        else
        {
            const auto box = nonNegative(x, 3, side, height - 6);
            g.setColour(palette::cardHover());
            g.fillRoundedRectangle(box.toFloat(), 3.0f);
            g.setColour(palette::textDim());
            g.setFont(juce::Font(9.0f, juce::Font::bold));
            g.drawText("LP", box, juce::Justification::centred);
        }
        const int textX = x + side + std::min(8, std::max(0, width - x - side));
        // The lower line gets what the upper one leaves of the height inside the 1 pixel borders:
        // 44 splits into 22 and 20.
        const int upper = std::min(height - 2, height / 2);
        g.setColour(titleColour);
        g.setFont(juce::Font(12.5f, playing ? juce::Font::bold : juce::Font::plain));
        g.drawText(title, nonNegative(textX, 1, width - textX - 4, upper), juce::Justification::centredLeft, true);
        g.setColour(palette::textDim());
        g.setFont(juce::Font(10.0f, playing ? juce::Font::bold : juce::Font::plain));
        g.drawText(platform::paths::fileName(track.getParentDirectory().getFullPathName()),
                   nonNegative(textX, 1 + upper, width - textX - 4, height - 2 - upper),
                   juce::Justification::centredLeft, true);
        // The playlist row is complete here; the technical columns and the line under the row
        // belong to the other style.
        return;
    }

    const int a = width - 8 - n;
    // Format and duration share at most 142 pixels, and never more than a third of the row. At a
    // width of 600, a is 550 and r is 142: the title ends at 448, the format starts at 458 and the
    // duration at 551.
    const int r = std::max(0, std::min({a, a / 3, 142}));
    // The open album's records follow the track order; a list of another length belongs to other rows.
    if (currentTechnical.size() == tracks.size())
    {
        const auto& record = currentTechnical.getReference(row);
        const int d = std::min(r, 48);
        g.setFont(juce::Font(10.4f));
        g.setColour(palette::accent().withAlpha(0.9f));
        g.drawText(trackFormatText(record, track.getFullPathName()), nonNegative(width - r, 1, r - d - 8, height - 2),
                   juce::Justification::centredRight, false);
        g.setColour(palette::textDim().withAlpha(0.84f));
        g.drawText(trackDurationText(record.duration), nonNegative(width - d - 1, 1, d - 6, height - 2),
                   juce::Justification::centredRight, false);
    }
    // The title leaves out r even when no records match, so it does not change width once the
    // technical data arrives.
    g.setColour(titleColour);
    g.setFont(juce::Font(13.2f, playing ? juce::Font::bold : juce::Font::plain));
    g.drawText(title, nonNegative(n + 10, 1, a - r - 12, height - 2), juce::Justification::centredLeft, true);
    g.setColour(palette::rule().withAlpha(static_cast<juce::uint8>(0x57)));
    g.drawHorizontalLine(height - 1, 50.0f, static_cast<float>(width - 10));
}

// Returns the cover for a playlist row, or a null image that makes the painter draw its "LP" box.
// Covers are kept by folder, so the tracks of one album share a single search.
juce::Image AlbumBrowser::trackRowArtwork(const juce::String& trackPath)
{
    // juce::File expects an absolute path, so anything else is turned away before one is built.
    if (trackPath.isEmpty() || !juce::File::isAbsolutePath(trackPath))
        return {};
    // No file on a share is looked at from a paint call, not even to see whether it is there.
    if (isNetworkPath(trackPath))
        return {};
    const juce::File track(trackPath);
    // This result is not cached, so a track that is missing now gets its cover on a later repaint
    // once the file is back.
    if (track.isDirectory() || !track.exists())
        return {};
    const auto folder = track.getParentDirectory().getFullPathName();
    // contains tells a folder without a cover from one not searched yet; the image alone would be
    // null in both cases. A cover added later is not seen while the folder's entry remains.
    if (trackArtworkCache.contains(folder))
        return trackArtworkCache[folder];
    // A null image is kept as well, so a folder is searched at most once.
    const auto cover = resolveAlbumCover(folder);
    trackArtworkCache.set(folder, cover);
    return cover;
}

int AlbumBrowser::MomentModel::getNumRows() { return browser->moments.size(); }

void AlbumBrowser::MomentModel::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    browser->paintMomentRow(g, row, width, height, selected);
}

void AlbumBrowser::MomentModel::listBoxItemDoubleClicked(int row, const juce::MouseEvent&)
{
    browser->playFromMoment(row);
}

// The row is stored as it comes, so selectedMoment becomes -1 when the selection is cleared and
// its readers must allow for that.
void AlbumBrowser::MomentModel::selectedRowsChanged(int lastRowSelected)
{
    browser->selectedMoment = lastRowSelected;
    browser->removeMomentButton.setEnabled(lastRowSelected >= 0 && lastRowSelected < browser->moments.size());
}

void AlbumBrowser::paintMomentRow(juce::Graphics& g, int row, int width, int height, bool selected)
{
    if (row < 0 || row >= moments.size())
        return;
    const auto& moment = moments.getReference(row);
    if (selected)
    {
        g.setColour(palette::amber().withAlpha(static_cast<juce::uint8>(0x21)));
        g.fillRoundedRectangle(nonNegative(4, 2, width - 8, height - 4).toFloat(), 4.0f);
    }
    // The time takes up to 48 pixels and the text follows after a gap of 4: in a row 400 wide the
    // text runs from 56 to 392.
    const int t = std::min(48, width - 8);
    g.setColour(palette::amber());
    g.setFont(juce::Font(11.0f, juce::Font::bold));
    g.drawText(formatMomentTime(moment.seconds), nonNegative(4, 2, t, height - 4), juce::Justification::centredLeft);
    // Track name, roles and note are joined in that order, and an empty part brings no separator.
    // The note comes last, so it is the first to be cut off when the row is too narrow.
    auto text = platform::paths::fileStem(moment.track);
    if (moment.roles.isNotEmpty())
        text << "  |  " << moment.roles;
    if (moment.note.isNotEmpty())
        text << "  |  " << moment.note;
    g.setColour(palette::textBright());
    g.setFont(juce::Font(11.5f, juce::Font::bold));
    g.drawText(text, nonNegative(t + 8, 2, width - 8 - t - 8, height - 4), juce::Justification::centredLeft, true);
}
} // namespace lumentide::ui
