#include "link/LinkNode.h"

#include "platform/net/NetworkInterfaces.h"
#include "platform/system/Clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lumentide::distributed
{
namespace
{
template <typename Record>
Record copyRecord(const uint8_t* bytes)
{
    Record record;
    std::memcpy(&record, bytes, sizeof(record));
    return record;
}
} // namespace

void LinkNode::runDiscovery()
{
    uint8_t buffer[2048];
    while (running.load() != 0)
    {
        if (platform::monotonicNanoseconds() >= nextAnnounceNs)
        {
            announce();
            // A leader takes a Join only once it has heard this node, and a datagram may be lost.
            if (state.load() == Joining)
                sendJoin();
            dropSilentFollowers();
            nextAnnounceNs = platform::monotonicNanoseconds() + 1000000000ull;
        }
        checkLeaderSilence();
        // Alone, nothing is due before the next announcement; a follower watches its leader's
        // silence more often. stop() wakes the wait by shutting the socket down.
        const uint64_t now = platform::monotonicNanoseconds();
        const int untilAnnounce =
            nextAnnounceNs > now ? static_cast<int>((nextAnnounceNs - now + 999999) / 1000000) : 0;
        const int timeoutMs =
            joined.load() != 0 || state.load() == Joining ? std::min(100, untilAnnounce) : untilAnnounce;
        size_t received = 0;
        Endpoint from;
        ++receiveWaits;
        if (discoverySocket.receiveFrom(buffer, sizeof(buffer), timeoutMs, received, from) && running.load() != 0)
            handleDatagram(buffer, received, from);
    }
}

AnnounceMessage LinkNode::announcement() const { return makeAnnounce(id, joined.load() == 0, nodeName); }

void LinkNode::announce()
{
    const auto message = announcement();
    // The limited broadcast needs a default route; a LAN without one, and every further network of
    // this machine, is reached through each interface's own broadcast address.
    auto sendOn = [&](const std::string& where, uint32_t address)
    {
        if (discoverySocket.sendTo(&message, sizeof(message), {address, discoveryPort}))
            return;
        const int error = errno;
        if (std::find(announceFailures.begin(), announceFailures.end(), where) != announceFailures.end())
            return;
        announceFailures.push_back(where);
        std::fprintf(stderr, "Lumentide Link: announcing on %s failed: %s\n", where.c_str(), std::strerror(error));
    };
    sendOn("255.255.255.255", Endpoint::broadcastAddress);
    for (const auto& network : platform::net::ipv4BroadcastInterfaces())
        sendOn(network.name, network.broadcast);
}

void LinkNode::checkLeaderSilence()
{
    const uint64_t heard = lastHeardFromLeader.load();
    const uint64_t now = tickMs();
    if (joined.load() == 0 || leaderId.load() == 0 || heard == 0 || now <= heard || now - heard <= silenceMs)
        return;
    loseLeader();
}

void LinkNode::loseLeader()
{
    if (callbacks.onGroupEnded)
        callbacks.onGroupEnded();
    endFollowing();
    if (callbacks.onMembershipChanged)
        callbacks.onMembershipChanged();
}

void LinkNode::dropSilentFollowers()
{
    std::vector<uint64_t> ids;
    {
        std::lock_guard lock(followersMutex);
        for (const auto& follower : followers)
            ids.push_back(follower.id);
    }
    if (ids.empty())
        return;
    std::vector<uint64_t> silent;
    {
        // A follower announces itself every second like any player; one whose peer entry is stale
        // or gone has left the network and leaves the room.
        std::lock_guard lock(peersMutex);
        const uint64_t now = tickMs();
        for (const uint64_t followerId : ids)
        {
            const auto peer =
                std::find_if(peerTable.begin(), peerTable.end(), [&](const Peer& p) { return p.id == followerId; });
            if (peer == peerTable.end() || now - peer->lastHeard >= silenceMs)
                silent.push_back(followerId);
        }
    }
    for (const uint64_t followerId : silent)
        dropFollower(followerId, nullptr);
}

bool LinkNode::isKnownPeer(uint64_t peerId, const Endpoint& from) const
{
    std::lock_guard lock(peersMutex);
    const uint64_t now = tickMs();
    return std::any_of(peerTable.begin(), peerTable.end(),
                       [&](const Peer& peer) {
                           return peer.id == peerId && peer.address == from.addressText()
                                  && now - peer.lastHeard < silenceMs;
                       });
}

void LinkNode::handleDatagram(const uint8_t* bytes, size_t received, const Endpoint& from)
{
    MessageHeader header;
    if (!checkMessage(bytes, received, header))
        return;
    switch (header.type)
    {
    case Announce:
        handleAnnounce(copyRecord<AnnounceMessage>(bytes), from);
        break;
    case Join:
        handleJoin(copyRecord<NodeMessage>(bytes), from);
        break;
    case Accept:
        handleAccept(copyRecord<NodeMessage>(bytes), from);
        break;
    case Leave:
        handleLeave(copyRecord<NodeMessage>(bytes), from);
        break;
    case RemoteCommandType:
    case LibraryAlbumRequestType:
    case LibraryTrackRequestType:
    case LibraryPlayTrackType:
    case RadioPlayType:
        handleFollowerRequest(bytes, header, from);
        break;
    default:
        break;
    }
}

void LinkNode::handleAnnounce(const AnnounceMessage& message, const Endpoint& from)
{
    if (message.nodeId == id)
        return;
    const uint64_t now = tickMs();
    if (joined.load() != 0 && message.nodeId == leaderId.load())
        lastHeardFromLeader = now;
    std::unique_lock lock(peersMutex);
    auto peer = std::find_if(peerTable.begin(), peerTable.end(), [&](const Peer& p) { return p.id == message.nodeId; });
    if (peer == peerTable.end())
    {
        // A flood of forged ids must not grow the table without bound: replace the stalest entry.
        if (peerTable.size() < maximumPeers)
            peer = peerTable.insert(peerTable.end(), Peer{});
        else
            peer = std::min_element(peerTable.begin(), peerTable.end(),
                                    [](const Peer& a, const Peer& b) { return a.lastHeard < b.lastHeard; });
        peer->id = message.nodeId;
    }
    peer->name = readTextField(message.name, sizeof(message.name));
    peer->address = from.addressText();
    peer->lastHeard = now;
    peer->available = (message.available & 1u) != 0;
    const bool stillFollowing = !peer->available;
    lock.unlock();

    // A follower dropped from the room that still believes it follows is told it is out. The id is
    // copied out of the packed record: a reference would be bound to a misaligned field.
    bool dropped = false;
    {
        std::lock_guard followersLock(followersMutex);
        const uint64_t peerId = message.nodeId;
        const auto found = std::find(droppedIds.begin(), droppedIds.end(), peerId);
        dropped = found != droppedIds.end();
        if (dropped && !stillFollowing)
            droppedIds.erase(found);
    }
    if (dropped && stillFollowing && joined.load() == 0)
    {
        NodeMessage leave;
        leave.header = makeHeader(Leave, sizeof(leave), sessionCounter.load());
        leave.nodeId = id;
        sendDatagram(discoverySocket, &leave, sizeof(leave), {from.address, discoveryPort});
    }
}

void LinkNode::handleJoin(const NodeMessage& message, const Endpoint& from)
{
    // Only a player that announced itself from this address may join; the table is capped like
    // the peers', so a flood of forged datagrams cannot make this node lead a room of ghosts.
    if (joined.load() != 0 || message.nodeId == id || !isKnownPeer(message.nodeId, from))
        return;
    {
        std::lock_guard lock(followersMutex);
        const Endpoint address{from.address, sessionPort};
        auto follower =
            std::find_if(followers.begin(), followers.end(), [&](const Follower& f) { return f.id == message.nodeId; });
        if (follower != followers.end())
        {
            follower->address = address;
            follower->clockSeen = 0;
        }
        else
        {
            if (followers.size() >= maximumPeers)
                return;
            Follower added;
            added.id = message.nodeId;
            added.address = address;
            followers.push_back(std::move(added));
        }
        const uint64_t joinerId = message.nodeId; // a copy: std::remove binds a reference
        droppedIds.erase(std::remove(droppedIds.begin(), droppedIds.end(), joinerId), droppedIds.end());
        followerCount = followers.size();
        ++membershipEpoch;
        state = Leading;
    }
    NodeMessage reply;
    reply.header = makeHeader(Accept, sizeof(reply), sessionCounter.load());
    reply.nodeId = id;
    sendDatagram(discoverySocket, &reply, sizeof(reply), from);
}

void LinkNode::handleAccept(const NodeMessage& message, const Endpoint& from)
{
    if (state.load() != Joining || message.nodeId != leaderId.load() || from.address != leaderAddress.load())
        return;
    state = Joined;
    markLeaderHeard();
    if (callbacks.onMembershipChanged)
        callbacks.onMembershipChanged();
    std::lock_guard lock(followerThreadMutex);
    if (clockRequestThread.joinable())
        clockRequestThread.join();
    clockRequestThread = std::thread([this] { runClockRequests(); });
}

void LinkNode::handleLeave(const NodeMessage& message, const Endpoint& from)
{
    // From the leader followed: it dropped this node from its room.
    if (joined.load() != 0)
    {
        if (message.nodeId == leaderId.load() && from.address == leaderAddress.load())
            loseLeader();
        return;
    }
    // A follower's stream may break as it goes, and be dropped just before its Leave comes in: it has
    // left all the same, and the room changes as for any leave. Its announcements are looked up
    // first, as the peers' and the followers' locks are never held together.
    const bool announcedHere = isKnownPeer(message.nodeId, from);
    bool removed = false;
    {
        std::scoped_lock lock(sendMutex, followersMutex);
        // Ids are public: only the follower's own address may take it out of the room.
        const auto end =
            std::remove_if(followers.begin(), followers.end(),
                           [&](const Follower& follower)
                           { return follower.id == message.nodeId && follower.address.address == from.address; });
        removed = end != followers.end();
        for (auto it = end; it != followers.end(); ++it)
            retireStream(std::move(it->stream), false);
        followers.erase(end, followers.end());
        const uint64_t leaverId = message.nodeId; // a copy: std::find binds a reference
        if (const auto dropped = std::find(droppedIds.begin(), droppedIds.end(), leaverId);
            !removed && announcedHere && dropped != droppedIds.end())
        {
            droppedIds.erase(dropped);
            removed = true;
        }
        if (removed)
        {
            followerCount = followers.size();
            ++membershipEpoch;
            state = followers.empty() ? Alone : Leading;
            ++sessionCounter;
        }
    }
    if (removed && callbacks.onMembershipChanged)
        callbacks.onMembershipChanged();
}

template <typename Page, typename Request>
void LinkNode::replyWithPage(Page page, uint16_t type, const Request& request, const Endpoint& to)
{
    page.header = makeHeader(type, sizeof(page), sessionCounter.load());
    page.requesterId = request.prefix.senderId;
    page.requestId = request.requestId;
    sendDatagram(discoverySocket, &page, sizeof(page), to);
}

void LinkNode::handleFollowerRequest(const uint8_t* bytes, const MessageHeader& header, const Endpoint& from)
{
    if (joined.load() != 0)
        return;
    const auto prefix = copyRecord<FollowerRequestPrefix>(bytes);
    {
        std::lock_guard lock(followersMutex);
        const bool known =
            std::any_of(followers.begin(), followers.end(),
                        [&](const Follower& follower)
                        { return follower.id == prefix.senderId && follower.address.address == from.address; });
        if (!known)
            return;
    }
    if (prefix.targetId != id || header.session != sessionCounter.load())
        return;
    switch (header.type)
    {
    case RemoteCommandType:
        if (callbacks.onRemoteCommand)
            callbacks.onRemoteCommand(copyRecord<RemoteCommand>(bytes));
        break;
    case LibraryAlbumRequestType:
        if (callbacks.onLibraryAlbumRequest)
        {
            const auto request = copyRecord<LibraryAlbumRequest>(bytes);
            replyWithPage(callbacks.onLibraryAlbumRequest(request), LibraryAlbumPageType, request, from);
        }
        break;
    case LibraryTrackRequestType:
        if (callbacks.onLibraryTrackRequest)
        {
            const auto request = copyRecord<LibraryTrackRequest>(bytes);
            auto page = callbacks.onLibraryTrackRequest(request);
            page.albumKey = request.albumKey;
            replyWithPage(page, LibraryTrackPageType, request, from);
        }
        break;
    case LibraryPlayTrackType:
        if (callbacks.onLibraryPlayTrack)
            callbacks.onLibraryPlayTrack(copyRecord<LibraryPlayTrack>(bytes));
        break;
    case RadioPlayType:
        if (callbacks.onRadioPlay)
            callbacks.onRadioPlay(copyRecord<RadioPlay>(bytes));
        break;
    default:
        break;
    }
}
} // namespace lumentide::distributed
