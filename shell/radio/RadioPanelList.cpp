/*
 * Draws the station and history rows, asks the directory for stations and starts the one chosen. A
 * search and the top list share one callback, which ends in showDirectoryResult(): it replaces the
 * results, rebuilds the visible rows and then selects the first. Playing waits until the stored
 * state has been read; playStation() then stops a station already live, or applies its special
 * cases, saves the station among the recents and hands the transport its stream with the
 * alternatives. selectedIndex refers to visibleStations, so history rows can be neither selected
 * nor played from here.
 */
#include "shell/radio/RadioPanel.h"

#include "platform/ui/Palette.h"

#include <algorithm>

namespace lumentide::ui
{
namespace
{
const juce::Colour brightText(0xffeff1f3);
constexpr size_t maxRecents = 24;

bool isQuarantined(const juce::String& name, const juce::String& country)
{
    // The comparisons heed case, so both arguments have to be trimmed and in upper case, as
    // playStation() prepares them. The first name must match whole, the second may be part of a
    // longer one.
    return country.contains("ITALY") && (name == "RTL 102.5" || name.contains("RADIO ITALIA SOLO MUSICA ITALIANA"));
}

juce::String firstTag(const juce::String& tags) { return tags.upToFirstOccurrenceOf(",", false, false); }
} // namespace

juce::String stationCodecLabel(const RadioStation& station)
{
    // The name outranks the codec field: a station called "Jazz FLAC" listed as "ogg" is labelled
    // FLAC. Without such a word the field is used, and the result can be empty, for which the row
    // painter writes STREAM.
    if (station.name.containsIgnoreCase("FLAC"))
        return "FLAC";
    if (station.name.containsIgnoreCase("ALAC"))
        return "ALAC";
    if (station.name.containsIgnoreCase("PCM") || station.name.containsIgnoreCase("WAV"))
        return "PCM";
    return station.codec.trim().toUpperCase();
}

int RadioPanel::getNumRows()
{
    return static_cast<int>(view == History ? trackHistory.size() : visibleStations.size());
}

void RadioPanel::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    // A list box may ask for rows past the last one to fill its height, and these have no entry
    // behind them.
    if (row < 0 || row >= getNumRows())
        return;
    const float w = static_cast<float>(std::max(0, width - 28));
    const float lines = static_cast<float>(std::max(0, height - 16));
    // The first line gets up to 25 pixels and the second what is left: a row 58 high has 42 to
    // share, so 25 and 17. At 30 high the first takes all 14 and the second has none.
    const float topHeight = std::min(lines, 25.0f);
    const juce::Rectangle<float> top(19.0f, 8.0f, w, topHeight);
    const juce::Rectangle<float> second(19.0f, 8.0f + topHeight, w, lines - topHeight);
    const juce::Rectangle<float> background(5.0f, 4.0f, static_cast<float>(width - 10), static_cast<float>(height - 8));

    if (view == History)
    {
        const auto& entry = trackHistory[static_cast<size_t>(row)];
        if (row % 2 == 1)
        {
            g.setColour(palette::cardHover().withAlpha(uint8_t(0x4c)));
            g.fillRoundedRectangle(background, 7.0f);
        }
        // The time gets 230 pixels while the song keeps at least 220: a width of 800 splits into
        // 570 and 230, 300 into 220 and 80. Below 220 the song takes it all.
        const float left = std::min(w, std::max(220.0f, w - 230.0f));
        g.setColour(brightText);
        g.setFont(juce::Font(13.5f, juce::Font::bold));
        const juce::String line = entry.artist.isEmpty() ? entry.title : entry.artist + " - " + entry.title;
        g.drawFittedText(line, top.withWidth(left).toNearestInt(), juce::Justification::centredLeft, 1);
        g.setColour(palette::accent());
        g.setFont(juce::Font(10.0f, juce::Font::bold));
        const auto local = entry.time;
        g.drawText(juce::String(local.getHours()) + ":" + juce::String(local.getMinutes()).paddedLeft('0', 2),
                   top.withTrimmedLeft(left), juce::Justification::centredRight, false);
        g.setColour(palette::textDim());
        g.setFont(juce::Font(10.5f, juce::Font::plain));
        g.drawFittedText(entry.stationName, second.toNearestInt(), juce::Justification::centredLeft, 1);
        return;
    }

