/*
 * Draws the sidebar column and turns clicks in it into library action codes. Painting and hit
 * testing both build a Geometry from the current size, so what is drawn and what is clicked share
 * the same rectangles. The mouse handlers get an item number from itemAt(), and mouseUp() goes on
 * through actionForItem() to a code for onAction; the search text goes out through onSearch
 * instead. Labels, actions and icons are matched by index alone, so their tables must keep one
 * order.
 */
#include "shell/frame/Sidebar.h"

#include "library/lists/LibraryLists.h"
#include "library/nas/NetworkPaths.h"
#include "playback/catalogue/AudioDeviceModel.h"
#include "playback/model/TransportModel.h"
#include "platform/files/DriveFolders.h"
#include "platform/ui/Palette.h"
#include "shell/painting/Painters.h"

namespace lumentide::ui
{
using RectF = juce::Rectangle<float>;

// Every part's rectangle for one size: offsets run from the inner top and are clamped to the inner
// height, so a short column squeezes from the bottom.
struct Sidebar::Geometry
{
    // The 28 is a margin of 14 on each side, and the 34 adds the gap of 6 between two tiles. A
    // size of 248 x 800 gives iw 220, ih 772 and tiles 107 wide, since 107 + 6 + 107 = 220. The
    // now-playing card hangs from the bottom, so its top is 14 + 772 - 92 = 694.
    explicit Geometry(int width, int height) : w(width), iw(std::max(0, width - 28)), ih(std::max(0, height - 28))
    {
        inner = RectF(14.0f, 14.0f, static_cast<float>(iw), static_cast<float>(ih));
        tileWidth = std::max(0, (width - 34) / 2);
        const int npHeight = std::min(ih, 92);
        nowPlaying =
            RectF(14.0f, static_cast<float>(14 + ih - npHeight), static_cast<float>(iw), static_cast<float>(npHeight));
    }

    // In a column 400 high ih is 372, so offset 447 is held at 372 and gives y 386, the inner
    // bottom edge.
    float at(int offset) const { return static_cast<float>(14 + std::min(offset, ih)); }
    // Clamps only the start and a negative height, so a row may still reach past the inner bottom;
    // itemAt() trims it there.
    RectF band(int offset, int height) const
    {
        return RectF(14.0f, at(offset), static_cast<float>(iw), static_cast<float>(std::max(0, height)));
    }
    RectF search() const { return band(0, std::min(ih, 34)); }
    RectF browseRow(int i) const { return band(70 + 27 * i, 27); }
    // Two columns, filled row by row: tile 3 is in the right column, 319 + 49 = 368 below the
    // inner top. The step of 49 is a height of 43 and a gap of 6.
    RectF tile(int j) const
    {
        return RectF(static_cast<float>(14 + (j % 2) * (tileWidth + 6)), at(319 + (j / 2) * 49),
                     static_cast<float>(tileWidth), 43.0f);
    }
    // Shrinks with the room below offset 447: an ih of 480 leaves 33, and 400 gives -47, which
    // band() turns into 0.
    RectF outputCard() const { return band(447, std::min(ih - 447, 66)); }
    RectF sourceRow(int k) const { return band(549 + 29 * k, 29); }

