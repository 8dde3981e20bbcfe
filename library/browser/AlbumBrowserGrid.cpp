/*
 * Draws the albums as a grid of tiles and turns mouse positions into hovering, opening and
 * playing. Painting and hit testing share one numbering: a position counts tiles row by row, and
 * visibleAlbums turns it into the album index used for folders and artwork. A click opens its
 * album through the browser, then a SecondClickCatcher is laid over the clicked spot to receive
 * the second half of a double click. The catcher plays only if that same album is still open.
 */
#include "library/browser/AlbumBrowser.h"

#include "platform/files/Paths.h"
#include "platform/ui/Palette.h"

namespace lumentide::ui
{
// Gives the tile position under a point, or -1 where there is none. With 4 columns, column 1 of
// row 2 is position 9, which a grid of 9 albums rejects and one of 10 accepts.
int AlbumBrowser::AlbumGrid::positionAt(juce::Point<int> point, int gridWidth, int count)
{
    // Integer division rounds towards zero, so a point slightly left of or above the grid would
    // otherwise fall in the first column or row.
    if (point.x < 0 || point.y < 0)
        return -1;
    const int column = point.x / cellWidth, row = point.y / cellHeight, columns = columnsFor(gridWidth);
    // Without this, the space right of the last column would hit the next row: with 4 columns,
    // column 4 of row 0 computes to position 4, the first tile of row 1.
    if (column >= columns)
        return -1;
    const int position = columns * row + column;
    return position < count ? position : -1;
}

juce::String AlbumBrowser::AlbumGrid::emptyText() const
{
    return browser->searchEditor.getText().isNotEmpty() ? "Nothing matches that search"
                                                        : "Your records will appear here";
}

void AlbumBrowser::AlbumGrid::paint(juce::Graphics& g)
{
    g.fillAll(palette::background());
    const auto& visible = browser->visibleAlbums;
    if (visible.isEmpty() && browser->filtering())
        return; // nothing found so far: the pass has not ended
    if (visible.isEmpty())
    {
        g.setColour(palette::textDim());
        g.setFont(juce::Font(15.0f));
        g.drawText(emptyText(),
                   juce::Rectangle<int>(30, 30, std::max(0, getWidth() - 60), std::max(0, getHeight() - 60)),
                   juce::Justification::centred);
        return;
    }
    // Only the rows that the clip region reaches: the viewport shows a few of many.
    const int columns = columnsFor(getWidth());
    const auto clip = g.getClipBounds();
    const int firstRow = std::max(0, clip.getY() / cellHeight), lastRow = clip.getBottom() / cellHeight;
    for (int row = firstRow; row <= lastRow; ++row)
        for (int column = 0; column < columns; ++column)
        {
            const int position = row * columns + column;
            // Positions only rise in this loop, so the first one past the end finishes the whole
            // paint.
            if (position >= visible.size())
                return;
            paintTile(g, position, visible[position]);
        }
}

// The position decides where the tile goes and whether it is hovered; the album index picks its
// folder, artwork and open mark. The two differ as soon as visibleAlbums leaves albums out.
void AlbumBrowser::AlbumGrid::paintTile(juce::Graphics& g, int position, int album)
{
    const int columns = columnsFor(getWidth());
    const float cx = static_cast<float>(position % columns * cellWidth);
    const float cy = static_cast<float>(position / columns * cellHeight);
    // Follows currentAlbumIndex and not albumOpen, so the tile stays marked after the detail is
    // closed.
    const bool open = album == browser->currentAlbumIndex;
    const auto folder = browser->albumFolders[album];
    const juce::Rectangle<float> cover(cx + 15.0f, cy + 15.0f, 164.0f, 164.0f);

    if (open || position == hovered)
    {
        g.setColour(open ? palette::amber().withAlpha(static_cast<juce::uint8>(0x1c))
                         : palette::textBright().withAlpha(static_cast<juce::uint8>(0x0b)));
        g.fillRoundedRectangle(cx + 7.0f, cy + 7.0f, 180.0f, 180.0f, 12.0f);
    }
    // The shadow is the cover's shape moved 6 pixels down, drawn first so that the cover hides all
    // but its lower edge.
    g.setColour(juce::Colours::black.withAlpha(static_cast<juce::uint8>(0x7a)));
    g.fillRoundedRectangle(cover.translated(0.0f, 6.0f), 6.0f);

    const auto artwork = browser->albumArtwork[album];
    if (artwork.isValid())
    {
        // At full strength: the framework draws an image at the current colour's opacity, which is
        // still the shadow's.
        g.setOpacity(1.0f);
        // Artwork smaller than 164 pixels is centred at its own size and not enlarged.
        g.drawImageWithin(artwork, static_cast<int>(cover.getX()), static_cast<int>(cover.getY()), 164, 164,
                          juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
    }
    else
    {
        g.setColour(palette::cardHover());
        g.fillRoundedRectangle(cover, 6.0f);
        g.setColour(palette::textDim());
        g.setFont(juce::Font(28.0f));
        g.drawText("LP", cover, juce::Justification::centred);
    }

    if (open)
        g.setColour(palette::amber().withAlpha(0.5f));
    else
        g.setColour(juce::Colours::white.withAlpha(0.08f));
    // Half a pixel inside the cover on each side, so the thin line runs along its edge pixels.
    g.drawRoundedRectangle(cx + 15.5f, cy + 15.5f, 163.0f, 163.0f, 6.0f, open ? 1.2f : 0.8f);

    // The ring sits at the top left and the favourite's disc at the top right, each 9 pixels in
    // from the cover's edges, so an album can show both.
    if (browser->isReferenceAlbum(folder))
    {
        g.setColour(palette::amber());
        g.drawEllipse(cx + 24.0f, cy + 24.0f, 11.0f, 11.0f, 2.0f);
    }
    if (browser->isFavoriteAlbum(folder))
    {
        g.setColour(palette::accent());
        g.fillEllipse(cx + 159.0f, cy + 24.0f, 11.0f, 11.0f);
    }

    g.setColour(open ? palette::amber() : palette::textBright().withAlpha(static_cast<juce::uint8>(0xf2)));
    g.setFont(juce::Font(13.2f, juce::Font::bold));
    g.drawFittedText(platform::paths::fileName(folder), static_cast<int>(cx) + 15, static_cast<int>(cy) + 188, 164, 46,
                     juce::Justification::centred, 2, 0.0f);
}

void AlbumBrowser::AlbumGrid::mouseMove(const juce::MouseEvent& event)
{
    const int position = positionAt(event.getPosition(), getWidth(), browser->visibleAlbums.size());
    // Repaints only when the pointer reaches another tile, not at each movement within one.
    if (position == hovered)
        return;
    hovered = position;
    repaint();
}

void AlbumBrowser::AlbumGrid::mouseExit(const juce::MouseEvent&)
{
    if (hovered < 0)
        return;
    hovered = -1;
    repaint();
}

// When the grid itself gets the second click, openAlbum runs again for the same album, which keeps
// its state, and then it plays. A refused open ends here, with nothing played and no catcher
// placed.
void AlbumBrowser::AlbumGrid::mouseUp(const juce::MouseEvent& event)
{
    const int position = positionAt(event.getPosition(), getWidth(), browser->visibleAlbums.size());
    if (position < 0)
        return;
    const int album = browser->visibleAlbums[position];
    if (!browser->openAlbum(album))
        return;
    if (event.getNumberOfClicks() >= 2)
        browser->playSelectedAlbum();
    else
        browser->secondClick.await(album, event.getEventRelativeTo(browser).getPosition());
}

// The point is in the browser's coordinates, because the catcher is the browser's child and not
// the grid's. It is added at first use and afterwards only moved and shown.
void AlbumBrowser::SecondClickCatcher::await(int album, juce::Point<int> at)
{
    if (getParentComponent() == nullptr)
        browser->addChildComponent(this);
    awaited = album;
    // Wider than the framework's reach for a double click (8 pixels either way), which it measures on
    // the screen, where the shell may show the browser larger than it is.
    constexpr int reach = 16;
    // A click at (200, 150) gives a square of 32 pixels from (184, 134).
    setBounds(at.x - reach, at.y - reach, 2 * reach, 2 * reach);
    setVisible(true);
    // False leaves the keyboard focus where it is.
    toFront(false);
    // The second press counts within the framework's double-click time of the first, which came
    // before the release that opened the album.
    startTimer(juce::MouseEvent::getDoubleClickTimeout());
}

void AlbumBrowser::SecondClickCatcher::mouseUp(const juce::MouseEvent& event)
{
    // Copied first, because stop() resets awaited to -1.
    const int album = awaited;
    stop();
    // Only the double click itself plays, and only the album its first click opened.
    if (event.getNumberOfClicks() >= 2 && browser->albumOpen && browser->currentAlbumIndex == album)
        browser->playSelectedAlbum();
}

void AlbumBrowser::SecondClickCatcher::stop()
{
    stopTimer();
    awaited = -1;
    setVisible(false);
}
} // namespace lumentide::ui
