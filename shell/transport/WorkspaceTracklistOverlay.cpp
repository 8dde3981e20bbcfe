/*
 * Shows the play queue as a scrolling list under a header, and plays the track whose row is
 * clicked. scrollOffset is the index of the first row shown; row counts, scrollbar and hit areas
 * are worked out from it, the component's size and the queue length whenever they are needed.
 * Wheel, scrollbar and transport changes move the offset, clamp it and ask for a repaint.
 * userScrolled decides whether the list follows the current track: scrolling by hand sets it, and
 * a new queue length or showing the overlay again clears it.
 */
#include "shell/transport/WorkspaceTracklistOverlay.h"

#include "playback/model/TransportModel.h"
#include "platform/ui/Palette.h"

namespace lumentide::ui
{
namespace
{
constexpr int rowHeight = 31;

juce::Colour teal(juce::uint8 alpha) { return palette::accent().withAlpha(alpha); }
} // namespace

Workspace::TracklistOverlay::TracklistOverlay(TransportModel& transportModel) : transport(transportModel)
{
    transport.addChangeListener(this);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    lastQueueSize = transport.queueSize();
    lastCurrentIndex = transport.currentQueueIndex();
}

// The broadcaster keeps a bare pointer to its listener, so the overlay must be removed here, and
// the transport must still exist at this point.
Workspace::TracklistOverlay::~TracklistOverlay()
{
    transport.removeChangeListener(this);
    onClose = nullptr;
}

int Workspace::TracklistOverlay::headerHeight() const { return std::min(90, std::max(0, getHeight() - 28)); }

// The 28 is a margin of 14 above and below. A height of 438 leaves 410: 90 for the header and 320
// for the list.
int Workspace::TracklistOverlay::listHeight() const { return std::max(0, getHeight() - 28) - headerHeight(); }

// Only whole rows count: 320 / 31 gives 10. The minimum of 1 keeps the scroll sums valid on a
// panel too low for a row.
int Workspace::TracklistOverlay::visibleRows() const { return std::max(1, listHeight() / rowHeight); }

int Workspace::TracklistOverlay::maximumScroll() const { return std::max(0, transport.queueSize() - visibleRows()); }

// Gives up 14 pixels on the right for the scrollbar when the queue does not fit. At width 400 the
// rows span 16 to 370 and the track 375 to 383.
int Workspace::TracklistOverlay::listWidth() const
{
    const int iw = std::max(0, getWidth() - 32);
    return transport.queueSize() > visibleRows() ? iw - std::min(14, iw) : iw;
}

juce::Rectangle<int> Workspace::TracklistOverlay::scrollTrackBounds() const
{
    // An empty rectangle means there is no scrollbar; painting, thumb and mouse code test for it.
    if (transport.queueSize() <= visibleRows())
        return {};
    const int iw = std::max(0, getWidth() - 32);
    const int sb = std::min(10, iw);
    return {iw - sb + 17, headerHeight() + 16, std::max(0, sb - 2), std::max(0, listHeight() - 4)};
}

juce::Rectangle<int> Workspace::TracklistOverlay::scrollThumbBounds() const
{
    const auto track = scrollTrackBounds();
    if (track.isEmpty())
        return {};
    const int size = transport.queueSize();
    // The thumb's share of the track is the share of rows in view: 10 of 50 on a track of 316
    // gives 63. The minimum of 28 comes before the limit to the track's height, so a very short
    // track still contains its thumb.
    int thumb = juce::roundToInt(static_cast<double>(visibleRows()) * track.getHeight() / std::max(1, size));
    thumb = std::max(thumb, 28);
    thumb = std::min(thumb, track.getHeight());
    const int maxScroll = maximumScroll();
    const int free = std::max(0, track.getHeight() - thumb);
    // Maps 0 to maximumScroll() onto the free travel: with 253 free and a maximum of 40, offset 10
    // puts the thumb 63 down. scrollToThumbY does the reverse, so the two must change together.
    const int offset = maxScroll > 0 ? juce::roundToInt(static_cast<double>(free) * scrollOffset / maxScroll) : 0;
    return {track.getX(), track.getY() + offset, track.getWidth(), thumb};
}

void Workspace::TracklistOverlay::clampScroll() { scrollOffset = juce::jlimit(0, maximumScroll(), scrollOffset); }

void Workspace::TracklistOverlay::ensureCurrentVisible()
{
    const int index = transport.currentQueueIndex();
    // With no valid current entry the offset is only clamped.
    if (juce::isPositiveAndBelow(index, transport.queueSize()))
    {
        if (index < scrollOffset)
            scrollOffset = index;
        else if (index >= scrollOffset + visibleRows() - 1)
            scrollOffset = index - visibleRows() + 1;
    }
    clampScroll();
}

// Takes the wanted top edge of the thumb, not the pointer position; callers subtract dragOffset
// first.
void Workspace::TracklistOverlay::scrollToThumbY(int y)
{
    const auto track = scrollTrackBounds();
    const auto thumb = scrollThumbBounds();
    y = juce::jlimit(track.getY(), std::max(track.getY(), track.getBottom() - thumb.getHeight()), y);
    // At least 1, since a thumb that fills the track leaves no travel to divide by.
    const double span = std::max(1, track.getHeight() - thumb.getHeight());
    scrollOffset = juce::roundToInt((y - track.getY()) / span * maximumScroll());
    clampScroll();
    repaint();
}

void Workspace::TracklistOverlay::visibilityChanged()
{
    if (!isVisible())
        return;
    // Each showing starts afresh: a drag cut short by hiding is dropped, and the list follows the
    // current track again.
    userScrolled = draggingThumb = pressOnScrollbar = false;
    lastQueueSize = transport.queueSize();
    lastCurrentIndex = transport.currentQueueIndex();
    ensureCurrentVisible();
    repaint();
}

void Workspace::TracklistOverlay::changeListenerCallback(juce::ChangeBroadcaster*)
{
    const int size = transport.queueSize();
    const int current = transport.currentQueueIndex();
    // Another length counts as a new queue and starts from the top, even after scrolling by hand.
    // The stored size must be updated after the next test, which uses it too.
    if (size != lastQueueSize)
    {
        userScrolled = false;
        scrollOffset = 0;
    }
    if (!userScrolled && (size != lastQueueSize || current != lastCurrentIndex))
        ensureCurrentVisible();
    else
        clampScroll();
    lastQueueSize = size;
    lastCurrentIndex = current;
    repaint();
}

void Workspace::TracklistOverlay::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    g.setGradientFill(
        juce::ColourGradient(juce::Colour(0xfb0d151b), 0.0f, 0.0f, juce::Colour(0xfb010406), fw, fh, false));
    g.fillRoundedRectangle(0.0f, 0.0f, fw, fh, 10.0f);
    g.setColour(juce::Colour(0xff475259));
    // The half-pixel inset keeps the one-pixel outline inside the bounds.
    g.drawRoundedRectangle(0.5f, 0.5f, std::max(0.0f, fw - 1.0f), std::max(0.0f, fh - 1.0f), 10.0f, 1.0f);

