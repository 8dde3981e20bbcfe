#pragma once

#include "link/FollowerStream.h"
#include "link/LinkClockModel.h"
#include "link/LinkMessages.h"
#include "platform/net/Socket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumentide::distributed
{
// The multiroom node inside every TransportModel: announces this player, keeps the peers it
// heard, follows one leader or leads any number of followers, keeps the follower's clock model
// and carries the room stream. Callbacks run with no node lock held, on the threads noted.
class LinkNode
{
public:
    enum State : int32_t
    {
        Alone = 0,
        Joining = 1,
        Joined = 2,
        Leading = 3,
        Syncing = 4,
        Armed = 5,
        Synced = 6
    };

    struct Callbacks
    {
        std::function<void(const PreparePcm&)> onPreparePcm;                                // 0
        std::function<void(const PrepareDsd&)> onPrepareDsd;                                // 1
        std::function<void(uint64_t, const float*, uint32_t)> onPcmBlock;                   // 2
        std::function<void(uint64_t, const uint8_t*, const uint8_t*, uint32_t)> onDsdBlock; // 3
        std::function<void(const PlayAt&)> onPlayAt;                                        // 4
        std::function<void()> onGroupEnded;                                                 // 5
        std::function<void(const ProgrammeState&)> onProgrammeState;                        // 6
        std::function<void(const uint8_t*, uint32_t)> onCoverArt;                           // 7
        std::function<void(const float*, uint32_t)> onWaveformPreview;                      // 8
        std::function<void(uint8_t)> onPathRequest;                                         // 9
        std::function<void(const RemoteCommand&)> onRemoteCommand;                          // 10
        std::function<LibraryAlbumPage(const LibraryAlbumRequest&)> onLibraryAlbumRequest;  // 11
        std::function<LibraryTrackPage(const LibraryTrackRequest&)> onLibraryTrackRequest;  // 12
        std::function<void(const LibraryPlayTrack&)> onLibraryPlayTrack;                    // 13
        std::function<void(const RadioPlay&)> onRadioPlay;                                  // 14
        std::function<void()> onMembershipChanged;                                          // 15
    };

    struct Peer
    {
        uint64_t id = 0;
        std::string name;
        std::string address;
        uint64_t lastHeard = 0; // milliseconds
        bool available = false;
    };

    static constexpr uint16_t discoveryPort = 49550;
    static constexpr uint16_t sessionPort = 49551;
    static constexpr uint16_t clockPort = 49552;
    static constexpr uint64_t silenceMs = 5000;
    static constexpr size_t maximumPeers = 256;
    static constexpr int connectTimeoutMs = 1500;
    static constexpr int followerSendTimeoutMs = 2000;

    LinkNode();
    ~LinkNode();
    LinkNode(const LinkNode&) = delete;
    LinkNode& operator=(const LinkNode&) = delete;

    // Opens the sockets and starts the discovery, clock and accept threads; on failure the error
    // names the step and the node stays stopped. True at once when already running.
    bool start(std::string name, Callbacks callbacks, std::string& error);
    // Idempotent. No callback runs after it.
    void stop();

    bool join(std::string& error);
    void leave();

    bool isRunning() const { return running.load() != 0; }
    bool isClockLocked() const;
    uint64_t nodeId() const { return id; }
    std::vector<Peer> peers() const;

    // Leader side of the room stream.
    void startPcmSession(uint32_t sampleRate, bool dspFlag);
    void startDsdSession(uint32_t dsdRate, uint64_t payloadBytes, bool lsbFirst, uint64_t startFrame,
                         const uint8_t leftDigest[32], const uint8_t rightDigest[32]);
    bool sendToFollowers(const void* message, size_t length, bool dropIfBusy, bool failFast);
    void sendPcmBlock(uint64_t position, const float* interleavedStereo, uint32_t frames);
    bool allFollowersReady() const;
    bool sendPlayAt(uint64_t startTimeLeaderNs);
    bool sendEnd();

    // Follower side: Ready, and any other frame to the leader (FormatConfirm), one frame at a time.
    void sendReady(uint64_t readyPosition);
    bool sendToLeader(const void* message, size_t length);

    // The clock model; hold clockMutex while reading it.
    const LinkClockModel& clockModel() const { return clock; }
    mutable std::mutex clockMutex;

    // Per follower, in table order: ready, answered and matched.
    struct FollowerStatus
    {
        uint64_t id = 0;
        bool connected = false;
        bool ready = false;
        bool answered = false;
        bool matched = false;
    };
    std::vector<FollowerStatus> followerStatus() const;

    const Callbacks& callbacksForTesting() const { return callbacks; }
    // One clock exchange into the model, as the clock channel adds it.
    void addClockExchangeForTesting(uint64_t t1, uint64_t t2, uint64_t t3, uint64_t t4);
    // What a node receives, handed to it on the calling thread as its receiving threads would: a
    // datagram on the discovery or the clock port, or one frame (its length prefix read) on the
    // follower's room stream. For a node that is not started, with the callbacks set here; joining
    // and leaving work as usual, with nothing sent.
    enum class Channel
    {
        discovery,
        clock,
        followerStream
    };
    void receiveForTesting(Channel channel, const uint8_t* bytes, size_t size, const platform::net::Ipv4Endpoint& from);
    void setCallbacksForTesting(Callbacks newCallbacks);

    std::atomic<uint8_t> joined{0};    // this node follows a leader
    std::atomic<int32_t> state{Alone}; // TransportModel's timer writes Synced
    std::atomic<uint64_t> sessionCounter{1};
    std::atomic<uint64_t> followerCount{0};
    // Counts joins and leaves, which start the room stream again, and followers dropped because
    // they fell silent or stopped reading, which do not.
    std::atomic<uint64_t> membershipEpoch{0};
    std::atomic<uint64_t> followersDropped{0};
    // Counts the waits of the discovery and clock threads for datagrams: a node left alone waits
    // about once a second.
    std::atomic<uint64_t> receiveWaits{0};

private:
    using SocketHandle = std::shared_ptr<platform::net::Socket>;
    using Endpoint = platform::net::Ipv4Endpoint;

    struct Follower
    {
        uint64_t id = 0;
        Endpoint address;                       // port 49551
        std::shared_ptr<FollowerStream> stream; // the current room stream's writer
        SocketHandle socket;                    // set once it connected
        uint8_t clockSeen = 0;
        uint8_t ready = 0;
        uint8_t answered = 0;
        uint8_t matched = 0;
    };

    void runDiscovery();
    void runClockChannel();
    void runClockRequests();
    void runSessionAccept();
    void runFollowerSession(SocketHandle socket);
    void runLeaderSession(uint64_t followerId, SocketHandle socket);

    void announce();
    AnnounceMessage announcement() const;
    void checkLeaderSilence();
    void handleDatagram(const uint8_t* bytes, size_t received, const Endpoint& from);
    void handleAnnounce(const AnnounceMessage& message, const Endpoint& from);
    void handleJoin(const NodeMessage& message, const Endpoint& from);
    void handleAccept(const NodeMessage& message, const Endpoint& from);
    void handleLeave(const NodeMessage& message, const Endpoint& from);
    void handleFollowerRequest(const uint8_t* bytes, const MessageHeader& header, const Endpoint& from);
    template <typename Page, typename Request>
    void replyWithPage(Page page, uint16_t type, const Request& request, const Endpoint& to);
    void receiveFollowerFrame(const std::vector<uint8_t>& frame, std::vector<float>& scratch);
    void handleFollowerFrame(const std::vector<uint8_t>& frame, const MessageHeader& header,
                             std::vector<float>& scratch);
    void handleClockDatagram(const uint8_t* bytes, size_t received, const Endpoint& from);
    void handleClockRequest(const ClockRequestMessage& request, const Endpoint& from);
    void handleClockResponse(const ClockResponseMessage& response, const Endpoint& from);

    void startRoomStream(const void* prepare, size_t length);
    std::shared_ptr<FollowerStream> openFollowerStream(uint64_t followerId, const Endpoint& address,
                                                       std::vector<uint8_t> prepare);
    void retireStream(std::shared_ptr<FollowerStream> stream, bool drain);
    void reapStreams(bool all);
    void dropFollower(uint64_t followerId, const FollowerStream* stream);
    void dropSilentFollowers();
    bool isKnownPeer(uint64_t peerId, const Endpoint& from) const;
    void loseLeader();
    void sendJoin();
    bool sendEndOf(uint64_t session);
    bool sendFrameToFollowers(const void* message, size_t length, const void* tail, size_t tailLength, bool dropIfBusy,
                              bool failFast);
    void endFollowing();
    void closeFollowerSocket();
    void joinFollowerThreads();
    void dropAllFollowers();
    void sendDatagram(platform::net::Socket& socket, const void* bytes, size_t count, const Endpoint& to);
    void markLeaderHeard();

    static uint64_t tickMs();

    std::atomic<uint8_t> running{0};
    const uint64_t id;
    std::string nodeName;
    Callbacks callbacks;

    platform::net::Socket discoverySocket;
    platform::net::Socket clockSocket;
    platform::net::Socket listenSocket;
    SocketHandle sessionSocket; // guarded by followerSendMutex

    std::thread discoveryThread;
    std::thread clockThread;
    std::thread acceptThread;
    std::thread clockRequestThread; // guarded by followerThreadMutex, with the session thread
    std::thread followerSessionThread;
    std::vector<std::shared_ptr<FollowerStream>> retiredStreams; // guarded by retiredMutex

    mutable std::mutex peersMutex;
    mutable std::mutex followersMutex;
    std::mutex sendMutex;
    std::mutex followerSendMutex;
    std::mutex followerThreadMutex;
    std::mutex roomStartMutex;
    std::mutex retiredMutex; // taken alone

    std::vector<Peer> peerTable;
    std::vector<Follower> followers;
    std::vector<uint64_t> droppedIds; // guarded by followersMutex; told they are out if they return

    LinkClockModel clock;
    std::atomic<uint32_t> leaderAddress{0};
    std::atomic<uint64_t> leaderId{0};
    std::atomic<uint64_t> lastHeardFromLeader{0};
    uint8_t expectedLeftDigest[32] = {}; // guarded by followersMutex
    uint8_t expectedRightDigest[32] = {};
    uint64_t nextAnnounceNs = 0;
    std::vector<std::string> announceFailures; // discovery thread; each reported once
};
} // namespace lumentide::distributed
