#pragma once

#include <complex>
#include <vector>

namespace lumentide::test
{
// Two-input, one-output FFT convolution in uniform 512-sample partitions (overlap-save): the output
// is left * leftResponse + right * rightResponse, 512 samples late. For the room fixtures only.
class PartitionedConvolver
{
public:
    static constexpr int block = 512;

    PartitionedConvolver(const std::vector<float>& leftResponse, const std::vector<float>& rightResponse);
    // Any number of frames; the output lags the input by one block.
    void process(const float* left, const float* right, float* out, int frames);

private:
    using Spectrum = std::vector<std::complex<double>>;
    void transform(Spectrum& data, bool inverse) const;
    Spectrum spectrumOf(const float* samples, int count) const;
    void runBlock();

    std::vector<Spectrum> leftParts, rightParts;
    std::vector<Spectrum> leftHistory, rightHistory; // newest first
    std::vector<std::complex<double>> twiddles;
    std::vector<double> leftInput, rightInput; // the last two blocks
    std::vector<float> pendingLeft, pendingRight, ready;
    size_t readyAt = 0;
    int filled = 0;
};
} // namespace lumentide::test
