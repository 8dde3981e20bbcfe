/*
 * Checks a two-channel FIR convolver that works in blocks of 256 samples against results known in
 * advance or computed by plain convolution. A filter is installed first, then samples pass through
 * process() one at a time, so output comes 256 samples late. The convolver keeps the signal
 * history of each channel, so a test starts with a new one or resets it before it expects silence
 * at the start.
 */
#include "playback/output/RoomFirConvolver.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace lumentide::app
{
namespace
{
std::vector<float> noise(size_t count, unsigned seed, float scale = 1.0f)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-scale, scale);
    std::vector<float> out(count);
    for (auto& v : out)
        v = uniform(random);
    return out;
}

// History stays in the convolver between calls, so a second run on the same channel would continue
// the signal. Channel 0 is left, 1 is right.
std::vector<float> run(RoomFirConvolver& fir, const std::vector<float>& input, bool left = true)
{
    std::vector<float> out;
    for (float x : input)
        out.push_back(fir.process(left ? 0 : 1, x));
    return out;
}

TEST(RoomFirConvolver, InstallChecksLengthsAndCountsPartitions)
{
    auto fir = std::make_unique<RoomFirConvolver>();
    EXPECT_FALSE(fir->active);
    EXPECT_EQ(fir->sampleRate, 96000.0);
    struct Case
    {
        size_t left, right;
        bool accepted;
        uint32_t partitions;
    };
    // Partitions are the tap count over 256, rounded up: 257 taps give 2 and 4096 give 16, the
    // largest filter accepted. Empty or unequal channels are refused, and a refused candidate
    // still reports 0 taps.
    for (const auto& c :
         {Case{1, 1, true, 1}, Case{256, 256, true, 1}, Case{257, 257, true, 2}, Case{4096, 4096, true, 16},
          Case{4097, 4097, false, 0}, Case{512, 511, false, 0}, Case{0, 0, false, 0}, Case{0, 1, false, 0}})
    {
        auto candidate = std::make_unique<RoomFirConvolver>();
        const bool accepted = candidate->install(std::vector<float>(c.left, 0.1f), std::vector<float>(c.right, 0.1f));
        EXPECT_EQ(accepted, c.accepted) << c.left << "/" << c.right;
        EXPECT_EQ(candidate->active.load(), c.accepted);
        EXPECT_EQ(candidate->partitionCount, c.partitions);
        EXPECT_EQ(candidate->tapCount, c.accepted ? c.left : 0u);
    }
    // A refused filter leaves the installed one in place.
    ASSERT_TRUE(fir->install(std::vector<float>(300, 0.5f), std::vector<float>(300, 0.5f)));
    EXPECT_FALSE(fir->install(std::vector<float>(4097, 1.0f), std::vector<float>(4097, 1.0f)));
    EXPECT_TRUE(fir->active);
    EXPECT_EQ(fir->tapCount, 300u);
    EXPECT_EQ(fir->partitionCount, 2u);
}

TEST(RoomFirConvolver, ImpulsesDelayByTheBlockLatencyPlusTheirPosition)
{
    // Positions in the first, second and last partition: 300 is index 44 of the second, 4095 the
    // last tap of the sixteenth.
    for (size_t tap : {size_t(0), size_t(300), size_t(4095)})
    {
        auto fir = std::make_unique<RoomFirConvolver>();
        std::vector<float> taps(tap + 1, 0.0f);
        taps[tap] = 1.0f;
        ASSERT_TRUE(fir->install(taps, taps));
        const auto input = noise(6000, 7);
        const auto left = run(*fir, input, true);
        const auto right = run(*fir, input, false);
        // A block has to be full before its result is known: with tap 300, input[0] comes out at
        // sample 556.
        const size_t delay = 256 + tap;
        for (size_t i = 0; i < input.size(); ++i)
        {
            const float expected = i >= delay ? input[i - delay] : 0.0f;
            ASSERT_NEAR(left[i], expected, 1e-5f) << "tap " << tap << " sample " << i;
            // Both channels have the same taps and input, so they must agree exactly, which also
            // shows that the left run left no trace in the right channel.
            ASSERT_EQ(left[i], right[i]);
        }
        // The first block is exactly silent.
        for (size_t i = 0; i < 256; ++i)
            ASSERT_EQ(left[i], 0.0f);
    }
}

