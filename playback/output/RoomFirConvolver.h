#pragma once

#include <array>
#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumentide::app
{
// The AURA room-correction filter: up to 4096 taps per channel, kept as the spectra of 256-tap
// partitions and applied sample by sample with uniformly partitioned overlap-save (512-point FFT,
// blocks of 256), at a fixed latency of 256 samples. Lives inside the player; its 256 KB of spectra
// and state are allocated by the first install, never on the audio thread.
class RoomFirConvolver
{
public:
    static constexpr size_t blockSize = 256;
    static constexpr size_t fftSize = 512;
    static constexpr size_t maxPartitions = 16;
    static constexpr size_t maxTaps = blockSize * maxPartitions;

    using Spectrum = std::array<std::complex<float>, fftSize>;
    using Partitions = std::array<Spectrum, maxPartitions>;

    struct ChannelState
    {
        std::array<float, blockSize> previousBlock{};
        std::array<float, blockSize> currentBlock{};
        std::array<float, blockSize> outputBlock{};
        Partitions spectrumHistory{};     // a circular list of partitionCount slots
        uint64_t historyIndex = 0;        // slot of the newest input spectrum
        uint64_t inputCount = 0;          // samples in currentBlock
        uint64_t outputIndex = blockSize; // next sample of outputBlock; blockSize means none
    };

    // Message thread, while the audio thread is not convolving. False (nothing changed) for empty,
    // unequal or longer than 4096-tap filters.
    bool install(const std::vector<float>& left, const std::vector<float>& right);
    // Before the audio thread starts: remembers the rate (96000 unless above 1000 Hz) and clears
    // the signal state; the installed filter stays.
    void prepare(double rate);
    // Clears both channel states; the filter stays. Audio thread, or while it does not run.
    void reset();

    // Audio thread: one sample in, one sample out, 256 samples late.
    static float processSample(ChannelState& state, const Partitions& partitions, uint64_t partitionCount, float x);
    static void processBlock(ChannelState& state, const Partitions& partitions, uint64_t partitionCount);
    static void buildPartitionSpectra(const std::vector<float>& taps, Partitions& destination, uint64_t count);
    // Radix-2 decimation in time, in place; the inverse scales by 1/512.
    static void fft512(Spectrum& x, bool inverse);

    // Audio thread, with a filter installed (partitionCount > 0): one sample of channel 0 (left) or
    // 1 (right) in, one out.
    float process(size_t channel, float x);
    // The same on a block of both channels, in place.
    void process(float* left, float* right, uint32_t frames);
    // A channel's signal state; there is one only once a filter was installed.
    const ChannelState& state(size_t channel) const;

    std::atomic<bool> active{false}; // a filter is installed and AURA uses it
    uint32_t tapCount = 0;
    uint32_t partitionCount = 0;
    double sampleRate = 96000.0;

private:
    struct Channels
    {
        std::array<Partitions, 2> partitions;
        std::array<ChannelState, 2> states;
    };
    std::unique_ptr<Channels> channels; // made by the first install (message thread)
};
} // namespace lumentide::app
