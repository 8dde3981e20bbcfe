/*
 * Keeps a follower's clock model supplied with time exchanges over the clock socket. A follower
 * sends its own time t1 about every 10 ms, the leader returns it with t2 and t3, and the follower
 * takes t4 on arrival and adds all four to the model under clockMutex. One receiving thread
 * handles both directions: requests are answered only while joined is zero, responses used only
 * while it is set.
 */
#include "link/LinkNode.h"

#include "platform/system/Clock.h"
#include "platform/system/ThreadPriority.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace lumentide::distributed
{
void LinkNode::runClockRequests()
{
    platform::raiseCurrentThreadAboveNormal();
    auto deadline = std::chrono::steady_clock::now();
    while (running.load() != 0 && joined.load() != 0)
    {
        ClockRequestMessage request;
        // The session is read afresh on each pass, because handleClockResponse drops a reply whose
        // session is no longer current.
        request.header = makeHeader(ClockRequest, sizeof(request), sessionCounter.load());
        request.t1 = platform::monotonicNanoseconds();
        sendDatagram(clockSocket, &request, sizeof(request), {leaderAddress.load(), clockPort});
        // Stepping from the previous deadline keeps send time from stretching the period; after a
        // 35 ms stall the next few requests go out without sleeping.
        deadline += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(deadline);
    }
}

void LinkNode::runClockChannel()
{
    platform::raiseCurrentThreadAboveNormal();
    uint8_t buffer[256];
    while (running.load() != 0)
    {
        size_t received = 0;
        Endpoint from;
        // Nothing to do until a datagram arrives; stop() wakes the wait by shutting the socket down.
        ++receiveWaits;
        if (clockSocket.receiveFrom(buffer, sizeof(buffer), -1, received, from) && running.load() != 0)
            handleClockDatagram(buffer, received, from);
    }
}

void LinkNode::handleClockDatagram(const uint8_t* bytes, size_t received, const Endpoint& from)
{
    MessageHeader header;
    if (!checkMessage(bytes, received, header) || !carriesRealTimes(bytes, header))
        return;
    if (header.type == ClockRequest)
    {
        ClockRequestMessage request;
        std::memcpy(&request, bytes, sizeof(request));
        handleClockRequest(request, from);
    }
    else if (header.type == ClockResponse)
    {
        ClockResponseMessage response;
        std::memcpy(&response, bytes, sizeof(response));
        handleClockResponse(response, from);
    }
}

void LinkNode::handleClockRequest(const ClockRequestMessage& request, const Endpoint& from)
{
    if (joined.load() != 0)
        return;
    bool firstExchange = false;
    {
        std::lock_guard lock(followersMutex);
        // Compares the address without the port, as the table stores the session port.
        auto follower = std::find_if(followers.begin(), followers.end(),
                                     [&](const Follower& f) { return f.address.address == from.address; });
        if (follower != followers.end() && follower->clockSeen == 0)
        {
            // handleJoin clears this, so a follower that joins again reports a first exchange
            // again.
            follower->clockSeen = 1;
            firstExchange = true;
        }
    }
    ClockResponseMessage response;
    response.header = makeHeader(ClockResponse, sizeof(response), request.header.session);
    response.t1 = request.t1;
    response.t2 = platform::monotonicNanoseconds();
    response.t3 = platform::monotonicNanoseconds();
    sendDatagram(clockSocket, &response, sizeof(response), from);
    // Runs after the lock is released and the reply sent, so a slow callback cannot delay this
    // answer.
    if (firstExchange && callbacks.onMembershipChanged)
        callbacks.onMembershipChanged();
}

void LinkNode::handleClockResponse(const ClockResponseMessage& response, const Endpoint& from)
{
    if (joined.load() == 0 || response.header.session != sessionCounter.load() || from.address != leaderAddress.load())
        return;
    markLeaderHeard();
    // Taken before the lock: a 2 ms wait for clockMutex would otherwise make t4 2 ms late.
    const uint64_t t4 = platform::monotonicNanoseconds();
    std::lock_guard lock(clockMutex);
    clock.addExchange(response.t1, response.t2, response.t3, t4);
}

void LinkNode::addClockExchangeForTesting(uint64_t t1, uint64_t t2, uint64_t t3, uint64_t t4)
{
    std::lock_guard lock(clockMutex);
    clock.addExchange(t1, t2, t3, t4);
}
} // namespace lumentide::distributed
