/*
 * Answers filter questions about index files, reading small ones on the spot and large ones on a
 * single background thread. A large file's first question queues it and returns false; the thread
 * packs the results of all filters into one bit mask and posts it to the message thread, which
 * stores it and tells the owner to ask again. Only the queue is shared under a lock; the table of
 * known answers belongs to the message thread.
 */
#include "library/technical/TechnicalIndexReads.h"

#include "library/browser/LibraryWorkers.h"
#include "library/technical/LibraryFilters.h"
#include "platform/files/FileStatus.h"
#include "platform/system/ThreadName.h"

#include <juce_events/juce_events.h>

#include <deque>
#include <mutex>

namespace lumentide::ui
{
// The albums asked for, in order, shared with the thread (which may outlive the reader).
struct TechnicalIndexReads::Queue
{
    // Held just to push or pop, never during a read, so the message thread does not wait for a
    // large file.
    std::mutex lock;
    std::deque<std::pair<juce::String, juce::File>> albums;
};

class TechnicalIndexReads::ReadThread : public juce::Thread
{
public:
    ReadThread(TechnicalIndexReads& owner, std::shared_ptr<Queue> albums)
        : juce::Thread("Lumentide Index Reader"), reader(&owner), alive(owner.alive), queue(std::move(albums))
    {
    }

    void run() override
    {
        platform::showCurrentThreadName(getThreadName().toStdString());
        while (!threadShouldExit())
        {
            std::pair<juce::String, juce::File> next;
            {
                const std::lock_guard lock(queue->lock);
                if (!queue->albums.empty())
                {
                    next = std::move(queue->albums.front());
                    queue->albums.pop_front();
                }
            }
            if (next.first.isEmpty())
            {
                // Sleeps until notified. A notification that comes between the empty check and
                // this wait is kept by the thread's event, so no album is left lying.
                wait(-1);
                continue;
            }
            // Timed before the read: a file replaced meanwhile is found newer at the next question.
            platform::PathStatus status;
            platform::pathStatus(next.second.getFullPathName(), status);
            const auto answers = answersOf(next.second);
            if (threadShouldExit())
                return;
            // Captures copies and not the thread object, which may be gone when this runs.
            juce::MessageManager::callAsync(
                [weak = std::weak_ptr<int>(alive), owner = reader, album = next.first, status, answers]
                {
                    if (weak.lock() == nullptr)
                        return;
                    auto& entry = owner->known[album];
                    entry = {status.size, status.lastWriteMillis, false, answers};
                    owner->answered(album);
                });
        }
    }

private:
    TechnicalIndexReads* const reader; // reached on the message thread only, while `alive` holds
    const std::weak_ptr<int> alive;
    const std::shared_ptr<Queue> queue;
};

TechnicalIndexReads::TechnicalIndexReads(std::function<void(const juce::String& album)> whenAnswered)
    : answered(std::move(whenAnswered)), queue(std::make_shared<Queue>())
{
}

TechnicalIndexReads::~TechnicalIndexReads()
{
    // Must come first: deliveries already posted find `alive` expired and leave the destroyed
    // reader alone.
    alive.reset();
    stopLibraryWorker(thread, 0);
}

uint16_t TechnicalIndexReads::answersOf(const juce::File& file)
{
    juce::Array<TechnicalTrackInfo> records;
    if (!readTechnicalIndexFile(file, records))
        return 0;
    uint16_t answers = 1;
    // A stereo 24/96 FLAC album sets bits 0, 1, 7 and 8, which makes 387.
    for (int filter = 1; filter <= 7; ++filter)
        if (recordsPassFormatFilter(records, filter))
            answers |= static_cast<uint16_t>(1u << filter);
    for (int filter = 3; filter <= 4; ++filter)
        if (recordsPassCollectionFilter(records, filter))
            answers |= static_cast<uint16_t>(1u << (filter + 5));
    return answers;
}

bool TechnicalIndexReads::answer(uint16_t answers, Filter filter, int value)
{
    // Without this check format 0 would test bit 0, which only says that the file was read.
    const bool known = filter == Filter::format ? value >= 1 && value <= 7 : value == 3 || value == 4;
    return known && (answers & (1u << (filter == Filter::format ? value : value + 5))) != 0;
}

bool TechnicalIndexReads::passes(const juce::String& album, const juce::File& file, Filter filter, int value)
{
    platform::PathStatus status;
    if (!platform::pathStatus(file.getFullPathName(), status) || status.size <= inlineTechnicalIndexBytes)
        return answer(answersOf(file), filter, value);
    auto& entry = known[album];
    // A fresh entry has size 0, which no file past the inline bound can match, so it goes on to be
    // queued. An unchanged file is not queued twice, even if its read failed.
    if (entry.size == status.size && entry.modified == status.lastWriteMillis)
        return !entry.asked && answer(entry.answers, filter, value);
    entry = {status.size, status.lastWriteMillis, true, 0};
    {
        const std::lock_guard lock(queue->lock);
        queue->albums.emplace_back(album, file);
    }
    if (thread == nullptr)
    {
        thread = std::make_unique<ReadThread>(*this, queue);
        thread->startThread(juce::Thread::Priority::low);
    }
    thread->notify();
    return false;
}

int TechnicalIndexReads::pending() const
{
    int count = 0;
    for (const auto& [album, entry] : known)
        count += entry.asked ? 1 : 0;
    return count;
}
} // namespace lumentide::ui
