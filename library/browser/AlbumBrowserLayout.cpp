/*
 * Arranges and paints the album browser. resized and paint both ask detailShown whether one open
 * album or the lists, shelves and playlists are on screen, then take matching branches. The layout
 * functions cut strips off a shrinking rectangle, so the order of the cuts decides where each
 * control lands. The painters repeat the same margins and heights as plain numbers, because the
 * hero cover, captions and rule are drawn straight onto the browser in gaps the layout leaves
 * free. A size changed on one side has to change on the other.
 */
#include "library/browser/AlbumBrowser.h"

#include "library/scan/AlbumArtwork.h"
#include "platform/ui/Palette.h"

namespace lumentide::ui
{
namespace
{
// The default inset of 2 leaves a gap of 4 between neighbours cut from the same strip. Callers
// pass 0 where the area has to be filled exactly.
void place(juce::Component& component, juce::Rectangle<int> area, int inset = 2)
{
    component.setVisible(true);
    component.setBounds(area.reduced(inset));
}

// Without clearBounds a component keeps its old bounds, so code that shows it again must also
// place it.
void hide(std::initializer_list<juce::Component*> components, bool clearBounds = false)
{
    for (auto* component : components)
    {
        component->setVisible(false);
        if (clearBounds)
            component->setBounds({});
    }
}
} // namespace

// A third of the browser, held between 330 and 470: 1200 wide gives 400, anything under 990 gives
// 330. Layout and painting both pass the full width, not the width inside the margins, or the
// column and the painted cover would drift apart.
int AlbumBrowser::heroColumnWidth(int browserWidth) { return juce::jlimit(330, 470, browserWidth / 3); }

// The 160 keeps height free for the gap above the cover and the text below it. A hero 616 high
// with a column of 400 gives min(456, 430, 374) = 374. Zero means there is no room, and
// paintAlbumHero then leaves out cover and text.
int AlbumBrowser::heroArtworkSide(int heroHeight, int columnWidth)
{
    return std::max(0, std::min({heroHeight - 160, 430, columnWidth - 26}));
}

// Joins just the facts that hold, so no separator is left dangling: 2 moments and a favorite give
// "2 saved moments  -  favorite". With none of them the invitation to play is returned instead of
// an empty string.
juce::String AlbumBrowser::yourCopyText(int momentCount, bool favorite, bool reference)
{
    juce::StringArray parts;
    if (momentCount > 0)
        parts.add(juce::String(momentCount) + (momentCount == 1 ? " saved moment" : " saved moments"));
    if (favorite)
        parts.add("favorite");
    if (reference)
        parts.add("reference album");
    return parts.isEmpty() ? juce::String("Press play and let the record speak.") : parts.joinIntoString("  -  ");
}

// An album on a share stays open while its share does not answer: it says so.
bool AlbumBrowser::detailShown() const
{
    return albumOpen && view != 3 && (folderAvailable(currentAlbum) || isNetworkPath(currentAlbum));
}

void AlbumBrowser::resized()
{
    // Neither layout below places these controls, so they are hidden once here for both.
    hide({&formatFilterBox, &technicalLabel, &technicalStatusLabel, &albumDetailLabel, &referenceToolsButton,
          &refreshButton, &removeButton, &renameButton, &deleteButton});
    if (detailShown())
        layoutAlbumDetail();
    else
        layoutOtherViews();
}

// Places the open album: a top bar, a bottom bar, the free hero column on the left, and on the
// right the titles, the optional moments panel and the track list in what remains.
void AlbumBrowser::layoutAlbumDetail()
{
    // These belong to the other views and may still be visible from there; their bounds are left
    // alone since layoutOtherViews sets them again.
    hide({&rootList, &albumViewport, &searchEditor, &subtitleLabel, &filterLabel, &collectionFilterBox,
          &collectionButton, &favoritesButton, &playlistsButton, &referenceButton, &addSourceButton,
          &sourceOptionsButton, &newPlaylistButton, &playlistOptionsButton, &backButton, &removeTrackButton});
    titleLabel.setVisible(true);
    // The playlist view shares this label at a smaller size, so each layout sets the font it
    // needs.
    albumTitleLabel.setFont(juce::Font(30.0f, juce::Font::bold));

    auto area = getLocalBounds().reduced(24);
    auto top = area.removeFromTop(62);
    place(albumsButton, top.removeFromLeft(132).reduced(0, 7));
    top.removeFromLeft(12);
    place(titleLabel, top.removeFromLeft(280), 0);

    auto bottom = area.removeFromBottom(56);
    place(favoriteButton, bottom.removeFromLeft(158));
    bottom.removeFromLeft(8);
    place(markReferenceButton, bottom.removeFromLeft(196));
    bottom.removeFromLeft(8);
    place(momentsButton, bottom.removeFromLeft(194));
    // Buttons on the right are cut from the edge inwards. Without a close button, play moves out
    // to the edge and the add button follows it.
    if (embedded)
    {
        hide({&closeButton}, true);
    }
    else
    {
        place(closeButton, bottom.removeFromRight(92));
        bottom.removeFromRight(8);
    }
    place(playButton, bottom.removeFromRight(176));
    bottom.removeFromRight(8);
    place(addToPlaylistButton, bottom.removeFromRight(162));

    // The 62 above plus this 10 make the 72 that paintAlbumHero adds to find the top of the hero.
    area.removeFromTop(10);
    // Nothing is placed in this column because paintAlbumHero draws there. The gap of 34 after it
    // holds the vertical rule, 16 in from the column.
    area.removeFromLeft(heroColumnWidth(getWidth()));
    area.removeFromLeft(34);

    place(albumTitleLabel, area.removeFromTop(48), 0);
    place(albumInfoLabel, area.removeFromTop(31), 0);
    area.removeFromTop(5);
    // The summary line takes height just for a reference album; otherwise the track list gains
    // those 21 pixels.
    const bool reference = isReferenceAlbum(currentAlbum);
    if (reference)
        place(summaryLabel, area.removeFromTop(21), 0);
    else
        hide({&summaryLabel}, true);
    area.removeFromTop(7);

    // The list is named because its array lives as long as this variable, which lets the else
    // branch further down still use it.
    const std::initializer_list<juce::Component*> momentWidgets = {
        &yourMomentsLabel, &saveMomentButton,    &removeMomentButton, &momentNoteEditor,
        &momentList,       &listeningNotesLabel, &notesEditor};
    if (momentsShown)
    {
        // A reference album needs 54 more for the role label, the buttons and their gap, but gets
        // 40. The notes editor absorbs the difference: 230 - 54 - 129 leaves it 47, against 190 -
        // 129 = 61 without roles.
        auto panel = area.removeFromBottom(reference ? 230 : 190);
        area.removeFromBottom(10);
        if (reference)
        {
            place(listenForLabel, panel.removeFromTop(18), 0);
            auto row = panel.removeFromTop(30);
            // The sum is made for five buttons with four gaps of 4 between them: a panel 616 wide
            // gives 120 each. The list must hold no more than five, or the last ones run out of
            // row.
            const int width = (panel.getWidth() - 16) / 5;
            for (auto& role : roleButtons)
            {
                place(role, row.removeFromLeft(width), 0);
                row.removeFromLeft(4);
            }
            panel.removeFromTop(6);
        }
        else
        {
            // The album shown before may have been a reference album, so its role controls have to
            // be taken down here.
            hide({&listenForLabel});
            for (auto& role : roleButtons)
                role.setVisible(false);
        }
        place(yourMomentsLabel, panel.removeFromTop(18), 0);
        auto row = panel.removeFromTop(32);
        place(saveMomentButton, row.removeFromLeft(132).reduced(0, 2), 0);
        row.removeFromLeft(5);
        place(removeMomentButton, row.removeFromLeft(124).reduced(0, 2), 0);
        row.removeFromLeft(7);
        place(momentNoteEditor, row.reduced(0, 2), 0);
        place(momentList, panel.removeFromTop(56), 0);
        panel.removeFromTop(5);
        place(listeningNotesLabel, panel.removeFromTop(18), 0);
        place(notesEditor, panel, 0);
    }
    else
    {
        // With the panel closed its widgets go and no height is cut for them, so the track list
        // reaches down to the bottom bar.
        hide(momentWidgets);
        hide({&listenForLabel});
        for (auto& role : roleButtons)
            role.setVisible(false);
    }
    // Placed last because it takes whatever height the strips before it have left.
    place(trackList, area, 0);
}

// Places the views without an open album. A shelf gives the albums the full width; otherwise a
// sources column stands on the left, with albums or, in view 3, the playlist's tracks beside it.
void AlbumBrowser::layoutOtherViews()
{
    hide({&albumsButton, &summaryLabel, &favoriteButton, &markReferenceButton, &momentsButton, &listenForLabel,
          &yourMomentsLabel, &saveMomentButton, &removeMomentButton, &momentNoteEditor, &momentList,
          &listeningNotesLabel, &notesEditor});
    for (auto& role : roleButtons)
        role.setVisible(false);
    const bool shelf = shelfShown();
    const bool playlists = view == 3;
    titleLabel.setVisible(true);
    subtitleLabel.setVisible(true);
    searchEditor.setVisible(true);
    rootList.setVisible(!shelf);
    closeButton.setVisible(!embedded);
    updateNavChipStates();
    albumTitleLabel.setFont(juce::Font(21.0f, juce::Font::bold));
    // The casts give the braced list one element type, which a range-for needs and which pointers
    // to different component classes would not provide. These three are shared with the album
    // detail, so outside playlists they must be hidden.
    for (auto* playlistPart :
         {static_cast<juce::Component*>(&albumTitleLabel), static_cast<juce::Component*>(&albumInfoLabel),
          static_cast<juce::Component*>(&trackList)})
        playlistPart->setVisible(playlists);

    auto area = getLocalBounds().reduced(18);
    // The rows inside use 128 of the 136. paintCaptions counts on the full 136 for its own top
    // edge.
    auto header = area.removeFromTop(136);
    titleLabel.setBounds(header.removeFromTop(30));
    subtitleLabel.setBounds(header.removeFromTop(20));
    header.removeFromTop(4);
    auto chips = header.removeFromTop(34);
    place(collectionButton, chips.removeFromLeft(142), 0);
    place(favoritesButton, chips.removeFromLeft(132), 0);
    place(playlistsButton, chips.removeFromLeft(132), 0);
    place(referenceButton, chips.removeFromLeft(138), 0);
    header.removeFromTop(6);
    auto search = header.removeFromTop(34);
    // Playlists have no collection filter, so the search field takes over the 270 that the filter
    // and its gap would use.
    if (playlists)
    {
        hide({&filterLabel, &collectionFilterBox}, true);
    }
    else
    {
        auto filter = search.removeFromRight(260);
        place(filterLabel, filter.removeFromLeft(54), 0);
        place(collectionFilterBox, filter.reduced(0, 1), 0);
        search.removeFromRight(10);
    }
    searchEditor.setBounds(search.reduced(0, 1));

    auto bottom = area.removeFromBottom(46);
    // This strip stays empty for the captions, which paintCaptions draws 22 high.
    area.removeFromTop(22);
    auto body = area;

    // The buttons and list of the sources column lose their place here, so the viewport can start
    // at the left margin.
    if (shelf && !playlists)
    {
        rootList.setBounds({});
        hide({&newPlaylistButton, &playlistOptionsButton});
        hide({&addSourceButton, &sourceOptionsButton, &removeButton, &refreshButton}, true);
        place(albumViewport, body, 0);
    }
    else
    {
        // The margin of 18, this column of 242 and the gap of 18 add up to 278, where
        // paintCaptions starts the main caption.
        auto column = body.removeFromLeft(242);
        auto buttons = column.removeFromBottom(94);
        rootList.setBounds(column);
        if (playlists)
        {
            place(newPlaylistButton, buttons.removeFromTop(42));
            buttons.removeFromTop(6);
            place(playlistOptionsButton, buttons.removeFromTop(38).removeFromRight(48));
            hide({&addSourceButton, &sourceOptionsButton, &removeButton, &refreshButton});
        }
        else
        {
            auto row = buttons.removeFromTop(42);
            place(sourceOptionsButton, row.removeFromRight(46));
            row.removeFromRight(6);
            place(addSourceButton, row);
            hide({&newPlaylistButton, &playlistOptionsButton});
            hide({&removeButton, &refreshButton}, true);
        }
        body.removeFromLeft(18);
        if (playlists)
        {
            // In a playlist the tracks stand where the albums would be, so the viewport gives up
            // its bounds before title, info and tracks share the body.
            hide({&albumViewport}, true);
            albumTitleLabel.setBounds(body.removeFromTop(44));
            albumInfoLabel.setBounds(body.removeFromTop(25));
            body.removeFromTop(8);
            trackList.setBounds(body);
        }
        else
        {
            place(albumViewport, body, 0);
            for (auto* unused :
                 {static_cast<juce::Component*>(&trackList), static_cast<juce::Component*>(&albumTitleLabel),
                  static_cast<juce::Component*>(&albumInfoLabel)})
                unused->setBounds({});
        }
    }
    sizeAlbumGrid(194);

    // Views 1 and 2 are the artist and genre indexes; the other views have no back button.
    if (view == 1 || view == 2)
        place(backButton, bottom.removeFromLeft(96));
    else
        hide({&backButton}, true);
    if (embedded)
        hide({&closeButton}, true);
    else
        place(closeButton, bottom.removeFromRight(96));

    const bool playShown = playlists && !tracks.isEmpty();
    const int selectedTrack = trackList.getSelectedRow();
    // getSelectedRow gives -1 when nothing is selected, and the list may still hold a row from a
    // longer set of tracks, so both ends are checked. A valid row also means the playlist is not
    // empty, so the play button is then shown too.
    const bool trackSelected = playlists && selectedTrack >= 0 && selectedTrack < tracks.size();
    if (playShown)
    {
        bottom.removeFromRight(10);
        place(playButton, bottom.removeFromRight(160));
    }
    else
    {
        hide({&playButton}, true);
    }
    removeTrackButton.setVisible(trackSelected);
    if (trackSelected && playShown)
    {
        bottom.removeFromRight(8);
        place(removeTrackButton, bottom.removeFromRight(142));
    }
    else
    {
        removeTrackButton.setBounds({});
    }
    hide({&addToPlaylistButton}, true);
}

// Fills the whole background first, since both gradients fade to transparent and would otherwise
// leave old pixels showing.
void AlbumBrowser::paint(juce::Graphics& g)
{
    g.fillAll(palette::background());
    if (detailShown())
    {
        const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
        const auto cover = currentAlbumIndex >= 0 ? albumArtwork[currentAlbumIndex] : juce::Image();
        // A radial glow in the cover's accent colour, centred behind the hero. At 1200 wide it
        // starts at x 264 and is gone about 648 pixels away, so it thins out across the track
        // list.
        g.setGradientFill(juce::ColourGradient(artworkAccentColour(cover).withAlpha(71.0f / 255.0f), 0.22f * w,
                                               0.48f * h, palette::background().withAlpha(0.0f), 0.76f * w, 0.52f * h,
                                               true));
        // fillAll without a colour uses the current fill, here the gradient just set.
        g.fillAll();
        paintAlbumHero(g);
    }
    else
    {
        g.setGradientFill(juce::ColourGradient(palette::cardHover().withAlpha(51.0f / 255.0f), 0.0f, 0.0f,
                                               palette::background().withAlpha(0.0f), 0.0f,
                                               static_cast<float>(getHeight()), false));
        g.fillAll();
        paintCaptions(g);
    }
}

void AlbumBrowser::paintOverChildren(juce::Graphics& g)
{
    // Over the children, or the lists and editors would hide most of it.
    if (dragHover)
        paintDropOverlay(g);
}

// Draws the left column that layoutAlbumDetail leaves empty. A window of 1200 by 800 gives a hero
// top of 96, a hero height of 616, a column of 400 and a cover side of 374, placed at x 37, y 114.
void AlbumBrowser::paintAlbumHero(juce::Graphics& g)
{
    const auto area = getLocalBounds().reduced(24);
    const int heroTop = area.getY() + std::min(72, area.getHeight());
    const int heroHeight = area.getHeight() - 72 - 64;
    // In a very narrow window the column may be wider than the area inside the margins: 300 wide
    // leaves 252, less than the minimum of 330.
    const int column = std::min(area.getWidth(), heroColumnWidth(getWidth()));
    const int side = heroArtworkSide(heroHeight, column);

    if (side > 0)
    {
        const juce::Rectangle<float> square(static_cast<float>(24 + (column - side) / 2),
                                            static_cast<float>(heroTop + 18), static_cast<float>(side),
                                            static_cast<float>(side));
        // The record is as large as the cover and shifted right, 23 pixels for a side of 374, so
        // just a sliver shows once the cover is drawn over it. Record, shadow and cover must keep
        // this order.
        const auto disc = square.translated(static_cast<float>(std::max(10, side / 16)), 0.0f);
        g.setColour(juce::Colours::black.withAlpha(static_cast<juce::uint8>(184)));
        g.fillEllipse(disc);
        g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(9)));
        // Five groove rings, each a further eighteenth of the side inwards: a side of 360 gives
        // insets of 20 to 100, so radii from 160 down to 80.
        for (int k = 1; k <= 5; ++k)
            g.drawEllipse(disc.reduced(static_cast<float>(k) * static_cast<float>(side) / 18.0f), 0.7f);

