/*
 * Follows synthetic sweep passes through the room evaluation: which passes count as valid, which
 * three agree best, how they merge into one measurement, and what timing, confidence and
 * reflection markers come out. The tests start from identical passes and disturb only the fields
 * under test, so a changed result points at the rule that reads them. The expected numbers are
 * worked out by hand, which makes a changed weight or threshold in the analysis fail here.
 */
#include "aura/analysis/ReflectionMarkers.h"
#include "aura/analysis/RoomConsensus.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumentide::ui;

namespace
{
// A clean pass: a shaped response shifted by the offset, arriving after the delay.
ChannelMeasurement pass(double offsetDb = 0.0, double delayMs = 3.0, double shapeDb = 0.0)
{
    ChannelMeasurement r;
    for (int i = 0; i < 96; ++i)
    {
        // 96 points evenly spaced in log frequency, from 20 Hz at i = 0 to 20 kHz at i = 95.
        r.frequency.push_back(20.0 * std::pow(1000.0, i / 95.0));
        // offsetDb moves the whole curve and leaves its shape alone; shapeDb adds a second ripple
        // that changes the shape.
        r.measuredDb.push_back(offsetDb + 4.0 * std::sin(i * 0.3) + shapeDb * std::cos(i * 0.7));
    }
    // These values pass every validity check, so a test can spoil one field and know why the pass
    // was rejected.
    r.signalRms = 0.1;
    r.noiseRms = 0.001;
    r.snrDb = 30.0;
    r.peak = 0.5;
    r.confidence = 0.8;
    r.directDelayMs = delayMs;
    r.directCorrelation = 0.6;
    r.rt60Sec.fill(0.4);
    r.decayConfidence.fill(0.7);
    return r;
}

PassRecords passes(double delayMs = 3.0)
{
    PassRecords records;
    for (auto& r : records)
        r = pass(0.0, delayMs);
    return records;
}
} // namespace

TEST(RoomConsensus, TooFewValidPassesOnOneSideFailWithTheCounts)
{
    auto left = passes(), right = passes();
    // Each spoiled pass breaks a different rule: SNR under the minimum of 8, a peak close to full
    // scale, a signal of 0.002 where more than 0.0022 is needed, and an empty response. That
    // leaves 4 valid on the left and 2 on the right.
    left[2].snrDb = 4.0;
    right[0].peak = 0.996;
    right[3].signalRms = 0.002; // not above 2.2 x noise
    right[4].measuredDb.clear();
    const auto e = evaluateRoomPasses(left, right, 20.0);
    EXPECT_EQ(e.validLeft, 4);
    EXPECT_EQ(e.validRight, 2);
    EXPECT_FALSE(e.enoughEvidence());
    // Missing passes are named first, even at a confidence of 0.9. With enough passes the
    // confidence is judged next, and the installation is blamed only when both hold.
    EXPECT_EQ(roomFailureReason(e, 0.9), "valid observations L 4/5 / R 2/5 - need at least 3/5 each");

    const auto enough = evaluateRoomPasses(passes(), passes(), 20.0);
    EXPECT_TRUE(enough.enoughEvidence());
    EXPECT_EQ(roomFailureReason(enough, 0.2), "evidence confidence 20% is below safe minimum");
    EXPECT_EQ(roomFailureReason(enough, 0.5), "FIR could not be installed");
}

TEST(RoomConsensus, ThePassSnrFollowsTheMicrophone)
{
    EXPECT_EQ(passSnrMinimum(20.0), 8.0);
    EXPECT_EQ(passSnrMinimum(9.0), 5.0);
    auto r = pass();
    r.snrDb = 7.9;
    EXPECT_FALSE(isValidPass(r, passSnrMinimum(20.0)));
    // The minimum is inclusive: exactly 5.0 passes with a microphone SNR of 9.
    r.snrDb = 5.0;
    EXPECT_TRUE(isValidPass(r, passSnrMinimum(9.0)));
}

TEST(RoomConsensus, TheTwoLeastAgreeingOfFivePassesDrop)
{
    auto records = passes();
    // Pass 1 differs in shape and pass 3 only in arrival, 1.4 ms late, so both response and timing
    // have to count in the choice.
    records[1] = pass(0.0, 3.0, 3.0);
    records[3] = pass(0.0, 4.4);
    auto selected = selectConsensusPasses(records, 8.0);
    // Sorted because the order of the selection is not what is being tested.
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (std::vector<int>{0, 2, 4}));
    EXPECT_NEAR(passRepeatability(records, selected), 1.0, 1e-12);

    PassRecords three = passes();
    // With only three valid passes left, those three are the selection.
    three[0].snrDb = three[4].snrDb = 0.0;
    selected = selectConsensusPasses(three, 8.0);
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (std::vector<int>{1, 2, 3}));
}

TEST(RoomConsensus, ShapeSimilarityIgnoresLevelAndFallsToZeroAtFiveDb)
{
    EXPECT_NEAR(responseSimilarity(pass(0.0), pass(6.0)), 1.0, 1e-12);
    auto a = pass(), b = pass();
    // Half the points go up and half down by 5 dB, so the mean level stays put and the whole 5 dB
    // remains as a difference in shape.
    for (size_t i = 0; i < b.measuredDb.size(); ++i)
        b.measuredDb[i] += (i % 2 == 0 ? 5.0 : -5.0);
    EXPECT_NEAR(responseSimilarity(a, b), 0.0, 1e-12);
    a.measuredDb.resize(23);
    EXPECT_EQ(responseSimilarity(a, pass()), 0.0);
}

