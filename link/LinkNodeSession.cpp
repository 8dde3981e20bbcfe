/*
 * Runs both ends of a room's audio stream. On a follower, one thread accepts the leader's
 * connection and another reads its frames, checks them and hands each to the matching callback. On
 * a leader, starting a session opens one stream per follower, whose hooks record the connection,
 * read the follower's answers and drop the follower if the stream breaks. A session number ties it
 * together: each start raises it, a Prepare message carries it to the followers, and both sides
 * ignore frames bearing another. The usual order is Prepare, blocks, Ready answers, PlayAt, then
 * End.
 */
#include "link/LinkNode.h"

#include "link/LinkSession.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumentide::distributed
{
// A newer connection from the leader replaces the current one, so at most one follower reader runs
// at a time.
void LinkNode::runSessionAccept()
{
    while (running.load() != 0)
    {
        Endpoint from;
        auto accepted = listenSocket.accept(from);
        if (!accepted.isOpen())
        {
            if (running.load() == 0)
                break;
            // Without this pause an accept that keeps failing at once would spin the thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        accepted.enableNoDelay();
        accepted.setSendTimeout(followerSendTimeoutMs); // Ready and FormatConfirm go out from the message thread
        // Only the leader that accepted this node may open its room stream.
        if (joined.load() == 0 || from.address != leaderAddress.load() || running.load() == 0)
            continue; // closed as it goes out of scope
        auto socket = std::make_shared<platform::net::Socket>(std::move(accepted));
        {
            // The old socket is shut down before the join below, because that join waits for a
            // reader that may be blocked in readFrame on it.
            std::lock_guard lock(followerSendMutex);
            if (sessionSocket != nullptr)
                sessionSocket->shutdown();
            sessionSocket = socket;
        }
        std::lock_guard lock(followerThreadMutex);
        if (followerSessionThread.joinable())
            followerSessionThread.join();
        // The thread holds its own reference to the socket, so the socket outlives a later swap of
        // sessionSocket.
        followerSessionThread = std::thread([this, socket] { runFollowerSession(socket); });
    }
}

// Both buffers live as long as the loop, so their storage is reused from frame to frame. Only a
// failed read or leaving the room ends the loop; a frame that fails its checks is just skipped.
void LinkNode::runFollowerSession(SocketHandle socket)
{
    std::vector<uint8_t> frame;
    std::vector<float> scratch;
    while (running.load() != 0 && joined.load() != 0)
    {
        if (!readFrame(*socket, frame))
            break;
        receiveFollowerFrame(frame, scratch);
    }
}

void LinkNode::receiveFollowerFrame(const std::vector<uint8_t>& frame, std::vector<float>& scratch)
{
    MessageHeader header;
    if (!checkMessage(frame.data(), frame.size(), header) || !carriesRealTimes(frame.data(), header))
        return;
    // A Prepare is adopted whatever its number, lower ones included, while other frames must match
    // the number in force. With the counter at 7, a block of session 8 is dropped until the
    // Prepare of session 8 has arrived.
    if (header.type == PreparePcmType || header.type == PrepareDsdType)
        sessionCounter = header.session;
    else if (header.session != sessionCounter.load())
        return;
    // Reached only by frames that passed the checks, so leftovers of an older session do not count
    // as hearing from the leader.
    markLeaderHeard();
    handleFollowerFrame(frame, header, scratch);
}

void LinkNode::handleFollowerFrame(const std::vector<uint8_t>& frame, const MessageHeader& header,
                                   std::vector<float>& scratch)
{
    // The frame is a plain byte buffer, so messages are copied into structs rather than read
    // through a cast pointer, which would break alignment and aliasing rules.
    const uint8_t* bytes = frame.data();
    BlockHeader block;
    if (isVariableMessageType(header.type))
        std::memcpy(&block, bytes, sizeof(block));
    const uint8_t* payload = bytes + sizeof(BlockHeader);
    switch (header.type)
    {
    case PreparePcmType:
        if (callbacks.onPreparePcm)
        {
            PreparePcm message;
            std::memcpy(&message, bytes, sizeof(message));
            callbacks.onPreparePcm(message);
        }
        break;
    case PrepareDsdType:
        if (callbacks.onPrepareDsd)
        {
            PrepareDsd message;
            std::memcpy(&message, bytes, sizeof(message));
            callbacks.onPrepareDsd(message);
        }
        break;
    // The count is in stereo frames, two floats each: 480 frames make 960 floats or 3840 bytes,
    // matching the 8 bytes a frame that sendPcmBlock computes. The next block overwrites the
    // scratch buffer.
    case PcmBlock:
        if (callbacks.onPcmBlock)
        {
            // Copied out as floats; the buffer is kept for the next block. An empty one may have no
            // storage at all, and memcpy takes no null pointer even for no bytes.
            scratch.resize(static_cast<size_t>(block.count) * 2);
            if (!scratch.empty())
                std::memcpy(scratch.data(), payload, scratch.size() * sizeof(float));
            callbacks.onPcmBlock(block.position, scratch.data(), block.count);
        }
        break;
    // The count is bytes per channel, and the two channels lie one after the other: with a count
    // of 4096 the second starts at payload + 4096. Both pointers lead into the frame itself, which
    // the next read overwrites.
    case DsdBlock:
        if (callbacks.onDsdBlock)
            callbacks.onDsdBlock(block.position, payload, payload + block.count, block.count);
        break;
    case PlayAtType:
        if (callbacks.onPlayAt)
        {
            PlayAt message;
            std::memcpy(&message, bytes, sizeof(message));
            {
                // The local start time is replaced with the leader's time converted to this node's
                // clock, whatever the sender put there. The clock lock is released before the
                // callback runs.
                std::lock_guard lock(clockMutex);
                message.localStartNs = clock.localTimeOf(message.leaderStartNs);
            }
            callbacks.onPlayAt(message);
        }
        break;
    case ProgrammeStateType:
        if (callbacks.onProgrammeState)
        {
            // The state is freed when this case ends, so a receiver that needs it longer must copy
            // it.
            auto state = std::make_unique<ProgrammeState>();
            std::memcpy(state.get(), bytes, sizeof(ProgrammeState));
            callbacks.onProgrammeState(*state);
        }
        break;
    case CoverArt:
        if (callbacks.onCoverArt)
            callbacks.onCoverArt(payload, block.count);
        break;
    case WaveformPreview:
        if (callbacks.onWaveformPreview)
        {
            // Here the count is in floats and is not doubled as for PCM: 600 points take 2400
            // bytes.
            scratch.resize(block.count);
            if (!scratch.empty())
                std::memcpy(scratch.data(), payload, scratch.size() * sizeof(float));
            callbacks.onWaveformPreview(scratch.data(), block.count);
        }
        break;
    case End:
        // End is only passed on. The reader carries on until the socket closes or the node leaves
        // or stops.
        if (callbacks.onGroupEnded)
            callbacks.onGroupEnded();
        break;
    default:
        break; // TransportFlags and anything else a follower does not read
    }
}

// Runs as the reader hook of one follower's stream and records that follower's answers. An answer
// from another session is skipped without ending the loop.
void LinkNode::runLeaderSession(uint64_t followerId, SocketHandle socket)
{
    std::vector<uint8_t> frame;
    while (running.load() != 0)
    {
        if (!readFrame(*socket, frame))
            break;
        MessageHeader header;
        if (!checkMessage(frame.data(), frame.size(), header) || header.session != sessionCounter.load())
            continue;
        if (header.type == Ready)
        {
            std::lock_guard lock(followersMutex);
            // Matching the socket as well as the id keeps a reader left over from a retired stream
            // from marking the follower's new stream ready.
            for (auto& follower : followers)
                if (follower.id == followerId && follower.socket == socket)
                    follower.ready = 1;
        }
        else if (header.type == FormatConfirm)
        {
            FormatConfirmMessage confirm;
            std::memcpy(&confirm, frame.data(), sizeof(confirm));
            std::lock_guard lock(followersMutex);
            // The expected digests are compared under the lock they are written under, and both
            // channels must agree.
            const bool matched = std::memcmp(confirm.leftDigest, expectedLeftDigest, 32) == 0
                                 && std::memcmp(confirm.rightDigest, expectedRightDigest, 32) == 0;
            for (auto& follower : followers)
                if (follower.id == followerId && follower.socket == socket)
                {
                    follower.answered = 1;
                    follower.matched = matched ? 1 : 0;
                }
        }
        else if (header.type == PathRequest && callbacks.onPathRequest)
        {
            // The request is the single byte right after the header, and it is passed on with no
            // lock held.
            callbacks.onPathRequest(frame[sizeof(MessageHeader)]);
        }
    }
}

// The header stays unset here, as startRoomStream writes it once the session number is known. The
// expected digests are replaced before the streams open, so the last DSD session's digests no
// longer stand when this one's answers arrive.
void LinkNode::startPcmSession(uint32_t sampleRate, bool dspFlag)
{
    PreparePcm prepare;
    prepare.sampleRate = sampleRate;
    prepare.channels = 2;
    prepare.dspFlag = dspFlag ? 1 : 0;
    {
        std::lock_guard lock(followersMutex);
        std::memset(expectedLeftDigest, 0, 32);
        std::memset(expectedRightDigest, 0, 32);
    }
    startRoomStream(&prepare, sizeof(prepare));
}

// Works like startPcmSession, but sends the digests along and keeps a copy of them, against which
// runLeaderSession checks each FormatConfirm.
void LinkNode::startDsdSession(uint32_t dsdRate, uint64_t payloadBytes, bool lsbFirst, uint64_t startFrame,
                               const uint8_t leftDigest[32], const uint8_t rightDigest[32])
{
    PrepareDsd prepare;
    prepare.dsdRate = dsdRate;
    prepare.payloadBytesPerChannel = payloadBytes;
    prepare.startDopFrames = startFrame;
    prepare.lsbFirst = lsbFirst ? 1 : 0;
    prepare.digestsPresent = 1;
    std::memcpy(prepare.leftDigest, leftDigest, 32);
    std::memcpy(prepare.rightDigest, rightDigest, 32);
    {
        std::lock_guard lock(followersMutex);
        std::memcpy(expectedLeftDigest, leftDigest, 32);
        std::memcpy(expectedRightDigest, rightDigest, 32);
    }
    startRoomStream(&prepare, sizeof(prepare));
}

// The length alone tells the two Prepare messages apart, so PreparePcm and PrepareDsd must keep
// different sizes. The start lock keeps two starts from mixing their session numbers and streams.
void LinkNode::startRoomStream(const void* prepare, size_t length)
{
    std::lock_guard startLock(roomStartMutex);
    // Raised before the old streams are retired, so answers still coming in on them carry a number
    // that runLeaderSession no longer takes.
    const uint64_t session = ++sessionCounter;
    std::vector<uint8_t> message(static_cast<const uint8_t*>(prepare), static_cast<const uint8_t*>(prepare) + length);
    const auto header = makeHeader(length == sizeof(PreparePcm) ? PreparePcmType : PrepareDsdType,
                                   static_cast<uint32_t>(length), session);
    std::memcpy(message.data(), &header, sizeof(header));
    {
        // Each follower's connect and sends run on its stream's own thread; nothing here waits.
        std::scoped_lock lock(sendMutex, followersMutex);
        // With sendMutex held too, a frame being queued by sendFrameToFollowers goes to the old
        // streams or to the new ones, never to a mix.
        for (auto& follower : followers)
        {
            retireStream(std::move(follower.stream), false);
            follower.socket.reset();
            // The flags start again from zero, so allFollowersReady waits for answers to this
            // stream. On a stopping node the stream stays null, which the senders skip.
            follower.ready = follower.answered = follower.matched = 0;
            if (running.load() != 0)
                follower.stream = openFollowerStream(follower.id, follower.address, message);
        }
        // Under the followers' lock, as the last follower going sets the node alone.
        if (!followers.empty())
            state = Syncing;
    }
    // Done after sendMutex and followersMutex are released, since destroying a stream joins its
    // threads and their hooks take followersMutex.
    reapStreams(false);
}

std::shared_ptr<FollowerStream> LinkNode::openFollowerStream(uint64_t followerId, const Endpoint& address,
                                                             std::vector<uint8_t> prepare)
{
    auto stream = std::make_shared<FollowerStream>();
    // The hooks keep a plain pointer, used only for comparison. A shared pointer stored inside the
    // stream's own hooks would form a cycle and keep the stream alive for good.
    FollowerStream* const self = stream.get();
    FollowerStream::Hooks hooks;
    hooks.onConnected = [this, followerId, self](const SocketHandle& socket)
    {
        // startRoomStream holds this lock until the new stream is stored in its follower, so even
        // a very quick connect waits and then finds its entry.
        std::lock_guard lock(followersMutex);
        for (auto& follower : followers)
            if (follower.id == followerId && follower.stream.get() == self)
                follower.socket = socket;
    };
    hooks.reader = [this, followerId](const SocketHandle& socket) { runLeaderSession(followerId, socket); };
    hooks.onBroken = [this, followerId, self] { dropFollower(followerId, self); };
    stream->start(address, std::move(prepare), connectTimeoutMs, followerSendTimeoutMs, std::move(hooks));
    return stream;
}

// Stops a stream, letting finish wind it down when draining and closing it otherwise, then parks
// it for reapStreams. It is not destroyed here, because callers may hold followersMutex and the
// join could wait on a hook that needs it.
void LinkNode::retireStream(std::shared_ptr<FollowerStream> stream, bool drain)
{
    if (stream == nullptr)
        return;
    if (drain)
        stream->finish();
    else
        stream->close();
    std::lock_guard lock(retiredMutex);
    retiredStreams.push_back(std::move(stream));
}

void LinkNode::reapStreams(bool all)
{
    // The streams move to a local list so that the joins happen after retiredMutex is released; a
    // thread being joined may be inside dropFollower, waiting for that mutex.
    std::vector<std::shared_ptr<FollowerStream>> done;
    {
        std::lock_guard lock(retiredMutex);
        // Streams to keep go to the front. Of three with only the second ended, two stay and one
        // moves to the local list. With all set, none is kept and the joins may have to wait.
        auto kept = std::partition(retiredStreams.begin(), retiredStreams.end(),
                                   [all](const auto& stream) { return !all && !stream->hasEnded(); });
        done.assign(std::make_move_iterator(kept), std::make_move_iterator(retiredStreams.end()));
        retiredStreams.erase(kept, retiredStreams.end());
    }
    done.clear(); // joins their threads, at once for those that have ended
}

// A null stream matches by id alone. Otherwise the follower must still own that stream, so a break
// reported by one already replaced does not remove the follower.
void LinkNode::dropFollower(uint64_t followerId, const FollowerStream* stream)
{
    bool removed = false;
    {
        std::lock_guard lock(followersMutex);
        auto follower = std::find_if(followers.begin(), followers.end(),
                                     [&](const Follower& f)
                                     { return f.id == followerId && (stream == nullptr || f.stream.get() == stream); });
        if (follower != followers.end())
        {
            if (follower->stream != nullptr)
                follower->stream->close();
            {
                // Parked rather than destroyed, as this may run on the stream's own thread through
                // onBroken, and a thread cannot join itself.
                std::lock_guard retiredLock(retiredMutex);
                if (follower->stream != nullptr)
                    retiredStreams.push_back(std::move(follower->stream));
            }
            followers.erase(follower);
            followerCount = followers.size();
            if (followers.empty() && state.load() >= Leading)
                state = Alone;
            // Holds distinct ids, at most maximumPeers of them. A full list loses its oldest
            // entry, and an id already present keeps its place.
            if (std::find(droppedIds.begin(), droppedIds.end(), followerId) == droppedIds.end())
            {
                if (droppedIds.size() >= maximumPeers)
                    droppedIds.erase(droppedIds.begin());
                droppedIds.push_back(followerId);
            }
            ++followersDropped;
            removed = true;
        }
    }
    // Called with the lock released, so the callback may use methods that take followersMutex, and
    // only if a follower was really removed.
    if (removed && callbacks.onMembershipChanged)
        callbacks.onMembershipChanged();
}

bool LinkNode::sendToFollowers(const void* message, size_t length, bool dropIfBusy, bool failFast)
{
    return sendFrameToFollowers(message, length, nullptr, 0, dropIfBusy, failFast);
}

// True means queued, not delivered. With failFast every stream must have taken the frame,
// otherwise one is enough; if one of three refuses, the results are false and true. The frame is
// offered to every stream either way, so a false result does not mean that nobody got it.
bool LinkNode::sendFrameToFollowers(const void* message, size_t length, const void* tail, size_t tailLength,
                                    bool dropIfBusy, bool failFast)
{
    // One sender at a time keeps every follower's frames in the same order.
    std::unique_lock sendLock(sendMutex, std::defer_lock);
    if (dropIfBusy)
    {
        if (!sendLock.try_lock())
            return false;
    }
    else
    {
        sendLock.lock();
    }
    // Copying the shared pointers lets the frame be queued without followersMutex, and keeps a
    // stream alive if its follower is dropped meanwhile.
    std::vector<std::shared_ptr<FollowerStream>> streams;
    {
        std::lock_guard lock(followersMutex);
        for (const auto& follower : followers)
            if (follower.stream != nullptr)
                streams.push_back(follower.stream);
    }
    if (streams.empty())
        return false;
    bool all = true, any = false;
    for (const auto& stream : streams)
    {
        const bool queued = stream->enqueue(message, length, tail, tailLength, dropIfBusy);
        all = all && queued;
        any = any || queued;
    }
    return failFast ? all : any;
}

void LinkNode::sendPcmBlock(uint64_t position, const float* interleavedStereo, uint32_t frames)
{
    // Two 4-byte floats a frame, so 512 frames give 4096 bytes. The length in the header covers
    // the block header as well.
    const size_t payload = static_cast<size_t>(frames) * 8;
    BlockHeader block;
    block.header = makeHeader(PcmBlock, static_cast<uint32_t>(sizeof(block) + payload), sessionCounter.load());
    block.position = position;
    block.count = frames;
    sendFrameToFollowers(&block, sizeof(block), interleavedStereo, payload, false, false);
}

bool LinkNode::allFollowersReady() const
{
    std::lock_guard lock(followersMutex);
    // An empty room is not ready; all_of alone would answer true for it.
    return !followers.empty()
           && std::all_of(followers.begin(), followers.end(), [](const Follower& f) { return f.ready != 0; });
}

// Refuses until every follower is connected and has answered Ready. A true result means that the
// message was queued for all streams, even if the state had moved on and was not set to Armed.
bool LinkNode::sendPlayAt(uint64_t startTimeLeaderNs)
{
    {
        std::lock_guard lock(followersMutex);
        if (followers.empty()
            || std::any_of(followers.begin(), followers.end(),
                           [](const Follower& f) { return f.ready == 0 || f.socket == nullptr; }))
            return false;
    }
    PlayAt message;
    message.header = makeHeader(PlayAtType, sizeof(message), sessionCounter.load());
    message.leaderStartNs = startTimeLeaderNs;
    // Only a filler on the wire, as each follower puts its own clock's time here.
    message.localStartNs = startTimeLeaderNs;
    if (!sendToFollowers(&message, sizeof(message), false, true))
        return false;
    // Only the stream syncing is armed: a join or a leave may have moved the room on meanwhile.
    int32_t syncing = Syncing;
    state.compare_exchange_strong(syncing, Armed);
    return true;
}

bool LinkNode::sendEnd()
{
    // The room stream is over: a leader leads its room again, no stream of it syncing or synced, until
    // the next one starts.
    int32_t streaming = state.load();
    // A failed exchange reloads the state, so each round tests the current value. The loop stops
    // once the state is Leading or below, or the node has joined another's room.
    while (joined.load() == 0 && streaming > Leading && !state.compare_exchange_weak(streaming, Leading))
    {
    }
    return sendEndOf(sessionCounter.load());
}

// Takes the session explicitly, as followers ignore an End whose number is not the one they are
// on.
bool LinkNode::sendEndOf(uint64_t session)
{
    const auto header = makeHeader(End, sizeof(MessageHeader), session);
    return sendToFollowers(&header, sizeof(header), false, false);
}

void LinkNode::sendReady(uint64_t readyPosition)
{
    ReadyMessage message;
    message.header = makeHeader(Ready, sizeof(message), sessionCounter.load());
    message.readyPosition = readyPosition;
    {
        // Offset and drift are read under one lock so that they belong to the same clock estimate.
        // Drift is sent in thousandths of a ppm: 12.3456 becomes 12346.
        std::lock_guard lock(clockMutex);
        message.clockOffsetNs = clock.offsetNs();
        message.driftPpmMilli = static_cast<int32_t>(std::llround(clock.driftPpm() * 1000.0));
    }
    sendToLeader(&message, sizeof(message));
}

// False both when no leader has opened a stream yet and when the send fails.
bool LinkNode::sendToLeader(const void* message, size_t length)
{
    // One writer at a time, and the accept thread swaps the socket under the same lock.
    std::lock_guard lock(followerSendMutex);
    return sessionSocket != nullptr && sendFrame(*sessionSocket, message, length);
}
} // namespace lumentide::distributed
