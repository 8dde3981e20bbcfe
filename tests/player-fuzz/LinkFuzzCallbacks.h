#pragma once
// What the Link fuzz targets give a node: callbacks that read every byte they are handed (so that
// a span past its buffer is seen), records handed in as the receiving threads would, and a node
// joined to a leader as a follower.
#include "link/LinkNode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace lumentide::distributed::fuzz
{
// Every byte a callback is given is read, so that a span past its buffer is seen.
inline volatile uint32_t sink = 0;
inline void touch(const void* bytes, size_t count)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t x = 0;
    for (size_t i = 0; i < count; ++i)
        x = (x << 1 | x >> 31) ^ p[i];
    sink = sink ^ x;
}

template <size_t N>
inline void touchText(const char (&field)[N])
{
    const auto text = readTextField(field, N);
    touch(text.data(), text.size());
}

inline LinkNode::Callbacks fuzzCallbacks()
{
    LinkNode::Callbacks c;
    c.onPreparePcm = [](const PreparePcm& m) { touch(&m, sizeof(m)); };
    c.onPrepareDsd = [](const PrepareDsd& m) { touch(&m, sizeof(m)); };
    c.onPcmBlock = [](uint64_t, const float* frames, uint32_t count) { touch(frames, size_t(count) * 8); };
    c.onDsdBlock = [](uint64_t, const uint8_t* left, const uint8_t* right, uint32_t count)
    {
        touch(left, count);
        touch(right, count);
    };
    c.onPlayAt = [](const PlayAt& m)
    {
        if (!LinkClockModel::isRealTime(m.leaderStartNs))
            std::abort(); // the node hands on only start times a clock can show
        touch(&m, sizeof(m));
    };
    c.onProgrammeState = [](const ProgrammeState& m)
    {
        touch(&m, sizeof(m));
        touchText(m.title);
        touchText(m.sourceText);
        touchText(m.engineLabel);
        touchText(m.radioStationId);
        touchText(m.radioStationName);
        touchText(m.radioCountry);
        touchText(m.nowPlayingArtist);
        touchText(m.nowPlayingTitle);
    };
    c.onCoverArt = [](const uint8_t* bytes, uint32_t count) { touch(bytes, count); };
    c.onWaveformPreview = [](const float* values, uint32_t count) { touch(values, size_t(count) * 4); };
    c.onPathRequest = [](uint8_t mode) { sink = sink ^ mode; };
    c.onRemoteCommand = [](const RemoteCommand& m) { touch(&m, sizeof(m)); };
    c.onLibraryAlbumRequest = [](const LibraryAlbumRequest& m)
    {
        touchText(m.filter);
        return LibraryAlbumPage{};
    };
    c.onLibraryTrackRequest = [](const LibraryTrackRequest& m)
    {
        touch(&m, sizeof(m));
        return LibraryTrackPage{};
    };
    c.onLibraryPlayTrack = [](const LibraryPlayTrack& m) { touch(&m, sizeof(m)); };
    c.onRadioPlay = [](const RadioPlay& m)
    {
        touchText(m.stationId);
        touchText(m.name);
        touchText(m.url);
        touchText(m.country);
        touchText(m.codec);
    };
    return c;
}

template <typename Record>
void hand(LinkNode& node, LinkNode::Channel channel, const Record& record, const platform::net::Ipv4Endpoint& from)
{
    std::vector<uint8_t> bytes(sizeof(record));
    std::memcpy(bytes.data(), &record, sizeof(record));
    node.receiveForTesting(channel, bytes.data(), bytes.size(), from);
}

// Joined, its Accept not yet heard: the clock request thread an Accept starts would cost a run more
// than all the rest, and the room stream and clock responses are taken already.
inline void joinAsFollower(LinkNode& node, uint64_t leaderId, const platform::net::Ipv4Endpoint& leader)
{
    hand(node, LinkNode::Channel::discovery, makeAnnounce(leaderId, true, "leader"), leader);
    std::string error;
    if (!node.join(error))
        std::abort();
}
} // namespace lumentide::distributed::fuzz