        g.setColour(juce::Colours::black.withAlpha(static_cast<juce::uint8>(117)));
        g.fillRoundedRectangle(square.translated(0.0f, 9.0f), 8.0f);

        const auto artwork = currentAlbumIndex >= 0 ? albumArtwork[currentAlbumIndex] : juce::Image();
        if (artwork.isValid())
        {
            // Opaque over the record and the shadow, whose colour is still the current one.
            g.setOpacity(1.0f);
            g.drawImageWithin(artwork, static_cast<int>(square.getX()), static_cast<int>(square.getY()), side, side,
                              juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
        }
        else
        {
            // Stands in while no valid cover is loaded, with the same square so the text below
            // does not move.
            g.setColour(palette::cardHover());
            g.fillRoundedRectangle(square, 7.0f);
            g.setColour(palette::textDim());
            g.setFont(juce::Font(36.0f));
            g.drawText("LP", square, juce::Justification::centred);
        }
        g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(23)));
        g.drawRoundedRectangle(square.reduced(0.5f), 7.0f, 1.0f);

        // The text hangs from the cover's bottom edge, inset 18 on both sides of the column, and
        // so moves up with a smaller cover.
        const int textTop = static_cast<int>(square.getBottom()) + 22;
        g.setColour(palette::textBright().withAlpha(static_cast<juce::uint8>(235)));
        g.setFont(juce::Font(12.5f, juce::Font::bold));
        g.drawText("YOUR COPY", 42, textTop, column - 36, 22, juce::Justification::centredLeft);
        g.setColour(palette::textDim());
        g.setFont(juce::Font(11.5f));
        // Saved moments arrive with the listening notes; until then an album has none.
        g.drawFittedText(yourCopyText(0, isFavoriteAlbum(currentAlbum), isReferenceAlbum(currentAlbum)), 42,
                         textTop + 22, column - 36, 42, juce::Justification::topLeft, 2);
    }

    // The rule does not depend on the cover and is still drawn when there is no room for one. It
    // needs a hero higher than 18, or its ends would cross.
    const int ruleTop = heroTop + 10, ruleBottom = heroTop + heroHeight - 8;
    if (ruleBottom > ruleTop)
    {
        g.setColour(palette::rule().withAlpha(static_cast<juce::uint8>(158)));
        g.fillRect(24 + column + 16, ruleTop, 1, ruleBottom - ruleTop);
    }
}

