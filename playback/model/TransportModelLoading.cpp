#include "playback/model/TransportModel.h"

#include "platform/files/FileStatus.h"
#include "platform/files/Paths.h"
#include "platform/nas/ShareAsk.h"
#include "platform/ui/UiNotifier.h"

namespace lumentide::ui
{
namespace
{
constexpr double networkPrebufferSeconds = 1.25;
constexpr double localPrebufferSeconds = 0.9;
constexpr double rewindMarginSeconds = 0.08;
} // namespace

bool TransportModel::leadsFollowers() const { return linkNode.followerCount > 0 && linkNode.joined == 0; }

bool TransportModel::isFollower() const { return linkNode.joined != 0; }

void TransportModel::disarmDopStart()
{
    dopEngine.startArmed = false;
    dopEngine.startTargetNs = 0;
    dopEngine.actualStartNs = 0;
}

TransportModel::TrackPlace TransportModel::placeOf(const juce::String& path) const
{
    const auto album = albumFolder.get();
    // Exact: folders whose names differ in letter case are different folders here.
    const bool inAlbum = album.isNotEmpty()
                         && (platform::paths::parentPath(path) == album || path.startsWith(album + "/")
                             || path.startsWith(album + "\\"));
    return {inAlbum, platform::paths::isNetworkPath(path) || (inAlbum && albumIsNetwork)};
}

void TransportModel::stopWhatSounds()
{
    pauseRoom(true);
    stopRadio();
    const juce::ScopedLock transition(outputTransitionLock);
    dopEngine.stop();
}

bool TransportModel::loadFile(const juce::String& path, bool autoPlay) { return loadTrack(path, autoPlay, {}); }

bool TransportModel::loadTrack(const juce::String& path, bool autoPlay, LoadDone done)
{
    // The newest load wins: one still waiting on a share is not taken when it answers.
    dropShareLoad();
    const auto place = placeOf(path);
    // The callers make the track current before they load it, and it stays so when it does not load.
    const bool current = path.isNotEmpty() && path == currentTrackPath();
    if (const auto refusal = refusalOf(path, place.network); refusal.isNotEmpty())
    {
        // The current entry is told as one that does not decode is; another path (a measurement
        // sweep) changes nothing.
        if (current)
        {
            stopWhatSounds();
            statusMessage = refusal;
            showFailedTrack(path, place.network, place.inAlbum);
            tellFailedLoad(path);
        }
        if (done)
            done(false);
        return false;
    }
    trackIsNetwork = place.network;
    stopWhatSounds();
    if (place.network)
    {
        askShare(path, autoPlay, place.inAlbum, std::move(done));
        return true;
    }
    return takeTrack(path, autoPlay, place, std::nullopt, done);
}

bool TransportModel::isWaitingLoad(uint64_t token) const
{
    return shareLoad.has_value() && shareLoad->token == token && token == loadToken
           && shareLoad->takeovers == roomTakeovers.load();
}

void TransportModel::askShare(const juce::String& path, bool autoPlay, bool inAlbum, LoadDone done)
{
    const uint64_t token = ++loadToken;
    auto ask = std::make_shared<platform::ShareAsk>();
    shareLoad = ShareLoad{path, autoPlay, inAlbum, std::move(done), token, ask, roomTakeovers.load()};
    waitingOnShare = true;
    // Meanwhile nothing sounds and nothing advances, and the views name the track asked for, with
    // nothing of the track before; the output stays open for the stream that follows.
    player.playing = false;
    player.ended = false;
    autoAdvanceArmed = false;
    endStallTicks = 0;
    notifiedPlaying = false;
    notifiedPosition = 0.0;
    nameTrack(path, true, inAlbum);
    forgetWaveform();
    sendChangeMessage();

    const bool pcmView = player.mode != DIRECT;
    const auto alive = aliveWeak;
    const bool started = platform::runUnwaited(
        "Lumentide Share Reader", ask,
        [alive, model = this, token, ask, path, pcmView]
        {
            // The whole read waits on the share, but for the decoding of what it read; a load let go
            // meanwhile stops at its next piece.
            auto prepared = std::make_shared<app::WasapiDuplexEngine::PreparedSource>();
            {
                const platform::ShareCall reading;
                *prepared = app::WasapiDuplexEngine::prepareSource(platform::paths::toWide(path), pcmView);
            }
            // What was let go closes here, on a thread nothing waits for: closing a file on a share
            // waits on the share too.
            if (ask->dropped())
                return;
            postWhileAlive(alive, model,
                           [token, prepared](TransportModel& transport)
                           { transport.shareAnswered(token, std::move(*prepared)); });
        });
    if (!started)
    {
        shareUnanswered(token);
        return;
    }
    platform::watchShareSilence(ask,
                                [alive, model = this, token]
                                {
                                    if (alive.lock() != nullptr)
                                        model->shareUnanswered(token);
                                });
}

void TransportModel::shareAnswered(uint64_t token, app::WasapiDuplexEngine::PreparedSource prepared)
{
    if (!isWaitingLoad(token))
    {
        // A room took the player meanwhile: the load it replaced goes.
        if (shareLoad.has_value() && shareLoad->token == token)
            dropTakenOverLoad();
        // Closing a file on a share waits on the share as well: the late answer goes on a thread.
        if (prepared.wav != nullptr)
            platform::runUnwaited("Lumentide Share Reader",
                                  [late = std::make_shared<app::WasapiDuplexEngine::PreparedSource>(
                                       std::move(prepared))]() mutable { late.reset(); });
        return;
    }
    auto load = std::move(*shareLoad);
    load.ask->drop(); // its watch ends
    shareLoad.reset();
    waitingOnShare = false;
    takeTrack(load.path, load.autoPlay, {load.inAlbum, true}, std::move(prepared), load.done);
}

void TransportModel::shareUnanswered(uint64_t token)
{
    if (!isWaitingLoad(token))
        return;
    const auto path = shareLoad->path;
    const bool inAlbum = shareLoad->inAlbum;
    const auto done = shareLoad->done;
    dropShareLoad();
    statusMessage = juce::String(platform::shareNotAnsweringText);
    if (path == currentTrackPath())
        showFailedTrack(path, true, inAlbum);
    else
    {
        holdStopped();
        sendChangeMessage();
    }
    tellFailedLoad(path);
    if (done)
        done(false);
}

void TransportModel::dropShareLoad()
{
    ++loadToken;
    waitingOnShare = false;
    if (shareLoad.has_value())
        shareLoad->ask->drop();
    shareLoad.reset();
    if (listingAsk != nullptr)
        listingAsk->drop();
    listingAsk.reset();
}

void TransportModel::dropTakenOverLoad()
{
    if (!shareLoad.has_value() || shareLoad->takeovers == roomTakeovers.load())
        return;
    dropShareLoad();
    sendChangeMessage();
}

bool TransportModel::takeTrack(const juce::String& path, bool autoPlay, TrackPlace place,
                               std::optional<app::WasapiDuplexEngine::PreparedSource> prepared, const LoadDone& done)
{
    const auto finish = [&done](bool loaded)
    {
        if (done)
            done(loaded);
        return loaded;
    };
    const bool network = place.network, inAlbum = place.inAlbum;
    const bool current = path.isNotEmpty() && path == currentTrackPath();
    // A local file is read here, as it always was: a stream switched while the output runs, anything
    // else once what sounds has stopped.
    const std::wstring widePath = platform::paths::toWide(path);
    std::wstring error;
    bool swapped = false;
    if (player.isRunning() && !player.hasDsdPayload())
        swapped = prepared ? player.swapStreamingSource(*prepared, error) : player.swapStreamingSource(widePath, error);
    if (!swapped)
    {
        error.clear();
        {
            const juce::ScopedLock transition(outputTransitionLock);
            player.stop();
        }
        if (!(prepared ? player.loadPrepared(std::move(*prepared), error) : player.loadFile(widePath, error)))
        {
            statusMessage = juce::String(error.c_str());
            if (current)
                showFailedTrack(path, network, inAlbum);
            else
            {
                // Another file than the current entry (a measurement sweep): the track loaded
                // before stays, stopped.
                holdStopped();
                sendChangeMessage();
            }
            tellFailedLoad(path);
            return finish(false);
        }
    }
    failedTrackPath.clear();

    nameTrack(path, network, inAlbum);
    statusMessage = juce::String();
    advancing = false;
    if (network)
        prepareWaveform(path);

    if (asioPcm.isRunning())
        asioPcm.resetForNewTrack();

    const bool roomStart = autoPlay && leadsFollowers();
    player.networkPrebufferSeconds = std::min(network ? networkPrebufferSeconds : localPrebufferSeconds, 4.0);
    player.ended = false;
    player.playing = autoPlay && !roomStart;
    // A track that loaded is shown even when its output does not start; the failure stays reported.
    if (!swapped && !startOutputForLoadedSource())
    {
        showLoadedTrack(path, network, false);
        return finish(false);
    }
    if (dopEngine.active)
    {
        dopEngine.playing = autoPlay && !roomStart;
    }
    else
    {
        player.ended = false;
        player.playing = autoPlay && !roomStart;
    }

    // A room refused for want of a native output leaves the track playing here.
    if (roomStart && !startRoomSession() && !isPlaying())
    {
        showLoadedTrack(path, network, false);
        return finish(false);
    }
    queueNextForPrefetch();
    showLoadedTrack(path, network, autoPlay);
    return finish(true);
}

juce::String TransportModel::refusalOf(const juce::String& path, bool network)
{
    if (!isPlayableExtension(path))
        return "Lumentide plays WAV, FLAC, MP3, DSF and DFF files.";
    // A share is not asked here: it may not answer.
    if (network)
        return {};
    const juce::File file(juce::File::isAbsolutePath(path) ? path : juce::String());
    if (path.isEmpty() || !file.exists())
        return "The file is no longer there.";
    return file.existsAsFile() ? juce::String() : juce::String("The path no longer names a file.");
}

void TransportModel::tellFailedLoad(const juce::String& path) const
{
    // Which file it was: the decoder's text does not say.
    platform::showWarningBox("Lumentide Codec Core", statusMessage.get() + "\n\n" + platform::paths::fileName(path));
}

void TransportModel::nameTrack(const juce::String& path, bool network, bool inAlbum)
{
    title = platform::paths::fileStem(path);
    const auto folderName = platform::paths::fileName(platform::paths::parentPath(path));
    const bool keepArtwork = sourceName.get() == folderName && artwork.isValid();
    sourceName = folderName;
    if (albumArtwork.isValid() && inAlbum)
        artwork = albumArtwork;
    else if (!keepArtwork)
    {
        if (network)
            artwork = {};
        else
            findFolderArtwork(path);
    }
}

void TransportModel::holdStopped()
{
    player.playing = false;
    player.ended = false;
    advancing = false;
    autoAdvanceArmed = false;
    endStallTicks = 0;
    notifiedPlaying = false;
}

void TransportModel::showFailedTrack(const juce::String& path, bool network, bool inAlbum)
{
    // Nothing is left that could play another track than the current entry, and the levels read
    // silence.
    {
        const juce::ScopedLock transition(outputTransitionLock);
        asioPcm.close();
        player.stop();
    }
    player.unloadSource();
    holdStopped();
    notifiedPosition = 0.0;
    prefetchRequested = false;
    trackIsNetwork = network;
    nameTrack(path, network, inAlbum);
    // No waveform: the one before belongs to another track, and this one has none to read.
    forgetWaveform();
    failedTrackPath = path;
    sendChangeMessage();
}

void TransportModel::forgetWaveform()
{
    ++waveformGeneration;
    {
        const juce::ScopedLock lock(waveformLock);
        liveWaveform.clear();
    }
    stopWaveformCapture();
    waveformBuildPending = false;
}

bool TransportModel::currentTrackFailed() const
{
    return failedTrackPath.isNotEmpty() && !isFollower() && !isRadioActive() && !player.hasLoadedFile()
           && failedTrackPath == currentTrackPath();
}

void TransportModel::showLoadedTrack(const juce::String& path, bool network, bool playing)
{
    notifiedPlaying = playing;
    notifiedPosition = 0.0;
    autoAdvanceArmed = playing;
    endStallTicks = 0;
    prefetchRequested = false;
    if (!network)
        prepareWaveform(path);
    sendChangeMessage();
}

bool TransportModel::startOutputForLoadedSource()
{
    if (tubeEngine == nullptr)
        return false;
    const juce::ScopedLock transition(outputTransitionLock);
    dopEngine.stop();
    asioPcm.close();
    player.stop();

    const auto driver = asioDriverName.get();
    if (driver.isNotEmpty() && player.hasDsdPayload() && player.playbackMode() == DIRECT)
    {
        juce::String error;
        if (startDirectDsd(driver, error))
        {
            statusMessage = juce::String();
            return true;
        }
        statusMessage = error;
        player.playing = false;
        player.ended = false;
        platform::showWarningBox("Lumentide Native DSD", error);
        return false;
    }

    if (player.hasDsdPayload() && !player.hasPcmView())
    {
        std::wstring error;
        if (!player.buildDsdProcessingView(error))
        {
            statusMessage = error.empty() ? juce::String("Unable to build the DSD PCM processing view.")
                                          : juce::String(error.c_str());
            player.playing = false;
            player.ended = false;
            platform::showWarningBox("Lumentide DSD processing view", statusMessage.get());
            return false;
        }
    }

    if (driver.isNotEmpty())
    {
        const auto source = player.loadedSource();
        const uint32_t rate = source != nullptr ? source->sampleRate : 0;
        juce::String error;
        if (rate >= 8000 && asioPcm.open(driver, rate, player, tubeEngine.get(), error))
        {
            statusMessage = juce::String();
            return true;
        }
        statusMessage =
            "Native PCM fallback: " + (error.isNotEmpty() ? error : juce::String("driver unavailable at this rate"));
    }

    std::wstring error;
    if (player.start(tubeEngine.get(), error))
        return true;
    statusMessage = juce::String(error.c_str());
    player.playing = false;
    player.ended = false;
    platform::showWarningBox("Lumentide output", statusMessage.get());
    return false;
}

bool TransportModel::startDirectDsd(const juce::String& driver, juce::String& error)
{
    if (!trackIsNetwork)
        return dopEngine.startFile(driver, currentTrackPath(), error);
    // The payload the player holds: the file lies on a share, which may not answer now.
    const auto source = player.loadedSource();
    codec::AudioDecoder::DecodedAudio record;
    if (source != nullptr)
    {
        record.dsdLeft = source->dsdLeft;
        record.dsdRight = source->dsdRight;
        record.dsdRate = source->dsdRate;
        record.lsbFirst = source->lsbFirst;
        record.hasDsdPayload = source->hasDsdPayload;
    }
    return dopEngine.startPayload(driver, std::move(record), error);
}

void TransportModel::rewindIfAtEnd()
{
    const double length = lengthSeconds();
    if (length > 0.0 && positionSeconds() >= length - rewindMarginSeconds)
    {
        if (dopEngine.active)
            dopEngine.seek(0.0);
        else
            player.seekSeconds(0.0);
    }
}

void TransportModel::togglePlayPause()
{
    if (isFollower())
        return;
    // Nothing sounds while a track waits on its share: PLAY asks that it play once it is loaded, and
    // PLAY again calls that off.
    if (waitsOnShare())
    {
        shareLoad->autoPlay = !shareLoad->autoPlay;
        sendChangeMessage();
        return;
    }
    // A track that did not load is tried again, with its box when it fails once more.
    if (currentTrackFailed())
    {
        loadFile(currentTrackPath(), true);
        return;
    }
    if (!player.hasLoadedFile())
    {
        chooseAndLoadFile();
        return;
    }
    if (!dopEngine.active && !player.isRunning() && !startOutputForLoadedSource())
        return;

    if (leadsFollowers())
    {
        // Playing without a room start too: a room refused for want of a native output plays here.
        if (roomSessionActive || isPlaying())
        {
            stopRoomWorker();
            linkNode.sendEnd();
            if (dopEngine.active)
                dopEngine.playing = false;
            else
            {
                player.playing = false;
                player.ended = false;
            }
            roomSessionActive = false;
            asioPcm.endStream();
            disarmDopStart();
        }
        else
        {
            rewindIfAtEnd();
            startRoomSession();
            advancing = false;
        }
    }
    else
    {
        const bool playingNow = dopEngine.active ? dopEngine.playing.load() : player.playing.load();
        if (!playingNow)
            rewindIfAtEnd();
        if (dopEngine.active)
            dopEngine.playing = !playingNow;
        else
        {
            player.ended = false;
            player.playing = !playingNow;
        }
        autoAdvanceArmed = !playingNow;
        endStallTicks = 0;
        advancing = false;
    }
    sendChangeMessage();
}

void TransportModel::playChosen(const juce::StringArray& chosen)
{
    const auto play = [](TransportModel& model, juce::StringArray listed, int index)
    {
        model.queue = std::move(listed);
        model.currentIndex = index;
        model.queueFolder.clear();
        if (model.currentIndex >= 0 && model.currentIndex < model.queue.size())
            model.loadFile(model.queue[model.currentIndex], true);
    };
    // What lies on a share is looked at and listed on a worker.
    if (std::none_of(chosen.begin(), chosen.end(),
                     [](const juce::String& path) { return platform::paths::isNetworkPath(path); }))
    {
        juce::StringArray listed;
        const int index = queueOf(chosen, listed);
        play(*this, std::move(listed), index);
        return;
    }
    askShareWork(
        [chosen, play]() -> std::function<void(TransportModel&)>
        {
            juce::StringArray listed;
            const int index = queueOf(chosen, listed);
            return [listed, index, play](TransportModel& model) { play(model, listed, index); };
        },
        [name = platform::paths::fileName(chosen[0])](TransportModel& model) { model.tellShareSilent(name); });
}

void TransportModel::chooseAndLoadFile()
{
    fileChooser = std::make_unique<juce::FileChooser>("Open tracks, album or music folder", juce::File(),
                                                      "*.wav;*.flac;*.mp3;*.dsf;*.dff", true);
    std::weak_ptr<int> alive = aliveWeak;
    fileChooser->launchAsync(
        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
            | juce::FileBrowserComponent::canSelectDirectories | juce::FileBrowserComponent::canSelectMultipleItems,
        [this, alive](const juce::FileChooser& chooser)
        {
            if (alive.lock() == nullptr)
                return;
            juce::StringArray chosen, refused;
            for (const auto& file : chooser.getResults())
                (platform::holdsNameNotUtf8(file.getFullPathName()) ? refused : chosen).add(file.getFullPathName());
            if (!refused.isEmpty())
                platform::showWarningBox("Lumentide Codec Core",
                                         "Lumentide cannot open this track or folder: its path holds a name that is "
                                         "not UTF-8 text, and Lumentide names every folder and track by UTF-8 text. "
                                         "Renamed to UTF-8 (with convmv, for example), it can be opened.\n\n"
                                             + refused.joinIntoString("\n"));
            if (chosen.isEmpty())
                return;
            playChosen(chosen);
        });
}
} // namespace lumentide::ui
