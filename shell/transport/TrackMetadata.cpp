/*
 * Paints the now-playing text and keeps it in step with the model by two routes. refresh()
 * compares a snapshot of the shown texts with the last one and repaints the whole panel on a
 * difference, while timerCallback() polls path and title and moves the title's scroll, repainting
 * only the strip or the heart. Both start with followTrack(), so a new title restarts the scroll
 * whichever route sees it first. Formatted texts and the title's measured overflow are cached in
 * mutable members, which lets const getters ask for them often.
 */
#include "shell/transport/TrackMetadata.h"

#include "playback/model/TransportModel.h"
#include "platform/files/Paths.h"
#include "platform/ui/Palette.h"
#include "shell/transport/WaveformTransport.h"

namespace lumentide::ui
{
namespace
{
// Drawing and measuring both use this font; a different one in either place would make the scroll
// distance disagree with the painted title.
juce::Font titleFont() { return juce::Font(28.0f, juce::Font::bold); }

// The heart's outline in its 31-pixel square whose left edge is x.
juce::Path heartPath(float x)
{
    // Runs from the bottom tip up the left side to the notch at y 20.5 and back down the right
    // side. Only x moves with the panel; the heights are fixed to the square that starts at y 7.
    juce::Path p;
    p.startNewSubPath(x + 15.5f, 35.0f);
    p.cubicTo(x - 2.0f, 22.5f, x + 2.0f, 9.0f, x + 15.5f, 20.5f);
    p.cubicTo(x + 29.0f, 9.0f, x + 33.0f, 22.5f, x + 15.5f, 35.0f);
    p.closeSubPath();
    return p;
}
} // namespace

TrackMetadata::TrackMetadata(TransportModel& transportModel)
    : model(transportModel), lastTitle(model.getTitle()), lastPath(model.currentTrackPath())
{
    // The heart and the snapshot are filled before the first tick, so that only later changes
    // count as changes. The timer starts unconditionally; a tick stops it again when nothing needs
    // polling.
    isFavourite = isCurrentTrackFavourite();
    shown = currentlyShown();
    startTimer(33);
}

TrackMetadata::~TrackMetadata() { stopTimer(); }

// Keeps the title clear of the heart and the dots, which begin 79 pixels from the right: a panel
// 300 wide gives the title 204. At 176 or less the title gets the whole width instead of a sliver.
int TrackMetadata::titleBoxWidth() const { return getWidth() > 176 ? getWidth() - 96 : getWidth(); }

juce::Rectangle<int> TrackMetadata::titleStrip() const { return {0, 0, titleBoxWidth(), std::min(getHeight(), 40)}; }

juce::Rectangle<int> TrackMetadata::heartSquare() const { return {getWidth() - 79, 7, 31, 31}; }

float TrackMetadata::titleOverflow() const
{
    const auto title = model.getTitle();
    const int box = titleBoxWidth();
    // The cached width starts at -1, which no box has, so the first call measures. The 8 added
    // pixels let the title's end scroll clear of the box edge: a title 250 wide in a box of 204
    // overflows by 54.
    if (box != measuredWidth || title != measuredTitle)
    {
        measuredTitle = title;
        measuredWidth = box;
        measuredOverflow =
            title.isEmpty() ? 0.0f
                            : std::max(0.0f, titleFont().getStringWidthFloat(title) - static_cast<float>(box) + 8.0f);
    }
    return measuredOverflow;
}

juce::String TrackMetadata::badgeText() const
{
    // Shared texts: the panel asks at every message.
    static const juce::String product("Lumentide"), network("NETWORK / NAS"), local("LOCAL LIBRARY");
    if (!model.showsTrack())
        return product;
    return model.isNetworkTrack() ? network : local;
}

void TrackMetadata::followFormat() const
{
    // One record of what is loaded: during a sweep the queue's current path names another file than
    // the one playing. A track that did not load, or waits on its share, has no format but its file's
    // kind.
    auto format = model.loadedFormat();
    if (model.currentTrackFailed() || model.waitsOnShare())
        format.fileName = platform::paths::toWide(platform::paths::fileName(model.currentTrackPath()));
    // Each value the two cached texts are built from has to be in this key. A value used below but
    // missing here would leave the old text standing when it alone changed.
    FormatKey key{format.fileName, format.sampleRate,    format.bitsPerSample,
                  format.channels, format.lengthSeconds, format.dsd};
    if (formatted == key)
        return;
    auto codec = platform::paths::extension(juce::String(format.fileName.c_str())).substring(1).toUpperCase();
    if (codec.isEmpty())
        codec = format.dsd ? "DSD" : "PCM";
    // Parts whose value is 0 are left out. With codec FLAC, 96000, 24 and 2 the line reads "FLAC
    // |  96.0 kHz  |  24 bit  |  2 Stereo".
    juce::String text = codec;
    if (const auto rate = format.sampleRate; rate != 0)
        text << "  |  " << juce::String(rate / 1000.0, 1) << " kHz";
    if (const auto bits = format.bitsPerSample; bits != 0)
        text << "  |  " << juce::String(bits) << " bit";
    if (const auto channels = format.channels; channels != 0)
        text << "  |  " << juce::String(channels) << (channels == 2 ? " Stereo" : " ch");
    formattedLine = text;
    formattedDuration = formatTrackTime(format.lengthSeconds);
    formatted = std::move(key);
}

juce::String TrackMetadata::formatLine() const
{
    followFormat();
    return formattedLine;
}

juce::String TrackMetadata::libraryRowText() const
{
    if (!model.showsTrack())
        return "--";
    const auto path = model.currentTrackPath();
    const bool network =
        networkPathProbeForTesting ? networkPathProbeForTesting(path) : platform::paths::isNetworkPath(path);
    return network ? "Network / NAS" : "Local file";
}

void TrackMetadata::paint(juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    int y = 0;
    // Hands out rows from the top down and cuts them off at the panel's bottom: in a panel 50 high
    // the title takes 40, the badge gets the last 10 and later rows come out empty.
    auto takeRow = [&](int nominal)
    {
        const int h = std::min(std::max(0, H - y), nominal);
        const juce::Rectangle<int> row(0, y, W, h);
        y += h;
        return row;
    };

    // Title, scrolled when it does not fit.
    const auto strip = titleStrip();
    takeRow(strip.getHeight());
    const auto title = model.getTitle();
    g.setColour(palette::textBright());
    g.setFont(titleFont());
    const float titleWidth = titleFont().getStringWidthFloat(title);
    if (titleWidth > static_cast<float>(strip.getWidth()))
    {
        // The text box is as wide as the whole title and slides left by the scroll offset, so the
        // clip has to keep it off the heart and the dots. The saved state ends with this block and
        // gives the rows below their full clip back.
        juce::Graphics::ScopedSaveState save(g);
        g.reduceClipRegion(strip);
        g.drawText(
            title,
            juce::Rectangle<float>(-scrollOffset, 0.0f, titleWidth + 12.0f, static_cast<float>(strip.getHeight())),
            juce::Justification::centredLeft, false);
    }
    else
        g.drawText(title, strip, juce::Justification::centredLeft, false);

    // A scrolling title repaints its strip alone, thirty times a second. Text outside the area being
    // painted draws nothing anyway; its rows are not even worked out (the library row reads the
    // mount table).
    const auto clip = g.getClipBounds();
    const auto painted = [&clip](juce::Rectangle<int> row) { return clip.intersects(row); };

    // The row is taken in the initialiser, whether or not it is painted; skipping the call for an
    // unpainted row would move all rows below it up.
    if (const auto row = takeRow(20); painted(row))
    {
        g.setColour(palette::amber());
        g.setFont(juce::Font(16.5f, juce::Font::bold));
        g.drawText(badgeText(), row, juce::Justification::centredLeft, true);
    }

    if (const auto row = takeRow(24); painted(row))
    {
        g.setColour(palette::textDim());
        g.setFont(juce::Font(12.0f));
        g.drawText(model.getSourceName(), row, juce::Justification::centredLeft, true);
    }

    const float X = static_cast<float>(W - 79);
    const auto heartColour = hoverFavourite ? palette::amber().brighter(0.18f) : palette::amber();
    g.setColour(heartColour);
    if (isFavourite)
        g.fillPath(heartPath(X));
    else
        g.strokePath(heartPath(X),
                     juce::PathStrokeType(1.55f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    g.setColour(hoverMenu ? palette::textBright() : palette::amber());
    for (const float cy : {12.0f, 19.0f, 26.0f})
        g.fillEllipse(static_cast<float>(W) - 28.5f - 1.5f, cy - 1.5f, 3.0f, 3.0f);

    takeRow(3);
    if (const auto row = takeRow(19); painted(row))
    {
        g.setColour(palette::amber());
        g.setFont(juce::Font(11.0f, juce::Font::bold));
        g.drawFittedText(formatLine(), row, juce::Justification::centredLeft, 1);
    }
    takeRow(1);

    constexpr int rowHeight = 18, rowCount = 4;
    // The four rows are tested as one block, because the texts of all four are worked out together
    // before the loop.
    if (!painted({0, y, W, rowHeight * rowCount}))
        return;
    // Needed again because the format row above may have been skipped, and the duration is read
    // straight from the cache.
    followFormat();
    const int lw = std::min(W, 68);
    const std::pair<const char*, juce::String> rows[rowCount] = {{"Library", libraryRowText()},
                                                                 {"Folder", model.getSourceName()},
                                                                 {"Duration", formattedDuration},
                                                                 {"Engine", model.engineLabel()}};
    g.setFont(juce::Font(10.6f));
    for (const auto& [label, value] : rows)
    {
        const auto row = takeRow(rowHeight);
        g.setColour(palette::textDim());
        g.drawText(label, row.withWidth(lw), juce::Justification::centredLeft, true);
        g.setColour(palette::textBright());
        g.drawFittedText(value, row.withTrimmedLeft(lw), juce::Justification::centredLeft, 1);
    }
}

TrackMetadata::Shown TrackMetadata::currentlyShown() const
{
    // The library row follows from the path (whether it lies on a share is asked of the system,
    // too slowly for every message).
    followFormat();
    // The order must match the members of Shown: all seven are strings, so a swapped pair would
    // still compile.
    return {model.getTitle(),         badgeText(),       model.getSourceName(), formattedLine,
            model.currentTrackPath(), formattedDuration, model.engineLabel()};
}

void TrackMetadata::refresh()
{
    // The order matters: the scroll and the heart are brought up to date before the timer is
    // judged and the panel repainted. A stopped timer notices nothing by itself, so this call and
    // resized() are what start it again.
    followTrack();
    keepTimerWhileNeeded();
    auto now = currentlyShown();
    if (now == shown)
        return;
    shown = std::move(now);
    repaint();
}

void TrackMetadata::resetScroll()
{
    scrollOffset = 0.0f;
    scrollPhase = 0;
    phaseTicks = 0;
}

bool TrackMetadata::followTrack()
{
    // Path and title are followed separately, since a station can change its title under one path
    // and two tracks can share a title. The shelf list is read from disk only for a new path, not
    // at each tick. The result speaks of the title alone.
    const auto path = model.currentTrackPath();
    if (path != lastPath)
    {
        lastPath = path;
        isFavourite = isCurrentTrackFavourite();
        repaint(heartSquare());
    }

    const auto title = model.getTitle();
    if (title == lastTitle)
        return false;
    lastTitle = title;
    resetScroll();
    repaint(titleStrip());
    return true;
}

void TrackMetadata::keepTimerWhileNeeded()
{
    // Titles may change under a playing track or station without a message, and a title too wide
    // for its box scrolls; otherwise there is nothing to poll until the model's next message.
    const bool needed = model.isPlaying() || model.isRadioActive() || scrollPhase != 0 || titleOverflow() > 0.5f;
    if (!needed)
        stopTimer();
    else if (!isTimerRunning())
        startTimer(33);
}

// A narrower box can make a title overflow that fitted before, and the timer may be stopped at
// that moment.
void TrackMetadata::resized() { keepTimerWhileNeeded(); }

void TrackMetadata::timerCallback()
{
    // A new title is already back at its start, so its waiting time begins with the next tick.
    if (followTrack())
        return;
    const float overflow = titleOverflow();
    if (overflow <= 0.5f)
    {
        // The phase has to be cleared before keepTimerWhileNeeded(), which keeps the timer running
        // as long as the phase is not 0.
        if (scrollOffset != 0.0f || scrollPhase != 0)
        {
            resetScroll();
            repaint(titleStrip());
        }
        keepTimerWhileNeeded();
        return;
    }
    ++phaseTicks;
    // Phase 0 waits 48 ticks at the start (about 1.6 s), 1 moves left, 2 waits 30 ticks at the end
    // (about 1 s) and 3 moves back at twice the speed. An overflow of 54 takes 72 ticks out and 36
    // back.
    switch (scrollPhase)
    {
    case 0:
        if (phaseTicks >= 48)
            scrollPhase = 1, phaseTicks = 0;
        break;
    case 1:
        // Capping at the current overflow also pulls the offset in when the box grew during the
        // move.
        scrollOffset = std::min(scrollOffset + 0.75f, overflow);
        if (scrollOffset >= overflow - 0.25f)
            scrollOffset = overflow, scrollPhase = 2, phaseTicks = 0;
        repaint(titleStrip());
        break;
    case 2:
        if (phaseTicks >= 30)
            scrollPhase = 3, phaseTicks = 0;
        break;
    case 3:
        scrollOffset = std::max(scrollOffset - 1.5f, 0.0f);
        if (scrollOffset <= 0.25f)
            resetScroll();
        repaint(titleStrip());
        break;
    default:
        resetScroll();
        break;
    }
}

void TrackMetadata::mouseMove(const juce::MouseEvent& e)
{
    // mouseUp() tests the same numbers, so the hand cursor shows where a click acts; change both
    // together with heartSquare() and paint(). In a panel 300 wide the heart takes x 221 to 251
    // and the dots 258 to 287.
    const int W = getWidth();
    const bool inRows = e.y >= 7 && e.y <= 37;
    const bool overHeart = inRows && e.x >= W - 79 && e.x < W - 48;
    const bool overMenu = inRows && e.x >= W - 42 && e.x < W - 12;
    // The repaint below covers the whole panel, library row included, so it is kept for the
    // moments when a mark is entered or left.
    if (overHeart == hoverFavourite && overMenu == hoverMenu)
        return;
    hoverFavourite = overHeart;
    hoverMenu = overMenu;
    setMouseCursor((overHeart || overMenu) ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void TrackMetadata::mouseExit(const juce::MouseEvent&)
{
    hoverFavourite = hoverMenu = false;
    setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
}

void TrackMetadata::mouseUp(const juce::MouseEvent& e)
{
    const int W = getWidth();
    if (e.y < 7 || e.y > 37)
        return;
    if (e.x >= W - 79 && e.x < W - 48)
        toggleFavourite();
    else if (e.x >= W - 42 && e.x < W - 12)
        showOverflowMenu();
}

void TrackMetadata::showMessage(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text,
                                bool attached)
{
    if (messageBoxForTesting)
    {
        messageBoxForTesting(icon, title, text);
        return;
    }
    // Both calls return before the box is answered, so no caller may wait for a reply. An attached
    // box names this panel as its associated component.
    if (attached)
        juce::AlertWindow::showMessageBoxAsync(icon, title, text, "OK", this);
    else
        juce::AlertWindow::showMessageBoxAsync(icon, title, text);
}
} // namespace lumentide::ui
