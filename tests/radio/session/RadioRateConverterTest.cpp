/*
 * Compares a converter fed block by block with a reference computed over the whole stream at once,
 * then checks that a reset drops the old stream. The converter keeps its position between calls,
 * while its output covers the latest call alone, so the test gathers output after each one.
 */
#include "SessionHarness.h"

#include "radio/session/RadioRateConverter.h"
#include "tests/support/radio/ScriptedSignal.h"

#include <gtest/gtest.h>

#include <random>

using lumentide::app::RadioRateConverter;
using namespace lumentide::test;

// Up, down and extreme ratios, fed in random cuts, match the formula run over the whole stream.
TEST(RadioRateConverter, AnyRatioInRandomCutsMatchesTheWholeStream)
{
    const std::pair<uint32_t, uint32_t> ratios[] = {
        {44100, 48000}, {48000, 44100}, {8000, 384000}, {384000, 8000}, {22050, 96000}};
    constexpr uint64_t frames = 20000;
    std::vector<float> left(frames), right(frames);
    for (uint64_t k = 0; k < frames; ++k)
    {
        left[k] = scriptedLeft(k);
        right[k] = scriptedRight(k);
    }
    // The fixed seed repeats the same cuts on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (const auto& [source, output] : ratios)
    {
        SCOPED_TRACE(std::to_string(source) + " to " + std::to_string(output));
        RadioRateConverter converter;
        std::vector<float> gotLeft, gotRight;
        for (uint64_t at = 0; at < frames;)
        {
            // Cuts are 1 to 3000 frames, and the last is trimmed to what remains. At 384000 to
            // 8000 one output frame spans 48 source frames, so a short cut may yield none.
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(frames - at, 1 + random() % 3000));
            converter.process(left.data() + at, right.data() + at, n, source, output);
            gotLeft.insert(gotLeft.end(), converter.left(), converter.left() + converter.frames());
            gotRight.insert(gotRight.end(), converter.right(), converter.right() + converter.frames());
            at += n;
        }
        std::vector<float> expectedLeft, expectedRight;
        expectedConversion(frames, source, output, expectedLeft, expectedRight);
        EXPECT_EQ(expectedLeft, gotLeft);
        EXPECT_EQ(expectedRight, gotRight);
    }
}

TEST(RadioRateConverter, ResetStartsANewStreamAtItsFirstFrame)
{
    RadioRateConverter converter;
    const float a[] = {1.0f, 2.0f, 3.0f}, b[] = {10.0f, 20.0f, 30.0f};
    converter.process(a, a, 3, 44100, 48000);
    converter.reset();
    // The rates stay the same, so only the reset can mark the new stream.
    converter.process(b, b, 3, 44100, 48000);
    ASSERT_GT(converter.frames(), 0u);
    EXPECT_EQ(10.0f, converter.left()[0]) << "nothing of the old stream is carried across a reset";
}
