/*
 * Runs one node's membership of a playback room, from opening its sockets to leaving and shutting
 * down. start binds the discovery, clock and session ports and then launches a thread for each;
 * join picks a leader from the peer table and sends it a request; leave and stop undo this,
 * telling the other side first. The role is held in state, joined and leaderId, and sessionCounter
 * numbers the rooms. Teardown keeps one order: say goodbye, shut the sockets down to wake blocked
 * threads, then join those threads.
 */
#include "link/LinkNode.h"

#include "link/LinkSession.h"
#include "platform/system/Clock.h"

#include <random>

namespace lumentide::distributed
{
namespace
{
// Drawn once per LinkNode object, so a node has a new id after a restart.
uint64_t drawNodeId()
{
    std::random_device device;
    std::mt19937_64 generator(device());
    return generator();
}

void joinIfJoinable(std::thread& thread)
{
    // A callback that leaves the room runs on one of these threads; it cannot wait for itself.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
}
} // namespace

LinkNode::LinkNode() : id(drawNodeId()) {}

LinkNode::~LinkNode() { stop(); }

uint64_t LinkNode::tickMs() { return platform::monotonicNanoseconds() / 1000000; }

bool LinkNode::start(std::string name, Callbacks newCallbacks, std::string& error)
{
    // The exchange lets one caller through. A start on a running node reports success but keeps
    // the earlier name and callbacks.
    if (running.exchange(1) != 0)
        return true;
    nodeName = std::move(name);
    callbacks = std::move(newCallbacks);

    // stop does the clean-up, which works only because running is already 1; it closes whatever
    // was opened, and no thread has been started yet.
    auto fail = [&](const char* text)
    {
        error = text;
        stop();
        return false;
    };
    using Kind = platform::net::Socket::Kind;

    if (!discoverySocket.open(Kind::udp))
        return fail("UDP socket failed");
    discoverySocket.enableBroadcast();
    // Address reuse has to be set before the bind to have an effect on it.
    discoverySocket.enableAddressReuse();
    if (!discoverySocket.bindAnyAddress(discoveryPort))
        return fail("UDP bind 49550 failed");

    if (!clockSocket.open(Kind::udp))
        return fail("Clock UDP socket failed");
    clockSocket.enableAddressReuse();
    clockSocket.setBufferBytes(65536);
    if (!clockSocket.bindAnyAddress(clockPort))
        return fail("Clock UDP bind 49552 failed");

    if (!listenSocket.open(Kind::tcp))
        return fail("TCP socket failed");
    listenSocket.enableAddressReuse();
    if (!listenSocket.bindAnyAddress(sessionPort) || !listenSocket.listen(4))
        return fail("TCP listen 49551 failed");

    nextAnnounceNs = 0;
    // Threads start last, when all three sockets are bound, so none of them sees a half-opened
    // node.
    discoveryThread = std::thread([this] { runDiscovery(); });
    clockThread = std::thread([this] { runClockChannel(); });
    acceptThread = std::thread([this] { runSessionAccept(); });
    return true;
}

void LinkNode::stop()
{
    // Done while running is still set. Only a leader with followers has a room to end.
    if (running.load() != 0 && joined.load() == 0 && followerCount.load() > 0)
        sendEnd();
    // Makes a repeated stop do nothing, such as the destructor's after an explicit one.
    if (running.exchange(0) == 0)
        return;

    // Wake every blocked call; descriptors close once their threads have returned.
    listenSocket.shutdown();
    clockSocket.shutdown();
    discoverySocket.shutdown();
    closeFollowerSocket();
    // The End queued above goes out first; a follower that cannot take it ends at its send time-out.
    dropAllFollowers();
    reapStreams(true);
    joinFollowerThreads();
    joinIfJoinable(acceptThread);
    joinIfJoinable(clockThread);
    joinIfJoinable(discoveryThread);
    listenSocket.close();
    clockSocket.close();
    discoverySocket.close();

    // Reset after the joins, so that a thread on its way out cannot overwrite these values.
    joined = 0;
    leaderId = 0;
    lastHeardFromLeader = 0;
    state = Alone;
}

// Success means that the request was sent, not that the leader accepted it: the node is then in
// Joining. On failure no leader has been set and the error text says why.
bool LinkNode::join(std::string& error)
{
    if (state.load() != Alone)
    {
        error = "already grouped";
        return false;
    }
    // A leave called from a follower thread could not wait for that thread. It is collected here,
    // because assigning to a std::thread that is still joinable ends the program.
    joinFollowerThreads();

    Peer best;
    bool found = false;
    {
        std::lock_guard lock(peersMutex);
        const uint64_t now = tickMs();
        auto fresh = [now](const Peer& peer) { return peer.available && now - peer.lastHeard < silenceMs; };
        for (const auto& peer : peerTable)
        {
            // A fresh peer beats a stale one; among fresh peers the one heard last wins, and the
            // lower id breaks a tie. Of two heard at 5000 and 5200 the second is taken. Stale
            // peers are ranked by id alone.
            bool better = false;
            if (!found)
                better = true;
            else if (fresh(peer) != fresh(best))
                better = fresh(peer);
            else if (fresh(peer))
                better = peer.lastHeard > best.lastHeard || (peer.lastHeard == best.lastHeard && peer.id < best.id);
            else
                better = peer.id < best.id;
            if (better)
            {
                best = peer;
                found = true;
            }
        }
        // The best peer is stale only when every peer is, so this one test covers the whole table.
        if (!found || !fresh(best))
        {
            error = "no Lumentide peer discovered";
            return false;
        }
    }

    Endpoint leader;
    if (!Endpoint::parse(best.address, discoveryPort, leader))
    {
        error = "no Lumentide peer discovered";
        return false;
    }
    // The leader's details are filled in before joined and state, so a thread that sees those set
    // also finds the address and id.
    leaderAddress = leader.address;
    leaderId = best.id;
    lastHeardFromLeader = best.lastHeard;
    joined = 1;
    state = Joining;
    // Must come before sendJoin, which puts the current number into the request.
    ++sessionCounter;
    // The leader takes a Join only from a player it has heard, so it hears this one first.
    const auto hello = announcement();
    sendDatagram(discoverySocket, &hello, sizeof(hello), {leaderAddress.load(), discoveryPort});
    sendJoin();
    if (callbacks.onMembershipChanged)
        callbacks.onMembershipChanged();
    return true;
}

void LinkNode::leave()
{
    // fetch_add returns the old number: if the counter was 7, it becomes 8, Leave carries 8 and
    // End carries 7.
    const uint64_t roomSession = sessionCounter.fetch_add(1);
    if (joined.load() != 0)
    {
        NodeMessage message;
        message.header = makeHeader(Leave, sizeof(message), roomSession + 1);
        message.nodeId = id;
        sendDatagram(discoverySocket, &message, sizeof(message), {leaderAddress.load(), discoveryPort});
    }
    else if (state.load() >= Leading)
    {
        // Followers drop frames of any session but the room stream's, so End carries that one.
        sendEndOf(roomSession);
        dropAllFollowers();
    }
    joined = 0;
    leaderId = 0;
    lastHeardFromLeader = 0;
    state = Alone;
    // The socket goes first: a session thread blocked on it would otherwise keep the join below
    // waiting.
    closeFollowerSocket();
    joinFollowerThreads();
    {
        // The samples describe the old leader's clock and would spoil the fit for the next one.
        std::lock_guard lock(clockMutex);
        clock.reset();
    }
    if (callbacks.onMembershipChanged)
        callbacks.onMembershipChanged();
}

// Only reads the session counter, so a repeated request carries the same number as the first.
void LinkNode::sendJoin()
{
    NodeMessage message;
    message.header = makeHeader(Join, sizeof(message), sessionCounter.load());
    message.nodeId = id;
    sendDatagram(discoverySocket, &message, sizeof(message), {leaderAddress.load(), discoveryPort});
}

// The local half of leave: it sends nothing, joins no thread and makes no callback. It can
// therefore run on a follower thread, which a later join, leave or stop collects.
void LinkNode::endFollowing()
{
    joined = 0;
    leaderId = 0;
    lastHeardFromLeader = 0;
    state = Alone;
    closeFollowerSocket();
    std::lock_guard lock(clockMutex);
    clock.reset();
}

// The shutdown wakes a thread blocked on the socket before the pointer is dropped. A second call
// finds null and does nothing.
void LinkNode::closeFollowerSocket()
{
    std::lock_guard lock(followerSendMutex);
    if (sessionSocket != nullptr)
        sessionSocket->shutdown();
    sessionSocket.reset();
}

void LinkNode::joinFollowerThreads()
{
    std::lock_guard lock(followerThreadMutex);
    joinIfJoinable(clockRequestThread);
    joinIfJoinable(followerSessionThread);
}

void LinkNode::dropAllFollowers()
{
    // scoped_lock takes both mutexes without risk of deadlock between the two, whatever order
    // another thread asks for them in.
    std::scoped_lock lock(sendMutex, followersMutex);
    for (auto& follower : followers)
        retireStream(std::move(follower.stream), true);
    followers.clear();
    // Kept beside the list so that stop can test for followers without the mutex; the two must
    // change together.
    followerCount = 0;
    ++membershipEpoch;
}

void LinkNode::sendDatagram(platform::net::Socket& socket, const void* bytes, size_t count, const Endpoint& to)
{
    socket.sendTo(bytes, count, to); // a lost datagram is covered by the silence rule
}

void LinkNode::markLeaderHeard() { lastHeardFromLeader = tickMs(); }

bool LinkNode::isClockLocked() const
{
    std::lock_guard lock(clockMutex);
    return clock.isLocked();
}

// Returns a snapshot that still includes stale and unavailable peers; join does its own filtering.
std::vector<LinkNode::Peer> LinkNode::peers() const
{
    std::lock_guard lock(peersMutex);
    return peerTable;
}

// Ignored while the node runs, since its threads may be using the callbacks.
void LinkNode::setCallbacksForTesting(Callbacks newCallbacks)
{
    if (running.load() == 0)
        callbacks = std::move(newCallbacks);
}

// Passes the bytes straight to the handler on the calling thread, with no socket involved.
void LinkNode::receiveForTesting(Channel channel, const uint8_t* bytes, size_t size, const Endpoint& from)
{
    switch (channel)
    {
    case Channel::discovery:
        handleDatagram(bytes, size, from);
        break;
    case Channel::clock:
        handleClockDatagram(bytes, size, from);
        break;
    case Channel::followerStream:
    {
        std::vector<float> scratch;
        receiveFollowerFrame(std::vector<uint8_t>(bytes, bytes + size), scratch);
        break;
    }
    }
}

std::vector<LinkNode::FollowerStatus> LinkNode::followerStatus() const
{
    std::lock_guard lock(followersMutex);
    std::vector<FollowerStatus> result;
    // The status is filled by position, so the order here must follow the fields of
    // FollowerStatus.
    for (const auto& follower : followers)
        result.push_back({follower.id, follower.socket != nullptr, follower.ready != 0, follower.answered != 0,
                          follower.matched != 0});
    return result;
}
} // namespace lumentide::distributed
