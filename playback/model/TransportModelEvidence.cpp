/*
 * Answers questions about the current transport, room link and output clocks without changing
 * playback. The evidence combines engine state, follower answers and payload digests, while the
 * clock queries try the DoP and ASIO outputs in an order that depends on the question.
 */
#include "playback/model/Sha256.h"
#include "playback/model/TransportModel.h"

namespace lumentide::ui
{

// Followers' answers are gathered first, then the digest fields are read together under
// roomHashLock. The DSD rate is the carrier rate times 16, so 176400 gives 2822400; it is 0
// without an active DoP engine.
TransportModel::TransportEvidence TransportModel::transportEvidence() const
{
    TransportEvidence e;
    e.dsdPayloadPath = isNativeDopActive() && isDsdSource();
    e.roomActive = isFollower() || leadsFollowers();
    // DoP carries 16 DSD bits per carrier frame and channel.
    e.dsdRate = dopEngine.active.load() ? static_cast<int32_t>(dopEngine.carrierRate.load() * 16.0) : 0;
    // A leader's answers are its followers' FormatConfirm results; a follower's its own check.
    const bool leading = leadsFollowers();
    bool leaderAnswered = false, leaderMatched = false;
    if (leading)
    {
        const auto followers = linkNode.followerStatus();
        // all_of is true for an empty list, so having no followers must be ruled out separately.
        leaderAnswered = !followers.empty()
                         && std::all_of(followers.begin(), followers.end(), [](const auto& f) { return f.answered; });
        leaderMatched =
            leaderAnswered && std::all_of(followers.begin(), followers.end(), [](const auto& f) { return f.matched; });
    }
    const juce::ScopedLock lock(roomHashLock);
    e.payloadHashed = roomDigestsPresent;
    e.peersAnswered = leading ? roomDigestsPresent && leaderAnswered : roomDigestsChecked;
    e.hashesMatch = leading ? roomDigestsPresent && leaderMatched : roomDigestsChecked && roomDigestsMatch;
    e.generation = roomPayloadSessionId;
    if (roomDigestsPresent)
        e.hashText =
            sha256ShortHex(roomExpectedLeftDigest.data()) + "/" + sha256ShortHex(roomExpectedRightDigest.data());
    return e;
}

juce::String TransportModel::roomStateText() const
{
    // Shared texts: the views ask at every change message.
    static const juce::String joining("JOINING"), clockLock("JOINED / CLOCK LOCK"), clocking("JOINED / CLOCKING"),
        syncing("SYNCING"), armed("ARMED"), synced("SYNCED"), standalone("STANDALONE");
    // The link state takes precedence; values not listed fall through to the follower count, and
    // then to standalone.
    switch (linkNode.state.load())
    {
    case 1:
        return joining;
    case 2:
        return linkNode.isClockLocked() ? clockLock : clocking;
    case 4:
        return syncing;
    case 5:
        return armed;
    case 6:
        return synced;
    default:
        break;
    }
    if (const auto followers = linkNode.followerCount.load(); followers > 0)
        return "ROOM / " + juce::String(static_cast<juce::uint64>(followers)) + " SLAVE";
    return standalone;
}

// On false, out is left unwritten; the two queries below keep the same rule.
bool TransportModel::dacClockSnapshot(app::ClockObserver::Snapshot& out) const
{
    if (!isNativeDopActive())
        return false;
    out = dopEngine.clockSnapshot();
    return true;
}

bool TransportModel::outputClockSnapshot(app::ClockObserver::Snapshot& out) const
{
    if (dacClockSnapshot(out))
        return true;
    if (!asioPcm.isOpen)
        return false;
    out = asioPcm.clockSnapshot();
    return true;
}

// Prefers ASIO, but only in stream mode 1, whereas outputClockSnapshot tries DoP first and accepts
// an open ASIO output in any mode.
bool TransportModel::programmeClockSnapshot(app::ClockObserver::Snapshot& out) const
{
    if (asioPcm.isOpen && asioPcm.currentStreamMode() == 1)
    {
        out = asioPcm.clockSnapshot();
        return true;
    }
    return dacClockSnapshot(out);
}

// Converts nanoseconds, so 2500000 gives 2.5. A result of 0.0 also stands for no measurement yet.
double TransportModel::roomRoundTripMs() const
{
    std::lock_guard lock(linkNode.clockMutex);
    const auto roundTrip = linkNode.clockModel().roundTripNs();
    return roundTrip == distributed::LinkClockModel::noRoundTrip ? 0.0 : static_cast<double>(roundTrip) / 1.0e6;
}
} // namespace lumentide::ui