    const int iw = std::max(0, w - 32), ih = std::max(0, h - 28);
    const int hh = std::min(76, ih);

    // Header: cover, texts, close box.
    const int cw = std::min(60, iw);
    const juce::Rectangle<float> cover(17.0f, 15.0f, static_cast<float>(std::max(0, cw - 2)),
                                       static_cast<float>(std::max(0, hh - 2)));
    const auto art = transport.artworkImage();
    if (art.isValid())
    {
        // fillDestination keeps the picture's proportions, so a cover that is not square would
        // spill over the box without the clip. The saved state ends with this block, or the clip
        // would cut off the texts too.
        juce::Graphics::ScopedSaveState save(g);
        juce::Path clip;
        clip.addRoundedRectangle(cover, 5.0f);
        g.reduceClipRegion(clip);
        g.drawImage(art, cover, juce::RectanglePlacement::fillDestination);
    }
    else
    {
        g.setColour(palette::cardBase());
        g.fillRoundedRectangle(cover, 5.0f);
    }
    int remaining = iw - cw;
    const int gap = std::min(12, remaining);
    const int tx = 16 + cw + gap;
    remaining -= gap;
    // Keeps 28 pixels free on the right so that a long title does not run under the close cross.
    const int tw = remaining - std::min(28, remaining);