void AlbumBrowser::paintCaptions(juce::Graphics& g)
{
    // The outer margin plus the header height of layoutOtherViews, which puts the captions into
    // the strip it skips.
    constexpr int captionTop = 18 + 136;
    const bool shelf = shelfShown();
    g.setFont(juce::Font(10.2f, juce::Font::bold));
    if (!shelf)
    {
        const char* source = view == 1 ? "ARTISTS" : view == 2 ? "GENRES" : view == 3 ? "YOUR PLAYLISTS" : "YOUR MUSIC";
        g.setColour(palette::textDim().withAlpha(0.92f));
        g.drawText(source, 18, captionTop, 242, 22, juce::Justification::centredLeft, true);
    }
    const int x = shelf ? 18 : 278;
    // View 3 is tested first, so a playlist says "TRACKS" whatever the shelf flags hold.
    const char* main = view == 3       ? "TRACKS"
                       : favoritesView ? "MUSIC YOU LOVE"
                       : referenceView ? "RECORDS YOU KNOW AND TRUST"
                                       : "ALBUMS";
    g.setColour(referenceView ? palette::amber().withAlpha(0.9f) : palette::textBright().withAlpha(0.72f));
    g.drawText(main, x, captionTop, std::max(0, getWidth() - 18 - x), 22, juce::Justification::centredLeft, true);
}

void AlbumBrowser::paintDropOverlay(juce::Graphics& g)
{
    const auto box = getLocalBounds().toFloat().reduced(28.0f);
    // A browser less than 56 wide or high has nothing left after the inset.
    if (box.isEmpty())
        return;
    g.setColour(palette::background().withAlpha(static_cast<juce::uint8>(235)));
    g.fillRoundedRectangle(box, 14.0f);
    g.setColour(palette::amber());
    g.drawRoundedRectangle(box, 14.0f, 2.0f);
    g.setFont(juce::Font(22.0f, juce::Font::bold));
    g.drawText("DROP YOUR MUSIC HERE", box, juce::Justification::centred);
}
} // namespace lumentide::ui
