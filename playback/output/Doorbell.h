#pragma once

#include <atomic>
#include <cstdint>

namespace lumentide::app
{
// Wakes a thread that sleeps while it has nothing to do. The sleeper takes a ticket, checks its
// conditions, and sleeps past the ticket only when none holds; whoever changes a condition does so
// first and rings after, so no wake is lost. Ringing takes no lock and makes a system call only
// while someone sleeps, so an audio thread may ring.
class Doorbell
{
public:
    uint32_t ticket() const { return rings.load(std::memory_order_acquire); }
    void ring()
    {
        rings.fetch_add(1, std::memory_order_acq_rel);
        rings.notify_all();
    }
    // Returns once the bell has rung since `seen` was taken (at once when it already has).
    void sleepPast(uint32_t seen) const { rings.wait(seen, std::memory_order_acquire); }

private:
    std::atomic<uint32_t> rings{0};
};

// An atomic flag that rings a doorbell each time it is raised, so a thread asleep while the flag is
// down wakes when it goes up. Reads and writes like the std::atomic<bool> it stands in for.
class RingingFlag
{
public:
    explicit RingingFlag(Doorbell& bell) : bell(bell) {}
    RingingFlag(const RingingFlag&) = delete;
    RingingFlag& operator=(const RingingFlag&) = delete;

    bool load() const { return flag.load(); }
    operator bool() const { return flag.load(); }
    void store(bool value)
    {
        flag.store(value);
        if (value)
            bell.ring();
    }
    bool operator=(bool value)
    {
        store(value);
        return value;
    }

private:
    std::atomic<bool> flag{false};
    Doorbell& bell;
};
} // namespace lumentide::app