    g.setColour(palette::textDim().withAlpha(static_cast<juce::uint8>(0xe0)));
    g.drawLine(fw - 30.0f, 16.0f, fw - 20.0f, 26.0f, 1.3f);
    g.drawLine(fw - 20.0f, 16.0f, fw - 30.0f, 26.0f, 1.3f);

    int y = 14, left = hh;
    // Each line takes its height from what is left, so a low header squeezes the lower lines
    // first: with 40 pixels the title gets 25, the count 15 and the hint none.
    const int titleH = std::min(25, left);
    g.setColour(palette::textBright());
    g.setFont(juce::Font(15.0f, juce::Font::bold));
    g.drawFittedText(transport.getSourceName(), tx, y, tw, titleH, juce::Justification::centredLeft, 1);
    y += titleH, left -= titleH;
    const int subH = std::min(19, left);
    g.setColour(palette::textDim());
    g.setFont(juce::Font(10.0f));
    g.drawText(juce::String(transport.queueSize()) + " TRACKS  |  " + transport.engineLabel(), tx, y, tw, subH,
               juce::Justification::centredLeft, true);
    y += subH, left -= subH;
    const int hintH = std::min(17, left);
    g.setColour(teal(0xdb));
    g.setFont(juce::Font(9.2f, juce::Font::bold));
    g.drawText("SCROLL + CLICK A TRACK TO PLAY", tx, y, tw, hintH, juce::Justification::centredLeft, true);

    // Rule under the header.
    left = ih - hh;
    y = 14 + hh;
    const int g1 = std::min(5, left);
    y += g1, left -= g1;
    g.setColour(juce::Colour(0xa827343c));
    g.fillRect(16, y, iw, 1);
    const int g2 = std::min(8, left);
    y += g2, left -= g2;
    y = 14 + hh + 13;

    // A resize can leave the offset past the end: with 50 entries, growing from 10 to 15 rows
    // lowers the maximum from 40 to 35.
    clampScroll();
    const int lw = listWidth();
    const int size = transport.queueSize();
    const int current = transport.currentQueueIndex();
    const int numberWidth = std::min(34, lw);
    const int rows = visibleRows();
    int rowsLeft = std::max(0, h - y);
    for (int i = 0; i < rows; ++i)
    {
        const int index = scrollOffset + i;
        if (index >= size)
            break;
        // Cuts the row at the panel's bottom edge when less than a full row is left.
        const int rh = std::min(rowHeight, rowsLeft);
        const bool isCurrent = index == current;
        if (isCurrent)
        {
            g.setColour(teal(0x1c));
            g.fillRoundedRectangle(16.0f, static_cast<float>(y), static_cast<float>(lw), static_cast<float>(rh), 4.0f);
            g.setColour(teal(0xd1));
            g.fillRoundedRectangle(16.0f, static_cast<float>(y + 6), 2.0f, static_cast<float>(std::max(0, rh - 12)),
                                   1.0f);
        }
        g.setFont(juce::Font(9.5f, isCurrent ? juce::Font::bold : juce::Font::plain));
        g.setColour(isCurrent ? palette::accent() : palette::textDim());
        g.drawText(juce::String(index + 1).paddedLeft('0', 2), 16, y, numberWidth, rh, juce::Justification::centred,
                   true);
        g.setFont(juce::Font(10.8f, isCurrent ? juce::Font::bold : juce::Font::plain));
        g.setColour(isCurrent ? palette::textBright()
                              : palette::textBright().withAlpha(static_cast<juce::uint8>(0xe0)));
        g.drawFittedText(transport.queueEntryName(index), 16 + numberWidth + 5, y, std::max(0, lw - numberWidth - 10),
                         rh, juce::Justification::centredLeft, 1);
        y += rh;
        rowsLeft -= rh;
    }

