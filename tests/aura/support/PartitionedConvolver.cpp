/*
 * Convolves two signals with one response each and adds the results, working in the frequency
 * domain. The constructor cuts both responses into parts and keeps their spectra. process collects
 * input and hands out finished samples; each full block makes runBlock pair the spectra of past
 * input with the response parts and refill the output. All of this state carries over between
 * calls, so the split into calls does not change the result.
 */
#include "tests/aura/support/PartitionedConvolver.h"

#include <algorithm>
#include <cmath>

namespace lumentide::test
{
namespace
{
// Twice the block, so that the wrap-around of the circular convolution stays in the first half,
// which runBlock discards.
constexpr int size = 2 * PartitionedConvolver::block;
}

PartitionedConvolver::PartitionedConvolver(const std::vector<float>& leftResponse,
                                           const std::vector<float>& rightResponse)
    : leftInput(size, 0.0), rightInput(size, 0.0), ready(block, 0.0f)
{
    twiddles.resize(size / 2);
    for (int k = 0; k < size / 2; ++k)
        twiddles[static_cast<size_t>(k)] = std::polar(1.0, -2.0 * M_PI * k / size);
    const size_t length = std::max(leftResponse.size(), rightResponse.size());
    // Rounded up and at least one, so empty responses work too: 1000 samples give (1000 + 511) /
    // 512 = 2 parts.
    const size_t parts = std::max<size_t>(1, (length + block - 1) / block);
    for (size_t p = 0; p < parts; ++p)
    {
        auto part = [&](const std::vector<float>& h)
        {
            // Clamping gives the shorter response empty, all-zero parts, so both sides have the
            // same count.
            const size_t from = std::min(h.size(), p * block);
            const size_t to = std::min(h.size(), from + block);
            return spectrumOf(h.data() + from, static_cast<int>(to - from));
        };
        leftParts.push_back(part(leftResponse));
        rightParts.push_back(part(rightResponse));
    }
    leftHistory.assign(parts, Spectrum(size));
    rightHistory.assign(parts, Spectrum(size));
    pendingLeft.reserve(block);
    pendingRight.reserve(block);
}

// In-place radix-2 FFT. The data must hold exactly size values, because the twiddles are made for
// that length. The inverse is not scaled here; runBlock divides by size.
void PartitionedConvolver::transform(Spectrum& data, bool inverse) const
{
    const size_t n = data.size();
    // Bit-reversal order: j counts with its bits mirrored, so index 1 swaps with 512. Testing i <
    // j swaps each pair once.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(data[i], data[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const size_t stride = n / length;
        for (size_t start = 0; start < n; start += length)
            for (size_t k = 0; k < length / 2; ++k)
            {
                auto w = twiddles[k * stride];
                if (inverse)
                    w = std::conj(w);
                const auto a = data[start + k];
                const auto b = data[start + k + length / 2] * w;
                data[start + k] = a + b;
                data[start + k + length / 2] = a - b;
            }
    }
}

PartitionedConvolver::Spectrum PartitionedConvolver::spectrumOf(const float* samples, int count) const
{
    Spectrum data(size);
    for (int i = 0; i < count; ++i)
        data[static_cast<size_t>(i)] = samples[i];
    transform(data, false);
    return data;
}

void PartitionedConvolver::runBlock()
{
    // Slide the input window by one block and add the new block's spectrum to the history.
    std::copy(leftInput.begin() + block, leftInput.end(), leftInput.begin());
    std::copy(rightInput.begin() + block, rightInput.end(), rightInput.begin());
    std::copy(pendingLeft.begin(), pendingLeft.end(), leftInput.begin() + block);
    std::copy(pendingRight.begin(), pendingRight.end(), rightInput.begin() + block);
    // Moves each spectrum one place back; the oldest lands in slot 0 and is overwritten below.
    std::rotate(leftHistory.rbegin(), leftHistory.rbegin() + 1, leftHistory.rend());
    std::rotate(rightHistory.rbegin(), rightHistory.rbegin() + 1, rightHistory.rend());
    for (int i = 0; i < size; ++i)
    {
        leftHistory[0][static_cast<size_t>(i)] = leftInput[static_cast<size_t>(i)];
        rightHistory[0][static_cast<size_t>(i)] = rightInput[static_cast<size_t>(i)];
    }
    transform(leftHistory[0], false);
    transform(rightHistory[0], false);

    Spectrum sum(size);
    // Part p starts p blocks into the response, so it meets the input of p blocks ago.
    for (size_t p = 0; p < leftParts.size(); ++p)
        for (size_t k = 0; k < static_cast<size_t>(size); ++k)
            sum[k] += leftHistory[p][k] * leftParts[p][k] + rightHistory[p][k] * rightParts[p][k];
    transform(sum, true);
    for (int i = 0; i < block; ++i)
        ready[static_cast<size_t>(i)] = static_cast<float>(sum[static_cast<size_t>(block + i)].real() / size);
    readyAt = 0;
    pendingLeft.clear();
    pendingRight.clear();
}

void PartitionedConvolver::process(const float* left, const float* right, float* out, int frames)
{
    for (int i = 0; i < frames; ++i)
    {
        // Written before the inputs are read, so out must not share memory with them. The read
        // index reaches the block's end just as the input fills, and runBlock resets it.
        out[i] = ready[readyAt++];
        pendingLeft.push_back(left[i]);
        pendingRight.push_back(right[i]);
        if (static_cast<int>(pendingLeft.size()) == block)
            runBlock();
    }
}
} // namespace lumentide::test
