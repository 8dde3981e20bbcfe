/*
 * Gives the console its look: fixed texts and colours are set once, child positions are worked out
 * at each resize, and rows and background cards are drawn on paint. The row texts are built by
 * static functions apart from the drawing, and paintRow() picks colours by whether the album or
 * track is available. The layout and the background each split the width into three columns on
 * their own, with the same 0.26 and 0.27 shares and 12 pixel gaps, so a change to one must be made
 * in the other.
 */
#include "library/lists/LibraryLists.h"
#include "library/reference/ReferenceConsole.h"
#include "platform/files/Paths.h"
#include "platform/ui/Palette.h"

namespace lumentide::ui
{
namespace
{
const juce::Colour listGround(0xff0d151b);

// Sizes below zero become zero, so subtracting margins in a very small window gives an empty
// rectangle: a width of 30 - 40 comes out as 0.
juce::Rectangle<int> box(int x, int y, int w, int h) { return {x, y, std::max(0, w), std::max(0, h)}; }

// The final true lets text too long for its area end in an ellipsis.
void drawLine(juce::Graphics& g, const juce::String& text, float height, bool bold, juce::Rectangle<int> area,
              juce::Colour colour)
{
    g.setColour(colour);
    g.setFont(juce::Font(height, bold ? juce::Font::bold : juce::Font::plain));
    g.drawText(text, area, juce::Justification::centredLeft, true);
}
} // namespace

void ReferenceConsole::styleChildren()
{
    const auto bright = palette::textBright(), dim = palette::textDim();
    titleLabel.setText("REFERENCE LISTENING", juce::dontSendNotification);
    titleLabel.setFont(juce::Font(22.0f, juce::Font::bold));
    titleLabel.setColour(juce::Label::textColourId, bright);
    subtitleLabel.setText("Records you know and trust, with the exact moments you want to hear again",
                          juce::dontSendNotification);
    subtitleLabel.setColour(juce::Label::textColourId, dim);
    const std::pair<juce::Label*, const char*> headers[] = {{&albumsHeader, "REFERENCE ALBUMS"},
                                                            {&momentsHeader, "REFERENCE MOMENTS"},
                                                            {&compareHeader, "COMPARE MOMENTS"}};
    for (const auto& [label, text] : headers)
    {
        label->setText(text, juce::dontSendNotification);
        label->setFont(juce::Font(11.0f, juce::Font::bold));
        label->setColour(juce::Label::textColourId, dim);
    }
    statusLabel.setColour(juce::Label::textColourId, dim);
    statusLabel.setJustificationType(juce::Justification::centredLeft);

    searchEditor.setTextToShowWhenEmpty("Search album, track, role or note...", dim);
    searchEditor.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xff080e12));
    searchEditor.setColour(juce::TextEditor::textColourId, bright);
    searchEditor.setColour(juce::TextEditor::outlineColourId, palette::rule());
    // The cast selects the 0 to 255 overload of withAlpha(); a plain int would be ambiguous
    // between that and the float one.
    searchEditor.setColour(juce::TextEditor::focusedOutlineColourId,
                           palette::amber().withAlpha(static_cast<juce::uint8>(199)));

    // The heights must hold the two lines paintRow() draws. The lower line ends at 28 + 18 = 46
    // for albums, 29 + 20 = 49 for moments and 27 + 18 = 45 for the queue.
    const std::pair<juce::ListBox*, int> lists[] = {{&albumList, 54}, {&momentList, 58}, {&queueList, 54}};
    for (const auto& [list, rowHeight] : lists)
    {
        list->setRowHeight(rowHeight);
        list->setColour(juce::ListBox::backgroundColourId, listGround);
        list->setColour(juce::ListBox::outlineColourId, palette::rule());
        list->setOutlineThickness(1);
    }
}

// Asks folderExists() at each call, whereas moment and queue rows rely on the flag recorded when
// their entry was built.
juce::String ReferenceConsole::albumRowDetail(const juce::String& folder)
{
    return folderExists(folder) ? juce::String("SAVED REFERENCE | double-click to play") : "OFFLINE | " + folder;
}

