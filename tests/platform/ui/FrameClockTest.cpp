#include "platform/ui/FrameClock.h"
#include "platform/ui/FrameTimer.h"
#include "tests/shell/support/PrivateScreen.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace lumentide;

namespace
{
// Records when it ran, by the clock's own time.
struct Ticker : platform::FrameTimer
{
    Ticker(platform::FrameClock& clock, const double& time) : FrameTimer(clock), now(time) {}
    ~Ticker() override { stopTimer(); }
    void timerCallback() override
    {
        ticks.push_back(now);
        if (onTick)
            onTick();
    }
    const double& now;
    std::vector<double> ticks;
    std::function<void()> onTick;
};

// A clock on a time the test sets, with vertical blanks the test sends.
struct FakeFrames
{
    double now = 0.0;
    platform::FrameClock clock{[this] { return now; }};

    void runUntil(double endMs, double frameMs)
    {
        while (now + frameMs <= endMs)
        {
            now += frameMs;
            clock.vblank();
        }
    }
};

// Counts real-time ticks.
struct RealTicker : platform::FrameTimer
{
    explicit RealTicker(platform::FrameClock& clock) : FrameTimer(clock) {}
    ~RealTicker() override { stopTimer(); }
    void timerCallback() override { ++count; }
    int count = 0;
};

} // namespace

TEST(FrameClock, EveryTimerKeepsItsAverageRateAndPhaseOnFramesOfAnyRate)
{
    const double frames[] = {10.0, 1000.0 / 60.0, 1000.0 / 75.0};
    const int periods[] = {33, 50, 66, 83, 100, 125, 250, 650, 1250};
    constexpr double runMs = 120000.0;
    for (const double frameMs : frames)
    {
        FakeFrames f;
        std::vector<std::unique_ptr<Ticker>> tickers;
        for (const int period : periods)
        {
            tickers.push_back(std::make_unique<Ticker>(f.clock, f.now));
            tickers.back()->startTimer(period);
        }
        f.runUntil(runMs, frameMs);
        for (size_t i = 0; i < tickers.size(); ++i)
        {
            const auto& ticks = tickers[i]->ticks;
            const double period = periods[i];
            SCOPED_TRACE(testing::Message() << "frame " << frameMs << " ms, period " << period << " ms");
            EXPECT_NEAR(static_cast<double>(ticks.size()), std::floor(f.now / period), 1.0);
            // Each tick runs at the first frame at or after its due time: never early, never a whole
            // frame late, so the phase never drifts.
            for (size_t k = 0; k < ticks.size(); ++k)
            {
                const double due = period * static_cast<double>(k + 1);
                ASSERT_GE(ticks[k], due - 1.0) << "tick " << k;
                ASSERT_LT(ticks[k], due + frameMs) << "tick " << k;
            }
        }
        for (auto& t : tickers)
            t->stopTimer();
    }
}

TEST(FrameClock, AClockThatFellBehindSkipsTheMissedTicksAndKeepsThePhase)
{
    FakeFrames f;
    Ticker t(f.clock, f.now);
    t.startTimer(50);
    f.runUntil(200.0, 10.0);
    ASSERT_EQ(t.ticks.size(), 4u);

    // The message thread was held up for a second: one tick, not twenty.
    f.now = 1234.0;
    f.clock.vblank();
    ASSERT_EQ(t.ticks.size(), 5u);
    f.clock.vblank();
    EXPECT_EQ(t.ticks.size(), 5u);

    // Back on time (2 ms frames, so each due time is a frame): the ticks keep the first phase.
    f.runUntil(1380.0, 2.0);
    ASSERT_EQ(t.ticks.size(), 8u);
    EXPECT_DOUBLE_EQ(t.ticks[5], 1250.0);
    EXPECT_DOUBLE_EQ(t.ticks[6], 1300.0);
    EXPECT_DOUBLE_EQ(t.ticks[7], 1350.0);
}

TEST(FrameClock, StartStopAndRestartKeepTheFrameworkTimersMeaningEvenFromInsideACallback)
{
    FakeFrames f;
    auto a = std::make_unique<Ticker>(f.clock, f.now);
    Ticker b(f.clock, f.now);
    Ticker c(f.clock, f.now);

    // A restart moves the phase: due one period after the restart.
    b.startTimer(100);
    f.runUntil(70.0, 10.0);
    b.startTimer(100);
    f.runUntil(200.0, 10.0);
    ASSERT_EQ(b.ticks.size(), 1u);
    EXPECT_DOUBLE_EQ(b.ticks[0], 170.0);
    EXPECT_EQ(b.getTimerInterval(), 100);

    // In one callback b deletes a, stops itself and starts c.
    a->startTimer(100);
    b.onTick = [&]
    {
        a.reset();
        b.stopTimer();
        c.startTimer(40);
    };
    f.runUntil(300.0, 10.0); // b is due at 270, a at 300
    EXPECT_EQ(b.ticks.size(), 2u);
    EXPECT_FALSE(b.isTimerRunning());
    EXPECT_EQ(b.getTimerInterval(), 0);
    EXPECT_EQ(a, nullptr);
    f.runUntil(400.0, 10.0);
    EXPECT_EQ(b.ticks.size(), 2u);
    ASSERT_EQ(c.ticks.size(), 3u);
    EXPECT_DOUBLE_EQ(c.ticks[0], 310.0);

    // A timer that stops itself in its callback runs no more.
    c.onTick = [&] { c.stopTimer(); };
    f.runUntil(600.0, 10.0);
    EXPECT_EQ(c.ticks.size(), 4u);
    EXPECT_FALSE(f.clock.ownTimerRunning());
}

