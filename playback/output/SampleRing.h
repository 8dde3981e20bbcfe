#pragma once

#include <cstddef>
#include <memory>

namespace lumentide::app
{
// A ring of float samples on the heap, indexed like the array it replaces. It holds no memory until
// allocate(); the allocator hands back zeroed pages that become resident only as they are written,
// so an idle player pays nothing for its rings. Allocate on the message or a worker thread before
// the thread that reads the ring is started or told that the ring is in use.
class SampleRing
{
public:
    explicit SampleRing(size_t frames) : frames(frames) {}
    SampleRing(const SampleRing&) = delete;
    SampleRing& operator=(const SampleRing&) = delete;

    // Reserves the ring, reading as silence; true at once when it already exists, false when memory
    // runs out. Touching writes every page now, for a ring the audio thread writes, so that it never
    // takes a page fault there.
    bool allocate(bool touch = false) noexcept;
    bool isAllocated() const { return samples != nullptr; }
    // Hands the ring's pages back to the system, keeping the reservation: it reads as silence again
    // and takes memory only as it is written. Only while no thread reads or writes it.
    void discard() noexcept;
    size_t size() const { return frames; }

    float& operator[](size_t index) { return samples[index]; }
    const float& operator[](size_t index) const { return samples[index]; }

private:
    struct Free
    {
        void operator()(float* memory) const;
    };

    const size_t frames;
    std::unique_ptr<float[], Free> samples;
};
} // namespace lumentide::app
