/*
 * Shows a track's levels with a playhead and times, turns a click or drag into one seek on
 * release, and passes button clicks to the model. Each model message first decides whether a
 * released seek is still held, then picks the source of the levels, then compares two stored
 * snapshots with the present state. A changed backdrop repaints the whole strip, a changed
 * playhead only narrow areas. Painting copies a cached layer and draws the played part over it
 * from the stored playhead, not from the model, which keeps the drawing inside the area marked for
 * repainting.
 */
#include "shell/transport/WaveformTransport.h"

#include "playback/decoding/Mp3AudioFormat.h"
#include "playback/model/TransportModel.h"
#include "platform/system/Clock.h"
#include "platform/ui/Palette.h"
#include "shell/transport/Workspace.h"

#include <bit>
#include <cmath>
#include <limits>

namespace lumentide::ui
{
namespace
{
// Longest time a released seek keeps the playhead at the drop point. It is tested in
// releaseSeekHold, so it takes effect at the first model message after it has run out.
constexpr double seekHoldLimitMs = 8000.0;
}

juce::String formatTrackTime(double seconds)
{
    // Rounding comes before the split into minutes and seconds, so 59.6 becomes 60 and reads 1:00,
    // never 0:60.
    const double rounded = std::round(seconds); // halves away from zero
    int total = 0;
    // The range is checked before the cast because converting a double that does not fit an int is
    // undefined. A value such as -0.4 rounds to -0.0, passes the test and gives 0.
    if (std::isfinite(rounded) && rounded >= 0.0 && rounded <= static_cast<double>(std::numeric_limits<int>::max()))
        total = static_cast<int>(rounded);
    return juce::String(total / 60) + ":" + juce::String(total % 60).paddedLeft('0', 2);
}

// Kinds 0 to 3 scale with s, 22% of the shorter side. Kinds 4 and 5 mix in fixed pixel offsets
// from the edges and reach 9 px above and below the centre, so they need a box at least 18 px
// high; a 36 px button gives them 22.
void drawTransportIcon(juce::Graphics& g, juce::Rectangle<float> area, int kind, juce::Colour colour)
{
    g.setColour(colour);
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const float r = x + w, cx = x + w / 2.0f, cy = y + h / 2.0f, s = 0.22f * std::min(w, h);
    const juce::PathStrokeType stroke(1.7f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    const auto triangle = [&g](float x1, float y1, float x2, float y2, float x3, float y3)
    {
        juce::Path p;
        p.addTriangle(x1, y1, x2, y2, x3, y3);
        g.fillPath(p);
    };
    switch (kind)
    {
    case 0:
        g.drawLine(cx - s, cy - s, cx - s, cy + s, 1.7f);
        triangle(cx + 0.75f * s, cy - s, cx + 0.75f * s, cy + s, cx - 0.55f * s, cy);
        break;
    case 1:
        // The triangle runs from -0.62 s to +1 s so that its centroid, (-0.62 - 0.62 + 1) / 3 =
        // -0.08 s, lies almost on the centre.
        triangle(cx - 0.62f * s, cy - s, cx - 0.62f * s, cy + s, cx + s, cy);
        break;
    case 2:
        g.fillRoundedRectangle(cx - 0.72f * s, cy - s, 0.48f * s, 2.0f * s, 1.0f);
        g.fillRoundedRectangle(cx + 0.24f * s, cy - s, 0.48f * s, 2.0f * s, 1.0f);
        break;
    case 3:
        g.drawLine(cx + s, cy - s, cx + s, cy + s, 1.7f);
        triangle(cx - 0.75f * s, cy - s, cx - 0.75f * s, cy + s, cx + 0.55f * s, cy);
        break;
    case 4:
    {
        juce::Path down, up;
        down.startNewSubPath(x + 4, cy - 5);
        // The curve ends at r - 7, one pixel inside the arrowhead that starts at r - 8, so no gap
        // shows between the two.
        down.cubicTo(cx - 4, cy - 5, cx - 1, cy + 5, r - 7, cy + 5);
        g.strokePath(down, stroke);
        triangle(r - 8, cy + 1, r - 8, cy + 9, r - 2, cy + 5);
        up.startNewSubPath(x + 4, cy + 5);
        up.cubicTo(cx - 4, cy + 5, cx - 1, cy - 5, r - 7, cy - 5);
        g.strokePath(up, stroke);
        triangle(r - 8, cy - 9, r - 8, cy - 1, r - 2, cy - 5);
        break;
    }
    case 5:
    {
        juce::Path loop;
        // The path stays open: along the top, round the right end and back along the bottom. The
        // left end has no line, only the lower arrowhead.
        loop.startNewSubPath(x + 6, cy - 5);
        loop.lineTo(r - 7, cy - 5);
        loop.cubicTo(r - 2, cy - 5, r - 2, cy + 5, r - 7, cy + 5);
        loop.lineTo(x + 6, cy + 5);
        g.strokePath(loop, stroke);
        triangle(x + 7, cy + 1, x + 7, cy + 9, x + 1, cy + 5);
        triangle(r - 8, cy - 9, r - 8, cy - 1, r - 2, cy - 5);
        break;
    }
    default:
        break;
    }
}

WaveformTransport::TransportButton::TransportButton(int buttonKind, bool playButton, TransportModel& transport)
    : juce::Button(juce::String()), kind(buttonKind), isPlayButton(playButton), model(transport)
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void WaveformTransport::TransportButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    // The play button ignores its kind when painting and picks the icon from the model, so one
    // button serves for both play and pause.
    if (isPlayButton)
    {
        const auto accent = model.playbackMode() == AURA ? palette::accent() : palette::amber();
        g.setColour(accent.withAlpha(highlighted ? 0.16f : 0.09f));
        g.fillEllipse(-3.0f, -3.0f, w + 6.0f, h + 6.0f);
        g.setColour(juce::Colour(0xff566066));
        g.fillEllipse(2.0f, 2.0f, w - 4.0f, h - 4.0f);
        g.setGradientFill(juce::ColourGradient(juce::Colour(0xffeeeff0), 5.0f, 5.0f, juce::Colour(0xff767b82), w - 5.0f,
                                               h - 5.0f, false));
        g.fillEllipse(5.0f, 5.0f, w - 10.0f, h - 10.0f);
        g.setColour(accent.withAlpha(highlighted ? 0.95f : 0.72f));
        g.drawEllipse(3.0f, 3.0f, w - 6.0f, h - 6.0f, down ? 2.0f : 1.35f);
        // A track waiting on its share that PLAY asked for shows as playing.
        drawTransportIcon(g, {12.0f, 12.0f, w - 24.0f, h - 24.0f}, model.isPlaying() || model.playsOnceLoaded() ? 2 : 1,
                          juce::Colours::black.withAlpha(0.82f));
        return;
    }
    // Only shuffle and repeat can be active; an active button keeps its amber ground with or
    // without the mouse over it.
    const bool active = (kind == 4 && model.shuffle) || (kind == 5 && model.repeatMode != 0);
    if (highlighted || down || active)
    {
        // A press brightens the ground less than hovering does (0.02 against 0.08), so a held
        // button looks darker than a hovered one.
        g.setColour(active ? palette::amber().withAlpha(0.16f) : palette::cardHover().brighter(down ? 0.02f : 0.08f));
        g.fillEllipse(1.0f, 1.0f, w - 2.0f, h - 2.0f);
    }
    const auto colour = active ? palette::amber() : palette::textBright().withAlpha(highlighted ? 1.0f : 0.82f);
    drawTransportIcon(g, {7.0f, 7.0f, w - 14.0f, h - 14.0f}, kind, colour);
    // The digit is all that sets mode 2 apart; the other non-zero modes share the same amber icon.
    if (kind == 5 && model.repeatMode == 2)
    {
        g.setColour(palette::amber());
        g.setFont(juce::Font(8.5f, juce::Font::bold));
        g.drawText("1", getLocalBounds(), juce::Justification::centred, false);
    }
}

WaveformTransport::WaveformTransport(TransportModel& transport) : model(transport)
{
    // The formats have to be registered before refreshWaveformSource hands the thumbnail a file,
    // since the thumbnail finds its reader through this manager.
    app::registerPlayerFormats(formatManager);
    model.addChangeListener(this);
    refreshWaveformSource();
    // Both snapshots are taken after the source is chosen, because they read currentPath and the
    // levels. The first model message then repaints only what really differs.
    backdrop = currentBackdrop();
    playhead = currentPlayhead();

    previous = std::make_unique<TransportButton>(0, false, model);
    playPause = std::make_unique<TransportButton>(1, true, model);
    next = std::make_unique<TransportButton>(3, false, model);
    shuffle = std::make_unique<TransportButton>(4, false, model);
    repeat = std::make_unique<TransportButton>(5, false, model);
    for (auto* button : {previous.get(), playPause.get(), next.get(), shuffle.get(), repeat.get()})
        addAndMakeVisible(button);

    // The handlers change nothing here themselves; a button's look follows when a model message
    // brings a different backdrop.
    playPause->onClick = [this] { model.togglePlayPause(); };
    previous->onClick = [this] { model.previous(); };
    next->onClick = [this] { model.next(); };
    shuffle->onClick = [this] { model.toggleShuffle(); };
    repeat->onClick = [this] { model.cycleRepeatMode(); };
}

WaveformTransport::~WaveformTransport()
{
    // The model keeps a pointer to this listener, so it has to be withdrawn before the strip goes.
    // The model is held by reference and must outlive the strip.
    model.removeChangeListener(this);
    thumbnail.clear();
}

juce::Rectangle<float> WaveformTransport::waveformArea() const
{
    // A strip of 600 by 150 gives x 2, y 7, width 596, height min(150, 86) - 14 = 72. Tiny strips
    // give zero, not negative sizes. mouseDown repeats these sums in whole pixels, so a change
    // here belongs there too.
    return {2.0f, 7.0f, static_cast<float>(std::max(0, getWidth() - 4)),
            static_cast<float>(std::max(0, std::min(getHeight(), 86) - 14))};
}

double WaveformTransport::shownProportion() const
{
    // Until the model reaches the new place it may still report the old one, and the playhead
    // would jump back for a moment after the release.
    if (dragging || seekPending)
        return juce::jlimit(0.0, 1.0, dragProportion);
    return model.progressFraction();
}

// Builds one closed outline, along the top from left to right and back along the bottom. The clip,
// not the outline, limits what is coloured, so the amber played part lies exactly over the grey
// shape. Callers must make sure that overviewBins is not empty, as bin 0 is read unconditionally.
void WaveformTransport::paintBins(juce::Graphics& g, juce::Rectangle<float> area, juce::Rectangle<int> clip,
                                  juce::Colour colour) const
{
    const size_t n = overviewBins.size();
    const float midY = area.getY() + area.getHeight() / 2.0f;
    // With a height of 72 a full level reaches (72 - 8) * 0.46 = 29.4 px either side of the
    // middle. The floor of 0.02 in half keeps silence visible as a line about 1.2 px thick.
    const float scale = std::max(0.0f, area.getHeight() - 8.0f) * 0.46f;
    const auto half = [&](size_t i) { return juce::jlimit(0.02f, 1.0f, overviewBins[i]) * scale; };
    const auto xAt = [&](size_t i)
    {
        // One bin has no spacing: it is drawn as a flat band across the inner width.
        if (n < 2)
            return i == 0 ? area.getX() + 2.0f : area.getRight() - 2.0f;
        // Three bins in an area at x 2, width 100, fall at 4, 52 and 100, which leaves 2 px free
        // at each end.
        return area.getX() + 2.0f + static_cast<float>(i) * (area.getWidth() - 4.0f) / static_cast<float>(n - 1);
    };
    const size_t points = n < 2 ? 2 : n;
    const auto binOf = [&](size_t i) { return n < 2 ? size_t{0} : i; };
    juce::Path path;
    path.startNewSubPath(xAt(0), midY - half(0));
    for (size_t i = 1; i < points; ++i)
        path.lineTo(xAt(i), midY - half(binOf(i)));
    // The test comes before the decrement, so the loop also visits index 0 and ends without using
    // a wrapped unsigned value.
    for (size_t i = points; i-- > 0;)
        path.lineTo(xAt(i), midY + half(binOf(i)));
    path.closeSubPath();
    juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(clip);
    g.setColour(colour);
    g.fillPath(path);
}

void WaveformTransport::paintBackdrop(juce::Graphics& g)
{
    // The page's rectangle is moved into the strip's coordinates: for a strip at (300, 200) it
    // starts at (-300, -200). The glow then continues without a seam from the page into the strip.
    if (const auto* page = dynamic_cast<const Workspace*>(getParentComponent()))
        Workspace::paintGround(g, page->getLocalBounds() - getPosition());

    const auto area = waveformArea();
    const auto rounded = area.toNearestInt();
    const float midY = 7.0f + area.getHeight() / 2.0f;
    g.setColour(palette::cardHover());
    g.fillRoundedRectangle(area, 5.0f);
    g.setColour(palette::rule().withAlpha(0.8f));
    g.drawRoundedRectangle(area, 5.0f, 1.0f);
    g.drawLine(area.getX(), midY, area.getRight(), midY, 1.0f);

    const auto inner = innerWaveformArea();
    // Levels from the model win over the thumbnail. The text appears only while neither has
    // something to draw.
    if (!overviewBins.empty())
        paintBins(g, area, inner, palette::textDim().withAlpha(0.7f));
    else if (thumbnail.getNumChannels() > 0 && thumbnail.getTotalLength() > 0.0)
    {
        g.setColour(palette::textDim().withAlpha(0.7f));
        thumbnail.drawChannels(g, inner, 0.0, thumbnail.getTotalLength(), 0.92f);
    }
    else
    {
        g.setColour(palette::textDim().withAlpha(0.55f));
        g.setFont(juce::Font(10.5f));
        g.drawText(model.hasTrack() ? "PREPARING WAVEFORM..." : "LOAD A TRACK", rounded, juce::Justification::centred,
                   false);
    }
}

// Anything new that paintBackdrop reads has to go into both the tuple and the string. In the
// string alone, a matching tuple would return the old key; in the tuple alone, the key would be
// rewritten with the same text.
juce::String WaveformTransport::backdropKey() const
{
    // What the copied layer shows: where the page's ground lies under the strip, the track, its
    // reading so far and the levels the model gave.
    juce::uint64 binsHash = 14695981039346656037ull;
    // Works on the bit pattern of each level, so even the smallest change counts, and the
    // multiplication makes the order matter. Unsigned overflow wraps and is well defined.
    for (const float bin : overviewBins)
        binsHash = (binsHash ^ std::bit_cast<juce::uint32>(bin)) * 1099511628211ull;
    const auto* page = getParentComponent();
    KeyInputs inputs{page != nullptr ? page->getLocalBounds() : juce::Rectangle<int>(),
                     getPosition(),
                     currentPath,
                     binsHash,
                     overviewBins.size(),
                     thumbnail.getNumChannels(),
                     thumbnail.getNumSamplesFinished(),
                     thumbnail.getTotalLength(),
                     model.hasTrack()};
    // The optional is empty at first and equals no tuple, so the first call always writes the key.
    if (keyInputs == inputs)
        return key;
    key = (page != nullptr ? page->getLocalBounds().toString() : juce::String()) + " " + getPosition().toString() + " "
          + currentPath + " " + juce::String(static_cast<juce::int64>(binsHash)) + " "
          + juce::String(overviewBins.size()) + " " + juce::String(thumbnail.getNumChannels()) + " "
          + juce::String(thumbnail.getNumSamplesFinished()) + " " + juce::String(thumbnail.getTotalLength()) + " "
          + (model.hasTrack() ? "track" : "none");
    keyInputs = std::move(inputs);
    return key;
}

juce::Rectangle<int> WaveformTransport::innerWaveformArea() const
{
    const auto rounded = waveformArea().toNearestInt();
    // Keeps the levels clear of the card's border: an area of 2, 7, 596 by 72 becomes 4, 10, 592
    // by 66.
    return {rounded.getX() + 2, rounded.getY() + 3, std::max(0, rounded.getWidth() - 4),
            std::max(0, rounded.getHeight() - 6)};
}

void WaveformTransport::paint(juce::Graphics& g)
{
    // The ground, the card and the unplayed waveform change only with the track and its reading, and
    // are copied, so that a repaint of the playhead's strip draws them exactly as a whole paint does.
    backdropLayer.draw(
        g, getLocalBounds(), backdropKey(), [this](juce::Graphics& layer) { paintBackdrop(layer); },
        positionInWindow(*this));

    const auto area = waveformArea();
    const auto inner = innerWaveformArea();
    // This is the stored playhead. A fresher position asked from the model could fall outside the
    // strip that showCurrentState marked, and the line would be drawn cut off.
    const double p = playhead.proportion;
    if (!overviewBins.empty())
        paintBins(g, area, inner.withWidth(std::max(0, juce::roundToInt(inner.getWidth() * p))), palette::amber());
    else if (thumbnail.getNumChannels() > 0 && thumbnail.getTotalLength() > 0.0)
    {
        // Measured on the outer width but started at the inner edge: with widths 596 and 592 and p
        // = 0.5 the part ends at 4 + 298 = 302, 2 px right of the line at 300. The cap stops it at
        // the inner edge near the end.
        const int played = std::max(0, std::min(inner.getWidth(), juce::roundToInt(area.getWidth() * p)));
        if (played > 0 && inner.getHeight() > 0)
        {
            juce::Graphics::ScopedSaveState state(g);
            g.reduceClipRegion(inner.withWidth(played));
            g.setColour(palette::amber());
            // A zoom slightly above the backdrop's 0.92 makes the amber a little taller, so it
            // covers the grey beneath it.
            thumbnail.drawChannels(g, inner, 0.0, thumbnail.getTotalLength(), 0.96f);
        }
    }

    const float px = area.getX() + static_cast<float>(p) * area.getWidth();
    g.setColour(palette::textBright().withAlpha(0.2f));
    g.fillRoundedRectangle(px - 4.0f, area.getY() - 2.0f, 8.0f, area.getHeight() + 4.0f, 4.0f);
    g.setColour(palette::textBright());
    g.drawLine(px, area.getY() - 1.0f, px, area.getBottom() + 1.0f, 1.8f);
    g.fillEllipse(px - 2.5f, area.getY() - 3.0f, 5.0f, 5.0f);

    const int timesTop = juce::roundToInt(area.getBottom()) + 3;
    g.setColour(palette::textDim());
    g.setFont(juce::Font(10.5f));
    g.drawText(playhead.elapsed, elapsedTimeArea(), juce::Justification::centredLeft, false);
    const juce::Rectangle<int> lengthArea(juce::roundToInt(area.getRight()) - 56, timesTop, 56, 18);
    // A playhead's repaint rarely touches this box, so the text is laid out only when the clip
    // reaches it.
    if (g.clipRegionIntersects(lengthArea))
        g.drawText(formatTrackTime(model.lengthSeconds()), lengthArea, juce::Justification::centredRight, false);
}

juce::Rectangle<int> WaveformTransport::elapsedTimeArea() const
{
    const auto area = waveformArea();
    return {juce::roundToInt(area.getX()), juce::roundToInt(area.getBottom()) + 3, 56, 18};
}

juce::Rectangle<int> WaveformTransport::playheadStrip(double proportion) const
{
    // The halo reaches 4 px either side of the line and the played part ends within 2.5 px of it;
    // a further pixel each side holds the anti-aliased edges. Up, the knob reaches 3 px above the
    // waveform; down, the halo 2 px below it, short of the times' boxes, so that a tick lays out no
    // text.
    const auto area = waveformArea();
    const float px = area.getX() + static_cast<float>(proportion) * area.getWidth();
    // Edges are rounded outwards: a line at 151.3 gives left 144 and right 159, so partly covered
    // pixels are included.
    const int left = static_cast<int>(std::floor(px - 7.0f));
    const int top = static_cast<int>(std::floor(area.getY() - 3.0f));
    return {left, top, static_cast<int>(std::ceil(px + 7.0f)) - left,
            static_cast<int>(std::ceil(area.getBottom() + 2.0f)) - top};
}

WaveformTransport::Playhead WaveformTransport::currentPlayhead() const
{
    const double p = shownProportion();
    // While a position is held the time is worked out from it, so text and line agree: 0.25 of a
    // 240 s track reads 1:00.
    const double elapsed = (dragging || seekPending) ? model.lengthSeconds() * p : model.positionSeconds();
    return {p, formatTrackTime(elapsed)};
}

WaveformTransport::Backdrop WaveformTransport::currentBackdrop() const
{
    // The values fill the struct by position, so their order must match the order of the fields in
    // Backdrop. The length is kept as text, so a change that rounds to the same second causes no
    // repaint.
    return {currentPath,
            overviewBins,
            thumbnail.getNumChannels(),
            thumbnail.getNumSamplesFinished(),
            thumbnail.getTotalLength(),
            model.hasTrack(),
            formatTrackTime(model.lengthSeconds()),
            model.isPlaying() || model.playsOnceLoaded(),
            model.playbackMode() == AURA,
            model.shuffle,
            model.repeatMode};
}

void WaveformTransport::showCurrentState()
{
    auto now = currentBackdrop();
    if (!(now == backdrop))
    {
        backdrop = std::move(now);
        // The whole repaint draws the playhead as well, so its snapshot is renewed with the
        // backdrop.
        playhead = currentPlayhead();
        repaint();
        return;
    }
    const auto next = currentPlayhead();
    if (next == playhead)
        return;
    // The strips of the old and the new playhead, joined: the played part grew or shrank between them.
    if (next.proportion != playhead.proportion)
        repaint(playheadStrip(playhead.proportion).getUnion(playheadStrip(next.proportion)));
    if (next.elapsed != playhead.elapsed)
        repaint(elapsedTimeArea().expanded(2)); // with the glyphs' anti-aliased edges
    // Stored last, because the old playhead is needed above to find the area it leaves.
    playhead = next;
}

// Uses the same test as paintBackdrop does for laying the ground. If the two differed, a strip
// declared opaque could leave pixels around the card undrawn.
void WaveformTransport::parentHierarchyChanged()
{
    // On the page its layer lays the page's ground, so nothing beneath repaints with the playhead.
    setOpaque(dynamic_cast<Workspace*>(getParentComponent()) != nullptr);
}

void WaveformTransport::resized()
{
    // The buttons sit in mirrored places about cx and share one centre line: 11 + 18, 9 + 20 and 2
    // + 27 all come to 29 below top. They must exist before the strip first gets a size.
    const int cx = getWidth() / 2;
    const int top = std::min(getHeight(), 96);
    shuffle->setBounds(cx - 176, top + 11, 36, 36);
    previous->setBounds(cx - 96, top + 9, 40, 40);
    playPause->setBounds(cx - 27, top + 2, 54, 54);
    next->setBounds(cx + 56, top + 9, 40, 40);
    repeat->setBounds(cx + 140, top + 11, 36, 36);
}

void WaveformTransport::updateDragPosition(const juce::MouseEvent& e)
{
    // At least 1, so a strip too narrow for a waveform does not divide by zero. In a strip 600
    // wide, x = 300 gives 298 / 596 = 0.5.
    const double width = std::max(1, std::max(0, getWidth() - 4));
    dragProportion = juce::jlimit(0.0, 1.0, (static_cast<double>(e.position.x) - 2.0) / width);
    showCurrentState();
}

void WaveformTransport::mouseDown(const juce::MouseEvent& e)
{
    const int x = e.x, y = e.y;
    const bool inside =
        x >= 2 && x < std::max(0, getWidth() - 4) + 2 && y >= 7 && y < std::max(0, std::min(getHeight(), 86) - 14) + 7;
    if (!inside)
        return;
    dragging = true;
    // A new drag ends the hold of an earlier seek, and dragProportion now belongs to this drag.
    seekPending = false;
    updateDragPosition(e);
}

void WaveformTransport::mouseDrag(const juce::MouseEvent& e)
{
    // Only a drag that began on the waveform counts; it may then leave the area, as the proportion
    // is clamped.
    if (dragging)
        updateDragPosition(e);
}

void WaveformTransport::mouseUp(const juce::MouseEvent& e)
{
    // A track change in mid-drag clears the flag, so the release does not seek in the new track.
    if (!dragging)
        return;
    updateDragPosition(e);
    dragging = false;
    // The hold and its start time are set before the seek, so a message prompted by the seek
    // already finds them in place.
    seekPending = true;
    seekIssuedMs = platform::millisecondCounterHiRes();
    model.seek(dragProportion);
    showCurrentState();
}

void WaveformTransport::releaseSeekHold()
{
    if (!seekPending || dragging)
        return;
    const double length = model.lengthSeconds();
    // Allows 1.5 seconds as a share of the track, but at least 0.0025: a 240 s track gets 0.00625,
    // a 1200 s one 0.0025, which is 3 s. With no known length the share is 0.01.
    const double tolerance = length > 0.0 ? std::max(1.5 / length, 0.0025) : 0.01;
    if (!model.hasTrack() || std::abs(model.progressFraction() - dragProportion) <= tolerance
        || platform::millisecondCounterHiRes() - seekIssuedMs > seekHoldLimitMs)
        seekPending = false;
}

void WaveformTransport::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // Releasing first lets this same message move the playhead to the model's position. The
    // snapshots come last because they read what the other two steps set.
    releaseSeekHold();
    refreshWaveformSource();
    showCurrentState();
}

void WaveformTransport::refreshWaveformSource()
{
    // A track that did not load has no waveform, however much of its file a reader could make out.
    const auto path = model.currentTrackFailed() ? juce::String() : model.currentTrackPath();
    const bool changed = path != currentPath; // paths differing in letter case are other files
    if (changed)
    {
        currentPath = path;
        thumbnail.clear();
        overviewBins.clear();
        // A drag or held seek refers to the old track's length and means nothing in the new one.
        dragging = false;
        seekPending = false;
    }
    if (model.linkNode.joined.load() != 0 || model.isDsdSource() || model.trackIsNetwork)
    {
        // Asked at every message, not only on a track change, so levels that arrive later are
        // picked up. An empty answer leaves the bins already held in place.
        auto bins = model.waveformOverview();
        if (!bins.empty())
            overviewBins = std::move(bins);
        return;
    }
    // Only on a change, since setting the source again would start the read afresh at each
    // message. The thumbnail takes ownership of the new source.
    if (changed && path.isNotEmpty() && juce::File(path).existsAsFile())
        thumbnail.setSource(new juce::FileInputSource(juce::File(path), false));
}
} // namespace lumentide::ui
