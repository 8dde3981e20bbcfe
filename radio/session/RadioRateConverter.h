#pragma once

#include <cstdint>
#include <vector>

namespace lumentide::app
{
// Linear-interpolation rate conversion of a radio stream, block by block. The last frame of each
// block is kept, so the frames between two blocks are interpolated across the cut and the output
// does not depend on where the host cut its blocks. Runs on the session thread; the output
// vectors are reused from block to block.
class RadioRateConverter
{
public:
    // A new stream format: the next block starts at source frame 0.
    void reset();

    // Converts n frames (n >= 1) from sourceRate to outputRate into left() and right(); the output
    // may be empty (the frames wait for the next block). Equal rates pass the block unchanged.
    void process(const float* left, const float* right, uint32_t n, uint32_t sourceRate, uint32_t outputRate);

    const float* left() const { return outLeft.data(); }
    const float* right() const { return outRight.data(); }
    uint64_t frames() const { return produced; }

private:
    uint64_t consumed = 0; // source frames received before the current block
    double position = 0.0; // source position of the next output frame
    bool hasPrevious = false;
    float previousLeft = 0.0f;
    float previousRight = 0.0f;
    std::vector<float> outLeft;
    std::vector<float> outRight;
    uint64_t produced = 0;
};
} // namespace lumentide::app
