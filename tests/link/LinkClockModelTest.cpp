#include "link/LinkClockModel.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

using lumentide::distributed::LinkClockModel;

namespace
{
constexpr uint64_t ms = 1000000;

LinkClockModel withSamples(int count, uint64_t roundTrip, int64_t offset = 0)
{
    LinkClockModel model;
    for (int i = 0; i < count; ++i)
        model.addSample(1000 * ms + static_cast<uint64_t>(i) * 10 * ms, offset, roundTrip);
    model.fit();
    return model;
}
} // namespace

TEST(LinkClockModel, LocksAtTwentySamplesWithARoundTripBelowThirtyMilliseconds)
{
    EXPECT_FALSE(LinkClockModel().isLocked());
    EXPECT_EQ(LinkClockModel().roundTripNs(), LinkClockModel::noRoundTrip);
    EXPECT_EQ(LinkClockModel().fitRoundTripNs(), LinkClockModel::noRoundTrip);
    EXPECT_FALSE(withSamples(19, 1 * ms).isLocked());
    EXPECT_TRUE(withSamples(20, 1 * ms).isLocked());
    EXPECT_TRUE(withSamples(20, 29999999).isLocked());
    EXPECT_FALSE(withSamples(20, 30 * ms).isLocked());
    EXPECT_EQ(withSamples(200, 1 * ms).sampleCount(), 128u);
}

TEST(LinkClockModel, ExchangesAboveOneHundredMillisecondsAreDiscarded)
{
    LinkClockModel model;
    const uint64_t t1 = 5000 * ms, leader = 9000 * ms;
    // Round trip = (t4 - t1) - (t3 - t2): exactly 100 ms is kept, 1 ns more is dropped.
    EXPECT_TRUE(model.addExchange(t1, leader, leader + 10, t1 + 100 * ms + 10));
    EXPECT_FALSE(model.addExchange(t1, leader, leader + 10, t1 + 100 * ms + 11));
    EXPECT_EQ(model.sampleCount(), 1u);
    EXPECT_EQ(model.roundTripNs(), 100 * ms);
    // A leader clock 4 s ahead: offset = leader - follower at the midpoint.
    EXPECT_EQ(model.offsetNs(), static_cast<int64_t>(leader - t1 - 50 * ms));
    // A response that took longer on the leader than the whole exchange gives round trip 0.
    EXPECT_TRUE(model.addExchange(t1, leader, leader + 10 * ms, t1 + 1 * ms));
    EXPECT_EQ(model.roundTripNs(), 0u);
}

TEST(LinkClockModel, FitsOffsetAndDrift)
{
    // Equal midpoints: no slope, the mean offset of the best half.
    LinkClockModel flat;
    for (int64_t offset : {100, 200, 300, 400, 5000, 6000})
        flat.addSample(42 * ms, offset, static_cast<uint64_t>(offset)); // worst round trips carry the outliers
    flat.fit();
    EXPECT_EQ(flat.driftPpm(), 0.0);
    EXPECT_EQ(flat.offsetNs(), 200); // k = 3: mean of 100, 200, 300
    EXPECT_EQ(flat.roundTripNs(), 100u);
    EXPECT_EQ(flat.fitRoundTripNs(), 300u);

    // A 50 ppm slope is kept, 150 ppm is reported as 0.
    for (const auto& [ppm, expected] : {std::pair{50.0, 50.0}, std::pair{-80.0, -80.0}, std::pair{150.0, 0.0}})
    {
        LinkClockModel model;
        for (int i = 0; i < 40; ++i)
        {
            const uint64_t t = 1000 * ms + static_cast<uint64_t>(i) * 10 * ms;
            const double x = static_cast<double>(t - 1000 * ms);
            model.addSample(t, 777 + static_cast<int64_t>(ppm * 1e-6 * x), 1 * ms + static_cast<uint64_t>(i));
        }
        model.fit();
        EXPECT_NEAR(model.driftPpm(), expected, 0.01) << ppm;
        EXPECT_NEAR(static_cast<double>(model.offsetNs()), 777.0, 1.0) << ppm;
        EXPECT_EQ(model.referenceTimeNs(), 1000 * ms);
    }
}