// An entry without roles, with the note "tight kick" and no file on disk, gives the detail "time |
// UNTAGGED | tight kick | OFFLINE", with the formatted time in front.
std::pair<juce::String, juce::String> ReferenceConsole::momentRowText(const MomentEntry& entry)
{
    auto detail = formatMomentTime(entry.seconds) + " | " + (entry.roles.isNotEmpty() ? entry.roles : "UNTAGGED");
    if (entry.note.isNotEmpty())
        detail << " | " << entry.note;
    if (!entry.available)
        detail << " | OFFLINE";
    return {entry.albumName + " | " + entry.title, detail};
}

// The time moves up beside the album name, and neither the note nor an OFFLINE mark is added;
// paintRow() shows a missing track only by a dimmer title.
std::pair<juce::String, juce::String> ReferenceConsole::queueRowText(const MomentEntry& entry)
{
    auto detail = entry.title;
    if (entry.roles.isNotEmpty())
        detail << " | " << entry.roles;
    return {entry.albumName + " | " + formatMomentTime(entry.seconds), detail};
}

void ReferenceConsole::paintRow(ListKind kind, juce::Graphics& g, int row, int w, int h, bool selected)
{
    // A ListBox may ask for rows beyond the last one to fill its visible area, and the arrays
    // below are indexed without further checks.
    if (row < 0 || row >= rowCount(kind))
        return;
    if (selected)
    {
        // Drawn before the text so that the tint lies behind it, one pixel short at top and bottom
        // to keep neighbouring rows apart.
        g.setColour(palette::amber().withAlpha(static_cast<juce::uint8>(36)));
        g.fillRoundedRectangle(box(0, 1, w, h - 2).toFloat(), 5.0f);
    }
    const auto bright = palette::textBright(), dim = palette::textDim(), amber = palette::amber();
    const auto offline = dim.withAlpha(static_cast<juce::uint8>(150));
    if (kind == albumRows)
    {
        const auto& folder = albums[row];
        const bool available = folderExists(folder);
        drawLine(g, platform::paths::fileName(folder), 13.0f, true, box(10, 6, w - 20, 20),
                 available ? bright : offline);
        drawLine(g, albumRowDetail(folder), 10.5f, false, box(10, 28, w - 20, 18),
                 available ? dim : amber.withAlpha(static_cast<juce::uint8>(184)));
        return;
    }
    if (kind == momentRows)
    {
        const auto& entry = allMoments.getReference(visibleMoments[row]);
        const auto [title, detail] = momentRowText(entry);
        drawLine(g, title, 13.0f, true, box(10, 5, w - 20, 20), entry.available ? bright : offline);
        drawLine(g, detail, 11.0f, false, box(10, 29, w - 20, 20),
                 entry.available ? dim : amber.withAlpha(static_cast<juce::uint8>(178)));
        return;
    }
    // Only the queue is left, as the other two kinds have returned.
    const auto& entry = compareQueue.getReference(row);
    const auto [title, detail] = queueRowText(entry);
    drawLine(g, title, 12.0f, true, box(9, 5, w - 18, 19), entry.available ? bright : dim);
    drawLine(g, detail, 10.5f, false, box(9, 27, w - 18, 18), dim);
}

