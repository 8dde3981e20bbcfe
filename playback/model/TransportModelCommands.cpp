/*
 * Carries out transport commands on whichever of two output paths is running: dopEngine while its
 * active flag is set, player otherwise. Local calls and numbered commands from a remote peer end
 * in the same methods, which move the position, pick the next queue entry or change the output. A
 * change that rebuilds the output holds outputTransitionLock, notes position and playing state,
 * stops the engines, starts the output again and only then puts both back. While followers are
 * linked, the room session may have to be ended first and started anew afterwards.
 */
#include "playback/model/TransportModel.h"

#include "platform/files/Paths.h"
#include "platform/system/Clock.h"
#include "platform/ui/UiNotifier.h"

#include <cmath>
#include <optional>
#include <thread>

namespace lumentide::ui
{
// Ends the room session but leaves track and position alone, so callers stop or move the running
// path themselves. With clearReadySent false, roomReadySent keeps its value across the pause.
void TransportModel::pauseRoom(bool clearReadySent)
{
    // The worker first: a block sent after the End would be refused by every follower.
    stopRoomWorker();
    if (leadsFollowers())
        linkNode.sendEnd();
    roomSessionActive = false;
    if (clearReadySent)
        roomReadySent = false;
    asioPcm.endStream();
    disarmDopStart();
}

// Moves only the path that is active now and sends no change message. After an output rebuild it
// must therefore follow the start, or the position goes to the engine that was left behind.
void TransportModel::seekRunningPath(double seconds)
{
    if (dopEngine.active)
        dopEngine.seek(seconds);
    else
        player.seekSeconds(seconds);
}

void TransportModel::setRunningPathPlaying(bool shouldPlay)
{
    if (dopEngine.active)
        dopEngine.playing = shouldPlay;
    else
    {
        // Cleared for pausing as well as playing, so an end reached earlier does not outlive the
        // command.
        player.ended = false;
        player.playing = shouldPlay;
    }
}

void TransportModel::stop()
{
    // A track still waiting on its share loads stopped at its start.
    if (waitsOnShare())
        shareLoad->autoPlay = false;
    // A station sounds too: stopping it ends its room stream as well.
    if (radioMode || radioSession.isRunning())
        stopRadio();
    else
        pauseRoom(false);
    if (dopEngine.active)
    {
        dopEngine.playing = false;
        dopEngine.seek(0.0);
    }
    else
    {
        player.playing = false;
        player.ended = false;
        player.rewind();
    }
    // A pending advance to the next entry is dropped too, along with the stall count used around a
    // track's end.
    advancing = false;
    autoAdvanceArmed = false;
    endStallTicks = 0;
    sendChangeMessage();
}

// Takes a share of the track length: 0.25 of a 240 s track seeks to 60 s, and values outside 0 to
// 1 land on the nearest end. The clamp does not filter out a NaN, so callers must pass a finite
// number.
void TransportModel::seek(double fraction)
{
    const double length = lengthSeconds();
    seekRunningPath(length * std::clamp(fraction, 0.0, 1.0));
    advancing = false;
    sendChangeMessage();
}

// Returns the entry to go to, or -1 when there is none, and leaves currentIndex for the caller to
// set. With shuffle on, the direction is ignored, so going back draws at random as well.
int TransportModel::nextIndex(bool forward)
{
    const int n = queue.size();
    if (n == 0)
        return -1;
    if (shuffle && n > 1)
    {
        // Draws from one value fewer than the queue holds and steps over the current entry, so a
        // track does not follow itself. With n = 5 and currentIndex = 2 the draw gives 0 to 3: 0
        // and 1 stay, 2 and 3 become 3 and 4.
        std::uniform_int_distribution<int> draw(0, n - 2);
        const int e = draw(shuffleRandom);
        return e < currentIndex ? e : e + 1;
    }
    const int i = currentIndex + (forward ? 1 : -1);
    if (i >= 0 && i < n)
        return i;
    // Only mode 1 wraps round the queue; modes 0 and 2 both stop at its ends here.
    if (repeatMode == 1)
        return forward ? 0 : n - 1;
    return -1;
}

bool TransportModel::previous()
{
    // From a track that did not load too: it stands at its start, so the one before it loads.
    // From a track still waiting on its share too: it stands at its start.
    const bool waiting = waitsOnShare();
    if (!hasTrack() && !currentTrackFailed() && !waiting)
        return false;
    // Past 3 s the command restarts the current track; at 3.0 s or less it goes on to the earlier
    // entry. A track waiting on its share skips this test.
    if (!waiting && positionSeconds() > 3.0)
    {
        seek(0.0);
        return true;
    }
    const int i = nextIndex(false);
    if (i >= 0)
    {
        currentIndex = i;
        return loadFile(queue[i], true);
    }
    seek(0.0);
    return true;
}

// Returns the result of loading the following entry. With no entry to go to, it parks the running
// path paused at the end of the current track and returns false.
bool TransportModel::next()
{
    const int i = nextIndex(true);
    if (i >= 0)
    {
        currentIndex = i;
        return loadFile(queue[i], true);
    }
    autoAdvanceArmed = false;
    endStallTicks = 0;
    if (dopEngine.active)
    {
        dopEngine.playing = false;
        dopEngine.seek(dopEngine.lengthSeconds());
    }
    else
    {
        player.playing = false;
        player.ended = false;
        player.seekSeconds(player.lengthSeconds());
    }
    sendChangeMessage();
    return false;
}

void TransportModel::toggleShuffle()
{
    shuffle = !shuffle;
    sendChangeMessage();
}

void TransportModel::cycleRepeatMode()
{
    // Steps 0, 1, 2 and back to 0; any other value also returns to 0.
    repeatMode = repeatMode == 0 ? 1 : (repeatMode == 1 ? 2 : 0);
    sendChangeMessage();
}

void TransportModel::selectOutputDevice(const juce::String& outputId)
{
    const juce::ScopedLock transition(outputTransitionLock);
    // Both values are read before the engines stop, because they describe the running path.
    const bool wasPlaying = isPlaying();
    const double position = positionSeconds();
    dopEngine.stop();
    asioPcm.close();
    player.stop();

    if (outputId.startsWithIgnoreCase("asio:"))
    {
        // The 5 is the length of the prefix, so "ASIO: Foo" yields "Foo" whatever the prefix's
        // case.
        asioDriverName = outputId.substring(outputId.indexOfIgnoreCase("asio:") + 5).trim();
    }
    else
    {
        asioDriverName = juce::String();
        player.setEndpointId(platform::paths::toWide(outputId));
    }

    if (hasTrack())
    {
        if (!startOutputForLoadedSource())
        {
            sendChangeMessage();
            return;
        }
        seekRunningPath(position);
        setRunningPathPlaying(wasPlaying);
    }
    // Reached only when no restart was needed or it succeeded, so a failed start keeps whatever
    // message is set.
    statusMessage = juce::String();
    sendChangeMessage();
}

void TransportModel::setPlaybackMode(int newMode)
{
    if (isFollower())
    {
        // A follower on the DoP path needs local processing engaged before a mode other than
        // DIRECT can act; otherwise the mode is simply handed to player.
        if (programmeIsDsd && !roomDsdLocalDsp && newMode != DIRECT && dopEngine.active)
        {
            engageRoomDsdLocalDsp(newMode);
        }
        else
        {
            player.setMode(newMode);
        }
        sendChangeMessage();
        return;
    }
    if (newMode == player.playbackMode())
        return;

    const bool leading = linkNode.followerCount > 0;
    bool wasPlaying = false;
    double position = 0.0;
    // A leader rebuilds only when a DSD payload is running over DoP. In the other cases the new
    // mode is set while the room session carries on.
    if (leading && (!player.hasDsdPayload() || !dopEngine.active))
    {
        player.setMode(newMode);
        sendChangeMessage();
        return;
    }
    wasPlaying = isPlaying();
    position = positionSeconds();
    if (leading && wasPlaying)
    {
        pauseRoom(false);
        setRunningPathPlaying(false);
    }

    if (radioSession.isRunning() || radioMode)
    {
        player.setMode(newMode);
        player.applyLiveMode(newMode);
        // The station plays on through its live input in the new mode (a room leader returned above).
        sendChangeMessage();
        return;
    }

    const juce::ScopedLock transition(outputTransitionLock);
    // A DSD file without a PCM view has nothing for the processing modes to work on, so the view
    // is built first. The mode is set only after that succeeds, so a failed build keeps the old
    // one.
    if (player.hasLoadedFile() && player.hasDsdPayload() && !player.hasPcmView() && newMode != DIRECT)
    {
        dopEngine.stop();
        asioPcm.close();
        player.stop();
        std::wstring error;
        if (!player.buildDsdProcessingView(error))
        {
            statusMessage = juce::String(error.c_str());
            platform::showWarningBox("Lumentide DSD processing view", statusMessage.get());
            sendChangeMessage();
            return;
        }
    }
    player.setMode(newMode);
    if (player.hasLoadedFile())
    {
        if (!startOutputForLoadedSource())
            return;
        seekRunningPath(position);
        // A leader stays paused here, since startRoomSession below brings the playback back
        // together with the followers.
        setRunningPathPlaying(!leading && wasPlaying);
        notifiedPlaying = wasPlaying;
        notifiedPosition = position;
    }
    if (leading && wasPlaying)
    {
        // Set before the session starts, so that the new stream counts from the position held
        // before the rebuild.
        liveStreamBaseSeconds = position;
        if (!startRoomSession())
            statusMessage = "Room path transition could not arm a new synchronized transaction.";
    }
    sendChangeMessage();
}

// Installs the filter in one of two ways: while ASIO runs in a room, it swaps under the running
// stream; otherwise it stops the output, installs and restarts it at the old position.
bool TransportModel::installRoomFirProfile(const std::vector<float>& left, const std::vector<float>& right)
{
    if (asioPcm.isRunning() && (isFollower() || linkNode.followerCount > 0))
    {
        const int savedMode = player.playbackMode();
        // DIRECT is set first, then the callback counter is watched for up to 300 ms. A changed
        // count shows that the driver has called again since the switch; without it the old mode
        // returns and nothing is installed.
        player.setMode(DIRECT);
        const uint64_t before = asioPcm.callbackCount();
        const double start = platform::millisecondCounterHiRes();
        bool changed = false;
        while (platform::millisecondCounterHiRes() - start < 300.0)
        {
            if (asioPcm.callbackCount() != before)
            {
                changed = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!changed)
        {
            player.setMode(savedMode);
            statusMessage = "AURA room FIR update could not acquire a safe ASIO callback boundary.";
            sendChangeMessage();
            return false;
        }
        const bool installed = player.roomFir.install(left, right);
        if (installed)
            player.roomFir.active = true;
        player.setMode(savedMode);
        if (!installed)
            statusMessage = "AURA room FIR profile could not be installed.";
        sendChangeMessage();
        return installed;
    }

    // Held in an optional so that the radio failure branch can release it early; a plain scoped
    // lock would last until the method returns.
    std::optional<juce::ScopedLock> transition(std::in_place, outputTransitionLock);
    const bool wasPlaying = isPlaying();
    const bool radioActive = isFollower() ? programmeIsRadio.load() : (radioSession.isRunning() || radioMode.load());
    const double position = positionSeconds();
    dopEngine.stop();
    asioPcm.close();
    player.stop();
    if (!player.roomFir.install(left, right))
    {
        sendChangeMessage();
        return false;
    }
    player.roomFir.active = true;

    if (radioActive)
    {
        std::wstring error;
        if (tubeEngine != nullptr && player.start(tubeEngine.get(), error))
        {
            sendChangeMessage();
            return true;
        }
        // When tubeEngine is null, start is not called and error stays empty, which selects the
        // general text.
        statusMessage = error.empty() ? juce::String("Unable to restart radio output after AURA profile commit")
                                      : juce::String(error.c_str());
        radioMode = false;
        transition.reset(); // the session's format callback may be waiting for it
        radioSession.stop();
        clearLiveInput();
        sendChangeMessage();
        return false;
    }
    if (player.hasLoadedFile())
    {
        if (!startOutputForLoadedSource())
        {
            sendChangeMessage();
            return false;
        }
        seekRunningPath(position);
        setRunningPathPlaying(wasPlaying);
    }
    sendChangeMessage();
    return true;
}

void TransportModel::clearLiveInput() { player.endLiveStream(); }

void TransportModel::resumeSuspendedPlayback()
{
    if (!suspendedForAura)
        return;
    // The saved state is taken and cleared before loading, so a second call returns at once. The
    // index is checked again because the queue may have changed in the meantime.
    const int index = suspendedIndex;
    suspendedForAura = false;
    suspendedIndex = -1;
    if (index >= 0 && index < queue.size())
    {
        currentIndex = index;
        // The seek waits for the load to report success, and seconds is captured by value so later
        // changes to suspendedSeconds do not affect it.
        loadTrack(queue[index], suspendedWasPlaying,
                  [this, seconds = suspendedSeconds](bool loaded)
                  {
                      if (loaded)
                          seekRunningPath(seconds);
                  });
    }
    sendChangeMessage();
}

void TransportModel::onDistributedRemoteCommand(const distributed::RemoteCommand& command)
{
    switch (command.action)
    {
    case 1:
        togglePlayPause();
        break;
    case 2:
        previous();
        break;
    case 3:
        next();
        break;
    case 4:
        stop();
        break;
    case 5:
    {
        // A value from a peer: one that is not a finite number is ignored.
        if (!std::isfinite(command.value))
            return;
        const double fraction = std::clamp(command.value, 0.0, 1.0);
        const double length = lengthSeconds();
        if (leadsFollowers() && length > 0.0)
        {
            // Read before pauseRoom clears roomSessionActive. The leader then moves while paused,
            // and a fresh session starts from the new position.
            const bool wasPlaying = roomSessionActive || isPlaying();
            pauseRoom(true);
            seekRunningPath(length * fraction);
            setRunningPathPlaying(false);
            if (wasPlaying)
                startRoomSession();
            advancing = false;
            sendChangeMessage();
        }
        else
        {
            seek(fraction);
        }
        break;
    }
    case 6:
        if (!std::isfinite(command.value))
            return;
        // Rounded and clamped before the cast, so a huge value cannot overflow the int: 1.6 gives
        // 2, -4 gives 0 and 900 gives 3.
        setPlaybackMode(static_cast<int>(std::clamp(std::round(command.value), 0.0, 3.0)));
        break;
    case 7:
        toggleShuffle();
        break;
    case 8:
        cycleRepeatMode();
        break;
    default:
        break;
    }
}
} // namespace lumentide::ui