TEST(FrameClock, WithNothingSubscribedTheClockSetsNoTimerAndCallsNothing)
{
    platform::FrameClock clock;
    RealTicker t(clock);
    EXPECT_FALSE(clock.ownTimerRunning());

    t.startTimer(20);
    EXPECT_TRUE(clock.ownTimerRunning());
    t.stopTimer();
    EXPECT_FALSE(clock.ownTimerRunning());
    test::runMessageLoop(150);
    EXPECT_EQ(t.count, 0);

    // Blanks with nothing subscribed start nothing either.
    clock.vblank();
    EXPECT_FALSE(clock.ownTimerRunning());
}

TEST(FrameClock, WithoutAPeerOneFrameworkTimerRunsEveryTimerAtItsRate)
{
    platform::FrameClock clock;
    juce::Component window; // never on the desktop: no peer
    clock.followWindow(&window);
    RealTicker fast(clock);
    RealTicker slow(clock);
    fast.startTimer(50);
    slow.startTimer(83);

    test::runMessageLoop(1000);
    EXPECT_FALSE(clock.ridingVBlank());
    // Loose below (a loaded machine), tight above (no bursts).
    EXPECT_GE(fast.count, 10);
    EXPECT_LE(fast.count, 21);
    EXPECT_GE(slow.count, 6);
    EXPECT_LE(slow.count, 13);
    clock.followWindow(nullptr);
}

TEST(FrameClock, WhenTheBlanksStopTheClocksOwnTimerTakesOverAndWatchesOnlyWhileTheyCome)
{
    platform::FrameClock clock;
    RealTicker t(clock);
    t.startTimer(50);

    // A peer's blanks at 100 Hz.
    struct Blanks : juce::Timer
    {
        explicit Blanks(platform::FrameClock& c) : clock(c) { startTimer(10); }
        ~Blanks() override { stopTimer(); }
        void timerCallback() override { clock.vblank(); }
        platform::FrameClock& clock;
    };
    auto blanks = std::make_unique<Blanks>(clock);
    test::runMessageLoop(500);
    EXPECT_TRUE(clock.ridingVBlank());
    EXPECT_EQ(clock.ownTimerInterval(), platform::FrameClock::vblankWatchMs);
    EXPECT_GE(t.count, 4);
    EXPECT_LE(t.count, 11);

    // The window lost its peer (or was hidden where blanks stop): the timer still ticks.
    blanks.reset();
    const int before = t.count;
    test::runMessageLoop(1500);
    EXPECT_FALSE(clock.ridingVBlank());
    EXPECT_NE(clock.ownTimerInterval(), platform::FrameClock::vblankWatchMs);
    EXPECT_GE(t.count - before, 12);
    EXPECT_LE(t.count - before, 31);
}

TEST(FrameClock, OnARealWindowItRidesTheBlanksAndKeepsTickingMinimisedOrWithoutAPeer)
{
    static test::PrivateScreen screen(640, 480);
    ASSERT_TRUE(screen.display.isRunning()) << "Xvfb did not start";
    if (!screen.inUse())
        GTEST_SKIP() << "the framework connected to another display first: run this test in a process of its own";

    platform::FrameClock clock;
    juce::Component window;
    RealTicker t(clock);
    window.setBounds(0, 0, 200, 100);
    window.addToDesktop(0);
    window.setVisible(true);
    clock.followWindow(&window);
    t.startTimer(50);
    // Ticking at its period: ten ticks come, however long a loaded machine takes to run them, and
    // none before its time (at most one period of phase may be made up). Returns the milliseconds.
    const auto tenTicks = [&]
    {
        const int before = t.count;
        const double start = juce::Time::getMillisecondCounterHiRes();
        if (!test::runMessageLoopUntil([&] { return t.count >= before + 10; }))
            return 0.0;
        return juce::Time::getMillisecondCounterHiRes() - start;
    };
    // What beats: the blanks, while they come (the own timer only watches), else the clock's own
    // timer, set for the next tick due: within the period and the millisecond a tick may come early.
    // A count of ticks in a second would also count a loaded machine's delays.
    const auto beatsAtThePeriod = [&]
    {
        return clock.ridingVBlank() ? clock.ownTimerInterval() == platform::FrameClock::vblankWatchMs
                                    : clock.ownTimerRunning() && clock.ownTimerInterval() <= 50 + 1;
    };

    ASSERT_TRUE(test::runMessageLoopUntil([&] { return clock.ridingVBlank(); }));
    EXPECT_EQ(clock.ownTimerInterval(), platform::FrameClock::vblankWatchMs) << "the own timer only watches";
    EXPECT_GE(tenTicks(), 450.0);
    EXPECT_TRUE(beatsAtThePeriod());

    ASSERT_NE(window.getPeer(), nullptr);
    window.getPeer()->setMinimised(true);
    EXPECT_GE(tenTicks(), 450.0) << "minimised";
    EXPECT_TRUE(beatsAtThePeriod()) << "minimised";
    window.getPeer()->setMinimised(false);

    // The peer goes without telling its component's listeners: the clock's own timer takes over.
    window.removeFromDesktop();
    EXPECT_GE(tenTicks(), 450.0) << "without a peer";
    EXPECT_FALSE(clock.ridingVBlank());
    EXPECT_TRUE(beatsAtThePeriod()) << "without a peer";

    // A new peer is followed again.
    window.addToDesktop(0);
    EXPECT_TRUE(test::runMessageLoopUntil([&] { return clock.ridingVBlank(); }));
    EXPECT_EQ(clock.ownTimerInterval(), platform::FrameClock::vblankWatchMs);
    t.stopTimer();
    EXPECT_FALSE(clock.ownTimerRunning());
}
