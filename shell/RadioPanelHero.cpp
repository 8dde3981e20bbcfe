/*
 * Fills the hero's labels from the selected station and the transport's live metadata, and decides
 * when a track cover is looked up or dropped. updateHero works from the selected row, while
 * timerCallback follows whatever station plays, even when another row is selected. Both start
 * lookups through loadTrackArtworkAsync, whose key check makes repeated calls cheap, and both give
 * the cover up through resetTrackArtwork.
 */
#include "shell/RadioPanel.h"

#include "radio/NowPlayingText.h"

namespace lumentide::ui
{
namespace
{
void setTextIfChanged(juce::Label& label, const juce::String& text)
{
    if (label.getText() != text)
        label.setText(text, juce::dontSendNotification);
}
} // namespace

void RadioPanel::updateHero()
{
    // With no row selected, or an index beyond a list that has shrunk, the labels keep their text.
    if (selectedIndex < 0 || selectedIndex >= static_cast<int>(visibleStations.size()))
        return;
    const auto& station = visibleStations[static_cast<size_t>(selectedIndex)];
    setTextIfChanged(stationNameLabel, station.name);
    // True only when this very station plays; another active station leaves the row "Ready to
    // tune".
    const bool playing = transport.getRadioStationId() == station.id && transport.isRadioActive();
    const juce::String title = app::panelMetadataField(transport.getRadioNowPlayingTitle(), false);
    const juce::String artist = app::panelMetadataField(transport.getRadioNowPlayingArtist(), true);
    if (playing)
    {
        const juce::String radioTitle = transport.getRadioTitle().trim();
        // The track title comes first, then the transport's radio title, then the fixed text.
        setTextIfChanged(nowPlayingTitleLabel, title.isNotEmpty()        ? title
                                               : radioTitle.isNotEmpty() ? radioTitle
                                                                         : juce::String("LIVE RADIO"));
        setTextIfChanged(nowPlayingArtistLabel, artist);
    }
    else
    {
        setTextIfChanged(nowPlayingTitleLabel, "Ready to tune");
        setTextIfChanged(nowPlayingArtistLabel, {});
    }
    // A title is enough for a lookup; the artist may be empty.
    if (playing && title.isNotEmpty())
        loadTrackArtworkAsync(artist, title);
    else if (playing || !transport.isRadioActive())
    {
        // Not while another station plays: its cover belongs to the timer's lookups.
        resetTrackArtwork();
        if (artworkExpanded)
        {
            artworkExpanded = false;
            restoreChildVisibility();
        }
    }
    setTextIfChanged(stationDetailLabel, stationDetailLine(station, playing));
    // Favourites are matched by id, so a station counts even if its other details differ.
    const bool favourite =
        std::any_of(favorites.begin(), favorites.end(), [&](const RadioStation& s) { return s.id == station.id; });
    favoriteButton.setButtonText(favourite ? "FAVORITED" : "FAVORITE");
}

juce::String RadioPanel::stationDetailLine(const RadioStation& station, bool live) const
{
    juce::String line = station.country;
    if (station.language.isNotEmpty())
        line << "  |  " << station.language;
    if (live)
    {
        const juce::String modelCodec = transport.getRadioCodec();
        // Live values win over the directory's: a reported bitrate of 0 with 128 in the directory
        // shows "128 kbps", and the part is left out when both are 0.
        const juce::String codec = modelCodec.isNotEmpty() ? modelCodec : station.codec;
        const int modelBitrate = transport.getRadioBitrateKbps();
        const int bitrate = modelBitrate > 0 ? modelBitrate : station.bitrate;
        if (codec.isNotEmpty())
            line << "  |  " << codec;
        if (bitrate > 0)
            line << "  |  " << bitrate << " kbps";
    }
    // Only the first tag is shown: "jazz,blues" gives "jazz".
    if (station.tags.isNotEmpty())
        line << "  |  " << station.tags.upToFirstOccurrenceOf(",", false, false);
    return line;
}

void RadioPanel::timerCallback()
{
    if (!transport.isRadioActive() || isLinkFollower())
        return;
    const juce::String title = app::panelMetadataField(transport.getRadioNowPlayingTitle(), false);
    if (title.isNotEmpty())
        loadTrackArtworkAsync(app::panelMetadataField(transport.getRadioNowPlayingArtist(), true), title);
    else if (trackArtwork.isValid() || artworkKey.isNotEmpty())
    {
        // Runs once for each lost title: the reset empties both the cover and the key, so the next
        // tick does not come here again.
        resetTrackArtwork();
        if (stationLogo.isValid())
            transport.setRadioArtwork(stationLogo);
    }
    recordTrackHistory();
}
} // namespace lumentide::ui
