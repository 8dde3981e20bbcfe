#include "link/LinkNode.h"

#include "platform/system/Clock.h"

#include <algorithm>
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
            nextAnnounceNs = platform::monotonicNanoseconds() + 1000000000ull;
        }
        checkLeaderSilence();
        size_t received = 0;
        Endpoint from;
        if (discoverySocket.receiveFrom(buffer, sizeof(buffer), 100, received, from) && running.load() != 0)
            handleDatagram(buffer, received, from);
    }
}

void LinkNode::announce()
{
    AnnounceMessage message;
    message.header = makeHeader(Announce, sizeof(message), 0);
    message.nodeId = id;
    message.available = joined.load() == 0 ? 1 : 0;
    const size_t length = std::min<size_t>(nodeName.size(), 63);
    std::memcpy(message.name, nodeName.data(), length);
    sendDatagram(discoverySocket, &message, sizeof(message), {Endpoint::broadcastAddress, discoveryPort});
}

void LinkNode::checkLeaderSilence()
{
    const uint64_t heard = lastHeardFromLeader.load();
    const uint64_t now = tickMs();
    if (joined.load() == 0 || leaderId.load() == 0 || heard == 0 || now <= heard || now - heard <= silenceMs)
        return;
    if (callbacks.onGroupEnded)
        callbacks.onGroupEnded();
    endFollowing();
    if (callbacks.onMembershipChanged)
        callbacks.onMembershipChanged();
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
    std::lock_guard lock(peersMutex);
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
}

void LinkNode::handleJoin(const NodeMessage& message, const Endpoint& from)
{
    if (joined.load() != 0)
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
            Follower added;
            added.id = message.nodeId;
            added.address = address;
            followers.push_back(std::move(added));
        }
        followerCount = followers.size();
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
            if (it->socket != nullptr)
                it->socket->shutdown();
        followers.erase(end, followers.end());
        if (removed)
        {
            followerCount = followers.size();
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
