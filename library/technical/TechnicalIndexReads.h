#pragma once

#include "library/technical/TechnicalIndex.h"
#include "platform/text/StringHash.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace lumentide::ui
{
// An index file up to this size is read where it is asked for, in milliseconds; a larger one (an
// album of more than a thousand tracks or so) would hold a click for longer, up to seconds at its
// bound, and is read on a thread of its own.
inline constexpr juce::int64 inlineTechnicalIndexBytes = 256 * 1024;

// What the album filters read of technical index files: a small file at once, a large one on a
// thread of its own, one after another. A large file's answers are kept with its size and time, so
// that a file written since is read again. Message thread.
class TechnicalIndexReads
{
public:
    enum class Filter
    {
        format,    // a format filter, 1 to 7
        collection // the lossless (3) or DSD (4) collection filter
    };

    // `answered` runs on the message thread for each album whose large file's answers came in.
    explicit TechnicalIndexReads(std::function<void(const juce::String& album)> answered);
    // The thread is let go, never waited for; answers not yet delivered are dropped.
    ~TechnicalIndexReads();
    TechnicalIndexReads(const TechnicalIndexReads&) = delete;
    TechnicalIndexReads& operator=(const TechnicalIndexReads&) = delete;

    // Whether the album's records in `file` pass the filter; false for a file that does not read, and
    // for a large file while its thread reads it (`answered` tells when to ask again).
    bool passes(const juce::String& album, const juce::File& file, Filter filter, int value);

    // Large files asked for and not yet answered (tests read it).
    int pending() const;

private:
    // Bit 0: the records were read; bit f: format filter f passes; bits 8 and 9: collection 3 and 4.
    static uint16_t answersOf(const juce::File& file);
    static bool answer(uint16_t answers, Filter filter, int value);

    struct Known
    {
        uint64_t size = 0;
        int64_t modified = 0;
        bool asked = false; // being read; `answers` not yet in
        uint16_t answers = 0;
    };
    platform::StringMap<Known> known;
    const std::function<void(const juce::String&)> answered;

    class ReadThread;
    struct Queue;
    std::shared_ptr<Queue> queue;
    std::unique_ptr<juce::Thread> thread;
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};
} // namespace lumentide::ui
