#pragma once

#include "link/LinkMessages.h"
#include "platform/net/Socket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace lumentide::distributed
{
// The multiroom node inside every TransportModel. This build opens and holds the node's three
// sockets; discovery, membership, the clock channel and the session stream are not part of it yet,
// so no callback is ever invoked and the node stays alone (state 0, no followers).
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
        std::function<void(const PreparePcm&)> onPreparePcm;                                      // 0
        std::function<void(const PrepareDsd&)> onPrepareDsd;                                      // 1
        std::function<void(uint64_t, const float*, uint32_t)> onPcmBlock;                         // 2
        std::function<void(uint64_t, const uint8_t*, const uint8_t*, uint32_t)> onDsdBlock;       // 3
        std::function<void(const PlayAt&)> onPlayAt;                                              // 4
        std::function<void()> onGroupEnded;                                                       // 5
        std::function<void(const ProgrammeState&)> onProgrammeState;                              // 6
        std::function<void(const uint8_t*, uint32_t)> onCoverArt;                                 // 7
        std::function<void(const float*, uint32_t)> onWaveformPreview;                            // 8
        std::function<void(uint8_t)> onPathRequest;                                               // 9
        std::function<void(const RemoteCommand&)> onRemoteCommand;                                // 10
        std::function<LibraryAlbumPage(const LibraryAlbumRequest&)> onLibraryAlbumRequest;        // 11
        std::function<LibraryTrackPage(const LibraryTrackRequest&)> onLibraryTrackRequest;        // 12
        std::function<void(const LibraryPlayTrack&)> onLibraryPlayTrack;                          // 13
        std::function<void(const RadioPlay&)> onRadioPlay;                                        // 14
        std::function<void()> onMembershipChanged;                                                // 15
    };

    static constexpr uint16_t discoveryPort = 49550;
    static constexpr uint16_t sessionPort = 49551;
    static constexpr uint16_t clockPort = 49552;

    LinkNode() = default;
    ~LinkNode();
    LinkNode(const LinkNode&) = delete;
    LinkNode& operator=(const LinkNode&) = delete;

    // Opens the sockets once; on failure the error names the step and the node stays stopped.
    bool start(std::string name, Callbacks callbacks, std::string& error);
    // Closes the sockets; idempotent. No callback runs after it.
    void stop();

    bool isRunning() const { return running.load(); }
    // Sends End to every follower; there are none without the session stream.
    void sendEnd() {}
    bool isClockLocked() const { return false; }
    const Callbacks& callbacksForTesting() const { return callbacks; }

    std::atomic<uint8_t> joined{0};       // this node follows a leader
    std::atomic<int32_t> state{Alone};
    std::atomic<uint64_t> sessionCounter{1};
    std::atomic<uint64_t> followerCount{0};

private:
    void closeSockets();

    std::atomic<uint8_t> running{0};
    std::string nodeName;
    Callbacks callbacks;
    platform::net::Socket discoverySocket;
    platform::net::Socket clockSocket;
    platform::net::Socket listenSocket;
};
} // namespace lumentide::distributed