TEST(RoomFirConvolver, MatchesDirectConvolutionAcrossSixteenPartitions)
{
    auto fir = std::make_unique<RoomFirConvolver>();
    // Small taps keep a sum of 4096 products near 1 in size, so float rounding stays below the
    // absolute limit of 1e-4.
    const auto left = noise(4096, 1, 0.05f);
    const auto right = noise(4096, 2, 0.05f);
    ASSERT_TRUE(fir->install(left, right));
    const auto input = noise(10000, 3);
    const auto outLeft = run(*fir, input, true);
    const auto outRight = run(*fir, input, false);
    double worst = 0.0;
    for (size_t i = 256; i < input.size(); ++i)
    {
        double expectedLeft = 0.0, expectedRight = 0.0;
        const size_t n = i - 256;
        // k <= n leaves out the input before the first sample, which counts as zero; without it n
        // - k would wrap around.
        for (size_t k = 0; k < 4096 && k <= n; ++k)
        {
            expectedLeft += static_cast<double>(left[k]) * input[n - k];
            expectedRight += static_cast<double>(right[k]) * input[n - k];
        }
        worst = std::max({worst, std::abs(outLeft[i] - expectedLeft), std::abs(outRight[i] - expectedRight)});
    }
    EXPECT_LT(worst, 1e-4);
}

TEST(RoomFirConvolver, ResetAndPrepareClearTheSignalButKeepTheFilter)
{
    auto fir = std::make_unique<RoomFirConvolver>();
    std::vector<float> taps(1, 1.0f);
    ASSERT_TRUE(fir->install(taps, taps));
    // 1000 samples are three whole blocks and 232 samples of a fourth.
    run(*fir, noise(1000, 4)); // leaves a half-filled block and pending output
    fir->reset();
    const auto input = noise(600, 5);
    const auto out = run(*fir, input);
    for (size_t i = 0; i < 256; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_NEAR(out[256], input[0], 1e-5f);

    fir->prepare(0.0);
    EXPECT_EQ(fir->sampleRate, 96000.0);
    fir->prepare(44100.0);
    EXPECT_EQ(fir->sampleRate, 44100.0);
    EXPECT_TRUE(fir->active);
    // outputIndex at 256 means no output is pending, and inputCount at 0 that the next block
    // starts empty.
    EXPECT_EQ(fir->state(0).outputIndex, 256u);
    EXPECT_EQ(fir->state(0).inputCount, 0u);
}

TEST(RoomFirConvolver, ForwardThenInverseFftGivesTheInputBack)
{
    RoomFirConvolver::Spectrum x;
    const auto values = noise(1024, 9);
    for (size_t i = 0; i < 512; ++i)
        x[i] = {values[2 * i], values[2 * i + 1]};
    const auto original = x;
    RoomFirConvolver::fft512(x, false);
    // Bin 0 is the sum of the inputs.
    std::complex<double> sum;
    for (const auto& v : original)
        sum += std::complex<double>(v.real(), v.imag());
    EXPECT_NEAR(x[0].real(), sum.real(), 1e-3);
    EXPECT_NEAR(x[0].imag(), sum.imag(), 1e-3);
    // The inverse has to scale by 1/512 itself, since nothing here divides the result.
    RoomFirConvolver::fft512(x, true);
    for (size_t i = 0; i < 512; ++i)
    {
        ASSERT_NEAR(x[i].real(), original[i].real(), 1e-5f);
        ASSERT_NEAR(x[i].imag(), original[i].imag(), 1e-5f);
    }
}
} // namespace
} // namespace lumentide::app
