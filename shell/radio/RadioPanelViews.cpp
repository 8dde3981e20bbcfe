/*
 * Fills the page's station list from the favourites, the recents or the directory's results, and
 * makes two changes to the saved state: a favourite added or removed, and a track noted. The list
 * is a copy, so a change to its source shows once rebuildVisibleStations has run again. Both
 * changes go through changeState, which runs them at once and, while the state file is being read,
 * again on what was read; they must therefore stand being run twice.
 */
#include "shell/radio/RadioPanel.h"

#include "platform/text/FoldedText.h"
#include "platform/ui/UiNotifier.h"
#include "radio/nowplaying/NowPlayingText.h"

#include <algorithm>

namespace lumentide::ui
{
namespace
{
constexpr size_t maxTrackHistory = 80;

// Turns the bitrate box's choice into the least bitrate a station needs: id 3 gives 192. Ids 1 and
// 0 (nothing chosen) reach the default, whose 0 applyFilters takes as no limit.
int minimumBitrateForId(int id)
{
    switch (id)
    {
    case 2:
        return 128;
    case 3:
        return 192;
    case 4:
        return 256;
    case 5:
        return 320;
    default:
        return 0;
    }
}
} // namespace

void RadioPanel::setView(View next)
{
    view = next;
    if (view != Discover)
        filtersVisible = false;
    discoverButton.setToggleState(view == Discover, juce::dontSendNotification);
    favoritesButton.setToggleState(view == Favorites, juce::dontSendNotification);
    recentButton.setToggleState(view == Recent, juce::dontSendNotification);
    historyButton.setToggleState(view == History, juce::dontSendNotification);
    updateFilterControls();
    rebuildVisibleStations();
    // The list must be rebuilt before a row is chosen from it: the first row, or -1 when it is
    // empty, as it is in History.
    selectRow(visibleStations.empty() ? -1 : 0);
    if (view == History)
    {
        stationNameLabel.setText("NOW PLAYING HISTORY", juce::dontSendNotification);
        stationDetailLabel.setText("Metadata captured only when a station reports a usable artist/title",
                                   juce::dontSendNotification);
        nowPlayingTitleLabel.setText(trackHistory.empty() ? "No track history yet" : "Recent tracks",
                                     juce::dontSendNotification);
        nowPlayingArtistLabel.setText("Lumentide removes duplicates and technical payloads",
                                      juce::dontSendNotification);
        favoriteButton.setEnabled(false);
        stationLogo = {};
    }
    else
        updateHero();
    resized();
    repaint();
}

void RadioPanel::rebuildVisibleStations()
{
    switch (view)
    {
    case Favorites:
        visibleStations = *favorites;
        break;
    case Recent:
        visibleStations = recents;
        break;
    case History:
        visibleStations.clear();
        break;
    case Discover:
        visibleStations = directoryResults;
        if (hasActiveFilters())
            applyFilters();
        break;
    }
    stationList.updateContent();
}

bool RadioPanel::hasActiveFilters() const
{
    return countryEditor.getText().trim().isNotEmpty() || languageEditor.getText().trim().isNotEmpty()
           || codecFilterBox.getSelectedId() > 1 || bitrateFilterBox.getSelectedId() > 1;
}

void RadioPanel::applyFilters()
{
    if (view != Discover)
        return;
    const juce::String country = platform::foldedText(countryEditor.getText().trim());
    const juce::String language = platform::foldedText(languageEditor.getText().trim());
    const juce::String codec =
        codecFilterBox.getSelectedId() < 2 ? juce::String() : codecFilterBox.getText().trim().toUpperCase();
    const int minimumBitrate = minimumBitrateForId(bitrateFilterBox.getSelectedId());

    visibleStations.clear();
    for (const auto& station : directoryResults)
    {
        const juce::String stationCodec = station.codec.toUpperCase();
        // The codec is sought within the station's own text, so AAC also finds AAC+; MP3 also
        // accepts a station that gives its codec as MPEG.
        const bool codecMatches =
            codec.isEmpty() || stationCodec.contains(codec) || (codec == "MP3" && stationCodec.contains("MPEG"));
        if ((country.isEmpty() || platform::textHoldsFolded(station.country, country))
            && (language.isEmpty() || platform::textHoldsFolded(station.language, language)) && codecMatches
            && (minimumBitrate == 0 || station.bitrate >= minimumBitrate))
            visibleStations.push_back(station);
    }
    const int count = static_cast<int>(visibleStations.size());
    // Keeps the selected row where the filtered list allows: row 7 of a list now 3 long becomes
    // row 2, and -1 becomes row 0. An empty list is handled first, since its upper limit would be
    // -1.
    selectRow(count == 0 ? -1 : juce::jlimit(0, count - 1, selectedIndex));
    updateFilterControls();
    if (selectedIndex >= 0)
        updateHero();
}

void RadioPanel::toggleFavorite()
{
    if (view == History || selectedIndex < 0 || selectedIndex >= static_cast<int>(visibleStations.size()))
        return;
    // A copy, not a reference: the change may run again later, and setFavorite can rebuild the
    // list this comes from.
    const RadioStation station = visibleStations[static_cast<size_t>(selectedIndex)];
    // Decided on the favourites the page shows: made again on what a state file still being read
    // holds, an addition stays an addition and a removal a removal.
    const bool adding =
        std::none_of(favorites->begin(), favorites->end(), [&](const RadioStation& s) { return s.id == station.id; });
    changeState([this, station, adding] { setFavorite(station, adding); });
}

void RadioPanel::setFavorite(const RadioStation& station, bool adding)
{
    const auto found =
        std::find_if(favorites->begin(), favorites->end(), [&](const RadioStation& s) { return s.id == station.id; });
    // Ends here when the favourites are already as asked (an addition whose id is present, a
    // removal whose id is absent), so a second run changes nothing.
    if (adding == (found != favorites->end()))
        return;
    // The size and the position are taken before favoritesToChange, which may put a copy in place
    // of a vector that a write still holds; found would point into the old one, while the position
    // fits both.
    const size_t textBytes = stationTextBytes(adding ? station : *found);
    const auto place = found - favorites->begin();
    auto& changed = favoritesToChange();
    if (adding)
    {
        changed.insert(changed.begin(), station);
        favoriteTextBytes += textBytes;
    }
    else
    {
        changed.erase(changed.begin() + place);
        favoriteTextBytes -= textBytes;
    }
    // A favourite the state file cannot hold is refused, and the file stays as it was.
    if (!saveState() && adding)
    {
        changed.erase(changed.begin()); // a refused save shares nothing
        favoriteTextBytes -= textBytes;
        platform::showWarningBox("Radio favourites", "Lumentide could not add " + station.name
                                                         + " to your favourites: they already fill what the "
                                                           "radio keeps.");
        return;
    }
    if (going)
        return;
    if (view == Favorites)
        rebuildVisibleStations();
    updateHero();
}

void RadioPanel::recordTrackHistory()
{
    const juce::String title = app::panelMetadataField(transport.getRadioNowPlayingTitle(), false).trim();
    const juce::String artist = app::panelMetadataField(transport.getRadioNowPlayingArtist(), true).trim();
    if (title.isEmpty() || title.equalsIgnoreCase("live radio")
        || title.equalsIgnoreCase("waiting for station metadata"))
        return;
    const juce::String stationId = transport.getRadioStationId();
    const juce::String key = stationId + "|" + artist.toLowerCase() + "|" + title.toLowerCase();
    // Compared with the last track alone, ignoring case: a title reported again adds nothing, but
    // A, B, A gives three entries.
    if (key == lastTrackKey)
        return;
    lastTrackKey = key;
    // The time is taken once, as the entry is made, so a second run after the state file is read
    // keeps it. The key is tested outside the change, or that second run would be dropped as a
    // repeat.
    changeState(
        [this, entry = TrackHistoryEntry{stationId, transport.getRadioStationName(), artist, title,
                                         juce::Time::getCurrentTime()}]
        {
            trackHistory.insert(trackHistory.begin(), entry);
            // Entries stand newest first, so the cut takes the oldest: the 81st.
            if (trackHistory.size() > maxTrackHistory)
                trackHistory.resize(maxTrackHistory);
            if (view == History && !going)
                stationList.updateContent();
            saveState();
        });
}
} // namespace lumentide::ui
