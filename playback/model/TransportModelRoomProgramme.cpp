/*
 * Sends a leader's programme to its followers and handles a cover and playback requests that come
 * from peers. broadcastProgramme sends the state and the transport flags first, then the cover and
 * the waveform if their key differs from the last one delivered. acceptRoomCover replaces the
 * artwork with a decoded picture. The two onDistributed handlers check a request, copy what they
 * need from it and post the playback itself to the model.
 */
#include "playback/model/LibraryPages.h"
#include "platform/text/OutsideText.h"
#include "playback/model/TransportModel.h"
#include "platform/images/ImageDecoder.h"

#include <cmath>
#include <cstring>

namespace lumentide::ui
{
namespace
{
constexpr size_t maxCoverBytes = 8388608;
constexpr size_t maxWaveformValues = 65536;
constexpr double lockedAfterSeconds = 3.0;
constexpr double lockedBelowPpm = 1000.0;

// N is deduced from the array, so the size passed on matches the field whatever its length.
template <size_t N>
void writeField(char (&field)[N], const juce::String& text)
{
    distributed::writeTextField(field, N, text.toStdString());
}
} // namespace

void TransportModel::broadcastProgramme(bool force)
{
    if (!leadsFollowers())
        return;
    using namespace distributed;
    const uint64_t session = linkNode.sessionCounter.load();
    const bool radio = isRadioActive();

    ProgrammeState state;
    state.header = makeHeader(ProgrammeStateType, sizeof(state), session);
    state.positionSeconds = positionSeconds();
    state.lengthSeconds = lengthSeconds();
    state.sampleRate = sourceSampleRate();
    state.bitsPerSample = sourceBitsPerSample();
    state.channels = sourceChannelCount();
    state.playbackMode = static_cast<uint8_t>(playbackMode());
    state.isDsd = isDsdSource() ? 1 : 0;
    state.playing = isPlaying() ? 1 : 0;
    state.radioPlaying = radio ? 1 : 0;
    // Without a snapshot both clock fields keep the message's initial values. An estimate observed
    // for 5 s at 40 ppm counts as locked, one observed for 2 s does not. servoRoomClock applies
    // the same two limits to a follower's own clock.
    if (app::ClockObserver::Snapshot clock; programmeClockSnapshot(clock))
    {
        state.clockPpm = static_cast<float>(clock.deviationPpm);
        state.clockLocked = clock.hasEstimate && clock.observedSeconds >= lockedAfterSeconds
                                    && std::abs(clock.deviationPpm) < lockedBelowPpm
                                ? 1
                                : 0;
    }
    const auto meters = meterSnapshot();
    // The four levels in MeterSnapshot's own order.
    state.levels[0] = meters.rms;
    state.levels[1] = meters.peak;
    state.levels[2] = meters.crestDb;
    state.levels[3] = meters.airEnergy;
    std::copy(meters.bands.begin(), meters.bands.end(), std::begin(state.bands));
    const auto titleText = title.get();
    const auto sourceText = sourceName.get();
    writeField(state.title, titleText);
    writeField(state.sourceText, sourceText);
    writeField(state.engineLabel, engineLabel());
    juce::String stationId, artist, nowTitle;
    if (radio)
    {
        // One lock spans all the fields, so station, artist and title belong together. The copies
        // serve the cover key, which is built after the lock is released.
        const juce::ScopedLock lock(radioLock);
        stationId = radioStationId;
        artist = radioNowPlayingArtist;
        nowTitle = radioNowPlayingTitle;
        writeField(state.radioStationId, radioStationId);
        writeField(state.radioStationName, radioStationName);
        writeField(state.radioCountry, radioCountry);
        writeField(state.nowPlayingArtist, radioNowPlayingArtist);
        writeField(state.nowPlayingTitle, radioNowPlayingTitle);
    }
    // force affects this message alone, as an inverted argument; the sends below pass a constant
    // true.
    linkNode.sendToFollowers(&state, sizeof(state), !force, false);

    TransportFlagsMessage flags;
    flags.header = makeHeader(TransportFlags, sizeof(flags), session);
    flags.shuffle = shuffle ? 1 : 0;
    flags.repeatMode = static_cast<uint8_t>(repeatMode);
    linkNode.sendToFollowers(&flags, sizeof(flags), true, false);

    juce::Image cover;
    if (radio)
    {
        // A juce::Image shares its pixels when copied, so the lock is held briefly and the PNG
        // encoding runs outside it.
        const juce::ScopedLock lock(radioArtworkLock);
        cover = radioArtwork;
    }
    else
    {
        cover = artwork;
    }
    if (cover.isValid())
    {
        const auto size = juce::String(cover.getWidth()) + "x" + juce::String(cover.getHeight());
        // The key describes the cover without reading its pixels, for example
        // Title|Source|600x600, so a cover already delivered is not encoded again. The RADIO
        // prefix keeps station pictures apart from track covers.
        const auto key = radio ? "RADIO|" + stationId + "|" + artist + "|" + nowTitle + "|" + size
                               : titleText + "|" + sourceText + "|" + size;
        if (key != lastCoverArtKey)
        {
            juce::MemoryOutputStream png;
            juce::PNGImageFormat format;
            if (format.writeImageToStream(cover, png) && png.getDataSize() >= 1 && png.getDataSize() <= maxCoverBytes)
            {
                const auto frame = makeBlockFrame(CoverArt, session, png.getData(),
                                                  static_cast<uint32_t>(png.getDataSize()), png.getDataSize());
                // The key is remembered after a successful send, so a failed one is tried again at
                // the next broadcast.
                if (linkNode.sendToFollowers(frame.data(), frame.size(), true, false))
                    lastCoverArtKey = key;
            }
        }
    }

    if (radio)
        return;
    const auto waveform = waveformOverview();
    // The key holds the number of values, not the values: an overview of the same length with new
    // contents does not cause another send.
    const auto key = titleText + "|" + sourceText + "|" + juce::String(static_cast<juce::uint64>(waveform.size()));
    if (waveform.empty() || waveform.size() > maxWaveformValues || key == lastWaveformPreviewKey)
        return;
    // The count is in floats and the size in bytes: 256 values make 1024 bytes.
    const auto frame = makeBlockFrame(WaveformPreview, session, waveform.data(), static_cast<uint32_t>(waveform.size()),
                                      waveform.size() * sizeof(float));
    if (linkNode.sendToFollowers(frame.data(), frame.size(), true, false))
        lastWaveformPreviewKey = key;
}

bool TransportModel::acceptRoomCover(const juce::MemoryBlock& bytes)
{
    // A peer's image is decoded only when its header declares a size the decoder can hold.
    auto image = platform::decodeImage(bytes.getData(), bytes.getSize());
    // A picture that cannot be decoded leaves the present artwork in place.
    if (!image.isValid())
        return false;
    artwork = image;
    return true;
}

void TransportModel::onDistributedRadioPlay(const distributed::RadioPlay& request)
{
    using distributed::readTextField;
    const auto text = [](const char* field, size_t limit) { return platform::decodeText(readTextField(field, limit)); };
    // The scheme test below sees the decoded text, the same string that is later played.
    const auto url = text(request.url, 511);
    // Only web streams: other schemes would have the decoder open local files or devices.
    if (!url.startsWithIgnoreCase("http://") && !url.startsWithIgnoreCase("https://"))
        return;
    // The lambda owns copies of the texts, because the request is a reference that may be gone by
    // the time it runs.
    post([id = text(request.stationId, 64), name = text(request.name, 95), url, country = text(request.country, 63),
          codec = text(request.codec, 31), bitrate = request.bitrateKbps](TransportModel& model)
         { model.playRadio(id, name, url, country, codec, bitrate, {}, AutoBest); });
}

void TransportModel::onDistributedLibraryPlayTrack(const distributed::LibraryPlayTrack& request)
{
    const auto folder = findLibraryAlbumById(request.albumKey);
    // The empty text is ruled out before a File is made from it, since JUCE expects an absolute
    // path there.
    if (folder.isEmpty() || !juce::File(folder).isDirectory())
        return;
    // The index counts in the page's listing; the queue playFolder plays is ordered its own way.
    const auto tracks = libraryAudioFiles(folder);
    // The index comes from a peer, so both ends are checked before it is used on the listing.
    if (request.trackIndex < 0 || request.trackIndex >= tracks.size())
        return;
    // Listed here, not on the message thread: the folder may lie on a share.
    post(
        [folder, path = tracks[request.trackIndex], listed = folderQueue(folder)](TransportModel& model)
        {
            // The queue kept for this folder, else the one listed.
            const auto& order = model.queue.isEmpty() || model.queueFolder != folder ? listed : model.queue;
            // The track is found by its path because the two orders can differ: the third file of
            // the listing may stand fifth in the queue. A path missing from the queue gives -1 and
            // nothing plays.
            if (const int index = order.indexOf(path); index >= 0)
                model.playFolderQueue(folder, index, [&listed] { return listed; });
        });
}
} // namespace lumentide::ui
