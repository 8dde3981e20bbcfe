#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace lumentide::app
{
// The format a decoder host reports for its stream.
struct RadioStreamFormat
{
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t bitsPerSample = 0; // 0 when not reported, and for lossy codecs
    juce::String codec;
};

// One radio decoder-host session. Idle until a session starts; this build has no session start
// yet, so it stays idle and stop() has nothing to end.
class RadioHostSession
{
public:
    RadioHostSession() = default;
    ~RadioHostSession();
    RadioHostSession(const RadioHostSession&) = delete;
    RadioHostSession& operator=(const RadioHostSession&) = delete;

    // Ends the decoder host, the pipe reader and the metadata reader and joins their threads.
    void stop();

    bool isRunning() const { return running.load(); }

    // Filled by the owner when a session starts.
    std::function<uint32_t(const RadioStreamFormat&)> onFormat;             // returns the output rate
    std::function<size_t(const float*, const float*, size_t)> onPcm;        // returns frames accepted

    std::atomic<bool> running{false};
    std::atomic<uint32_t> outputRate{48000};

private:
    std::thread sessionThread;
    std::thread metadataThread;
};
} // namespace lumentide::app