void ReferenceConsole::resized()
{
    const int W = getWidth(), H = getHeight();
    titleLabel.setBounds(box(20, 20, W - 40, 30));
    subtitleLabel.setBounds(box(20, 50, W - 40, 22));
    searchEditor.setBounds(box(20, 80, W - 40, 32));

    const int a = std::max(0, W - 40);
    // A chip slot is a sixth of the width, held between 82 and 110. At a window width of 1000, 960
    // / 6 = 160 is cut to 110; when a is under 492 the slots stay at 82 and the last chips get
    // only what remains.
    const int slot = std::max(82, std::min(a / 6, 110));
    auto chips = box(20, 120, a, 34);
    for (auto& chip : roleChips)
        chip.setBounds(chips.removeFromLeft(slot).reduced(2, 0));

    // The outer columns are cut off first and the moments take the rest. At a width of 1000, a is
    // 960: albums get 250, compare 259, and 960 - 250 - 259 - 24 leaves 427 for the moments.
    auto columns = box(20, 164, a, H - 62 - 164);
    const int w1 = std::min(a, juce::roundToInt(0.26 * a));
    auto albumsColumn = columns.removeFromLeft(w1);
    columns.removeFromLeft(12);
    const int w3 = std::min(columns.getWidth(), juce::roundToInt(0.27 * a));
    auto compareColumn = columns.removeFromRight(w3);
    columns.removeFromRight(12);
    auto momentsColumn = columns;

    const auto inner = [](juce::Rectangle<int> column) { return column.withTrimmedLeft(10).withTrimmedRight(10); };
    // Takes only the horizontal extent from the column. At a height of 700 the list runs from 196
    // to 582, two pixels above the buttons at 584.
    const auto listArea = [&](juce::Rectangle<int> column)
    { return box(column.getX(), 196, column.getWidth(), H - 118 - 196); };
    const std::tuple<juce::Rectangle<int>, juce::Label*, juce::ListBox*> parts[] = {
        {inner(albumsColumn), &albumsHeader, &albumList},
        {inner(momentsColumn), &momentsHeader, &momentList},
        {inner(compareColumn), &compareHeader, &queueList}};
    for (const auto& [column, header, list] : parts)
    {
        header->setBounds(box(column.getX(), 174, column.getWidth(), 22));
        list->setBounds(listArea(column));
    }

    const int buttonsY = H - 116;
    // Caps the width at `most`, then leaves two pixels on each side: a 230 wide column with a cap
    // of 140 gives a button 136 wide.
    const auto leftButton = [&](juce::TextButton& button, juce::Rectangle<int> column, int most)
    { button.setBounds(box(column.getX() + 2, buttonsY, std::min(column.getWidth(), most) - 4, 34)); };
    leftButton(playAlbumButton, inner(albumsColumn), 140);
    leftButton(addToCompareButton, inner(momentsColumn), 150);
    auto compareButtons = box(inner(compareColumn).getX(), buttonsY, inner(compareColumn).getWidth(), 34);
    // Cut from the right, so CLEAR QUEUE gets its width first and REMOVE takes from what is left
    // in a narrow column.
    clearQueueButton.setBounds(compareButtons.removeFromRight(std::min(compareButtons.getWidth(), 120)).reduced(2, 0));
    removeButton.setBounds(compareButtons.removeFromRight(std::min(compareButtons.getWidth(), 105)).reduced(2, 0));

    auto bottom = box(20, H - 58, a, 34);
    closeButton.setBounds(bottom.removeFromRight(std::min(bottom.getWidth(), 110)).reduced(4, 0));
    reloadButton.setBounds(bottom.removeFromRight(std::min(bottom.getWidth(), 110)).reduced(4, 0));
    // Needs reloadButton already placed, as the text ends 8 pixels before it. At a width of 1000
    // that button starts at 764, so the label runs from 24 to 756.
    statusLabel.setBounds(box(24, H - 58, reloadButton.getX() - 8 - 24, 34));
}

void ReferenceConsole::paint(juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    g.fillAll(palette::background());
    g.setColour(palette::rule());
    g.drawRoundedRectangle(box(3, 3, W - 6, H - 6).toFloat(), 10.0f, 1.0f);

    const int a = std::max(0, W - 36);
    // The cards begin a little outside the child columns. At a height of 700 they end at 630,
    // below the list buttons, which end at 618, and above the bottom row at 642.
    auto cards = box(18, 158, a, H - 228);
    const auto first = cards.removeFromLeft(std::min(a, juce::roundToInt(0.26 * a)));
    cards.removeFromLeft(12);
    const auto last = cards.removeFromRight(std::min(cards.getWidth(), juce::roundToInt(0.27 * a)));
    cards.removeFromRight(12);
    // By now `cards` is only the middle part, what the two cuts and the gaps have left.
    for (const auto& card : {first, cards, last})
    {
        g.setColour(juce::Colour(0xff0d151b).withAlpha(static_cast<juce::uint8>(148)));
        g.fillRoundedRectangle(card.toFloat(), 8.0f);
        g.setColour(palette::rule().withAlpha(static_cast<juce::uint8>(230)));
        g.drawRoundedRectangle(card.toFloat(), 8.0f, 1.0f);
    }
}
} // namespace lumentide::ui