    const auto& station = visibleStations[static_cast<size_t>(row)];
    if (rowIsSelected)
    {
        g.setColour(palette::accent().withAlpha(uint8_t(0x1a)));
        g.fillRoundedRectangle(background, 7.0f);
        g.setColour(palette::accent().withAlpha(uint8_t(0xa6)));
        g.fillRoundedRectangle(5.0f, 4.0f, 3.0f, static_cast<float>(height - 8), 1.5f);
    }
    else if (row % 2 == 1)
    {
        g.setColour(palette::cardHover().withAlpha(0.3f));
        g.fillRoundedRectangle(background, 7.0f);
    }

    // The same split as in the history, with 330 pixels set aside for codec and bitrate.
    const float left = std::min(w, std::max(220.0f, w - 330.0f));
    g.setColour(brightText);
    g.setFont(juce::Font(14.0f, juce::Font::bold));
    g.drawFittedText(station.name, top.withWidth(left).toNearestInt(), juce::Justification::centredLeft, 1);

    const bool live = transport.isRadioActive() && transport.getRadioStationId() == station.id;
    juce::String codec;
    if (live)
        codec = transport.getRadioCodec().toUpperCase();
    if (codec.isEmpty())
        codec = stationCodecLabel(station);
    if (codec.isEmpty())
        codec = "STREAM";
    int bitrate = live ? transport.getRadioBitrateKbps() : 0;
    // A live stream that has not reported its bitrate yet falls back to the directory's figure,
    // and so does a row that is not playing. If both are unknown the number is left out and the
    // label stays dim.
    if (bitrate < 1)
        bitrate = station.bitrate;
    if (bitrate > 0)
        codec << "  " << bitrate << " kbps";
    g.setColour(bitrate >= 256 ? palette::accent() : palette::textDim());
    g.setFont(juce::Font(10.5f, juce::Font::bold));
    g.drawText(codec, top.withTrimmedLeft(left), juce::Justification::centredRight, true);

    juce::String details = station.country.isNotEmpty() ? station.country : juce::String("Unknown country");
    if (station.language.isNotEmpty())
        details << "  |  " << station.language;
    if (station.tags.isNotEmpty())
        details << "  |  " << firstTag(station.tags);
    g.setColour(palette::textDim());
    g.setFont(juce::Font(10.5f, juce::Font::plain));
    g.drawFittedText(details, second.toNearestInt(), juce::Justification::centredLeft, 1);
}

void RadioPanel::listBoxItemClicked(int row, const juce::MouseEvent&)
{
    // A history row's number would pick an unrelated entry of visibleStations.
    if (view == History)
        return;
    selectedIndex = row;
    updateHero();
}

void RadioPanel::listBoxItemDoubleClicked(int row, const juce::MouseEvent& event)
{
    if (view == History)
        return;
    listBoxItemClicked(row, event);
    playSelectedStation();
}

RadioDirectory::ResultCallback RadioPanel::directoryResultCallback()
{
    // The answer can come after the page is gone, so the callback holds a pointer that turns null
    // with it.
    return
        [page = juce::Component::SafePointer<RadioPanel>(this)](std::vector<RadioStation> stations, juce::String error)
    {
        if (page != nullptr)
            page->showDirectoryResult(std::move(stations), std::move(error));
    };
}

void RadioPanel::beginSearch()
{
    setView(Discover);
    const juce::String text = searchEditor.getText().trim();
    if (text.isEmpty())
    {
        refreshTopStations();
        return;
    }
    directory.search(text, directoryResultCallback());
}

void RadioPanel::refreshTopStations()
{
    setView(Discover);
    directory.fetchTopStations(directoryResultCallback());
}

void RadioPanel::showDirectoryResult(std::vector<RadioStation> stations, juce::String error)
{
    directoryResults = std::move(stations);
    // A directory that could not be reached leaves the list as empty as a search that found
    // nothing: the list says which it was.
    directoryError = std::move(error);
    rebuildVisibleStations();
    // Only after the rebuild does row 0 mean the first of the new stations; -1 stands for no
    // selection.
    selectRow(visibleStations.empty() ? -1 : 0);
    updateHero();
    // The header's count and the list's message.
    repaint(getLocalBounds().withTop(listPanelTop()));
}

