/*
 * Polls the default console endpoint's master volume and mute about every 25 ms on a thread of its
 * own, and on a change sets holdoff and calls resetPlainState(). startWatcher() ends an earlier
 * thread before it starts the next, and its true result means only that the thread started:
 * without a usable endpoint the thread ends quietly. stopWatcher() and the thread share
 * watcherStop, watcherLock and watcherWake.
 */
#include "playback/output/AsioPcmEngine.h"

#include "platform/audio/AudioSystem.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

namespace lumentide::app
{
namespace
{
std::atomic<bool> failWatcherStart{false};
} // namespace

void AsioPcmEngine::failWatcherStartForTesting(bool fail) { failWatcherStart = fail; }

bool AsioPcmEngine::startWatcher()
{
    // Assigning to a std::thread that is still joinable ends the program, so the old one is joined
    // first.
    stopWatcher();
    watcherStop = false;
    try
    {
        if (failWatcherStart)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        watcherThread = std::thread([this] { volumeWatcherMain(); });
    }
    catch (const std::system_error&)
    {
        return false;
    }
    return true;
}

void AsioPcmEngine::stopWatcher()
{
    {
        // Set under the lock so the flag cannot change between the sleeper's check and its wait,
        // where the notify would be missed.
        std::lock_guard guard(watcherLock);
        watcherStop = true;
    }
    watcherWake.notify_all();
    if (watcherThread.joinable())
        watcherThread.join();
    // Cleared after the join, when the thread can no longer set it again.
    holdoff = 0;
}

void AsioPcmEngine::volumeWatcherMain()
{
    namespace audio = platform::audio;
    const auto comResult = audio::comInitialize(audio::Apartment::multiThreaded);
    const bool comInitialized = audio::succeeded(comResult);

    std::unique_ptr<audio::DeviceEnumerator> enumerator;
    std::unique_ptr<audio::Device> endpoint;
    std::unique_ptr<audio::EndpointVolume> volume;
    if (audio::succeeded(audio::audioSystem().createDeviceEnumerator(enumerator)) && enumerator != nullptr
        && audio::succeeded(enumerator->getDefaultAudioEndpoint(audio::Role::console, endpoint)) && endpoint != nullptr
        && audio::succeeded(endpoint->activateEndpointVolume(volume)) && volume != nullptr)
    {
        bool hasReading = false;
        float lastLevel = 0.0f;
        bool lastMuted = false;
        std::unique_lock guard(watcherLock);
        while (!watcherStop)
        {
            // The endpoint calls run unlocked, so stopWatcher() need not wait for them to set its
            // flag.
            guard.unlock();
            float level = 0.0f;
            bool muted = false;
            if (audio::succeeded(volume->getMasterVolumeLevelScalar(&level))
                && audio::succeeded(volume->getMute(&muted)))
            {
                // The first reading is only a baseline.
                if (hasReading && (std::abs(level - lastLevel) > 0.0005f || muted != lastMuted))
                {
                    const double rate = sampleRate.load();
                    const int32_t size = bufferSize.load();
                    const double bufferMs = rate > 0.0 && size > 0 ? size * 1000.0 / rate : 10.0;
                    // About 300 ms counted in buffers: 512 frames at 48000 last 10.67 ms, which
                    // gives 29. An unknown rate or size counts as 10 ms and gives 30.
                    holdoff = static_cast<int32_t>(std::clamp(std::ceil(300.0 / std::max(bufferMs, 0.1)), 4.0, 64.0));
                    resetPlainState();
                }
                hasReading = true;
                lastLevel = level;
                lastMuted = muted;
            }
            guard.lock();
            watcherWake.wait_for(guard, std::chrono::milliseconds(25), [this] { return watcherStop.load(); });
        }
    }
    // The interfaces must be released before COM is uninitialized on this thread.
    volume.reset();
    endpoint.reset();
    enumerator.reset();
    if (comInitialized)
        audio::comUninitialize();
}
} // namespace lumentide::app
