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
    void sleepPast(uint32_t seen) const
    {
        enter(seen);
        rings.wait(seen, std::memory_order_acquire);
        leave(seen);
    }

    // How many threads sleep past the current ticket: none of them runs again before the next ring.
    // Lets a caller see a sleeper at rest without watching it for a while.
    uint32_t sleepers() const
    {
        const uint64_t now = asleep.load();
        return static_cast<uint32_t>(now >> 32) == rings.load() ? static_cast<uint32_t>(now) : 0;
    }

private:
    // The newest ticket slept past (high half) and how many sleep past it (low half); a sleeper with
    // an older ticket is not counted, as it wakes at once. Ringing leaves it alone.
    void enter(uint32_t seen) const
    {
        uint64_t now = asleep.load();
        for (;;)
        {
            const auto newest = static_cast<uint32_t>(now >> 32);
            const auto count = static_cast<uint32_t>(now);
            uint64_t next = 0;
            if (newest == seen)
                next = now + 1;
            else if (count == 0 || static_cast<int32_t>(seen - newest) > 0)
                next = (static_cast<uint64_t>(seen) << 32) | 1u;
            else
                return;
            if (asleep.compare_exchange_weak(now, next))
                return;
        }
    }
    void leave(uint32_t seen) const
    {
        uint64_t now = asleep.load();
        while (static_cast<uint32_t>(now >> 32) == seen && static_cast<uint32_t>(now) > 0)
            if (asleep.compare_exchange_weak(now, now - 1))
                return;
    }

    std::atomic<uint32_t> rings{0};
    mutable std::atomic<uint64_t> asleep{0};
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