    const auto track = scrollTrackBounds();
    if (!track.isEmpty())
    {
        g.setColour(juce::Colour(0xdb010406));
        g.fillRoundedRectangle(track.toFloat(), 4.0f);
        g.setColour(juce::Colour(0xb827343c));
        g.drawRoundedRectangle(track.toFloat(), 4.0f, 0.8f);
        g.setColour(palette::accent().withAlpha(
            static_cast<juce::uint8>(juce::roundToInt(255.0 * (draggingThumb ? 0.98 : 0.82)))));
        g.fillRoundedRectangle(scrollThumbBounds().toFloat(), 4.0f);
    }
}

void Workspace::TracklistOverlay::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (transport.queueSize() <= visibleRows())
        return;
    // Only the direction counts: each event moves three rows, and tiny deltas are ignored.
    if (wheel.deltaY > 0.001f)
        scrollOffset -= 3;
    else if (wheel.deltaY < -0.001f)
        scrollOffset += 3;
    else
        return;
    clampScroll();
    userScrolled = true;
    repaint();
}

void Workspace::TracklistOverlay::mouseDown(const juce::MouseEvent& e)
{
    const auto track = scrollTrackBounds();
    if (track.isEmpty() || !track.contains(e.getPosition()))
        return;
    // pressOnScrollbar tells mouseUp that this press belongs to the scrollbar, so a release over a
    // row does not play it.
    userScrolled = pressOnScrollbar = draggingThumb = true;
    const auto thumb = scrollThumbBounds();
    // On the thumb, the grabbed point stays under the pointer. Elsewhere on the track the thumb
    // centres on the pointer, as far as the ends allow, and can be dragged on from there.
    if (thumb.contains(e.getPosition()))
        dragOffset = e.y - thumb.getY();
    else
    {
        dragOffset = std::max(0, thumb.getHeight() / 2);
        scrollToThumbY(e.y - dragOffset);
    }
    repaint();
}

void Workspace::TracklistOverlay::mouseDrag(const juce::MouseEvent& e)
{
    if (!draggingThumb)
        return;
    userScrolled = true;
    scrollToThumbY(e.y - dragOffset);
}

void Workspace::TracklistOverlay::mouseUp(const juce::MouseEvent& e)
{
    if (pressOnScrollbar)
    {
        pressOnScrollbar = draggingThumb = false;
        repaint();
        return;
    }
    const int w = getWidth();
    // The cross spans 10 pixels; its hit area reaches about 4 further on each side.
    if (e.x >= w - 34 && e.x < w - 16 && e.y >= 12 && e.y <= 29)
    {
        if (onClose)
            onClose();
        return;
    }
    const int top = 14 + headerHeight();
    if (e.x >= 16 && e.x < listWidth() + 16 && e.y >= top && e.y < top + listHeight())
    {
        // With the list top at 104 and offset 3, a release at y = 170 gives 66 / 31 = 2, so entry
        // 5. The check below rejects the blank space under a short queue.
        const int index = (e.y - top) / rowHeight + scrollOffset;
        if (!juce::isPositiveAndBelow(index, transport.queueSize()))
            return;
        transport.setCurrentQueueIndex(index);
        transport.loadFile(transport.queueEntryPath(index), true);
        // Comes last, after the index and path have been used, because the handler belongs to the
        // owner and may change the overlay's state.
        if (onClose)
            onClose();
    }
}
} // namespace lumentide::ui
