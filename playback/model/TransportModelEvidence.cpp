#include "playback/model/TransportModel.h"

namespace lumentide::ui
{
namespace
{
juce::String shortHex(const std::array<uint8_t, 32>& digest)
{
    return juce::String::toHexString(digest.data(), 8, 0).toUpperCase();
}
} // namespace

TransportModel::TransportEvidence TransportModel::transportEvidence() const
{
    TransportEvidence e;
    e.dsdPayloadPath = isNativeDopActive() && isDsdSource();
    e.roomActive = isFollower() || leadsFollowers();
    // DoP carries 16 DSD bits per carrier frame and channel.
    e.dsdRate = dopEngine.active.load() ? static_cast<int32_t>(dopEngine.carrierRate.load() * 16.0) : 0;
    const juce::ScopedLock lock(roomHashLock);
    e.payloadHashed = roomDigestsPresent;
    e.peersAnswered = roomDigestsChecked;
    e.hashesMatch = roomDigestsMatch;
    e.generation = roomPayloadSessionId;
    if (roomDigestsPresent)
        e.hashText = shortHex(roomExpectedLeftDigest) + "/" + shortHex(roomExpectedRightDigest);
    return e;
}

juce::String TransportModel::roomStateText() const
{
    switch (linkNode.state.load())
    {
    case 1:
        return "JOINING";
    case 2:
        return linkNode.isClockLocked() ? "JOINED / CLOCK LOCK" : "JOINED / CLOCKING";
    case 4:
        return "SYNCING";
    case 5:
        return "ARMED";
    case 6:
        return "SYNCED";
    default:
        break;
    }
    if (const auto followers = linkNode.followerCount.load(); followers > 0)
        return "ROOM / " + juce::String(static_cast<juce::uint64>(followers)) + " SLAVE";
    return "STANDALONE";
}

bool TransportModel::dacClockSnapshot(app::ClockObserver::Snapshot& out) const
{
    if (!isNativeDopActive())
        return false;
    out = dopEngine.clockSnapshot();
    return true;
}

double TransportModel::roomRoundTripMs() const
{
    std::lock_guard lock(linkNode.clockMutex);
    const auto roundTrip = linkNode.clockModel().roundTripNs();
    return roundTrip == distributed::LinkClockModel::noRoundTrip ? 0.0 : static_cast<double>(roundTrip) / 1.0e6;
}
} // namespace lumentide::ui
