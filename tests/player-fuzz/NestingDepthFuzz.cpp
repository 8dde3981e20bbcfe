// The depth checks on arbitrary bytes, and the framework's parsers behind them: whatever a check
// accepts, the tree the parser builds is no deeper than the check's limit, and parsing it, even when
// it fails half-way, fits a small stack (a parser recursing far deeper than the check counted
// overflows it). A small limit makes the fuzzer reach it often; the player's limit differs only in
// size.
#include "platform/text/NestingDepth.h"
#include "platform/text/OutsideText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <string_view>

namespace
{
constexpr int limit = 6;

int depthOf(const juce::var& value)
{
    int deepest = 0;
    if (const auto* array = value.getArray())
        for (const auto& element : *array)
            deepest = std::max(deepest, depthOf(element));
    else if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
            deepest = std::max(deepest, depthOf(property.value));
    else
        return 0;
    return deepest + 1;
}

int depthOf(const juce::XmlElement& element)
{
    if (element.isTextElement())
        return 0;
    int deepest = 0;
    for (const auto* child : element.getChildIterator())
        deepest = std::max(deepest, depthOf(*child));
    return deepest + 1;
}

struct Input
{
    const std::uint8_t* data;
    std::size_t size;
};

void* checkAndParse(void* argument)
{
    const auto& input = *static_cast<const Input*>(argument);
    // The first byte picks the language; the rest is the text.
    const std::string_view text(reinterpret_cast<const char*>(input.data + 1), input.size - 1);
    const juce::String string = lumentide::platform::decodeText(text, lumentide::platform::NotUtf8::replaced);
    if ((input.data[0] & 1) == 0)
    {
        juce::var value;
        if (lumentide::platform::parseJsonWithinDepth(string, value, limit).wasOk() && depthOf(value) > limit)
            std::abort();
    }
    else if (const auto xml = lumentide::platform::parseXmlWithinDepth(string, limit);
             xml != nullptr && depthOf(*xml) > limit)
        std::abort();
    return nullptr;
}

// One worker with a small stack, started once, takes each input in turn (a thread per input would
// cost more than the parsing).
class SmallStackWorker
{
public:
    SmallStackWorker()
    {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, 512 * 1024);
        if (pthread_create(&thread, &attributes, &SmallStackWorker::loop, this) != 0)
            std::abort();
        pthread_attr_destroy(&attributes);
    }

    void run(const Input& input)
    {
        std::unique_lock<std::mutex> lock(mutex);
        pending = &input;
        changed.notify_all();
        changed.wait(lock, [this] { return pending == nullptr; });
    }

private:
    static void* loop(void* self)
    {
        auto& worker = *static_cast<SmallStackWorker*>(self);
        std::unique_lock<std::mutex> lock(worker.mutex);
        for (;;)
        {
            worker.changed.wait(lock, [&] { return worker.pending != nullptr; });
            checkAndParse(const_cast<Input*>(worker.pending));
            worker.pending = nullptr;
            worker.changed.notify_all();
        }
        return nullptr;
    }

    pthread_t thread{};
    std::mutex mutex;
    std::condition_variable changed;
    const Input* pending = nullptr;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // Never destroyed: at exit its thread still waits on the condition, which cannot be destroyed then.
    static auto& worker = *new SmallStackWorker;
    worker.run(Input{data, size});
    return 0;
}