juce::String RadioPanel::getListMessage() const
{
    // The directory's error explains an empty list only in the view that shows its results.
    return view == Discover && visibleStations.empty() ? directoryError : juce::String();
}

void RadioPanel::selectRow(int index)
{
    selectedIndex = index;
    // The list box accepts only rows within the count it last read, so it has to read the new
    // count before a row is selected.
    stationList.updateContent();
    if (index >= 0)
        stationList.selectRow(index, false, true);
    else
        stationList.deselectAllRows();
}

void RadioPanel::playSelectedStation()
{
    if (selectedIndex < 0 || selectedIndex >= static_cast<int>(visibleStations.size()))
        return;
    // With the quality policy the state file holds, or the one chosen after it.
    whenStateRead([this, station = visibleStations[static_cast<size_t>(selectedIndex)]] { playStation(station); });
}

void RadioPanel::playStation(RadioStation station)
{
    if (isLinkFollower())
        return;
    // Playing the station that is already on air works as a stop.
    if (transport.isRadioActive() && transport.getRadioStationId() == station.id)
    {
        transport.stopRadio();
        return;
    }

    const juce::String nameKey = station.name.trim().toUpperCase();
    const juce::String countryKey = station.country.trim().toUpperCase();
    // Tested before the recents are touched, so a station turned away here is neither saved nor
    // played.
    if (isQuarantined(nameKey, countryKey))
    {
        stationNameLabel.setText(station.name + "  -  QUARANTINED", juce::dontSendNotification);
        nowPlayingTitleLabel.setText("Stream blocked by Lumentide safety policy", juce::dontSendNotification);
        nowPlayingArtistLabel.setText("Decoder isolation required before this station can be enabled",
                                      juce::dontSendNotification);
        repaint();
        return;
    }
    // The name must be exactly RMC; a longer one goes on unchanged. The alternatives are cleared
    // along with the address, or the candidates below would lead back to the listed streams. The
    // copy is altered before it is saved, so the recents hold the new address too.
    if (nameKey == "RMC" && countryKey.contains("FRANCE"))
    {
        station.url = directory.getConfig().redirectStreamUrl;
        station.codec = "MP3";
        station.bitrate = 128;
        station.alternateUrls.clear();
        station.alternateStreams.clear();
    }

    // Taking out the old entry first makes a replayed station move to the front instead of
    // appearing twice. A 25th station pushes out the oldest.
    std::erase_if(recents, [&](const RadioStation& s) { return s.id == station.id; });
    recents.insert(recents.begin(), station);
    if (recents.size() > maxRecents)
        recents.resize(maxRecents);
    saveState();

    std::vector<TransportModel::RadioPlaybackCandidate> candidates;
    // Streams with a known codec and bitrate go first, then bare addresses not yet taken. With
    // main address A, streams A and B and addresses B and C, the candidates are B with its details
    // and C with bitrate 0. A is left out because it is passed on its own.
    for (const auto& stream : station.alternateStreams)
        if (beginsWithHttp(stream.url) && stream.url != station.url)
            candidates.push_back({stream.url, stream.codec, stream.bitrate});
    for (const auto& alternate : station.alternateUrls)
        if (beginsWithHttp(alternate) && alternate != station.url
            && std::none_of(candidates.begin(), candidates.end(), [&](const auto& c) { return c.url == alternate; }))
            candidates.push_back({alternate, {}, 0});

    const int policyId = qualityPolicyBox.getSelectedId();
    // Any other id, including the 0 of a box with nothing selected, means AutoBest.
    const auto policy = policyId == 2   ? TransportModel::LosslessNative
                        : policyId == 3 ? TransportModel::Compatibility
                                        : TransportModel::AutoBest;
    // When set, this receives the whole request in place of the transport; the recents have been
    // saved by then.
    if (playRadioForTesting)
    {
        playRadioForTesting({station.id, station.name, station.url, station.country, station.codec, station.bitrate,
                             std::move(candidates), policy});
        return;
    }
    transport.playRadio(station.id, station.name, station.url, station.country, station.codec, station.bitrate,
                        std::move(candidates), policy);
}
} // namespace lumentide::ui
