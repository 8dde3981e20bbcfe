/*
 * Finds cover art for the song on air with a text search over HTTP, then a download of the image
 * that the first hit names. The page asks from the message thread, a worker does the transfers,
 * and the answer returns through the message queue. A key made of artist and title keeps one song
 * from being looked up twice, and a generation number rejects an answer that a newer song or a
 * reset has overtaken.
 */
#include "shell/radio/RadioPanel.h"

#include "platform/net/HttpBody.h"
#include "platform/text/NestingDepth.h"
#include "platform/text/OutsideText.h"
#include "radio/nowplaying/CoverImage.h"

#include <system_error>

namespace lumentide::ui
{
namespace
{
constexpr int artworkTimeoutMs = 5500;
constexpr size_t maxCoverBytes = 3 * 1024 * 1024;
// A search for one song answers with a few KB.
constexpr size_t maxSearchBytes = size_t(1) << 20;
constexpr std::chrono::milliseconds overallFetchTime{20000};

struct ArtworkRequest
{
    // The page can be deleted while a lookup runs, so the worker only carries this pointer along
    // and the message thread tests it.
    juce::Component::SafePointer<RadioPanel> page;
    juce::String searchBase, artist, title;
    uint64_t generation = 0;
};

// Each answer read up to a cap and within an overall time-out.
platform::net::HttpBody artworkGet(const juce::String& url, const juce::String& accept, size_t maxBytes,
                                   const std::atomic<bool>* stop)
{
    const auto options = platform::net::plainGetOptions("Lumentide/9.23", accept.toStdString(),
                                                        std::chrono::milliseconds(artworkTimeoutMs));
    return platform::net::fetchHttpBody(url.toStdString(), options, maxBytes, overallFetchTime, stop);
}

// Worker thread: the search, then the cover; a null image whenever a step fails. Raised as the page
// goes, stop cuts the transfer under way.
juce::Image lookUpCover(const ArtworkRequest& request, const std::atomic<bool>& stop)
{
    const juce::String term = request.artist.isNotEmpty() ? request.artist + " " + request.title : request.title;
    const juce::URL search = juce::URL(request.searchBase + "/search")
                                 .withParameter("term", term)
                                 .withParameter("entity", "song")
                                 .withParameter("limit", "1")
                                 .withParameter("media", "music");
    const auto answer = artworkGet(search.toString(true), "application/json", maxSearchBytes, &stop);
    if (!answer.complete())
        return {};
    const juce::var parsed = platform::parseJsonWithinDepth(
        platform::decodeText(answer.bytes.data(), answer.bytes.size(), platform::NotUtf8::replaced));
    // This points into the array that parsed holds, so parsed has to outlive it.
    const auto* results = parsed["results"].getArray();
    if (!parsed.isObject() || results == nullptr || results->isEmpty() || !results->getReference(0).isObject())
        return {};
    // The size is part of the address: one ending in 100x100bb.jpg becomes 300x300bb.jpg, and an
    // address without that piece passes unchanged. A missing field gives an empty string, which
    // the next test turns away.
    const juce::String cover = results->getReference(0)["artworkUrl100"].toString().replace("100x100bb", "300x300bb");
    if (!cover.startsWithIgnoreCase("http"))
        return {};
    const auto image = artworkGet(cover, "image/*", maxCoverBytes, &stop);
    return image.hasUsableStart() ? decodeCoverImage(image.bytes.data(), image.bytes.size()) : juce::Image();
}
} // namespace

void RadioPanel::loadTrackArtworkAsync(juce::String artist, juce::String title)
{
    artist = artist.trim();
    title = title.trim();
    const juce::String key = (artist + "|" + title).toLowerCase();
    // The timer comes here on each tick with a title. A song whose lookup found nothing keeps its
    // key too, so it is not searched again until the key is cleared or another song comes.
    if (title.isEmpty() || key == artworkKey)
        return;
    artworkKey = key;
    trackArtwork = {};
    if (stationLogo.isValid())
        transport.setRadioArtwork(stationLogo);
    repaint();

    // The increment comes first, so the request carries the new number and lookups still under way
    // no longer match.
    ArtworkRequest request{this, musicSearchBase, artist, title, ++artworkGeneration};
    try
    {
        lookups.start(
            [request = std::move(request)](const std::atomic<bool>& stop) mutable
            {
                const juce::Image cover = lookUpCover(request, stop);
                juce::MessageManager::callAsync(
                    [request = std::move(request), cover]
                    {
                        auto* page = request.page.getComponent();
                        if (page != nullptr)
                            page->showTrackArtwork(cover, request.generation);
                    });
            });
    }
    catch (const std::system_error&)
    {
        // No thread for the lookup: the logo stays published, as when no cover is found.
    }
}

void RadioPanel::showTrackArtwork(const juce::Image& cover, uint64_t generation)
{
    // If request 4 answers after request 5 was made, its cover is dropped here.
    if (artworkGeneration.load() != generation)
        return;
    trackArtwork = cover;
    if (cover.isValid())
        transport.setRadioArtwork(cover);
    else if (stationLogo.isValid())
        transport.setRadioArtwork(stationLogo);
    repaint();
}

void RadioPanel::resetTrackArtwork()
{
    trackArtwork = {};
    artworkKey.clear();
    // Clearing the key lets the same song be looked up again; the new number discards a lookup
    // still running.
    ++artworkGeneration;
}
} // namespace lumentide::ui
