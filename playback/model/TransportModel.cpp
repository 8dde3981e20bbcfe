/*
 * Builds and tears down the playback model, passes work from other threads to the message thread,
 * and plays a follower's part when a Link leader streams to it. A prepare message ends the radio,
 * then takes outputTransitionLock, clears the last room's state and opens a PCM or DoP output.
 * Audio blocks then fill that output, and a play-at time arms its start. buildLinkCallbacks ties
 * the handlers to the node: stream messages run on the thread that calls them, while covers,
 * commands and path requests are posted. Posted work is guarded by a weak token which the
 * destructor drops first.
 */
#include "playback/model/TransportModel.h"

#include "platform/text/OutsideText.h"
#include "playback/model/LibraryPages.h"

#include "engines/tube/LegacyContinuumTubeEngine.h"
#include "platform/system/HostName.h"

#include <cstring>

namespace lumentide::ui
{
std::function<std::unique_ptr<TubeEngine>()> TransportModel::tubeEngineFactoryForTesting;
std::function<void(const char*)> TransportModel::destructionTraceForTesting;

namespace
{
void trace(const char* step)
{
    // The hook is empty unless a test sets it, and calling an empty std::function would throw.
    if (TransportModel::destructionTraceForTesting)
        TransportModel::destructionTraceForTesting(step);
}

std::unique_ptr<TubeEngine> createTubeEngine()
{
    // The factory's result is taken as it is, null included; the constructor tests for null before
    // it uses the engine.
    if (TransportModel::tubeEngineFactoryForTesting)
        return TransportModel::tubeEngineFactoryForTesting();
    return createLegacyContinuumTubeEngine();
}

// A fixed-size text field of a Link record: up to the first zero byte or the field's end.
template <size_t N>
juce::String fieldText(const char (&field)[N], size_t limit = N)
{
    // The smaller of limit and N keeps a caller's limit from reading past the field: with N = 64,
    // a limit of 100 reads at most 64 bytes and a limit of 16 at most 16.
    return platform::decodeText(distributed::readTextField(field, std::min(limit, N)));
}
} // namespace

// The body starts threads and callbacks only after the members exist. tubeEngine is declared
// before the output engines that are given its raw pointer, so it is created before them and
// destroyed after them; keep that order.
TransportModel::TransportModel() : tubeEngine(createTubeEngine()), shuffleRandom(std::random_device{}())
{
    preloader.startThread(juce::Thread::Priority::low);

    player.setMode(TUBE);

    if (tubeEngine != nullptr)
    {
        tubeEngine->setParameters({0.0f, 1.0f, 1.0f, 0.0f, false, false});
        // A failed load does not stop construction: the engine object is kept and only the status
        // tells of it.
        if (!tubeEngine->loadModel(":lumentide:embedded:el34"))
            statusMessage = "Tube internal calibration unavailable";
    }

    std::string linkError;
    // A start that fails without a reason leaves the status alone; one with a reason replaces the
    // tube message, as there is a single status text.
    if (!linkNode.start(platform::physicalDnsHostName(), buildLinkCallbacks(), linkError) && !linkError.empty())
        statusMessage = "Lumentide Link: " + platform::decodeText(linkError);

    radioSession.setEndedCallback([this] { post([](TransportModel& model) { model.endRadioAfterSession(); }); });

    startListeningHistoryRead();
    // Started last, so that the first tick finds the Link node, the radio callback and the history
    // read already set up.
    startTimer(50);
}

// Whatever can still start work ends before the outputs close: posted work, the timer, the
// waveform and room threads, the Link node, then the radio. The engines are members, so they still
// exist while those threads are being joined.
TransportModel::~TransportModel()
{
    aliveToken.reset();

    stopTimer();
    trace("timer");

    // Raised before the join, so that a build started for an earlier generation can be told from a
    // current one. The join is needed because destroying a joinable std::thread ends the program.
    ++waveformGeneration;
    if (waveformBuildThread.joinable())
        waveformBuildThread.join();
    trace("waveform");

    stopRoomWorker();
    trace("roomWorker");

    linkNode.stop();
    trace("link");

    historyFailureTold = true; // no window is left to tell a failed save in
    saveListeningHistory();
    trace("history");

    // Called before outputTransitionLock is taken: the session's format callback takes that lock,
    // so waiting for the session while holding it could deadlock.
    stopRadio();
    trace("radio");

    {
        const juce::ScopedLock transition(outputTransitionLock);
        dopEngine.stop();
        trace("dop");
        asioPcm.close();
        trace("asioPcm");
        player.stop();
        trace("player");
    }
}

void TransportModel::post(std::function<void(TransportModel&)> work)
{
    // Counts the item as it is posted, so work dropped later because the model is gone is counted
    // too.
    ++postedForTesting;
    postWhileAlive(aliveWeak, this, std::move(work));
}

void TransportModel::postWhileAlive(std::weak_ptr<int> alive, TransportModel* model,
                                    std::function<void(TransportModel&)> work)
{
    juce::MessageManager::callAsync(
        [alive = std::move(alive), model, work = std::move(work)]
        {
            // The raw model pointer is used only after the token proves to be alive. The token is
            // not held while the work runs, so this relies on the model being destroyed on the
            // message thread, where no posted work can be halfway through.
            if (alive.lock() != nullptr)
                work(*model);
        });
}

juce::String TransportModel::currentTrackPath() const
{
    // The unsigned cast makes one comparison cover both ends: an index of -1 becomes 4294967295,
    // which is not below a queue size of 3, so the path is empty.
    if (static_cast<unsigned>(currentIndex) < static_cast<unsigned>(queue.size()))
        return queue[currentIndex];
    return {};
}

bool TransportModel::asioDriverSelected() const { return asioDriverName.get().isNotEmpty(); }

void TransportModel::stopRoomWorker()
{
    // Held from the stop request to the reset, so that no other thread that takes this mutex can
    // start a worker in between. The worker must not call this itself, since a thread cannot join
    // itself.
    const std::lock_guard lock(roomWorkerMutex);
    roomWorkerStop = true;
    if (roomWorker.joinable())
        roomWorker.join();
    // Lowered only after the join: sooner, the old worker could miss the request; left raised, the
    // next worker would find it set.
    roomWorkerStop = false;
}

// The part both prepares share. Both callers hold outputTransitionLock, which is needed because
// the DoP, ASIO PCM and render path outputs are all stopped here.
void TransportModel::clearRoomStateForPrepare()
{
    // The leader's programme takes the player: a track waiting on its share is not loaded. The waiting
    // load is the message thread's: this count keeps its answer from being taken, and the message
    // thread drops it.
    ++roomTakeovers;
    post([](TransportModel& model) { model.dropTakenOverLoad(); });
    programmeReceived = false;
    programmeIsPlaying = false;
    programmeIsRadio = false;
    programmeIsDsd = false;
    clearRoomDsdLocalDsp();
    {
        const juce::ScopedLock lock(roomHashLock);
        // Results for the last payload must not be read as proof for the next one.
        roomDigestsPresent = roomDigestsChecked = roomDigestsMatch = false;
        roomHashSpanBytes = 0;
    }
    player.liveActive = false;
    dopEngine.stop();
    asioPcm.close();
    player.stop();
    liveStreamBaseSeconds = 0.0;
    // Cleared so that the new stream can send its own Ready.
    roomReadySent = false;
    roomSessionActive = false;
}

void TransportModel::stopRadioForPrepare()
{
    // Before the transition lock: the session's format callback may be waiting for it.
    radioMode = false;
    radioSession.stop();
}

void TransportModel::onDistributedPreparePcm(const distributed::PreparePcm& message)
{
    // The old outputs are already stopped when a check below fails, so each early return leaves
    // nothing sounding and only sets the status.
    stopRadioForPrepare();
    const juce::ScopedLock transition(outputTransitionLock);
    clearRoomStateForPrepare();
    // The artwork belongs to the message thread and this handler may run on a Link thread, so the
    // change is posted.
    post([](TransportModel& model) { model.artwork = {}; });
    if (!asioDriverSelected())
    {
        statusMessage = "Room PREPARE rejected: select a native DAC first.";
        return;
    }
    juce::String error;
    if (!asioPcm.open(asioDriverName.get(), message.sampleRate, player, tubeEngine.get(), error))
    {
        statusMessage = "Room native PREPARE failed: " + error;
        return;
    }
    asioPcm.beginRemoteStream(2.0, message.dspFlag != 0);
    sendChangeMessage();
}

void TransportModel::onDistributedPrepareDsd(const distributed::PrepareDsd& message)
{
    stopRadioForPrepare();
    const juce::ScopedLock transition(outputTransitionLock);
    clearRoomStateForPrepare();
    roomDsdPayloadBytes = message.payloadBytesPerChannel;
    // Each DoP frame carries two DSD bytes per channel, so a start of 1000 frames is byte 2000.
    // The clamp keeps a start beyond the payload at its end, so the span worked out below becomes
    // 0 and does not wrap below zero.
    roomDsdStartByte = std::min<uint64_t>(message.payloadBytesPerChannel, message.startDopFrames * 2);
    roomDsdBytesVerified = 0;
    {
        const juce::ScopedLock lock(roomHashLock);
        std::memcpy(roomExpectedLeftDigest.data(), message.leftDigest, 32);
        std::memcpy(roomExpectedRightDigest.data(), message.rightDigest, 32);
        roomHashSpanBytes = roomDsdPayloadBytes - roomDsdStartByte;
        roomPayloadSessionId = message.header.session;
        // The digests are copied in either case; this flag, set only for a value of exactly 1,
        // says whether they count.
        roomDigestsPresent = message.digestsPresent == 1;
        roomDigestsChecked = roomDigestsMatch = false;
    }
    if (!asioDriverSelected())
    {
        statusMessage = "Room DSD PREPARE rejected: select a native DAC.";
        return;
    }
    juce::String error;
    // In DIRECT mode the DSD goes to the driver as DoP. In the other modes the DoP engine only
    // receives it, and a decoder feeds the ASIO PCM output instead.
    if (player.playbackMode() == DIRECT)
    {
        if (!dopEngine.prepareRemoteDsd(asioDriverName.get(), message.dsdRate, message.payloadBytesPerChannel,
                                        message.lsbFirst != 0, message.startDopFrames, error))
        {
            statusMessage = "Room DSD native backend failed: " + error;
            return;
        }
        // The latest time a uint64_t can hold stands as the target until onDistributedPlayAt
        // stores the real one. It is written before startArmed, so that an armed start is not seen
        // with an old target.
        dopEngine.startTargetNs = std::numeric_limits<uint64_t>::max();
        dopEngine.startArmed = true;
        dopEngine.playing = true;
        return;
    }
    if (!dopEngine.prepareRemoteDsdReceiver(message.dsdRate, message.payloadBytesPerChannel, message.lsbFirst != 0,
                                            message.startDopFrames, error))
    {
        statusMessage = "Room DSD receiver failed: " + error;
        return;
    }
    // The follower renders the leader's DSD through its own PCM path and listening-mode DSP.
    const juce::ScopedLock lock(roomDsdLock);
    roomDsdDecoder = std::make_unique<codec::DsdStreamDecoder>();
    std::wstring setupError;
    if (!roomDsdDecoder->setup(message.dsdRate, message.lsbFirst != 0, roomDsdStartByte, roomDsdStartByte,
                               roomDsdStartByte, message.payloadBytesPerChannel, setupError))
    {
        statusMessage = setupError.empty() ? juce::String("Room DSD local DSP decoder setup failed.")
                                           : juce::String(setupError.c_str());
        // The receiver was already prepared above, so a failure from here on has to stop it and
        // drop the decoder again.
        dopEngine.stop();
        roomDsdDecoder.reset();
        return;
    }
    // The device opens at the decoder's PCM rate, not at the DSD rate of the message.
    if (!asioPcm.open(asioDriverName.get(), roomDsdDecoder->pcmRate, player, tubeEngine.get(), error))
    {
        statusMessage = "Room DSD local PCM backend failed: " + error;
        dopEngine.stop();
        roomDsdDecoder.reset();
        return;
    }
    asioPcm.beginRemoteStream(1.0, true);
    roomDsdFramesPushed = 0;
    // Raised last and under roomDsdLock, once the decoder, the output and the frame count are
    // ready for the pump.
    roomDsdLocalDsp = true;
    sendChangeMessage();
}

void TransportModel::onDistributedPcmBlock(uint64_t position, const float* interleavedStereo, uint32_t frames)
{
    if (!asioPcm.pushRemoteFrames(position, interleavedStereo, frames))
    {
        statusMessage = "Room PCM sequence/reservoir error - fail closed.";
        return;
    }
    // Ready needs a primed stream and a locked clock, and goes out once until the flag is cleared,
    // as a prepare does. A refused block returns before this test.
    if (!roomReadySent && asioPcm.isStreamPrimed() && linkNode.isClockLocked())
    {
        roomReadySent = true;
        linkNode.sendReady(asioPcm.bufferedStreamFrames());
    }
}

void TransportModel::onDistributedPlayAt(const distributed::PlayAt& message)
{
    const uint64_t when = message.localStartNs;
    if (asioPcm.isRunning())
        asioPcm.armStart(when);
    // Tested apart from the PCM output, because a follower with local DSP can have the DoP engine
    // receiving while ASIO PCM plays.
    if (dopEngine.active)
    {
        dopEngine.startTargetNs = when;
        dopEngine.actualStartNs = 0;
        // A time of 0 means no armed start. The target is stored first, for the same reason as in
        // the DSD prepare.
        dopEngine.startArmed = when != 0;
        dopEngine.playing = true;
    }
    sendChangeMessage();
}

void TransportModel::onDistributedGroupEnded()
{
    {
        // Not while a pump pushes into the stream.
        const juce::ScopedLock lock(roomDsdLock);
        roomDsdLocalDsp = false;
        asioPcm.endStream();
    }
    dopEngine.startArmed = false;
    dopEngine.startTargetNs = 0;
    dopEngine.actualStartNs = 0;
    // An active DoP engine is only paused here through its playing flag; the next prepare is what
    // stops it.
    if (dopEngine.active)
    {
        dopEngine.playing = false;
    }
    else
    {
        player.playing = false;
        player.ended = false;
    }
    sendChangeMessage();
}

void TransportModel::onDistributedProgrammeState(const distributed::ProgrammeState& state)
{
    programmePosition = state.positionSeconds;
    programmeLength = state.lengthSeconds;
    programmeRate = state.sampleRate;
    programmeBits = state.bitsPerSample;
    programmeChannels = state.channels;
    programmeIsDsd = state.isDsd != 0;
    programmeIsPlaying = state.playing != 0;
    programmeIsRadio = state.radioPlaying != 0;
    programmeReceived = true;
    programmeClockPpm = state.clockPpm;
    programmeClockLocked = state.clockLocked != 0;
    {
        const juce::ScopedLock lock(programmeLock);
        programmeMeters.rms = state.levels[0];
        programmeMeters.peak = state.levels[1];
        programmeMeters.crestDb = state.levels[2];
        programmeMeters.airEnergy = state.levels[3];
        // The bands of programmeMeters must be at least as many as those of the message, as
        // std::copy does not check the target's size.
        std::copy(std::begin(state.bands), std::end(state.bands), programmeMeters.bands.begin());
        programmeEngineLabel = fieldText(state.engineLabel);
    }
    // While the leader plays no radio, the station fields keep their last values.
    if (state.radioPlaying != 0)
    {
        const juce::ScopedLock lock(radioLock);
        radioStationId = fieldText(state.radioStationId);
        radioStationName = fieldText(state.radioStationName);
        radioCountry = fieldText(state.radioCountry);
        radioNowPlayingArtist = fieldText(state.nowPlayingArtist);
        radioNowPlayingTitle = fieldText(state.nowPlayingTitle);
        // For a radio programme the engine label field carries the codec.
        radioCodec = fieldText(state.engineLabel);
        // Artist "A" with title "B" gives "A - B", and a title alone gives "B". An artist without
        // a title falls through to "LIVE - " and the station name.
        if (radioNowPlayingArtist.isNotEmpty() && radioNowPlayingTitle.isNotEmpty())
            radioTitle = radioNowPlayingArtist + " - " + radioNowPlayingTitle;
        else if (radioNowPlayingTitle.isNotEmpty())
            radioTitle = radioNowPlayingTitle;
        else
            radioTitle = "LIVE - " + radioStationName;
    }
    // The texts are decoded before posting, because the message is only a reference and need not
    // outlive this call.
    post(
        [newTitle = fieldText(state.title), newSource = fieldText(state.sourceText)](TransportModel& model)
        {
            // The room may have been left between the post and now; the player's own title must
            // then stay.
            if (model.linkNode.joined == 0)
                return;
            model.title = newTitle;
            model.sourceName = newSource;
            model.sendChangeMessage();
        });
}

void TransportModel::onDistributedCoverArt(const juce::MemoryBlock& bytes)
{
    if (acceptRoomCover(bytes))
        sendChangeMessage();
}

void TransportModel::onDistributedWaveformPreview()
{
    // The levels are stored before this runs; outside a room the views are just not told.
    if (linkNode.joined != 0)
        sendChangeMessage();
}

void TransportModel::onDistributedPathRequest(unsigned char requestedMode)
{
    // Only a player that leads followers and follows nobody obeys, judged when the posted work
    // runs and not when the request came.
    if (linkNode.followerCount > 0 && linkNode.joined == 0)
        setPlaybackMode(requestedMode);
}

distributed::LinkNode::Callbacks TransportModel::buildLinkCallbacks()
{
    using namespace distributed;
    LinkNode::Callbacks callbacks;
    callbacks.onPreparePcm = [this](const PreparePcm& message) { onDistributedPreparePcm(message); };
    callbacks.onPrepareDsd = [this](const PrepareDsd& message) { onDistributedPrepareDsd(message); };
    callbacks.onPcmBlock = [this](uint64_t position, const float* frames, uint32_t count)
    { onDistributedPcmBlock(position, frames, count); };
    callbacks.onDsdBlock = [this](uint64_t position, const uint8_t* left, const uint8_t* right, uint32_t bytes)
    { onDistributedDsdBlock(position, left, right, bytes); };
    callbacks.onPlayAt = [this](const PlayAt& message) { onDistributedPlayAt(message); };
    callbacks.onGroupEnded = [this] { onDistributedGroupEnded(); };
    callbacks.onProgrammeState = [this](const ProgrammeState& state) { onDistributedProgrammeState(state); };
    callbacks.onCoverArt = [this](const uint8_t* bytes, uint32_t count)
    {
        if (bytes == nullptr)
            return;
        // The bytes are copied here, since the posted work runs after the callback has returned.
        post([copy = juce::MemoryBlock(bytes, count)](TransportModel& model) { model.onDistributedCoverArt(copy); });
    };
    callbacks.onWaveformPreview = [this](const float* values, uint32_t count)
    {
        // Bounds the copy a peer can cause: 65536 values (262144 bytes) are taken, while 65537 or
        // none leave the last waveform in place.
        if (values == nullptr || count < 1 || count > 65536)
            return;
        {
            const juce::ScopedLock lock(programmeLock);
            programmeWaveform.assign(values, values + count);
        }
        post([](TransportModel& model) { model.onDistributedWaveformPreview(); });
    };
    callbacks.onPathRequest = [this](uint8_t requestedMode)
    {
        // Modes 0 to 3 pass; a larger number is dropped before it can reach setPlaybackMode.
        if (requestedMode > 3)
            return;
        post([requestedMode](TransportModel& model) { model.onDistributedPathRequest(requestedMode); });
    };
    // The command is captured by value, so the posted work does not depend on the caller's object.
    callbacks.onRemoteCommand = [this](const RemoteCommand& command)
    { post([command](TransportModel& model) { model.onDistributedRemoteCommand(command); }); };
    // Pages are built from the library lists alone and touch no model state.
    // Pages are built from the library lists alone and touch no model state.
    callbacks.onLibraryAlbumRequest = [](const LibraryAlbumRequest& request) { return buildLibraryAlbumPage(request); };
    callbacks.onLibraryTrackRequest = [](const LibraryTrackRequest& request) { return buildLibraryTrackPage(request); };
    callbacks.onLibraryPlayTrack = [this](const LibraryPlayTrack& request) { onDistributedLibraryPlayTrack(request); };
    callbacks.onRadioPlay = [this](const RadioPlay& request) { onDistributedRadioPlay(request); };
    callbacks.onMembershipChanged = [this]
    { post([](TransportModel& model) { model.onDistributedMembershipChanged(); }); };
    return callbacks;
}
} // namespace lumentide::ui
