#include "platform/nas/ShareAsk.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace lumentide;

namespace
{
// A share stood in for by a pipe: what the test writes is what the share answers, and a pipe no one
// writes to leaves a read waiting, as a share that stopped answering does.
class PipeShare
{
public:
    PipeShare()
    {
        std::array<int, 2> fds{};
        if (::pipe(fds.data()) == 0)
        {
            read = ::fdopen(fds[0], "rb");
            writeFd = fds[1];
        }
    }
    ~PipeShare()
    {
        hangUp();
        if (read != nullptr)
            std::fclose(read);
    }
    bool answer(size_t bytes)
    {
        const std::vector<char> zeros(bytes, 0);
        return writeFd >= 0 && ::write(writeFd, zeros.data(), zeros.size()) == static_cast<ssize_t>(bytes);
    }
    void answerWithoutWaiting() { ::fcntl(writeFd, F_SETFL, ::fcntl(writeFd, F_GETFL) | O_NONBLOCK); }
    // The reader then reaches the end of what was sent.
    void hangUp()
    {
        if (writeFd >= 0)
            ::close(writeFd);
        writeFd = -1;
    }

    std::FILE* read = nullptr;
    int writeFd = -1;
};

// The bound's length for these cases: long beside a busy machine's scheduling, short for a test.
struct ShortLimit
{
    const int before = platform::shareAnswerLimitMs.exchange(1000);
    ~ShortLimit() { platform::shareAnswerLimitMs = before; }
};
} // namespace

// The bound is how long the share leaves the work waiting without an answer, not how long the work
// takes: a share that keeps sending slowly (each piece of the read in well under the bound, the whole
// read well over it), or work busy with what it read, is never given up on; a share that answers once
// and then stops is, once it has been silent for the bound.
TEST(ShareAsk, TheBoundIsTheSharesSilenceNotTheTimeTheWorkTakes)
{
    const ShortLimit limit;
    const struct Case
    {
        const char* name;
        size_t wanted;
        // What the share does while the work reads (on the test's own thread).
        std::function<void(PipeShare&)> share;
        // What the work does with what it read (on its worker).
        std::function<void()> afterwards;
        bool silent;
    } cases[] = {
        {"a slow share that keeps sending",
         30 * 16 * 1024,
         [](PipeShare& share)
         {
             for (int i = 0; i < 30; ++i)
             {
                 share.answer(16 * 1024);
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
             }
         },
         {},
         false},
        {"work on what was read, long after the share answered", 4096, [](PipeShare& share) { share.answer(4096); },
         []
         {
             const platform::ShareQuiet decoding;
             std::this_thread::sleep_for(std::chrono::milliseconds(1500));
         },
         false},
        {"a share that answers, then stops", 8192, [](PipeShare& share) { share.answer(4096); }, {}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PipeShare share;
        ASSERT_NE(share.read, nullptr);
        auto ask = std::make_shared<platform::ShareAsk>();
        std::atomic<bool> done{false};
        std::atomic<size_t> got{0};
        std::thread worker(
            [&]
            {
                const platform::ScopedShareAsk asking(ask);
                const platform::ShareCall waiting;
                std::vector<char> bytes(c.wanted);
                bool failed = false;
                got = platform::readInPieces(share.read, bytes.data(), bytes.size(), failed);
                if (c.afterwards)
                    c.afterwards();
                done = true;
            });
        int64_t silenceWhenTold = -1;
        platform::watchShareSilence(ask, [&] { silenceWhenTold = ask->silenceMs(); });
        std::thread sender([&] { c.share(share); });
        ASSERT_TRUE(test::runMessageLoopUntil([&] { return done || silenceWhenTold >= 0; }));
        sender.join();
        EXPECT_EQ(silenceWhenTold >= 0, c.silent) << silenceWhenTold;
        if (c.silent)
            EXPECT_GE(silenceWhenTold, platform::shareAnswerLimitMs.load());
        else
            EXPECT_EQ(got.load(), c.wanted);
        ask->drop();
        share.hangUp(); // a read still waiting ends
        worker.join();
        EXPECT_EQ(ask->silenceMs(), 0) << "waits on nothing once the work ended";
    }
}

// Work that was let go stops at its next piece, however much is left to read and however well the
// share answers; work that was not reads on.
TEST(ShareAsk, ReadingStopsAtTheNextPieceOnceTheWorkIsLetGo)
{
    PipeShare share;
    ASSERT_NE(share.read, nullptr);
    auto ask = std::make_shared<platform::ShareAsk>();
    std::atomic<bool> stop{false}, done{false}, failed{false};
    std::atomic<size_t> got{0};
    std::atomic<int> pieces{0};
    platform::shareReadPieceHookForTesting = [&] { ++pieces; };
    // The share keeps answering until the test ends; once the work no longer reads, the pipe fills
    // and its writes are refused rather than left waiting.
    share.answerWithoutWaiting();
    std::thread sender(
        [&]
        {
            while (!stop)
            {
                share.answer(16 * 1024);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    constexpr size_t wanted = size_t(64) << 20; // far more than the share sends before the work goes
    std::thread worker(
        [&]
        {
            const platform::ScopedShareAsk asking(ask);
            std::unique_ptr<char[]> bytes(new char[wanted]);
            bool readFailed = false;
            got = platform::readInPieces(share.read, bytes.get(), wanted, readFailed);
            failed = readFailed;
            done = true;
        });
    ASSERT_TRUE(test::waitUntil([&] { return pieces >= 3; }));
    EXPECT_FALSE(done);
    ask->drop();
    const int piecesWhenDropped = pieces;
    EXPECT_TRUE(test::waitUntil([&] { return done.load(); }));
    stop = true;
    sender.join();
    share.hangUp(); // a read still waiting ends
    worker.join();
    platform::shareReadPieceHookForTesting = nullptr;
    EXPECT_TRUE(failed);
    EXPECT_LT(got.load(), wanted);
    EXPECT_LE(pieces - piecesWhenDropped, 1) << "at most the piece under way when it was let go";
    EXPECT_FALSE(platform::shareWorkDropped()) << "a thread that works for no ask was let go by none";
}
