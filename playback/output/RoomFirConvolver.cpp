/*
 * Filters two channels with long FIRs by partitioned overlap-save convolution. install() cuts the
 * taps into blocks and stores their spectra; processSample() gathers input, and for each full
 * block processBlock() transforms it, combines it with the spectra of earlier blocks and fills the
 * next output block. The output therefore lags the input by blockSize samples. install() must have
 * succeeded before process() or state() is called, since it allocates the channels they use
 * unchecked.
 */
#include "playback/output/RoomFirConvolver.h"

#include <cmath>

namespace lumentide::app
{
namespace
{
using Complex = std::complex<float>;

// Plain complex product: the same arithmetic on every machine, no library special cases.
inline Complex multiply(Complex a, Complex b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// Mirrors the nine bits of an index below 512: 1 becomes 256 and 3 becomes 384.
unsigned reverse9(unsigned i)
{
    unsigned r = 0;
    for (int bit = 0; bit < 9; ++bit)
        r |= ((i >> bit) & 1u) << (8 - bit);
    return r;
}

void resetState(RoomFirConvolver::ChannelState& state)
{
    state.previousBlock.fill(0.0f);
    state.currentBlock.fill(0.0f);
    state.outputBlock.fill(0.0f);
    for (auto& slot : state.spectrumHistory)
        slot.fill(Complex{});
    state.historyIndex = 0;
    state.inputCount = 0;
    // Marks the output block as used up, so silence comes out until the first input block is
    // complete.
    state.outputIndex = RoomFirConvolver::blockSize;
}
} // namespace

void RoomFirConvolver::fft512(Spectrum& x, bool inverse)
{
    for (unsigned i = 0; i < fftSize; ++i)
    {
        const unsigned r = reverse9(i);
        // Swaps each pair once; without the test the second visit would undo the first.
        if (i < r)
            std::swap(x[i], x[r]);
    }
    constexpr float pi = 3.1415927f;
    // Joins transforms of half the length into longer ones, from 2 points up to the full size,
    // which relies on the bit-reversed order made above.
    for (size_t length = 2; length <= fftSize; length <<= 1)
    {
        const float angle = (inverse ? 2.0f : -2.0f) * pi / static_cast<float>(length);
        const Complex step{std::cos(angle), std::sin(angle)};
        const size_t half = length / 2;
        for (size_t k = 0; k < fftSize; k += length)
        {
            Complex w{1.0f, 0.0f};
            for (size_t j = 0; j < half; ++j)
            {
                const Complex t = multiply(w, x[k + j + half]);
                // The difference is stored first because the next line overwrites x[k + j], which
                // both need.
                x[k + j + half] = x[k + j] - t;
                x[k + j] = x[k + j] + t;
                w = multiply(w, step);
            }
        }
    }
    if (inverse)
    {
        // The passes themselves do not scale, so the inverse divides by the size and a round trip
        // returns the input.
        constexpr float scale = 1.0f / static_cast<float>(fftSize);
        for (auto& value : x)
            value = {value.real() * scale, value.imag() * scale};
    }
}

void RoomFirConvolver::buildPartitionSpectra(const std::vector<float>& taps, Partitions& destination, uint64_t count)
{
    // Clears partitions left from a longer filter, and supplies the zero second half that each
    // block of taps needs for overlap-save.
    for (auto& slot : destination)
        slot.fill(Complex{});
    for (uint64_t p = 0; p < count && p < maxPartitions; ++p)
    {
        auto& spectrum = destination[p];
        for (size_t k = 0; k < blockSize; ++k)
        {
            const size_t index = static_cast<size_t>(p) * blockSize + k;
            spectrum[k] = {index < taps.size() ? taps[index] : 0.0f, 0.0f};
        }
        fft512(spectrum, false);
    }
}

bool RoomFirConvolver::install(const std::vector<float>& left, const std::vector<float>& right)
{
    if (left.empty() || right.empty() || left.size() != right.size() || left.size() > maxTaps)
        return false;
    // Rounds up, so one tap more than a full block takes a second partition, padded with zeros.
    const auto count = static_cast<uint32_t>((left.size() + blockSize - 1) / blockSize);
    // Lowered before the spectra change and raised last with release order, so a thread that sees
    // it true through an acquire load also sees the finished filter.
    active.store(false, std::memory_order_release);
    if (!channels)
        channels = std::make_unique<Channels>();
    buildPartitionSpectra(left, channels->partitions[0], count);
    buildPartitionSpectra(right, channels->partitions[1], count);
    // The history was laid out for the old partition count, and its index could lie beyond a
    // smaller new one.
    reset();
    tapCount = static_cast<uint32_t>(left.size());
    partitionCount = count;
    active.store(true, std::memory_order_release);
    return true;
}

void RoomFirConvolver::prepare(double rate)
{
    // A rate of 1000 or less falls back to 96000.
    sampleRate = rate > 1000.0 ? rate : 96000.0;
    reset();
}

void RoomFirConvolver::reset()
{
    if (!channels)
        return;
    for (auto& state : channels->states)
        resetState(state);
}

float RoomFirConvolver::process(size_t channel, float x)
{
    return processSample(channels->states[channel], channels->partitions[channel], partitionCount, x);
}

void RoomFirConvolver::process(float* left, float* right, uint32_t frames)
{
    for (uint32_t j = 0; j < frames; ++j)
    {
        left[j] = process(0, left[j]);
        right[j] = process(1, right[j]);
    }
}

const RoomFirConvolver::ChannelState& RoomFirConvolver::state(size_t channel) const
{
    return channels->states[channel];
}

float RoomFirConvolver::processSample(ChannelState& state, const Partitions& partitions, uint64_t count, float x)
{
    float y = 0.0f;
    // Output is taken before the input is stored, so a block finished by this sample is heard from
    // the next call on.
    if (state.outputIndex < blockSize)
        y = state.outputBlock[state.outputIndex++];
    state.currentBlock[state.inputCount++] = x;
    if (state.inputCount >= blockSize)
        processBlock(state, partitions, count);
    return y;
}

void RoomFirConvolver::processBlock(ChannelState& state, const Partitions& partitions, uint64_t count)
{
    if (count == 0 || count > maxPartitions)
        count = 1; // never reached through processSample's callers; keeps the indices in range
    // The history is a ring over the partitions in use; the newest spectrum overwrites the oldest.
    state.historyIndex = (state.historyIndex + 1) % count;
    auto& input = state.spectrumHistory[state.historyIndex];
    for (size_t k = 0; k < blockSize; ++k)
    {
        // The previous block goes in front of the current one, giving the filter the past samples
        // it reaches back to.
        input[k] = {state.previousBlock[k], 0.0f};
        input[blockSize + k] = {state.currentBlock[k], 0.0f};
    }
    fft512(input, false);

    Spectrum sum;
    sum.fill(Complex{});
    for (uint64_t j = 0; j < count; ++j)
    {
        // Partition j meets the input of j blocks ago. Adding count keeps the unsigned difference
        // from wrapping: with index 0, count 4 and j = 1 it picks slot 3.
        const auto& history = state.spectrumHistory[(state.historyIndex + count - j) % count];
        const auto& filter = partitions[j];
        for (size_t bin = 0; bin < fftSize; ++bin)
            sum[bin] += multiply(history[bin], filter[bin]);
    }
    fft512(sum, true);

    // The first half holds wrapped-around products of the circular convolution and is dropped; the
    // second half is the true output.
    for (size_t k = 0; k < blockSize; ++k)
        state.outputBlock[k] = sum[blockSize + k].real();
    state.previousBlock = state.currentBlock;
    state.inputCount = 0;
    state.outputIndex = 0;
}
} // namespace lumentide::app
