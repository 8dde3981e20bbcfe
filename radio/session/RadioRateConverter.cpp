/*
 * Converts blocks of stereo samples between rates by linear interpolation, or copies them when the
 * rates match. The read position counts source frames since the last reset, and the final sample
 * of each block is kept, so interpolation runs on smoothly across block borders.
 */
#include "radio/session/RadioRateConverter.h"

#include <algorithm>
#include <cmath>

namespace lumentide::app
{
void RadioRateConverter::reset()
{
    consumed = 0;
    position = 0.0;
    hasPrevious = false;
}

void RadioRateConverter::process(const float* left, const float* right, uint32_t n, uint32_t sourceRate,
                                 uint32_t outputRate)
{
    produced = 0;
    if (n == 0)
        return;
    if (outputRate == sourceRate)
    {
        if (outLeft.size() < n)
        {
            outLeft.resize(n);
            outRight.resize(n);
        }
        std::copy_n(left, n, outLeft.begin());
        std::copy_n(right, n, outRight.begin());
        produced = n;
        consumed += n;
        // Should the rate change later, interpolation starts at the first frame of that block.
        position = static_cast<double>(consumed);
    }
    else
    {
        // Source frames per output frame: 24000 to 48000 gives 0.5, so a first block of 4 frames
        // yields 6, at positions 0 to 2.5.
        const double step = static_cast<double>(sourceRate) / static_cast<double>(outputRate);
        const int64_t first = static_cast<int64_t>(consumed);
        const int64_t last = first + n - 1;
        const int64_t lowest = first - (hasPrevious ? 1 : 0);
        const auto sample = [&](const float* block, float previous, int64_t k)
        { return k == first - 1 ? previous : block[k - first]; };
        // Enough room for every frame this block can give (one more for rounding).
        const auto capacity = static_cast<size_t>(std::ceil((static_cast<double>(n) + 1.0) / step)) + 2;
        if (outLeft.size() < capacity)
        {
            outLeft.resize(capacity);
            outRight.resize(capacity);
        }
        for (;;)
        {
            if (!hasPrevious && position < static_cast<double>(consumed))
                position = static_cast<double>(consumed);
            auto i = static_cast<int64_t>(std::floor(position));
            // Both neighbours are needed. In that example position 3 waits for the next block,
            // where frame 3 is the kept previous sample.
            if (i + 1 > last)
                break;
            // Anything earlier than the kept sample is gone and would index before the block.
            if (i < lowest)
            {
                position = static_cast<double>(consumed);
                continue;
            }
            const double f = position - static_cast<double>(i);
            const float l0 = sample(left, previousLeft, i), l1 = sample(left, previousLeft, i + 1);
            const float r0 = sample(right, previousRight, i), r1 = sample(right, previousRight, i + 1);
            if (produced == outLeft.size())
            {
                outLeft.resize(outLeft.size() * 2);
                outRight.resize(outRight.size() * 2);
            }
            outLeft[produced] = static_cast<float>(static_cast<double>(l0) + static_cast<double>(l1 - l0) * f);
            outRight[produced] = static_cast<float>(static_cast<double>(r0) + static_cast<double>(r1 - r0) * f);
            ++produced;
            position += step;
        }
        consumed += n;
    }
    previousLeft = left[n - 1];
    previousRight = right[n - 1];
    hasPrevious = true;
}
} // namespace lumentide::app
