/*
 * Switches the panel between its views and derives visibleStations from the list behind each.
 * setView stores the new view first, because the steps after it read it, then rebuilds the list,
 * selects a row and refreshes the hero. applyFilters starts from directoryResults each time and
 * leaves it unchanged, so loosening a filter brings stations back.
 */
#include "shell/RadioPanel.h"

namespace lumentide::ui
{
namespace
{
// Maps the bitrate box's item id to kbps: 4 gives 256, while 0 and 1 fall to the default and mean
// no minimum.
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
    // No notification is sent, so setting the buttons from code does not trigger their click
    // handling.
    discoverButton.setToggleState(view == Discover, juce::dontSendNotification);
    favoritesButton.setToggleState(view == Favorites, juce::dontSendNotification);
    recentButton.setToggleState(view == Recent, juce::dontSendNotification);
    historyButton.setToggleState(view == History, juce::dontSendNotification);
    updateFilterControls();
    rebuildVisibleStations();
    // Only after the rebuild does the row index refer to the new list; -1 stands for no selection.
    selectRow(visibleStations.empty() ? -1 : 0);
    if (view == History)
    {
        // History has no station to select, and updateHero would return at once and leave the last
        // station's texts, so the labels are written here.
        stationNameLabel.setText("NOW PLAYING HISTORY", juce::dontSendNotification);
        stationDetailLabel.setText("Metadata captured only when a station reports a usable artist/title",
                                   juce::dontSendNotification);
        nowPlayingTitleLabel.setText(trackHistory.empty() ? "No track history yet" : "Recent tracks",
                                     juce::dontSendNotification);
        nowPlayingArtistLabel.setText("Lumentide removes duplicates and technical payloads",
                                      juce::dontSendNotification);
        favoriteButton.setEnabled(false);
        // Without a logo, paint falls back to letters in the tile.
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
        visibleStations = favorites;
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
    // The list box has to be told that its row count may have changed.
    stationList.updateContent();
}

bool RadioPanel::hasActiveFilters() const
{
    // Ids 0 and 1 both count as no choice, matching the tests in applyFilters.
    return countryEditor.getText().trim().isNotEmpty() || languageEditor.getText().trim().isNotEmpty()
           || codecFilterBox.getSelectedId() > 1 || bitrateFilterBox.getSelectedId() > 1;
}

void RadioPanel::applyFilters()
{
    if (view != Discover)
        return;
    // Text filters match any part of the field in either case, so "ger" finds "Germany"; an empty
    // filter accepts every station.
    const juce::String country = countryEditor.getText().trim().toLowerCase();
    const juce::String language = languageEditor.getText().trim().toLowerCase();
    const juce::String codec =
        codecFilterBox.getSelectedId() < 2 ? juce::String() : codecFilterBox.getText().trim().toUpperCase();
    const int minimumBitrate = minimumBitrateForId(bitrateFilterBox.getSelectedId());

    visibleStations.clear();
    for (const auto& station : directoryResults)
    {
        const juce::String stationCodec = station.codec.toUpperCase();
        // Stations listed as "audio/mpeg" must pass the MP3 filter too.
        const bool codecMatches =
            codec.isEmpty() || stationCodec.contains(codec) || (codec == "MP3" && stationCodec.contains("MPEG"));
        // A station whose bitrate is 0 fails whenever a minimum is set.
        if ((country.isEmpty() || station.country.toLowerCase().contains(country))
            && (language.isEmpty() || station.language.toLowerCase().contains(language)) && codecMatches
            && (minimumBitrate == 0 || station.bitrate >= minimumBitrate))
            visibleStations.push_back(station);
    }
    const int count = static_cast<int>(visibleStations.size());
    // The selection keeps its position, not its station: row 7 becomes row 2 when three stations
    // remain, and -1 becomes row 0.
    selectRow(count == 0 ? -1 : juce::jlimit(0, count - 1, selectedIndex));
    updateFilterControls();
    if (selectedIndex >= 0)
        updateHero();
}
} // namespace lumentide::ui
