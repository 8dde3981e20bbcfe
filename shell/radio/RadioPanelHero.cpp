/*
 * Keeps the large station display in step with the transport. It has three sources, tried in
 * order: the radio a link follower hears, a playing station that is not the selected row, and the
 * selected row itself. updateHero() fills it after a selection or new results, while
 * timerCallback() polls the transport and refreshes only what moved. Each of the first two sources
 * has a key that names the station last shown, so that images and selection are reset once per
 * station and not on each tick.
 */
#include "shell/radio/RadioPanel.h"

#include "radio/nowplaying/NowPlayingText.h"

#include <utility>

namespace lumentide::ui
{
namespace
{
void setTextIfChanged(juce::Label& label, const juce::String& text)
{
    // Called on each tick, so an unchanged text is left alone. A changed one is set without
    // telling the label's listeners, since it is no user edit.
    if (label.getText() != text)
        label.setText(text, juce::dontSendNotification);
}

void setCaptionIfChanged(juce::Button& button, const juce::String& text)
{
    if (button.getButtonText() != text)
        button.setButtonText(text);
}

juce::String nowPlayingTitle(const TransportModel& transport)
{
    return app::panelMetadataField(transport.getRadioNowPlayingTitle(), false);
}

juce::String nowPlayingArtist(const TransportModel& transport)
{
    return app::panelMetadataField(transport.getRadioNowPlayingArtist(), true);
}

// The title, else the stream's own title, else "LIVE RADIO".
juce::String stateLine(const TransportModel& transport, const juce::String& title)
{
    if (title.isNotEmpty())
        return title;
    const juce::String radioTitle = transport.getRadioTitle().trim();
    return radioTitle.isNotEmpty() ? radioTitle : juce::String("LIVE RADIO");
}

juce::String heroKeyFor(const juce::String& id, const juce::String& name)
{
    // The prefixes keep ids and names apart: the id "jazz" gives "id:jazz", the name "Jazz"
    // without an id gives "name:jazz". Even with both empty the key is "name:", so it differs from
    // a cleared hero key.
    return id.isNotEmpty() ? "id:" + id : "name:" + name.toLowerCase();
}

// What a station's hero says while it does not play: why it ended on its own, until it is tuned
// again, else "Ready to tune".
juce::String idleLine(const TransportModel& transport, const RadioStation& station)
{
    // The transport's failure belongs to the station it names, so other rows must not show it.
    const juce::String failure =
        transport.getRadioStationId() == station.id ? transport.getRadioFailure() : juce::String();
    return failure.isNotEmpty() ? failure : juce::String("Ready to tune");
}

bool sameStation(const RadioStation& row, const juce::String& id, const juce::String& name)
{
    // An id decides alone when there is one. Otherwise names are compared without regard to case;
    // only the row's name is trimmed here, so the caller passes a trimmed one.
    return id.isNotEmpty() ? row.id == id : row.name.trim().equalsIgnoreCase(name);
}
} // namespace

void RadioPanel::updateHero()
{
    // Whichever of these returns true has already filled the labels, and the selected row must not
    // write over them.
    if (showRoomRadioHero() || showPlayingStationHero())
        return;
    if (selectedIndex < 0 || selectedIndex >= static_cast<int>(visibleStations.size()))
        return;
    const auto& station = visibleStations[static_cast<size_t>(selectedIndex)];
    setTextIfChanged(stationNameLabel, station.name);
    const bool playing = transport.getRadioStationId() == station.id && transport.isRadioActive();
    const juce::String title = nowPlayingTitle(transport);
    if (playing)
    {
        setTextIfChanged(nowPlayingTitleLabel, stateLine(transport, title));
        setTextIfChanged(nowPlayingArtistLabel, nowPlayingArtist(transport));
    }
    else
    {
        setTextIfChanged(nowPlayingTitleLabel, idleLine(transport, station));
        setTextIfChanged(nowPlayingArtistLabel, {});
    }
    // Another row's cover must not stay behind, so without a live title the artwork state is
    // reset, and an enlarged cover is closed with it.
    if (playing && title.isNotEmpty())
        loadTrackArtworkAsync(nowPlayingArtist(transport), title);
    else
    {
        resetTrackArtwork();
        if (artworkExpanded)
        {
            artworkExpanded = false;
            restoreChildVisibility();
        }
    }
    setTextIfChanged(stationDetailLabel, stationDetailLine(station, playing));
    const bool favourite =
        std::any_of(favorites->begin(), favorites->end(), [&](const RadioStation& s) { return s.id == station.id; });
    setCaptionIfChanged(favoriteButton, favourite ? "FAVORITED" : "FAVORITE");
    favoriteButton.setEnabled(view != History); // as the next tick would, so a click right away counts
    loadLogoAsync(station.name, station.favicon, station.homepage, station.url);
}

bool RadioPanel::showRoomRadioHero()
{
    if (!isLinkFollower() || !transport.isRadioActive())
    {
        // With the key cleared, the same station counts as new when room radio starts again.
        roomHeroKey.clear();
        return false;
    }
    const juce::String id = transport.getRadioStationId().trim();
    const juce::String name = transport.getRadioStationName().trim();
    showLiveStation(id, name, "ROOM RADIO", roomHeroKey, transport.getRadioCodec().trim(), {});
    // This has to follow showLiveStation(), which empties both images when the station changes.
    // The picture comes from the transport and no search is made: with a title it counts as the
    // song's cover, without one it stands in for a logo not yet there.
    if (const juce::Image cover = transport.artworkImage(); cover.isValid())
    {
        if (nowPlayingTitle(transport).isNotEmpty())
            trackArtwork = cover;
        else if (!stationLogo.isValid())
            stationLogo = cover;
    }
    favoriteButton.setEnabled(false);
    return true;
}

bool RadioPanel::showPlayingStationHero()
{
    if (isLinkFollower() || !transport.isRadioActive())
    {
        playingHeroKey.clear();
        return false;
    }
    const juce::String id = transport.getRadioStationId().trim();
    const juce::String name = transport.getRadioStationName().trim();
    if (id.isEmpty() && name.isEmpty())
        return false;
    // When the selected row is the playing station, updateHero() draws it from the row, which also
    // knows its language and tags.
    if (selectedIndex >= 0 && selectedIndex < static_cast<int>(visibleStations.size())
        && sameStation(visibleStations[static_cast<size_t>(selectedIndex)], id, name))
    {
        playingHeroKey.clear();
        return false;
    }
    showLiveStation(id, name, "LIVE RADIO", playingHeroKey, transport.getRadioCodec().trim().toUpperCase(),
                    transport.getRadioStreamUrl());
    const juce::String title = nowPlayingTitle(transport);
    if (title.isNotEmpty())
        loadTrackArtworkAsync(nowPlayingArtist(transport), title);
    else
        dropTrackArtworkForLogo();
    favoriteButton.setEnabled(false);
    return true;
}

void RadioPanel::showLiveStation(const juce::String& id, const juce::String& name, const juce::String& fallbackName,
                                 juce::String& heroKey, const juce::String& codec, const juce::String& fallbackStream)
{
    setTextIfChanged(stationNameLabel, name.isNotEmpty() ? name : fallbackName);
    setTextIfChanged(nowPlayingTitleLabel, stateLine(transport, nowPlayingTitle(transport)));
    setTextIfChanged(nowPlayingArtistLabel, nowPlayingArtist(transport));
    juce::String detail = transport.getRadioCountry().trim();
    // The separator is added only after earlier text, so "France", "MP3" and 128 give "France  |
    // MP3  |  128 kbps", and without a country the line starts at "MP3".
    if (codec.isNotEmpty())
        detail << (detail.isNotEmpty() ? "  |  " : "") << codec;
    if (const int bitrate = transport.getRadioBitrateKbps(); bitrate > 0)
        detail << (detail.isNotEmpty() ? "  |  " : "") << bitrate << " kbps";
    setTextIfChanged(stationDetailLabel, detail);

    const juce::String key = heroKeyFor(id, name);
    // The labels above are refreshed on each call; what follows runs only when the station
    // changes. heroKey is the caller's own member, so the room and the playing hero each remember
    // their station.
    if (key == heroKey)
        return;
    heroKey = key;
    selectedIndex = -1;
    stationList.deselectAllRows();
    stationLogo = {};
    trackArtwork = {};
    artworkKey.clear();
    ++*logoGeneration;
    // A cover lookup begun for the former station now holds an old number, and showTrackArtwork()
    // ignores its answer.
    ++artworkGeneration;
    repaint();
    // The playing station may still be in the list without being selected; its row then supplies
    // the icon and homepage. Otherwise the logo search has just the name and the stream address.
    const auto row = std::find_if(visibleStations.begin(), visibleStations.end(),
                                  [&](const RadioStation& s) { return sameStation(s, id, name); });
    if (name.isEmpty())
        return;
    if (row != visibleStations.end())
        loadLogoAsync(name, row->favicon, row->homepage, row->url);
    else
        loadLogoAsync(name, {}, {}, fallbackStream);
}

void RadioPanel::dropTrackArtworkForLogo()
{
    // The timer calls this on each tick without a title. Once the cover and key are gone there is
    // nothing to undo, and the logo is not published again and again.
    if (!trackArtwork.isValid() && artworkKey.isEmpty())
        return;
    resetTrackArtwork();
    if (stationLogo.isValid())
        transport.setRadioArtwork(stationLogo);
}

juce::String RadioPanel::stationDetailLine(const RadioStation& station, bool live) const
{
    juce::String line = station.country;
    if (station.language.isNotEmpty())
        line << "  |  " << station.language;
    if (live)
    {
        // What the transport reports wins, and the directory's entry fills the gaps. With "AAC"
        // and 0 from the transport and 128 in the entry, the line shows AAC and 128 kbps. Of the
        // tags "pop,rock" only "pop" is shown.
        const juce::String modelCodec = transport.getRadioCodec();
        const juce::String codec = modelCodec.isNotEmpty() ? modelCodec : station.codec;
        const int modelBitrate = transport.getRadioBitrateKbps();
        const int bitrate = modelBitrate > 0 ? modelBitrate : station.bitrate;
        if (codec.isNotEmpty())
            line << "  |  " << codec;
        if (bitrate > 0)
            line << "  |  " << bitrate << " kbps";
    }
    if (station.tags.isNotEmpty())
        line << "  |  " << station.tags.upToFirstOccurrenceOf(",", false, false);
    return line;
}

void RadioPanel::timerCallback()
{
    const bool room = showRoomRadioHero();
    const bool playing = !room && showPlayingStationHero();
    const bool active = transport.isRadioActive();
    if (!active)
    {
        roomHeroKey.clear();
        playingHeroKey.clear();
    }
    setCaptionIfChanged(playButton, room ? "ROOM RADIO" : active ? "STOP" : "PLAY");
    playButton.setEnabled(!isLinkFollower());
    // Worked out after the hero calls above, since they can set selectedIndex to -1.
    const bool validRow = selectedIndex >= 0 && selectedIndex < static_cast<int>(visibleStations.size());
    favoriteButton.setEnabled(!room && view != History && validRow);

    if (active && !room)
    {
        // With the playing hero on show, showLiveStation() has already written the detail line.
        if (!playing && validRow
            && visibleStations[static_cast<size_t>(selectedIndex)].id == transport.getRadioStationId())
            setTextIfChanged(stationDetailLabel,
                             stationDetailLine(visibleStations[static_cast<size_t>(selectedIndex)], true));
        const juce::String title = nowPlayingTitle(transport);
        setTextIfChanged(nowPlayingTitleLabel, stateLine(transport, title));
        setTextIfChanged(nowPlayingArtistLabel, nowPlayingArtist(transport));
        if (title.isNotEmpty())
            loadTrackArtworkAsync(nowPlayingArtist(transport), title);
        else
            dropTrackArtworkForLogo();
        recordTrackHistory();
    }
    else if (!room && validRow && view != History)
        setTextIfChanged(nowPlayingTitleLabel,
                         idleLine(transport, visibleStations[static_cast<size_t>(selectedIndex)]));

    // The live row shows the stream's codec and bitrate, which come once the stream is known.
    const juce::String rowKey = active ? transport.getRadioStationId() + "|" + transport.getRadioCodec() + "|"
                                             + juce::String(transport.getRadioBitrateKbps())
                                       : juce::String();
    // The exchange stores the new key and returns the old one, so the list is repainted once per
    // change. When the radio stops the key becomes empty, and that last repaint takes the live
    // values off the row.
    if (rowKey != std::exchange(liveRowKey, rowKey))
        stationList.repaint();

    // Each area only when what it shows moved: a page at rest repaints nothing.
    const auto box = spectrumBoxArea(), strip = chipStripArea();
    // While the slot holds an image the comparison is not even made, so the record of the last
    // drawn spectrum stays as it was.
    if (!slotImage().isValid() && spectrumDrawn.differsOrMoved({box, transport.meterSnapshot().bands}))
        repaint(box);
    if (chipsDrawn.differsOrMoved({strip, heroChipItems()}))
        repaint(strip);
}

juce::Rectangle<int> RadioPanel::spectrumBoxArea() const
{
    const int contentWidth = std::max(0, getWidth() - 40);
    // In a page 1000 by 700 without filters the content is 960 wide and y0 is 172, so the box
    // starts at 814, 232; with filters shown it starts at y 276. A page lower than that limits y0
    // to its height less 40.
    const int y0 = std::min(std::max(0, getHeight() - 40), filtersVisible ? 216 : 172);
    return {contentWidth - 146, y0 + 60, 132, 104};
}

juce::Rectangle<int> RadioPanel::chipStripArea() const
{
    const int contentWidth = std::max(0, getWidth() - 40);
    const int top = heroTop();
    // The hero is at most 224 high and shrinks with the page. With a top of 192 and a page 700
    // high, min(660 - 172, 224) puts the bottom at 416, and the strip runs from y 373 to 401.
    const int bottom = top + std::min(std::max(0, getHeight() - 40) - (top - 20), 224);
    return {208, bottom - 43, contentWidth - 208, 28};
}
} // namespace lumentide::ui
