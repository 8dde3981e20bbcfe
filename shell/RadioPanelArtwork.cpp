/*
 * Looks up a cover for the current track on the web and publishes it to the panel and the
 * transport. loadTrackArtworkAsync starts a detached thread, lookUpCover makes two blocking
 * requests there, and the image returns to the message thread for showTrackArtwork. artworkKey
 * stops a second search for the same track, and artworkGeneration drops answers that a newer track
 * or a reset has overtaken.
 */
#include "shell/RadioPanel.h"

#include "radio/CoverImage.h"

#include <thread>

namespace lumentide::ui
{
namespace
{
constexpr int artworkTimeoutMs = 5500;
constexpr size_t maxCoverBytes = 3 * 1024 * 1024;

struct ArtworkRequest
{
    // The panel may be deleted while the lookup runs; the pointer then reads null when the answer
    // arrives.
    juce::Component::SafePointer<RadioPanel> page;
    juce::String searchBase, artist, title;
    uint64_t generation = 0;
};

std::unique_ptr<juce::InputStream> openGet(const juce::URL& url, int redirects, const juce::String& accept)
{
    return url.createInputStream(juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                                     .withConnectionTimeoutMs(artworkTimeoutMs)
                                     .withNumRedirectsToFollow(redirects)
                                     .withExtraHeaders("User-Agent: Lumentide/9.23\r\nAccept: " + accept + "\r\n"));
}

// Worker thread: the search, then the cover; a null image whenever a step fails.
juce::Image lookUpCover(const ArtworkRequest& request)
{
    // Artist "Miles Davis" and title "So What" search for "Miles Davis So What"; without an artist
    // the title stands alone.
    const juce::String term = request.artist.isNotEmpty() ? request.artist + " " + request.title : request.title;
    const juce::URL search = juce::URL(request.searchBase + "/search")
                                 .withParameter("term", term)
                                 .withParameter("entity", "song")
                                 .withParameter("limit", "1")
                                 .withParameter("media", "music");
    auto answer = openGet(search, 4, "application/json");
    if (answer == nullptr)
        return {};
    // Text that is no JSON object gives a void value, whose "results" yields a null array, so the
    // checks below catch it.
    const juce::var parsed = juce::JSON::parse(answer->readEntireStreamAsString());
    const auto* results = parsed["results"].getArray();
    if (!parsed.isObject() || results == nullptr || results->isEmpty() || !results->getReference(0).isObject())
        return {};
    // Asks for the larger picture by name: "100x100bb.jpg" becomes "300x300bb.jpg". An address
    // without that part is used as it is, and a missing field gives an empty string that the next
    // test rejects.
    const juce::String cover = results->getReference(0)["artworkUrl100"].toString().replace("100x100bb", "300x300bb");
    if (!cover.startsWithIgnoreCase("http"))
        return {};
    auto image = openGet(juce::URL(cover), 5, "image/*");
    if (image == nullptr)
        return {};
    juce::MemoryBlock bytes;
    // The cap bounds the memory one reply can take: reading stops at 3,145,728 bytes.
    image->readIntoMemoryBlock(bytes, static_cast<ssize_t>(maxCoverBytes));
    return decodeCoverImage(bytes.getData(), bytes.getSize());
}
} // namespace

void RadioPanel::loadTrackArtworkAsync(juce::String artist, juce::String title)
{
    artist = artist.trim();
    title = title.trim();
    // Callers repeat the same track, so an unchanged key ends the call here. The key also outlives
    // a failed search, which is therefore not retried until the track changes or resetTrackArtwork
    // clears it.
    const juce::String key = (artist + "|" + title).toLowerCase();
    if (title.isEmpty() || key == artworkKey)
        return;
    artworkKey = key;
    // The previous track's cover goes at once, and the station logo stands in while the search
    // runs.
    trackArtwork = {};
    if (stationLogo.isValid())
        transport.setRadioArtwork(stationLogo);
    repaint();

    // Raising the generation before the thread starts makes each earlier lookup still in flight
    // out of date.
    ArtworkRequest request{this, musicSearchBase, artist, title, ++artworkGeneration};
    try
    {
        std::thread(
            [request = std::move(request)]() mutable
            {
                const juce::Image cover = lookUpCover(request);
                juce::MessageManager::callAsync(
                    [request = std::move(request), cover]
                    {
                        auto* page = request.page.getComponent();
                        if (page != nullptr)
                            page->showTrackArtwork(cover, request.generation);
                    });
            })
            .detach();
    }
    catch (const std::system_error&)
    {
        // No thread for the lookup: the logo stays published, as when no cover is found.
    }
}

void RadioPanel::showTrackArtwork(const juce::Image& cover, uint64_t generation)
{
    // If lookup 4 is running when a new track starts lookup 5, the answer to 4 ends here, however
    // late it comes.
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
    // Clearing the key alone would still let a running lookup put its cover back.
    ++artworkGeneration;
}
} // namespace lumentide::ui