    int w, iw, ih, tileWidth;
    RectF inner, nowPlaying;
};

namespace
{
const char* const browseLabels[] = {"All Music", "Albums",    "Artists",   "Genres",
                                    "Folders",   "Playlists", "Reference", "Recent"};
const char* const tileTitles[] = {"Hi-Res", "PCM", "DSD", "Reference"};
const char* const tileSubtitles[] = {"> 96 kHz", "16-24 bit", "DSD Native", "Saved shelf"};
// Codes that libraryModeForSidebarAction() in MainShell.cpp maps to library views. The fifth row,
// Folders, has 6, which gives Mode::Folders there; Reference has 1 and opens Favorites, as the
// Reference tile does.
const int browseActions[] = {0, 10, 11, 12, 6, 13, 1, 2};
const int tileActions[] = {3, 4, 5, 1};
const int sourceActions[] = {0, 8, 9, 7};

juce::Font plain(float height) { return juce::Font(height, juce::Font::plain); }

juce::Font bold(float height) { return juce::Font(height, juce::Font::bold); }

void drawCaption(juce::Graphics& g, const char* text, float y, float height, int innerWidth)
{
    drawSectionCaption(g, text,
                       juce::Rectangle<float>(14.0f, y, static_cast<float>(innerWidth), height).toNearestInt());
}

void drawDriveGlyph(juce::Graphics& g, RectF area)
{
    const auto body = area.withTrimmedTop(4.0f).withTrimmedBottom(4.0f);
    g.drawRoundedRectangle(body, 2.0f, 1.2f);
    const float lineY = body.getBottom() - 3.0f;
    g.drawLine(body.getX() + 2.0f, lineY, body.getRight() - 6.0f, lineY, 1.0f);
    g.fillEllipse(body.getRight() - 4.5f, lineY - 1.25f, 2.5f, 2.5f);
}

// The network row's name: the last folder of the first saved share (the text before the TAB).
juce::String shareName(const juce::String& line)
{
    // A line without a TAB is used whole, and so is a path without a backslash. A path that still
    // ends in a backslash after normalising gives an empty name, for which refreshSources() shows
    // NAS.
    const auto share = normaliseNetworkPath(line.upToFirstOccurrenceOf("\t", false, false));
    return share.fromLastOccurrenceOf("\\", false, false);
}
} // namespace

// Keeps references to both models and joins their listener lists, so they must outlive the
// sidebar; the destructor leaves the lists again.
Sidebar::Sidebar(TransportModel& transport_, AudioDeviceModel& devices_)
    : juce::Component("Sidebar"), transport(transport_), devices(devices_)
{
    transport.addChangeListener(this);
    devices.addChangeListener(this);

    addAndMakeVisible(searchEditor);
    searchEditor.setMultiLine(false);
    searchEditor.setTextToShowWhenEmpty("Search library...", palette::textDim());
    searchEditor.setColour(juce::TextEditor::backgroundColourId, palette::cardHover());
    searchEditor.setColour(juce::TextEditor::textColourId, palette::textBright());
    searchEditor.setColour(juce::TextEditor::outlineColourId, palette::rule());
    searchEditor.setColour(juce::TextEditor::focusedOutlineColourId, palette::accent().withAlpha(178.0f / 255.0f));
    searchEditor.setColour(juce::TextEditor::highlightColourId, palette::accent().withAlpha(61.0f / 255.0f));
    searchEditor.setFont(plain(10.4f));
    // Blank text is dropped after trimming, so Return in an empty field opens nothing.
    searchEditor.onReturnKey = [this]
    {
        const auto text = searchEditor.getText().trim();
        if (text.isNotEmpty() && onSearch)
            onSearch(text);
    };
    refreshSources();
}

Sidebar::~Sidebar()
{
    transport.removeChangeListener(this);
    devices.removeChangeListener(this);
}

void Sidebar::refreshSources()
{
    // Every call starts from the default names, so a drive folder or share that has gone since the
    // last call falls back to them.
    sources[0] = {"Library", {}};
    sources[1] = {"C:", "Local Disk"};
    sources[2] = {"D:", "Local Disk"};
    sources[3] = {"NAS", "Network Share"};
    if (const auto first = platform::primaryDriveFolder(); first.isDirectory())
        sources[1].name = first.getFullPathName();
    if (const auto second = platform::secondaryDriveFolder(); second.isDirectory())
        sources[2].name = second.getFullPathName();

    // Only the first saved share is named, however many the list holds. An empty list leaves the
    // NAS defaults in place.
    const auto lines = readListLines(networkSourcesFile(libraryIndexFolder()), maxSourceListBytes);
    if (!lines.isEmpty())
    {
        const auto name = shareName(lines[0]);
        sources[3] = {name.isNotEmpty() ? name : juce::String("NAS"), "Network source"};
    }
}

void Sidebar::focusSearch()
{
    searchEditor.grabKeyboardFocus();
    searchEditor.selectAll();
}

// Turns an item into an action code by its offset in its group: the sixth browse row, browseItem +
// 5, gives 13, Playlists. 0 is a real code, the library home, so -1 stands for no action and
// callers must test for >= 0.
int Sidebar::actionForItem(int item)
{
    if (item >= browseItem && item < browseItem + 8)
        return browseActions[item - browseItem];
    if (item >= tileItem && item < tileItem + 4)
        return tileActions[item - tileItem];
    if (item >= sourceItem && item < sourceItem + 4)
        return sourceActions[item - sourceItem];
    if (item == nowPlayingItem)
        return 0;
    return -1;
}

// Tiles light independently: a 192 kHz PCM track lights both Hi-Res and PCM. The PCM tile also
// asks for a track, so that not being DSD does not light it with nothing loaded. The Reference
// tile never lights.
bool Sidebar::isTileActive(int tile) const
{
    switch (tile)
    {
    // "> 96 kHz": a 96 kHz source is not Hi-Res here.
    case 0:
        return transport.sourceSampleRate() > 96000;
    case 1:
        return transport.hasTrack() && !transport.isDsdSource();
    case 2:
        return transport.isDsdSource();
    default:
        return false;
    }
}

// The first match wins, and the gaps between parts give noItem. The search row is not tested, so
// it has no hover or action of its own here. In a column 400 high the inner bottom is 386, so tile
// 2, from 382 to 425, answers only in its top 4 pixels.
int Sidebar::itemAt(float x, float y) const
{
    const Geometry m(getWidth(), getHeight());
    const juce::Point<float> p(x, y);
    // Rows cut by the inner edges count only for their visible part.
    const auto hits = [&](RectF area) { return area.getIntersection(m.inner).contains(p); };
    for (int i = 0; i < 8; ++i)
        if (hits(m.browseRow(i)))
            return browseItem + i;
    for (int j = 0; j < 4; ++j)
        if (hits(m.tile(j)))
            return tileItem + j;
    if (hits(m.outputCard()))
        return outputItem;
    for (int k = 0; k < 4; ++k)
        if (hits(m.sourceRow(k)))
            return sourceItem + k;
    if (m.nowPlaying.contains(p))
        return nowPlayingItem;
    return noItem;
}

void Sidebar::mouseMove(const juce::MouseEvent& e)
{
    const int item = itemAt(e.position.x, e.position.y);
    if (item == hoveredItem)
        return;
    hoveredItem = item;
    setMouseCursor(item != noItem ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void Sidebar::mouseExit(const juce::MouseEvent&)
{
    hoveredItem = noItem;
    setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
}

void Sidebar::mouseUp(const juce::MouseEvent& e)
{
    // Tests the release point rather than hoveredItem, which mouseMove() does not update during a
    // drag. A release outside the column finds no item and does nothing.
    const int code = actionForItem(itemAt(e.position.x, e.position.y));
    if (code >= 0 && onAction)
        onAction(code);
}

void Sidebar::resized()
{
    const int w = getWidth(), h = getHeight();
    // Left of the editor are 27 pixels of the row for the magnifier; at width 248 it is 131 wide
    // and ends at 172, short of the Ctrl K box at 192. The height follows search() in Geometry and
    // must change with it.
    searchEditor.setBounds(41, 14, std::max(0, std::max(0, w - 82) - 35), std::min(std::max(0, h - 28), 34));
}

void Sidebar::paint(juce::Graphics& g)
{
    const Geometry m(getWidth(), getHeight());
    drawPanelCard(g, getLocalBounds().toFloat(), 9.0f, juce::Colours::transparentBlack, false);
    paintSearchRow(g, m);
    paintBrowseRows(g, m);
    paintTiles(g, m);
    paintOutputCard(g, m);
    paintSources(g, m);
    // Comes last, so in a short column the card covers the source rows that the offsets leave
    // beneath it.
    paintNowPlaying(g, m);
}

// Draws only the frame, the magnifier and the key hint; the editor is a child, so JUCE paints it
// over this afterwards.
void Sidebar::paintSearchRow(juce::Graphics& g, const Geometry& m) const
{
    const auto row = m.search();
    g.setColour(palette::cardHover());
    g.fillRoundedRectangle(row, 6.0f);
    g.setColour(palette::rule());
    g.drawRoundedRectangle(row, 6.0f, 1.0f);

    g.setColour(palette::accent().withAlpha(0.82f));
    g.drawEllipse(row.withWidth(std::min(28.0f, row.getWidth())).reduced(9.0f, 8.0f), 1.2f);
    g.drawLine(20.0f, row.getY() + 21.0f, 24.0f, row.getY() + 25.0f, 1.25f);

    const RectF hint(static_cast<float>(m.w - 56), row.getY() + 7.0f, 35.0f, 19.0f);
    g.setColour(palette::rule());
    g.drawRoundedRectangle(hint, 4.0f, 1.0f);
    g.setColour(palette::textDim());
    g.setFont(bold(9.0f));
    g.drawText("Ctrl K", hint, juce::Justification::centred, false);
}

void Sidebar::paintBrowseRows(juce::Graphics& g, const Geometry& m) const
{
    drawCaption(g, "BROWSE", m.at(46), 24.0f, m.iw);
    for (int i = 0; i < 8; ++i)
    {
        const auto row = m.browseRow(i);
        juce::Colour ink = palette::textDim();
        // All Music has the selected look at all times, so its hover is not drawn.
        if (i == 0)
        {
            g.setColour(palette::amber().withAlpha(0.13f));
            g.fillRoundedRectangle(row, 5.0f);
            g.setColour(palette::amber());
            g.fillRoundedRectangle(row.getX(), row.getY() + 5.0f, 2.0f, std::max(0.0f, row.getHeight() - 10.0f), 1.0f);
            ink = palette::amber();
        }
        else if (hoveredItem == browseItem + i)
        {
            g.setColour(palette::textBright().withAlpha(0.045f));
            g.fillRoundedRectangle(row, 5.0f);
            ink = palette::textBright();
        }
        drawSidebarIcon(g, row.withWidth(27.0f).reduced(5.0f), i, ink);
        g.setColour(ink);
        g.setFont(i == 0 ? bold(10.9f) : plain(10.9f));
        g.drawText(browseLabels[i], row.withTrimmedLeft(27.0f), juce::Justification::centredLeft, true);
    }
    // The eight rows end at offset 70 + 8 * 27 = 286, so the rule at 294 and the caption at 302
    // follow in steps of 8.
    g.setColour(palette::rule());
    g.fillRect(RectF(14.0f, m.at(294), static_cast<float>(m.iw), 1.0f));
    drawCaption(g, "QUICK FILTERS", m.at(302), 25.0f, m.iw);
}

void Sidebar::paintTiles(juce::Graphics& g, const Geometry& m) const
{
    for (int j = 0; j < 4; ++j)
    {
        const auto tile = m.tile(j);
        const bool active = isTileActive(j);
        const bool hovered = hoveredItem == tileItem + j;
        g.setColour(active ? palette::amber().withAlpha(0.09f) : palette::cardHover());
        g.fillRoundedRectangle(tile, 6.0f);
        // An active tile keeps its amber outline under the mouse, as active is tested before
        // hovered.
        g.setColour(active ? palette::amber().withAlpha(0.55f) : hovered ? palette::textDim() : palette::rule());
        g.drawRoundedRectangle(tile, 6.0f, 1.0f);

        const auto icon = tile.withWidth(27.0f).reduced(7.0f, 10.0f);
        g.setColour(active ? palette::amber() : palette::textDim());
        if (j < 2)
        {
            const float left = icon.getX(), right = icon.getRight(), mid = icon.getCentreY();
            juce::Path zigzag;
            zigzag.startNewSubPath(left, mid);
            zigzag.lineTo(left + 4.0f, mid - 5.0f);
            zigzag.lineTo(left + 8.0f, mid + 5.0f);
            zigzag.lineTo(right, mid - 2.0f);
            g.strokePath(zigzag, juce::PathStrokeType(1.2f));
        }
        else if (j == 2)
        {
            const auto box = icon.expanded(2.0f);
            g.drawRoundedRectangle(box, 2.0f, 1.1f);
            g.setFont(bold(6.7f));
            g.drawText("DSD", box, juce::Justification::centred, false);
        }
        else
        {
            juce::Path star;
            star.addStar(icon.getCentre(), 5, 3.0f, 7.0f);
            g.strokePath(star, juce::PathStrokeType(1.0f));
        }

        const auto text = tile.withTrimmedLeft(27.0f);
        g.setColour(active ? palette::textBright() : palette::textBright().withAlpha(0.9f));
        g.setFont(bold(9.6f));
        g.drawText(tileTitles[j], text.withY(tile.getY() + 4.0f).withHeight(18.0f), juce::Justification::centredLeft,
                   true);
        g.setColour(palette::textDim());
        g.setFont(plain(8.1f));
        g.drawText(tileSubtitles[j], text.withY(tile.getY() + 22.0f).withHeight(14.0f),
                   juce::Justification::centredLeft, true);
    }
}

void Sidebar::paintOutputCard(juce::Graphics& g, const Geometry& m) const
{
    drawCaption(g, "OUTPUT", m.at(422), 25.0f, m.iw);
    const auto card = m.outputCard();
    const auto device = devices.getSelectedDevice();
    g.setColour(palette::cardHover());
    g.fillRoundedRectangle(card, 7.0f);
    g.setColour(device.id.isNotEmpty() ? palette::rule().brighter(0.12f) : palette::rule());
    g.drawRoundedRectangle(card, 7.0f, 1.0f);

    const float textWidth = static_cast<float>(std::max(0, m.iw - 20));
    g.setColour(palette::textBright());
    g.setFont(bold(10.0f));
    g.drawText(device.name.isNotEmpty() ? device.name : juce::String("No output detected"),
               RectF(24.0f, card.getY() + 7.0f, textWidth, 19.0f), juce::Justification::centredLeft, true);
    const auto kind = device.kind.isNotEmpty() ? device.kind : juce::String("Audio output");
    const auto route = device.route.isNotEmpty() ? device.route : juce::String("--");
    g.setColour(palette::textDim());
    g.setFont(plain(8.3f));
    g.drawText(kind + "  |  " + route, RectF(24.0f, card.getY() + 26.0f, textWidth, 16.0f),
               juce::Justification::centredLeft, true);

    if (device.isSystemDefault)
    {
        // In a full card of 66 the badge starts 44 below the top, clear of the route line, which
        // ends at 42.
        const RectF badge(static_cast<float>(m.w - 93), card.getBottom() - 22.0f, 67.0f, 14.0f);
        g.setColour(palette::accent().withAlpha(0.09f));
        g.fillRoundedRectangle(badge, 4.0f);
        g.setColour(palette::accent());
        g.setFont(bold(6.8f));
        g.drawText("SYSTEM DEFAULT", badge, juce::Justification::centred, false);
    }
    g.setColour(palette::accent());
    g.fillEllipse(static_cast<float>(m.w - 29), card.getY() + 10.0f, 5.0f, 5.0f);
}

void Sidebar::paintSources(juce::Graphics& g, const Geometry& m) const
{
    drawCaption(g, "SOURCES", m.at(524), 25.0f, m.iw);
    for (int k = 0; k < 4; ++k)
    {
        const auto row = m.sourceRow(k);
        const auto& label = sources[static_cast<size_t>(k)];
        const auto glyph = row.withWidth(27.0f).reduced(5.0f);
        if (k == 0)
        {
            g.setColour(palette::amber().withAlpha(0.11f));
            g.fillRoundedRectangle(row, 5.0f);
            drawSidebarIcon(g, glyph, 4, palette::amber());
            g.setFont(bold(9.6f));
        }
        else
        {
            if (hoveredItem == sourceItem + k)
            {
                g.setColour(palette::textBright().withAlpha(0.04f));
                g.fillRoundedRectangle(row, 5.0f);
            }
            g.setColour(palette::textDim());
            drawDriveGlyph(g, glyph);
            g.setColour(palette::textBright().withAlpha(0.9f));
            g.setFont(plain(9.6f));
        }
        if (k == 0)
            g.setColour(palette::amber());
        // The name gets up to 55 pixels and the subtitle the rest: at width 248 the row ends at
        // 234, so the name spans 41 to 96 and the subtitle 96 to 234.
        const float nameWidth = std::clamp(row.getRight() - 41.0f, 0.0f, 55.0f);
        g.drawText(label.name, RectF(41.0f, row.getY(), nameWidth, row.getHeight()), juce::Justification::centredLeft,
                   true);
        g.setColour(palette::textDim());
        g.setFont(plain(8.2f));
        g.drawText(
            label.subtitle,
            RectF(41.0f + nameWidth, row.getY(), std::max(0.0f, row.getRight() - 41.0f - nameWidth), row.getHeight()),
            juce::Justification::centredLeft, true);
    }
}

void Sidebar::paintNowPlaying(juce::Graphics& g, const Geometry& m) const
{
    const auto card = m.nowPlaying;
    drawCaption(g, "NOW PLAYING", card.getY() - 25.0f, 25.0f, m.iw);
    g.setColour(palette::cardHover());
    g.fillRoundedRectangle(card, 7.0f);
    g.setColour(hoveredItem == nowPlayingItem ? palette::textDim().withAlpha(0.75f) : palette::rule());
    g.drawRoundedRectangle(card, 7.0f, 1.0f);

    const RectF box(22.0f, card.getY() + 8.0f, std::clamp(static_cast<float>(m.iw) - 16.0f, 0.0f, 49.0f),
                    std::clamp(card.getHeight() - 16.0f, 0.0f, 49.0f));
    g.setColour(juce::Colour(0xff0d0f11));
    g.fillRoundedRectangle(box, 4.0f);
    if (transport.artwork.isValid())
    {
        // Filling the box without distortion can make the image overhang it, so the clip cuts the
        // rest. The saved state ends with this block; without it the text and bar below would be
        // clipped too.
        juce::Graphics::ScopedSaveState keep(g);
        g.reduceClipRegion(box.toNearestInt());
        g.drawImage(transport.artwork, box, juce::RectanglePlacement::fillDestination);
    }
    else
    {
        g.setColour(palette::amber().withAlpha(0.8f));
        g.drawEllipse(box.reduced(12.0f), 1.3f);
        g.fillEllipse(RectF(5.0f, 5.0f).withCentre(box.getCentre()));
    }

    const float textX = 30.0f + box.getWidth();
    const float textWidth = std::max(0.0f, static_cast<float>(m.iw) - box.getWidth() - 24.0f);
    g.setColour(palette::textBright());
    g.setFont(bold(9.8f));
    g.drawText(transport.getTitle(), RectF(textX, card.getY() + 8.0f, textWidth, 17.0f),
               juce::Justification::centredLeft, true);
    g.setColour(palette::textDim());
    g.setFont(plain(8.2f));
    g.drawFittedText(transport.getSourceName(), RectF(textX, card.getY() + 25.0f, textWidth, 30.0f).toNearestInt(),
                     juce::Justification::centredLeft, 2);

    const float room = std::max(0.0f, card.getHeight() - 16.0f);
    // A full card of 92 leaves a room of 76, so the bar lies 76 - 20 + 10 = 66 below its top and
    // the times run from 71 to 83. With a room under 20 the two terms cancel and the bar stays 10
    // below the top.
    const float barY = card.getY() + room - std::min(room, 20.0f) + 10.0f;
    const float barWidth = std::max(0.0f, static_cast<float>(m.iw) - 16.0f);
    g.setColour(palette::rule());
    g.fillRoundedRectangle(22.0f, barY, barWidth, 3.0f, 1.5f);
    // Rounded to whole pixels: at a bar width of 204 a quarter gives 51, and less than half a
    // pixel gives 0, for which no amber is drawn.
    const float played = std::round(barWidth * static_cast<float>(transport.progressFraction()));
    if (played > 0.0f)
    {
        g.setColour(palette::amber());
        g.fillRoundedRectangle(22.0f, barY, played, 3.0f, 1.5f);
    }
    g.setColour(palette::textDim());
    g.setFont(plain(7.6f));
    const RectF times(22.0f, barY + 5.0f, barWidth, 12.0f);
    g.drawText(formatMinutesSeconds(transport.positionSeconds()), times.withWidth(barWidth / 2.0f),
               juce::Justification::centredLeft, false);
    g.drawText(formatMinutesSeconds(transport.lengthSeconds()), times.withTrimmedLeft(barWidth / 2.0f),
               juce::Justification::centredRight, false);
}
} // namespace lumentide::ui