TEST(RoomConsensus, ConsensusTakesUpperMediansAndMeans)
{
    auto records = passes();
    records[0].measuredDb[10] = 1.0;
    records[1].measuredDb[10] = 3.0;
    records[2].measuredDb[10] = 2.0;
    records[1].peak = 0.9;
    // A zero decay time means no value and is left out. Counted, it would make the median of 0,
    // 0.3 and 0.4 come out as 0.3.
    records[2].rt60Sec[3] = 0.0;
    records[0].rt60Sec[3] = 0.3;
    records[1].firstReflectionDelayMs = 4.0;
    records[1].firstReflectionStrengthDb = -6.0;
    const auto c = buildConsensusMeasurement(records, {0, 1, 2}, 0.5);
    EXPECT_EQ(c.measuredDb[10], 2.0);
    // The peak is the largest of the selected passes, not their median, which would be 0.5.
    EXPECT_EQ(c.peak, 0.9);
    EXPECT_EQ(c.rt60Sec[3], 0.4); // upper median of 0.3 and 0.4
    // Only one pass carries a reflection, and its delay is kept rather than outvoted by the other
    // two.
    EXPECT_EQ(c.firstReflectionDelayMs, 4.0);
    EXPECT_NEAR(c.decayConfidence[0], (0.28 * 0.5 + 0.72) * 0.7, 1e-12);
    EXPECT_NEAR(c.confidence, 0.38 * 0.8 + 0.62 * 0.5, 1e-12);
    EXPECT_EQ(buildConsensusMeasurement(records, {}, 1.0).frequency.size(), 0u);
}

TEST(RoomConsensus, ALateRightSpeakerGivesThePathDifference)
{
    auto left = passes(3.0), right = passes(4.0);
    const auto e = evaluateRoomPasses(left, right, 30.0);
    // The right arrives 1 ms later, and 1 ms at 343 m/s is 0.343 m; a farther right speaker gives
    // a positive sign.
    EXPECT_NEAR(e.geometry.directPathDeltaMetres, 0.343, 1e-9);
    EXPECT_EQ(e.geometry.timingSpreadCm, 0.0);
    EXPECT_NEAR(e.geometry.timingConsensus, 1.0, 1e-12);
    EXPECT_TRUE(e.geometry.resolved);
    EXPECT_LT(twinListenerX(true, 0.343), 0.5);

    // Weak arrivals on two passes leave three differences; on three, none resolve.
    for (auto p : {0, 1, 2})
        right[static_cast<size_t>(p)].directCorrelation = 0.07;
    // Only two usable differences remain, too few to resolve, so distance and confidence go to 0
    // instead of keeping an estimate.
    const auto weak = evaluateRoomPasses(left, right, 30.0);
    EXPECT_FALSE(weak.geometry.resolved);
    EXPECT_EQ(weak.geometry.directPathDeltaMetres, 0.0);
    EXPECT_EQ(weak.geometry.geometryConfidence, 0.0);
}

TEST(RoomConsensus, MeasurementConfidenceWeighsChannelsRepeatabilityAndMicrophone)
{
    auto l = pass(), r = pass();
    l.confidence = 0.5;
    r.confidence = 1.0;
    // 0.75 is the mean of the two channel confidences; the sum is 0.21 + 0.26 + 0.114 + 0.04 =
    // 0.624.
    EXPECT_NEAR(roomMeasurementConfidence(l, r, 0.5, 0.95), 0.28 * 0.75 + 0.52 * 0.5 + 0.12 * 0.95 + 0.08 * 0.5, 1e-12);
    l.confidence = 0.0;
    EXPECT_NEAR(roomMeasurementConfidence(l, r, 0.0, 0.0), 0.28 * 0.5, 1e-12);
}

TEST(ReflectionMarkers, ALeftOnlyReflectionGivesOneLeftMarker)
{
    auto left = pass(), right = pass();
    left.confidence = right.confidence = 1.0;
    left.firstReflectionDelayMs = 4.0;
    left.firstReflectionStrengthDb = -6.0;
    const auto markers = reflectionMarkers(left, right);
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_FLOAT_EQ(markers[0].strength, 1.0f);
    EXPECT_FLOAT_EQ(markers[0].x, 0.1f);
    EXPECT_NEAR(markers[0].y, 0.322, 5e-4);
    // 4 ms at 343 m/s is 1.372 m of extra path.
    EXPECT_EQ(markers[0].label, "L EARLY REFLECTION  +1.37 m PATH");

    right.firstReflectionDelayMs = 6.0;
    right.firstReflectionStrengthDb = -20.0;
    const auto shared = reflectionMarkers(left, right);
    // With a reflection on both sides the shared marker follows the two single ones. Its path
    // comes from the mean delay: 5 ms gives 1.715 m, shown as 1.72.
    ASSERT_EQ(shared.size(), 3u);
    EXPECT_EQ(shared[2].label, "SHARED EARLY REFLECTION  +1.72 m PATH");
}