TEST(LinkClockModel, PreciseLooksAtTheNinetiethPercentileResidualOfTheBest)
{
    EXPECT_FALSE(withSamples(47, 1 * ms).isPrecise());
    EXPECT_TRUE(withSamples(48, 1 * ms).isPrecise());
    EXPECT_FALSE(withSamples(48, 10 * ms).isPrecise());

    // n samples, the best k = clamp(n / 4, 12, 16) have round trips 1..k; of those, `bad` get a
    // residual of 2 ms. The residual at floor(9k / 10) decides.
    struct Case
    {
        int n;
        int bad;
        bool precise;
    };
    const Case cases[] = {{48, 1, true}, {48, 2, false}, {63, 1, true},  {63, 2, false},
                          {64, 1, true}, {64, 2, false}, {128, 1, true}, {128, 2, false}};
    for (const auto& c : cases)
    {
        LinkClockModel model;
        const int k = std::clamp(c.n / 4, 12, 16);
        for (int i = 0; i < c.n; ++i)
        {
            const bool best = i < k;
            const int64_t offset = best && i >= k - c.bad ? 2 * static_cast<int64_t>(ms) : 0;
            model.addSample(1000 * ms, offset, best ? static_cast<uint64_t>(i + 1) : 5 * ms);
        }
        model.fit();
        EXPECT_EQ(model.isPrecise(), c.precise) << "n " << c.n << " bad " << c.bad;
    }

    // The k-th best round trip above 10 ms is not precise even with a small best one.
    LinkClockModel slow;
    for (int i = 0; i < 48; ++i)
        slow.addSample(1000 * ms, 0, i < 11 ? 1 * ms : 11 * ms);
    slow.fit();
    EXPECT_FALSE(slow.isPrecise());
}

TEST(LinkClockModel, LeaderTimeToLocalTime)
{
    auto model = withSamples(20, 1 * ms, 3000 * static_cast<int64_t>(ms));
    EXPECT_EQ(model.localTimeOf(5000 * ms), 2000 * ms);
    EXPECT_EQ(model.localTimeOf(3000 * ms), 0u) << "the origin itself";
    EXPECT_EQ(model.localTimeOf(1000 * ms), 0u) << "before the origin";
    EXPECT_EQ(LinkClockModel().localTimeOf(123), 123u);
}

TEST(LinkClockModel, TimesNoClockCanShowAreRefusedAndForgedSamplesStayInRange)
{
    // An exchange with any time at or past 2^62 ns is no exchange.
    const uint64_t end = LinkClockModel::endOfTimeNs, last = ~uint64_t(0), t = 5000 * ms;
    LinkClockModel model;
    for (const auto& times : {std::array{end, t, t, t}, std::array{t, end, end, t}, std::array{t, t, last, t},
                              std::array{t, last, last, t + 1}})
        EXPECT_FALSE(model.addExchange(times[0], times[1], times[2], times[3]));
    EXPECT_EQ(model.sampleCount(), 0u);
    EXPECT_TRUE(model.addExchange(end - 2 * ms, end - 1, end - 1, end - 1 * ms));
    EXPECT_EQ(model.sampleCount(), 1u);

    // The best exchange at offset 0, the next best a millisecond and two later with offsets as far
    // apart as real times allow: the fitted line crosses the reference time beyond any real offset,
    // and the residuals lie beyond any integer. Both stay in range.
    LinkClockModel forged;
    const auto span = static_cast<int64_t>(end - 1);
    forged.addSample(1000 * ms, 0, 1);
    for (uint64_t i = 0; i < 15; ++i)
        forged.addSample(i < 10 ? 1001 * ms : 1002 * ms, i < 10 ? -span : span, 2 + i);
    for (int i = 0; i < 48; ++i)
        forged.addSample(1100 * ms, 0, 5 * ms);
    forged.fit();
    EXPECT_EQ(forged.offsetNs(), -span - 1);
    EXPECT_FALSE(forged.isPrecise());
    // A leader time past the largest count converts to the largest count.
    EXPECT_EQ(LinkClockModel().localTimeOf(last), last);
}
