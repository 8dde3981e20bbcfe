/*
 * Gives the audio code its COM-like base: initialisation counted per thread, a waitable event on a
 * Linux eventfd, and wave format helpers. The device functions pass straight through to one
 * AudioSystem, the ALSA one unless another is installed. An event waits in poll by itself, but
 * leaves waiting to a Waiter while one is attached.
 */
#include "platform/audio/AudioSystem.h"

#include "platform/audio/alsa/AlsaAudioSystem.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace lumentide::platform::audio
{
namespace
{
struct ComState
{
    int count = 0;
    Apartment apartment = Apartment::multiThreaded;
};
thread_local ComState comState;

std::atomic<AudioSystem*> installedSystem{nullptr};
} // namespace

// The first call fixes the thread's apartment and later ones must name the same. A refused call
// does not raise the count, so it must not be matched by comUninitialize. Once the count is back
// at 0, another apartment can be chosen.
HRESULT comInitialize(Apartment apartment)
{
    if (comState.count > 0)
    {
        if (comState.apartment != apartment)
            return RPC_E_CHANGED_MODE;
        ++comState.count;
        return S_FALSE;
    }
    comState.apartment = apartment;
    comState.count = 1;
    return S_OK;
}

void comUninitialize()
{
    if (comState.count > 0)
        --comState.count;
}

void* taskMemAlloc(size_t bytes) { return std::malloc(bytes); }

void taskMemFree(void* memory) { std::free(memory); }

// ---- Event ------------------------------------------------------------------------------------------

Event::Event() { descriptor = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

Event::~Event()
{
    // The waiter is told while the descriptor is still open, and the exchange detaches it in the
    // same step.
    if (auto* current = waiter.exchange(nullptr, std::memory_order_acq_rel))
        current->eventClosed(*this);
    if (descriptor >= 0)
        ::close(descriptor);
}

void Event::set()
{
    if (descriptor < 0)
        return;
    const uint64_t one = 1;
    // Sets add up in the counter until one read clears it, so three sets before a wait release
    // just one wait.
    [[maybe_unused]] const auto written = ::write(descriptor, &one, sizeof one);
    if (auto* current = waiter.load(std::memory_order_acquire))
        current->eventWasSet();
}

bool Event::consume()
{
    uint64_t value = 0;
    return descriptor >= 0 && ::read(descriptor, &value, sizeof value) == static_cast<ssize_t>(sizeof value)
           && value > 0;
}

void Event::attach(Waiter* newWaiter) { waiter.store(newWaiter, std::memory_order_release); }

uint32_t Event::wait(uint32_t timeoutMs)
{
    if (descriptor < 0)
        return WAIT_FAILED;
    if (auto* current = waiter.load(std::memory_order_acquire))
        return current->waitOn(*this, timeoutMs);
    pollfd entry{descriptor, POLLIN, 0};
    for (;;)
    {
        // A timeout of 0xFFFFFFFF becomes -1, with which poll waits without limit.
        const int ready = ::poll(&entry, 1, static_cast<int>(timeoutMs));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return WAIT_FAILED;
        if (ready == 0)
            return WAIT_TIMEOUT;
        // Another thread may have taken the signal between poll and this read; the wait then goes
        // on.
        if (consume())
            return WAIT_OBJECT_0;
    }
}

std::unique_ptr<Event> createEvent()
{
    auto event = std::make_unique<Event>();
    if (!event->valid())
        return nullptr;
    return event;
}

// ---- backend selection ---------------------------------------------------------------------------------

AudioSystem& audioSystem()
{
    if (auto* system = installedSystem.load(std::memory_order_acquire))
        return *system;
    return alsa::alsaAudioSystem();
}

// Only the pointer is kept, so the system must outlive its use here; null brings the ALSA one
// back.
void setAudioSystemForTesting(AudioSystem* system) { installedSystem.store(system, std::memory_order_release); }

void warmUpAudioSystem() { audioSystem().warmUp(); }

void refreshAsioDrivers() { audioSystem().refreshAsioDrivers(); }

std::string deviceChangeToken() { return audioSystem().deviceChangeToken(); }

HRESULT createDeviceEnumerator(std::unique_ptr<DeviceEnumerator>& enumerator)
{
    return audioSystem().createDeviceEnumerator(enumerator);
}

// ---- format helpers -------------------------------------------------------------------------------------

bool isFloatFormat(const WaveFormatExtensible& format)
{
    if (format.formatTag == waveFormatIeeeFloat)
        return true;
    // The sub-format counts only if extensionSize covers it; 22 is also what
    // extensibleStereoFormat writes.
    return format.formatTag == waveFormatExtensible && format.extensionSize >= 22
           && format.subFormat == SubFormat::ieeeFloat;
}

uint16_t validBits(const WaveFormatExtensible& format)
{
    if (format.formatTag == waveFormatExtensible && format.extensionSize >= 22)
        return format.validBitsPerSample;
    return format.bitsPerSample;
}

WaveFormatExtensible extensibleStereoFormat(uint32_t rate, uint16_t containerBits, uint16_t valid, SubFormat subFormat)
{
    WaveFormatExtensible format;
    format.formatTag = waveFormatExtensible;
    format.channels = 2;
    format.samplesPerSec = rate;
    // Bytes in one frame of two channels: a 32-bit container gives 32 / 8 * 2 = 8, however many
    // bits are valid, and at 48000 Hz that makes 384000 bytes per second.
    format.blockAlign = static_cast<uint16_t>(containerBits / 8 * 2);
    format.avgBytesPerSec = format.blockAlign * rate;
    format.bitsPerSample = containerBits;
    format.extensionSize = 22;
    format.validBitsPerSample = valid;
    format.channelMask = speakerFrontLeft | speakerFrontRight;
    format.subFormat = subFormat;
    return format;
}
} // namespace lumentide::platform::audio
