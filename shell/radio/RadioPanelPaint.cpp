/*
 * Draws the radio panel and prepares the logo images it shows. paint lays down the background and
 * the hero card, then the logo tile, the artwork slot and the chips on top of it, then the list
 * panel, and last the enlarged artwork if it is open. Logos pass through two steps: pageLogo crops
 * and shrinks a large one once, and LogoTileCache keeps its visible bounds and a scaled copy
 * between paints. The slot shows a picture if slotImage has one and otherwise a spectrum from the
 * transport's meter; what was drawn there and in the chip strip is recorded.
 */
#include "shell/radio/RadioPanel.h"

#include "platform/ui/Palette.h"

#include <array>
#include <cmath>
#include <vector>

namespace lumentide::ui
{
namespace
{
const juce::Colour brightText(0xffeff1f3);
// layoutHeroChips measures with this font and paintChips draws with it; with two different fonts
// the widths would no longer fit the text.
const juce::Font chipFont(10.5f, juce::Font::bold);
// Leaves 22 pixels after the logo tile, which ends at 38 + 148 = 186.
constexpr int chipStart = 208;
constexpr int chipGap = 12;
// paintArtworkSlot divides by 27, this count less one, to reach the last band at the last bar, so
// the two change together.
constexpr int spectrumBars = 28;
} // namespace

// Any value other than 1, 2 or 3 reads as DIRECT, zero and negative ones included.
juce::String playbackModeName(int mode)
{
    switch (mode)
    {
    case 1:
        return "TUBE";
    case 2:
        return "VINYL";
    case 3:
        return "AURA";
    default:
        return "DIRECT";
    }
}

// Places chips from left to right and stops at the first that does not fit, rather than skipping
// it, so that box i belongs to item i; paintChips relies on this. The result may be shorter than
// the items. With a content width of 300 and a first text 60 wide, the chip takes 75 and ends at
// 283; the next would start at 295 and need at least 48, so it is left out.
std::vector<juce::Rectangle<int>> layoutHeroChips(const juce::StringArray& items, int contentWidth)
{
    std::vector<juce::Rectangle<int>> placed;
    int x = chipStart;
    for (int i = 0; i < items.size(); ++i)
    {
        const int width = juce::jlimit(48, 210, chipFont.getStringWidth(items[i]) + 15);
        if (x + width > contentWidth)
            break;
        placed.emplace_back(x, 0, width, 28);
        x += width;
        if (x + chipGap >= contentWidth)
            break;
        x += chipGap;
    }
    return placed;
}

// Finds the smallest rectangle around the pixels that show, so that a logo with wide transparent
// margins can fill its tile. An image without alpha, or one where nothing shows, gives its full
// bounds.
juce::Rectangle<int> visibleLogoBounds(const juce::Image& logo)
{
    if (!logo.hasAlphaChannel())
        return logo.getBounds();
    const juce::Image::BitmapData pixels(logo, juce::Image::BitmapData::readOnly);
    // The alpha byte read in place: a whole colour per pixel made a large logo's search slow.
    const bool argb = logo.getFormat() == juce::Image::ARGB;
    const auto shows = [&pixels, argb](int x, int y)
    {
        const auto* pixel = pixels.getPixelPointer(x, y);
        // In a format with alpha other than ARGB the pixel is a single byte that is itself the
        // alpha. Values up to 12 of 255 count as empty, so a faint haze does not widen the bounds.
        return (argb ? reinterpret_cast<const juce::PixelARGB*>(pixel)->getAlpha() : *pixel) > 12;
    };
    const int width = logo.getWidth();
    // Starting values that any real column replaces: left begins past the last column, and right
    // at -1 also tells that nothing was found.
    int left = width, top = -1, right = -1, bottom = -1;
    // Whether a row shows anything at all, in a loop without early exit that the compiler vectorises:
    // most rows of a large logo are transparent margin.
    const auto rowShows = [&pixels, argb, width](int y)
    {
        // True here means the row may show something. Without the four-byte layout the quick test
        // cannot be used, and the pixel search below decides.
        if (!argb || pixels.pixelStride != 4)
            return true;
        const auto* row = reinterpret_cast<const juce::PixelARGB*>(pixels.getLinePointer(y));
        bool any = false;
        for (int x = 0; x < width; ++x)
            any |= (row[x].getNativeARGB() >> 24) > 12;
        return any;
    };
    for (int y = 0; y < logo.getHeight(); ++y)
    {
        if (!rowShows(y))
            continue;
        int first = 0;
        while (first < width && !shows(first, y))
            ++first;
        // Reached when rowShows let an unexamined row through and no pixel in it shows.
        if (first == width)
            continue;
        // Within a row that shows, only what lies outside the bounds so far can widen them.
        int last = width - 1;
        // With a width of 100, first at 10 and right already at 80, only columns 99 down to 81 are
        // looked at; stopping at 80 leaves right unchanged.
        while (last > std::max(first, right) && !shows(last, y))
            --last;
        left = std::min(left, first);
        right = std::max(right, last);
        if (top < 0)
            top = y;
        bottom = y;
    }
    if (right < 0)
        return logo.getBounds();
    // The edges are inclusive, hence the added one: columns 10 to 80 make a width of 71.
    return {left, top, right - left + 1, bottom - top + 1};
}

namespace
{
// The source reduced to width x height, each pixel the mean of the source pixels its area covers
// (premultiplied, so transparent pixels add no colour).
juce::Image averagedDown(const juce::Image& source, int width, int height)
{
    // Left uncleared, since the loops below write all of its pixels.
    juce::Image reduced(juce::Image::ARGB, width, height, false);
    const juce::Image::BitmapData in(source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out(reduced, juce::Image::BitmapData::writeOnly);
    const int sourceWidth = source.getWidth(), sourceHeight = source.getHeight();
    // The product is taken in 64 bits so that large sides cannot overflow it. Five source rows
    // reduced to two start at 0, 2 and 5: the first takes two rows, the second three.
    const auto spanStart = [](int i, int from, int to) { return static_cast<int>(int64_t(i) * from / to); };
    std::vector<int> column(static_cast<size_t>(sourceWidth));
    // The target column of each source column, worked out once instead of with a division per
    // pixel. Five columns reduced to two map to 0, 0, 0, 1, 1.
    for (int x = 0; x < sourceWidth; ++x)
        column[static_cast<size_t>(x)] = static_cast<int>(int64_t(x) * width / sourceWidth);
    std::vector<std::array<uint32_t, 4>> sums(static_cast<size_t>(width));
    std::vector<uint32_t> counts(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y)
    {
        std::fill(sums.begin(), sums.end(), std::array<uint32_t, 4>{});
        std::fill(counts.begin(), counts.end(), 0u);
        const int firstRow = spanStart(y, sourceHeight, height), endRow = spanStart(y + 1, sourceHeight, height);
        // Reads at least one source row, even if the span is empty because the target is taller
        // than the source.
        for (int sy = firstRow; sy < std::max(endRow, firstRow + 1); ++sy)
            for (int x = 0; x < sourceWidth; ++x)
            {
                // The source must be ARGB, as the cast reads four channels; pageLogo converts
                // before calling.
                const auto& pixel = *reinterpret_cast<const juce::PixelARGB*>(in.getPixelPointer(x, sy));
                auto& sum = sums[static_cast<size_t>(column[static_cast<size_t>(x)])];
                sum[0] += pixel.getAlpha();
                sum[1] += pixel.getRed();
                sum[2] += pixel.getGreen();
                sum[3] += pixel.getBlue();
                ++counts[static_cast<size_t>(column[static_cast<size_t>(x)])];
            }
        for (int x = 0; x < width; ++x)
        {
            const auto& sum = sums[static_cast<size_t>(x)];
            // A target column that no source column maps to has a count of zero, which must not
            // become the divisor.
            const uint32_t n = std::max(1u, counts[static_cast<size_t>(x)]);
            // Adding half the count rounds to the nearest value: a total of 7 over 4 pixels gives
            // 9 / 4 = 2, where plain division would give 1.
            const auto mean = [n](uint32_t total) { return static_cast<uint8_t>((total + n / 2) / n); };
            reinterpret_cast<juce::PixelARGB*>(out.getPixelPointer(x, y))
                ->setARGB(mean(sum[0]), mean(sum[1]), mean(sum[2]), mean(sum[3]));
        }
    }
    return reduced;
}
} // namespace

// Returns a logo whose longer side is at most largestPageLogoSide. A null image or one already
// small enough comes back as it is, with its margins, which LogoTileCache crops when drawing.
juce::Image pageLogo(const juce::Image& logo)
{
    if (!logo.isValid() || std::max(logo.getWidth(), logo.getHeight()) <= largestPageLogoSide)
        return logo;
    const auto visible = visibleLogoBounds(logo);
    // Its own pixels, in a format read in place: the large original is let go.
    const juce::Image part = logo.getClippedImage(visible).convertedToFormat(juce::Image::ARGB).createCopy();
    const int longest = std::max(part.getWidth(), part.getHeight());
    if (longest <= largestPageLogoSide)
        return part;
    const double scale = largestPageLogoSide / static_cast<double>(longest);
    // Both sides shrink by the same factor; the lower limit of one keeps a very thin logo from
    // losing a side altogether.
    return averagedDown(part, std::max(1, juce::roundToInt(part.getWidth() * scale)),
                        std::max(1, juce::roundToInt(part.getHeight() * scale)));
}

void LogoTileCache::draw(juce::Graphics& g, const juce::Image& logo, juce::Rectangle<int> box)
{
    // Images compare by their shared pixel data, not by content, so this is cheap and the bounds
    // are searched again only for another image.
    if (logo != searched)
    {
        // The new image exists while the old one is still held, so the two cannot share a
        // pixel-data address and the key below changes with the image.
        searched = logo;
        bounds = visibleLogoBounds(logo);
        ++searchCount;
    }
    // The smaller ratio fits both sides: visible bounds of 260 x 130 in a box of 130 x 130 give
    // 0.5 and a target of 130 x 65. Small logos are enlarged the same way.
    const double scale = std::min(box.getWidth() / static_cast<double>(std::max(1, bounds.getWidth())),
                                  box.getHeight() / static_cast<double>(std::max(1, bounds.getHeight())));
    const int width = std::max(1, juce::roundToInt(bounds.getWidth() * scale));
    const int height = std::max(1, juce::roundToInt(bounds.getHeight() * scale));
    const auto target = juce::Rectangle<int>(width, height).withCentre(box.getCentre());
    // Named by the held image's pixel data, which no other image can have while it is held.
    const auto key = juce::String::toHexString(reinterpret_cast<juce::pointer_sized_int>(searched.getPixelData()));
    const juce::Graphics::ScopedSaveState saved(g);
    g.reduceClipRegion(box);
    scaled.draw(g, target, key,
                [&](juce::Graphics& layer)
                {
                    ++scaleCount;
                    layer.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
                    // Drawn from the layer's own origin, since the target already carries the
                    // position in the panel.
                    layer.drawImage(searched, 0, 0, width, height, bounds.getX(), bounds.getY(), bounds.getWidth(),
                                    bounds.getHeight());
                });
}

// The scaled copy must go together with the held image: once that is let go, a later image may get
// the same pixel-data address and so the same key.
void LogoTileCache::release()
{
    searched = {};
    bounds = {};
    scaled.invalidate();
}

// The first two characters of the trimmed name: "jazz fm" gives "JA", a blank name gives "NR".
juce::String logoTileLetters(const juce::String& nameLine)
{
    const juce::String letters = nameLine.trim().toUpperCase().substring(0, 2);
    return letters.isNotEmpty() ? letters : juce::String("NR");
}

float spectrumBarHeight(float levelDb) { return 104.0f * juce::jlimit(0.04f, 1.0f, levelDb / 96.0f + 1.0f); }

// The transport's cover is used only while this side follows a link and the radio plays; if it has
// none, the panel's own track artwork stands in.
juce::Image RadioPanel::slotImage() const
{
    if (isLinkFollower() && transport.isRadioActive())
        if (const juce::Image cover = transport.artworkImage(); cover.isValid())
            return cover;
    return trackArtwork;
}

void RadioPanel::paint(juce::Graphics& g)
{
    g.fillAll(palette::background());
    const int contentWidth = std::max(0, getWidth() - 40);
    const int top = heroTop();
    // At most 224, less when the panel is low: with top at 100 and a height of 300 it is 260 - 80
    // = 180, which ends 20 pixels above the lower edge.
    const int heroHeight = std::min(std::max(0, getHeight() - 40) - (top - 20), 224);
    const int bottom = top + heroHeight;

    if (view == Discover && jazzButton.isVisible())
    {
        g.setColour(palette::textDim().withAlpha(0.82f));
        g.setFont(juce::Font(9.5f, juce::Font::bold));
        g.drawText("GENRES", juce::Rectangle<int>(20, jazzButton.getY(), 92, jazzButton.getHeight()),
                   juce::Justification::centredLeft, false);
    }

    // Indexed by the view's value, as titles is further down, so both arrays must follow the order
    // of the views and grow with them.
    const juce::TextButton* chips[] = {&discoverButton, &favoritesButton, &recentButton, &historyButton};
    const auto chip = chips[static_cast<int>(view)]->getBounds().toFloat();
    g.setColour(palette::accent().withAlpha(0.92f));
    g.fillRoundedRectangle(chip.getX() + 18.0f, chip.getBottom() - 2.0f, std::max(0.0f, chip.getWidth() - 36.0f), 2.0f,
                           1.0f);

    const juce::Rectangle<float> hero(20.0f, static_cast<float>(top), static_cast<float>(contentWidth),
                                      static_cast<float>(heroHeight));
    g.setGradientFill(juce::ColourGradient(palette::cardHover().withAlpha(0.78f), 20.0f, static_cast<float>(top),
                                           palette::background(), 20.0f + static_cast<float>(contentWidth),
                                           static_cast<float>(bottom), false));
    g.fillRoundedRectangle(hero, 12.0f);
    g.setColour(palette::rule().withAlpha(0.82f));
    // Moved in by half a pixel so that the one-pixel outline falls on whole pixels inside the
    // card.
    g.drawRoundedRectangle(hero.reduced(0.5f), 12.0f, 1.0f);

    paintLogoTile(g, top);
    paintArtworkSlot(g, top);
    paintChips(g, bottom);

    const int listTop = listPanelTop();
    const juce::Rectangle<float> list(20.0f, static_cast<float>(listTop), static_cast<float>(contentWidth),
                                      static_cast<float>(std::max(0, getHeight() - 20 - listTop)));
    // The cast picks the overload that takes alpha from 0 to 255; a plain int would fit it and the
    // float one equally.
    g.setColour(palette::cardHover().withAlpha(uint8_t(0x59)));
    g.fillRoundedRectangle(list, 10.0f);
    static const char* const titles[] = {"DISCOVER", "FAVORITES", "RECENT", "LISTENING HISTORY"};
    // The title gets up to 240 pixels and the count the rest: a content width of 600 leaves 572,
    // so 240 and 332, ending 14 pixels inside the panel.
    const int titleWidth = std::min(240, std::max(0, contentWidth - 28));
    g.setColour(view == Favorites ? palette::accent() : brightText);
    g.setFont(juce::Font(12.0f, juce::Font::bold));
    g.drawText(titles[static_cast<int>(view)], 34, listTop, titleWidth, 42, juce::Justification::centredLeft, false);
    const juce::String count = view == History ? juce::String(trackHistory.size()) + " tracks"
                                               : juce::String(visibleStations.size()) + " stations";
    g.setColour(palette::textDim());
    g.setFont(juce::Font(10.0f, juce::Font::plain));
    g.drawText(count, 34 + titleWidth, listTop, std::max(0, contentWidth - 28 - titleWidth), 42,
               juce::Justification::centredRight, false);

    // Last, because it darkens what has been drawn before it.
    if (artworkExpanded)
        paintEnlargedArtwork(g);
}

void RadioPanel::paintOverChildren(juce::Graphics& g)
{
    // Over the list, which shows only its background while it has no rows.
    const juce::String message = getListMessage();
    if (message.isEmpty() || !stationList.isVisible())
        return;
    g.setColour(palette::textDim());
    g.setFont(juce::Font(12.0f, juce::Font::plain));
    g.drawFittedText(message, stationList.getBounds().reduced(19, 0), juce::Justification::centred, 1, 0.8f);
}

// Changes the tile's cache although the method is const; the cache serves drawing alone.
void RadioPanel::paintLogoTile(juce::Graphics& g, int top) const
{
    const juce::Rectangle<float> tile(38.0f, static_cast<float>(top + 18), 148.0f, 148.0f);
    g.setColour(palette::background().brighter(0.025f));
    g.fillRoundedRectangle(tile, 10.0f);
    g.setColour(palette::rule().brighter(0.1f));
    g.drawRoundedRectangle(tile, 10.0f, 1.0f);
    if (stationLogo.isValid())
    {
        // The tile less nine pixels on each side, 148 - 18 = 130, which keeps the logo clear of
        // the rounded outline.
        stationLogoTile.draw(g, stationLogo, {47, top + 27, 130, 130});
        return;
    }
    // Without a logo the cache would otherwise go on holding the previous station's image.
    stationLogoTile.release();
    g.setColour(palette::accent().withAlpha(0.10f));
    g.fillEllipse(80.0f, static_cast<float>(top + 60), 64.0f, 64.0f);
    g.setColour(palette::accent());
    g.setFont(juce::Font(27.0f, juce::Font::bold));
    g.drawText(logoTileLetters(stationNameLabel.getText()), tile, juce::Justification::centred, false);
}

void RadioPanel::paintArtworkSlot(juce::Graphics& g, int top) const
{
    const float x0 = static_cast<float>(std::max(0, getWidth() - 40) - 146);
    if (const juce::Image image = slotImage(); image.isValid())
    {
        // A picture covers the spectrum's place, so the record of the last spectrum drawn no
        // longer holds.
        spectrumDrawn.forget();
        const juce::Rectangle<float> card(x0, static_cast<float>(top + 28), 132.0f, 132.0f);
        g.setColour(palette::background().brighter(0.025f));
        g.fillRoundedRectangle(card, 9.0f);
        g.setColour(palette::rule().withAlpha(0.84f));
        g.drawRoundedRectangle(card, 9.0f, 1.0f);
        const juce::Graphics::ScopedSaveState saved(g);
        const juce::Rectangle<float> square(x0 + 6.0f, static_cast<float>(top + 34), 120.0f, 120.0f);
        g.reduceClipRegion(square.toNearestInt());
        g.setOpacity(1.0f); // the card's outline colour is still the current one
        g.drawImageWithin(image, static_cast<int>(square.getX()), static_cast<int>(square.getY()), 120, 120,
                          juce::RectanglePlacement::centred);
        return;
    }
    // One snapshot serves both the record and the bars, so the record matches what is on screen.
    const auto bands = transport.meterSnapshot().bands;
    spectrumDrawn.painted(g, spectrumBoxArea(), {spectrumBoxArea(), bands});
    const float boxBottom = static_cast<float>(top + 40 + 104);
    for (int i = 0; i < spectrumBars; ++i)
    {
        // Spreads 28 bars over the 12 bands: bar 0 lies on band 0, bar 27 on band 11, and bar 10
        // at 110 / 27 = 4.07, a little past band 4 towards band 5.
        const float p = 11.0f * static_cast<float>(i) / 27.0f;
        const int low = juce::jlimit(0, 11, static_cast<int>(std::floor(p)));
        // At the last bar low is 11, and the limit keeps high from reading past the final band.
        const int high = juce::jlimit(0, 11, low + 1);
        const float level =
            bands[static_cast<size_t>(low)]
            + (bands[static_cast<size_t>(high)] - bands[static_cast<size_t>(low)]) * (p - std::floor(p));
        const float height = spectrumBarHeight(level);
        const float centre = x0 + (static_cast<float>(i) + 0.5f) * 132.0f / spectrumBars;
        g.setColour(palette::accent().withAlpha(0.17f + 0.16f * height / 104.0f));
        g.fillRoundedRectangle(centre - 1.2f, boxBottom - height, 2.4f, height, 1.2f);
    }
}

juce::StringArray RadioPanel::heroChipItems() const
{
    const bool active = transport.isRadioActive();
    // The selection may be absent or lie beyond the stations now visible, so it is checked before
    // it is used as an index.
    const bool validRow = selectedIndex >= 0 && selectedIndex < static_cast<int>(visibleStations.size());
    juce::StringArray items;
    const juce::String modelCodec = transport.getRadioCodec();
    if (active && modelCodec.isNotEmpty())
        items.add(modelCodec.toUpperCase());
    else if (validRow)
        items.add(stationCodecLabel(visibleStations[static_cast<size_t>(selectedIndex)]));
    const int modelBitrate = transport.getRadioBitrateKbps();
    // While the radio plays, the measured bitrate goes before the listed one; a stream that
    // reports none falls back to the selected station, and without a selection to no chip at all.
    const int bitrate = active && modelBitrate > 0 ? modelBitrate
                        : validRow                 ? visibleStations[static_cast<size_t>(selectedIndex)].bitrate
                                                   : 0;
    if (bitrate > 0)
        items.add(juce::String(bitrate) + " kbps");
    // Shown in kHz with one decimal: 44100 becomes "SOURCE 44.1 kHz". A rate of zero adds no chip.
    if (const uint32_t source = transport.sourceSampleRate(); source != 0)
        items.add("SOURCE " + juce::String(source / 1000.0, 1) + " kHz");
    if (const double output = transport.outputSampleRate(); output > 0.0)
        items.add("DAC " + juce::String(output / 1000.0, 1) + " kHz");
    if (active)
        items.add(playbackModeName(transport.liveStreamSnapshot().mode));
    items.add(devices.getSelectedDevice().name);
    // The codec label and the device name are added unchecked, and blank ones are dropped here so
    // that they take no room in the strip.
    items.removeEmptyStrings();
    return items;
}

void RadioPanel::paintChips(juce::Graphics& g, int bottom) const
{
    const auto items = heroChipItems();
    chipsDrawn.painted(g, chipStripArea(), {chipStripArea(), items});
    const int contentWidth = std::max(0, getWidth() - 40);
    const auto placed = layoutHeroChips(items, contentWidth);
    g.setFont(chipFont);
    for (size_t i = 0; i < placed.size(); ++i)
    {
        const auto box = placed[i].withY(bottom - 43);
        // The colour goes by position, not by content: with all six labels present, the device
        // name is the one drawn dim.
        g.setColour(i < 5 ? palette::accent().withAlpha(0.92f) : palette::textDim().brighter(0.06f));
        g.drawFittedText(items[static_cast<int>(i)], box, juce::Justification::centredLeft, 1, 0.8f);
        // The room test matches the one by which layoutHeroChips goes on after a chip, so no line
        // stands at the very end of the strip.
        if (i + 1 < static_cast<size_t>(items.size()) && box.getRight() + chipGap < contentWidth)
        {
            g.setColour(palette::rule().withAlpha(0.66f));
            g.fillRect(box.getRight(), bottom - 36, 1, 14);
        }
    }
}

void RadioPanel::paintEnlargedArtwork(juce::Graphics& g) const
{
    const juce::Image image = slotImage();
    if (!image.isValid())
        return;
    g.fillAll(juce::Colours::black.withAlpha(uint8_t(0xc7)));
    // Keeps 40 pixels free on each side once the panel is too small for the full 520 x 610.
    const auto card = juce::Rectangle<int>(std::min(520, getWidth() - 80), std::min(610, getHeight() - 80))
                          .withCentre(getLocalBounds().getCentre());
    g.setColour(palette::cardHover());
    g.fillRoundedRectangle(card.toFloat(), 16.0f);
    g.setColour(juce::Colour(0xff475259));
    g.drawRoundedRectangle(card.toFloat(), 16.0f, 1.0f);
    auto inner = card.reduced(24);
    g.setColour(palette::textDim());
    g.setFont(juce::Font(10.5f, juce::Font::bold));
    g.drawText("ALBUM ARTWORK  |  CLICK TO CLOSE", inner.removeFromTop(22), juce::Justification::centred, false);
    inner.removeFromTop(12);
    // The 92 pixels are kept for the text: a gap of 16, lines of 32 and 26, and 18 to spare. On a
    // full-size card 472 x 528 is left at this point, so the side is min(472, 436) = 436.
    const int side = std::max(0, std::min(inner.getWidth(), inner.getHeight() - 92));
    const auto square = juce::Rectangle<int>(inner.getX() + (inner.getWidth() - side) / 2, inner.getY(), side, side);
    const auto picture = square.reduced(7);
    g.drawImageWithin(image, picture.getX(), picture.getY(), picture.getWidth(), picture.getHeight(),
                      juce::RectanglePlacement::centred);
    auto text = inner.withTrimmedTop(side + 16);
    g.setColour(palette::accent());
    g.setFont(juce::Font(20.0f, juce::Font::bold));
    g.drawFittedText(nowPlayingTitleLabel.getText(), text.removeFromTop(32), juce::Justification::centred, 1, 0.9f);
    g.setColour(brightText);
    g.setFont(juce::Font(14.0f, juce::Font::plain));
    g.drawFittedText(nowPlayingArtistLabel.getText(), text.removeFromTop(26), juce::Justification::centred, 1, 0.9f);
}
} // namespace lumentide::ui
