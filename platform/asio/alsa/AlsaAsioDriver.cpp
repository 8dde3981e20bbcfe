/*
 * Plays a host's ASIO buffers through one ALSA playback PCM, with no inputs. init opens the device
 * and settles sample type, rate and period limits; createBuffers fixes the hardware setup and
 * hands out per-channel memory; start launches a thread that interleaves one half, writes it, then
 * calls the host back. The host's thread and the driver thread share atomics for position and stop
 * state, plus an eventfd that wakes the driver thread. Buffers, format and rate are plain members,
 * so they may change only while that thread is not running.
 */
#include "platform/asio/alsa/AlsaAsioDriver.h"

#include "platform/system/Clock.h"
#include "platform/system/ThreadPriority.h"
#include "platform/text/OutsideText.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace lumentide::platform::asio::alsa
{
namespace
{
constexpr int32_t maxChannels = 32;
// At 48000 Hz this asks for 480 frames, which getBufferSize then turns into a power of two.
constexpr double preferredSeconds = 0.010;

// The 24-bit type is the packed three-byte layout, not 24 bits in a four-byte word. An unlisted
// type becomes UNKNOWN, which formatAndAccess then fails to set.
snd_pcm_format_t formatOf(ASIOSampleType type)
{
    switch (type)
    {
    case ASIOSTInt32LSB:
        return SND_PCM_FORMAT_S32_LE;
    case ASIOSTInt24LSB:
        return SND_PCM_FORMAT_S24_3LE;
    case ASIOSTInt16LSB:
        return SND_PCM_FORMAT_S16_LE;
    default:
        return SND_PCM_FORMAT_UNKNOWN;
    }
}

// Clearing the whole field first leaves the text terminated and no stale bytes behind it. At most
// capacity - 1 bytes are copied, 31 for a 32-byte name, so capacity must be at least 1.
void copyText(const juce::String& text, char* out, size_t capacity)
{
    std::memset(out, 0, capacity);
    const auto utf8 = text.toStdString();
    std::memcpy(out, utf8.data(), std::min(utf8.size(), capacity - 1));
}

// Owns one ALSA parameter block for a scope, so every early return frees it. Copying is deleted
// because two owners would free the same block twice.
struct HwParams
{
    HwParams() { snd_pcm_hw_params_malloc(&params); }
    ~HwParams() { snd_pcm_hw_params_free(params); }
    HwParams(const HwParams&) = delete;
    HwParams& operator=(const HwParams&) = delete;
    snd_pcm_hw_params_t* params = nullptr;
};

// Pacing runs on the real clock, whatever clock a test gives the host.
uint64_t steadyNanoseconds()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The largest power of two at most value (at least 1).
int32_t powerOfTwoBelow(int32_t value)
{
    // For 480 this climbs 1, 2, 4 and so on to 256, and stops because 512 is above the value.
    int32_t p = 1;
    while (p * 2 <= value)
        p *= 2;
    return p;
}
} // namespace

AlsaAsioDriver::AlsaAsioDriver(DriverOptions driverOptions) : options(std::move(driverOptions)) {}

// The order matters: the thread must be joined before its buffers go, and the PCM closed only once
// neither uses it.
AlsaAsioDriver::~AlsaAsioDriver()
{
    stop();
    disposeBuffers();
    if (pcm != nullptr)
        snd_pcm_close(pcm);
}

// Starts from everything the device can do and narrows it step by step, stopping at the first
// refusal. Resampling is switched off before any rate is tested, so a rate that passes is one the
// device itself runs at. It reads sampleType, which must be chosen first.
bool AlsaAsioDriver::formatAndAccess(void* raw) const
{
    auto* params = static_cast<snd_pcm_hw_params_t*>(raw);
    return snd_pcm_hw_params_any(pcm, params) >= 0 && snd_pcm_hw_params_set_rate_resample(pcm, params, 0) >= 0
           && snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0
           && snd_pcm_hw_params_set_format(pcm, params, formatOf(sampleType)) >= 0;
}

ASIOBool AlsaAsioDriver::init(void*)
{
    if (pcm != nullptr)
        return ASIOTrue;
    // Non-blocking mode makes a busy device fail here instead of waiting for it. It also makes
    // later writes return -EAGAIN when the buffer is full, which writeHalf answers with a poll it
    // can be woken from.
    const int opened = snd_pcm_open(&pcm, options.pcmName.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (opened < 0)
    {
        // A null pcm is what the other methods test to answer ASE_NotPresent.
        pcm = nullptr;
        errorText = decodeTextUpToNul(snd_strerror(opened));
        return ASIOFalse;
    }

    HwParams any;
    if (snd_pcm_hw_params_any(pcm, any.params) < 0)
    {
        errorText = "The device reports no configuration.";
        return ASIOFalse;
    }
    // Integer types only, the widest the device takes; never a "valid bits" variant.
    sampleType = options.forcedType;
    // A negative forced type means ask the device. The candidates run from widest to narrowest,
    // and the first one accepted wins.
    if (sampleType < 0)
        for (const auto candidate : {ASIOSTInt32LSB, ASIOSTInt24LSB, ASIOSTInt16LSB})
            if (snd_pcm_hw_params_test_format(pcm, any.params, formatOf(candidate)) == 0)
            {
                sampleType = candidate;
                break;
            }
    HwParams params;
    // params stays narrowed to the chosen format, so the channel, period and rate limits read
    // below hold for that format.
    if (sampleType < 0 || !formatAndAccess(params.params))
    {
        errorText = "The device takes no 16, 24 or 32-bit integer samples.";
        return ASIOFalse;
    }
    unsigned channels = 0;
    snd_pcm_hw_params_get_channels_max(params.params, &channels);
    // The limit is applied while the count is still unsigned, so a huge reported count becomes 32
    // rather than a negative number.
    deviceChannels = static_cast<int32_t>(std::min<unsigned>(channels, maxChannels));
    snd_pcm_uframes_t minFrames = 0;
    snd_pcm_uframes_t maxFrames = 0;
    int dir = 0;
    snd_pcm_hw_params_get_period_size_min(params.params, &minFrames, &dir);
    snd_pcm_hw_params_get_period_size_max(params.params, &maxFrames, &dir);
    // Both limits are brought into 16 to 65536 frames before the cast, so they fit an int32_t and
    // the doubling loops in getBufferSize stay in range.
    minPeriod = static_cast<int32_t>(std::clamp<snd_pcm_uframes_t>(minFrames, 16, 1 << 16));
    maxPeriod = static_cast<int32_t>(std::clamp<snd_pcm_uframes_t>(maxFrames, 16, 1 << 16));
    unsigned rateNow = 0;
    // The lowest supported rate is the fallback when neither 48000 nor 44100 is accepted; a device
    // fixed at 96000 starts at 96000.
    snd_pcm_hw_params_get_rate_min(params.params, &rateNow, &dir);
    rate = 0.0;
    for (const double preferred : {48000.0, 44100.0})
        if (snd_pcm_hw_params_test_rate(pcm, params.params, static_cast<unsigned>(preferred), 0) == 0)
        {
            rate = preferred;
            break;
        }
    if (rate <= 0.0)
        rate = rateNow;
    errorText.clear();
    return ASIOTrue;
}

void AlsaAsioDriver::getDriverName(char name[32]) { copyText(options.name, name, 32); }

void AlsaAsioDriver::getErrorMessage(char text[124]) { copyText(errorText, text, 124); }

ASIOError AlsaAsioDriver::getChannels(int32_t* numInputs, int32_t* numOutputs)
{
    if (pcm == nullptr)
        return ASE_NotPresent;
    if (numInputs == nullptr || numOutputs == nullptr)
        return ASE_InvalidParameter;
    *numInputs = 0;
    *numOutputs = deviceChannels;
    return ASE_OK;
}

ASIOError AlsaAsioDriver::getLatencies(int32_t* inputLatency, int32_t* outputLatency)
{
    if (pcm == nullptr)
        return ASE_NotPresent;
    if (inputLatency == nullptr || outputLatency == nullptr)
        return ASE_InvalidParameter;
    // Before createBuffers size is 0, so the preferred size is used instead. With 512 frames the
    // reported output latency is 1024.
    int32_t preferred = 0;
    int32_t ignored = 0;
    getBufferSize(&ignored, &ignored, &preferred, &ignored);
    *inputLatency = 0;
    *outputLatency = 2 * (size > 0 ? size : preferred); // the device buffer holds both halves
    return ASE_OK;
}

ASIOError AlsaAsioDriver::getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                        int32_t* granularity)
{
    if (pcm == nullptr)
        return ASE_NotPresent;
    if (minSize == nullptr || maxSize == nullptr || preferredSize == nullptr || granularity == nullptr)
        return ASE_InvalidParameter;
    // Powers of two within the device's period range, about 10 ms preferred.
    int32_t low = 1;
    // Rounds the minimum up to a power of two: a device minimum of 100 gives 128.
    while (low < minPeriod)
        low *= 2;
    // high is never below low, even when no power of two lies in the device's range. std::clamp
    // below requires that order.
    const int32_t high = std::max(low, powerOfTwoBelow(maxPeriod));
    const auto tenMs = static_cast<int32_t>(std::lround(std::max(rate, 8000.0) * preferredSeconds));
    int32_t preferred = powerOfTwoBelow(std::max(tenMs, 1));
    // Takes the nearer power of two. At 48000 Hz the target is 480: 512 is 32 away and 256 is 224
    // away, so 512 wins. At 32000 Hz the target is 320 and 256 stays. The granularity of -1 tells
    // the host that sizes go in powers of two.
    if (2 * preferred - tenMs < tenMs - preferred)
        preferred *= 2;
    *minSize = low;
    *maxSize = high;
    *preferredSize = std::clamp(preferred, low, high);
    *granularity = -1;
    return ASE_OK;
}

ASIOError AlsaAsioDriver::canSampleRate(ASIOSampleRate sampleRate)
{
    if (pcm == nullptr)
        return ASE_NotPresent;
    const auto whole = static_cast<unsigned>(std::lround(sampleRate));
    // Only whole rates pass, because ALSA is asked for an integer: 44100.5 rounds to 44101,
    // differs by 0.5 and is refused.
    if (sampleRate <= 0.0 || std::abs(sampleRate - whole) > 1e-6)
        return ASE_NoClock;
    // A fresh parameter block tests the rate against all the device can do, not against the setup
    // now in use.
    HwParams params;
    if (!formatAndAccess(params.params))
        return ASE_HWMalfunction;
    return snd_pcm_hw_params_test_rate(pcm, params.params, whole, 0) == 0 ? ASE_OK : ASE_NoClock;
}

ASIOError AlsaAsioDriver::getSampleRate(ASIOSampleRate* sampleRate)
{
    if (pcm == nullptr)
        return ASE_NotPresent;
    if (sampleRate == nullptr)
        return ASE_InvalidParameter;
    *sampleRate = rate;
    return ASE_OK;
}

ASIOError AlsaAsioDriver::setSampleRate(ASIOSampleRate sampleRate)
{
    const auto allowed = canSampleRate(sampleRate);
    if (!asioSucceeded(allowed))
        return allowed;
    if (running && sampleRate != rate)
        return ASE_InvalidMode;
    // The rate is only stored here; createBuffers passes it to the device, so a new rate has to be
    // set before that call.
    rate = sampleRate;
    return ASE_OK;
}

ASIOError AlsaAsioDriver::getClockSources(ASIOClockSource* clocks, int32_t* numSources)
{
    if (clocks == nullptr || numSources == nullptr || *numSources < 1)
        return ASE_InvalidParameter;
    *clocks = ASIOClockSource{};
    clocks->isCurrentSource = ASIOTrue;
    copyText("Internal", clocks->name, sizeof(clocks->name));
    *numSources = 1;
    return ASE_OK;
}

ASIOError AlsaAsioDriver::setClockSource(int32_t reference) { return reference == 0 ? ASE_OK : ASE_InvalidParameter; }

ASIOError AlsaAsioDriver::getSamplePosition(ASIOSamples* samplePosition, ASIOTimeStamp* timeStamp)
{
    if (samplePosition == nullptr || timeStamp == nullptr)
        return ASE_InvalidParameter;
    // Both flags are needed: after a device loss the thread has ended, but running stays true
    // until stop is called.
    if (!running || lost)
        return ASE_SPNotAdvancing;
    *samplePosition = asioFromUint64(playedFrames.load(std::memory_order_acquire));
    *timeStamp = asioFromUint64(playedAtNs.load(std::memory_order_acquire));
    return ASE_OK;
}

ASIOError AlsaAsioDriver::getChannelInfo(ASIOChannelInfo* info)
{
    if (pcm == nullptr)
        return ASE_NotPresent;
    if (info == nullptr || info->isInput != ASIOFalse || info->channel < 0 || info->channel >= deviceChannels)
        return ASE_InvalidParameter;
    const auto channel = static_cast<size_t>(info->channel);
    // channelBuffers can be shorter than deviceChannels, or empty before createBuffers, so the
    // index is checked first. An opened channel the host did not ask for has an empty vector and
    // counts as inactive.
    info->isActive = channel < channelBuffers.size() && !channelBuffers[channel].empty() ? ASIOTrue : ASIOFalse;
    info->channelGroup = 0;
    info->type = sampleType;
    copyText("Out " + juce::String(info->channel + 1), info->name, sizeof(info->name));
    return ASE_OK;
}

// Checks all arguments first, then configures the device, and only then allocates memory and fills
// in the host's buffer pointers.
ASIOError AlsaAsioDriver::createBuffers(ASIOBufferInfo* infos, int32_t numChannels, int32_t bufferSize,
                                        const ASIOCallbacks* hostCallbacks)
{
    if (pcm == nullptr)
        return ASE_NotPresent;
    // A second set is refused until disposeBuffers, since replacing the vectors would invalidate
    // pointers the host already holds.
    if (!channelBuffers.empty())
        return ASE_InvalidMode;
    if (infos == nullptr || numChannels < 1 || hostCallbacks == nullptr || bufferSize < 1)
        return ASE_InvalidParameter;
    int32_t highest = 0;
    for (int32_t i = 0; i < numChannels; ++i)
    {
        if (infos[i].isInput != ASIOFalse || infos[i].channelNum < 0 || infos[i].channelNum >= deviceChannels)
            return ASE_InvalidParameter;
        // This is a channel count, not an index: asking for channel 5 alone opens at least 6
        // channels, because interleaved frames start at channel 0.
        highest = std::max(highest, infos[i].channelNum + 1);
    }

    // The device itself: exact format, rate and period; two periods of buffer.
    HwParams params;
    unsigned channels = static_cast<unsigned>(highest);
    snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(bufferSize);
    snd_pcm_uframes_t buffer = 2 * period;
    // The channel count may come back higher than asked, for example 2 for a request of 1, and
    // writeHalf fills the extra ones with silence. Fewer channels or a buffer under two periods is
    // refused. The final call installs the setup, so every restriction has to come before it.
    if (!formatAndAccess(params.params) || snd_pcm_hw_params_set_channels_near(pcm, params.params, &channels) < 0
        || static_cast<int32_t>(channels) < highest
        || snd_pcm_hw_params_set_rate(pcm, params.params, static_cast<unsigned>(std::lround(rate)), 0) < 0
        || snd_pcm_hw_params_set_period_size(pcm, params.params, period, 0) < 0
        || snd_pcm_hw_params_set_buffer_size_near(pcm, params.params, &buffer) < 0 || buffer < 2 * period
        || snd_pcm_hw_params(pcm, params.params) < 0)
        return ASE_InvalidMode;

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm, sw);
    // Playback starts by itself once both halves are queued; start only prepares the device.
    snd_pcm_sw_params_set_start_threshold(pcm, sw, 2 * period);
    // Poll reports the device ready once a whole period is free, enough room for one half.
    snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    if (snd_pcm_sw_params(pcm, sw) < 0)
        return ASE_InvalidMode;

    const auto bytes = static_cast<size_t>(asioSampleContainerBytes(sampleType));
    openChannels = static_cast<int32_t>(channels);
    size = bufferSize;
    channelBuffers.assign(static_cast<size_t>(openChannels), {});
    for (int32_t i = 0; i < numChannels; ++i)
    {
        auto& buffer2 = channelBuffers[static_cast<size_t>(infos[i].channelNum)];
        // Both halves of a channel lie in one block: 512 frames of 4 bytes make 4096 bytes, with
        // the second half at byte 2048. The zeros play as silence until the host writes.
        buffer2.assign(2 * static_cast<size_t>(size) * bytes, 0);
        infos[i].buffers[0] = buffer2.data();
        infos[i].buffers[1] = buffer2.data() + buffer2.size() / 2;
    }
    interleaved.assign(static_cast<size_t>(size) * static_cast<size_t>(openChannels) * bytes, 0);
    callbacks = *hostCallbacks;
    timeInfo = hostTakesTimeInfo(*hostCallbacks);
    return ASE_OK;
}

ASIOError AlsaAsioDriver::disposeBuffers()
{
    if (channelBuffers.empty())
        return ASE_InvalidMode;
    // The driver thread reads these buffers and calls these callbacks, so it has to end before
    // they are cleared.
    stop();
    channelBuffers.clear();
    interleaved.clear();
    callbacks = ASIOCallbacks{};
    size = 0;
    if (pcm != nullptr)
        snd_pcm_hw_free(pcm);
    return ASE_OK;
}

ASIOError AlsaAsioDriver::start()
{
    if (pcm == nullptr || channelBuffers.empty())
        return ASE_NotPresent;
    if (running)
        return ASE_OK;
    if (snd_pcm_prepare(pcm) < 0)
        return ASE_HWMalfunction;
    wakeDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeDescriptor < 0)
        return ASE_NoMemory;
    // All shared state is reset before the thread exists, because the thread reads it from its
    // first step. running is set early too, so the first callback can already ask for the sample
    // position.
    stopping = false;
    lost = false;
    writtenFrames = 0;
    playedFrames = 0;
    playedAtNs = platform::monotonicNanoseconds();
    running = true;
    try
    {
        thread = std::thread([this] { threadMain(); });
    }
    catch (const std::system_error&)
    {
        // Without a thread stop does nothing, so the flag and the descriptor are put back here.
        running = false;
        ::close(wakeDescriptor);
        wakeDescriptor = -1;
        return ASE_NoMemory;
    }
    return ASE_OK;
}

// Tests the thread rather than running, so a thread that ended itself on device loss is still
// joined and its descriptor closed. The join waits for a callback in progress, so the call must
// come from a different thread than the callback's.
ASIOError AlsaAsioDriver::stop()
{
    if (!thread.joinable())
        return ASE_OK;
    // The flag is set before the wake-up, so the woken thread already sees it. Nothing reads the
    // eventfd, so it stays readable and later polls return at once too.
    stopping = true;
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeDescriptor, &one, sizeof(one));
    thread.join(); // after the last callback
    running = false;
    // Discards frames still queued, after the join so that no write is under way.
    snd_pcm_drop(pcm);
    ::close(wakeDescriptor);
    wakeDescriptor = -1;
    return ASE_OK;
}

bool AlsaAsioDriver::writeHalf(int32_t half)
{
    const auto bytes = static_cast<size_t>(asioSampleContainerBytes(sampleType));
    const auto halfBytes = static_cast<size_t>(size) * bytes;
    uint8_t* out = interleaved.data();
    // Builds whole frames in channel order. With 512 frames of 4 bytes, frame 3 of half 1 is read
    // from byte 2048 + 12 = 2060 of its channel.
    for (int32_t frame = 0; frame < size; ++frame)
        for (const auto& channel : channelBuffers)
        {
            if (channel.empty())
                std::memset(out, 0, bytes);
            else
                std::memcpy(out, channel.data() + static_cast<size_t>(half) * halfBytes + frame * bytes, bytes);
            out += bytes;
        }

    // A write may take only part of the half, so done counts accepted frames and the next attempt
    // continues from there.
    snd_pcm_uframes_t done = 0;
    const size_t frameBytes = bytes * static_cast<size_t>(openChannels);
    while (done < static_cast<snd_pcm_uframes_t>(size))
    {
        // Stopping returns true because false would mark the device as lost; threadMain checks
        // stopping again before calling the host.
        if (stopping)
            return true;
        snd_pcm_sframes_t result = 0;
        // exchange clears the flag as it reads it, so each injection affects one write attempt.
        if (lossInjected.exchange(false))
            result = -ENODEV;
        else if (underrunInjected.exchange(false))
            result = -EPIPE;
        else
            result = snd_pcm_writei(pcm, interleaved.data() + done * frameBytes, size - done);
        if (result >= 0)
        {
            done += static_cast<snd_pcm_uframes_t>(result);
            continue;
        }
        if (result == -EAGAIN)
        {
            pollfd wake{wakeDescriptor, POLLIN, 0};
            pollfd fds[8];
            // Slot 0 is the stop descriptor and leaves seven for the PCM. After the one-second
            // timeout the loop simply tries the write again.
            fds[0] = wake;
            const int count = std::min(snd_pcm_poll_descriptors(pcm, fds + 1, 7), 7);
            if (::poll(fds, static_cast<nfds_t>(count + 1), 1000) < 0 && errno != EINTR)
                return false;
            if (fds[0].revents != 0)
                return true; // stop asked
            unsigned short events = 0;
            snd_pcm_poll_descriptors_revents(pcm, fds + 1, static_cast<unsigned>(count), &events);
            // An error event alone is not a loss, since an underrun raises one too. Unless the
            // device is disconnected, the next write is left to report the cause.
            if ((events & (POLLERR | POLLHUP | POLLNVAL)) != 0 && snd_pcm_state(pcm) == SND_PCM_STATE_DISCONNECTED)
                return false;
            continue;
        }
        if (result == -EPIPE || result == -ESTRPIPE)
        {
            // Underrun (or suspend): make the device ready again and go on with the same frames.
            if (snd_pcm_prepare(pcm) < 0)
                return false;
            continue;
        }
        return false; // the device is gone
    }
    writtenFrames += done;
    snd_pcm_sframes_t delay = 0;
    // Played frames are those written minus those still queued: 1536 written with a delay of 1000
    // gives 536. A failed or negative delay counts as nothing queued, and the test below keeps the
    // unsigned subtraction from wrapping.
    const uint64_t queued = snd_pcm_delay(pcm, &delay) == 0 && delay > 0 ? static_cast<uint64_t>(delay) : 0;
    playedAtNs.store(platform::monotonicNanoseconds(), std::memory_order_release);
    playedFrames.store(writtenFrames > queued ? writtenFrames - queued : 0, std::memory_order_release);
    return true;
}

bool AlsaAsioDriver::waitForPace()
{
    for (;;)
    {
        // Two halves may be queued ahead of what has played.
        const double aheadFrames = static_cast<double>(writtenFrames) - 2.0 * size;
        // With 512-frame halves at 48000 Hz, the writes at 0, 512 and 1024 frames are due at once.
        // At 1536 the lead is 512 frames, so the next is due about 10.67 ms after startedNs.
        const auto dueNs = startedNs + static_cast<uint64_t>(std::max(0.0, aheadFrames) / rate * 1e9);
        const uint64_t now = steadyNanoseconds();
        if (now >= dueNs)
            return !stopping;
        pollfd wake{wakeDescriptor, POLLIN, 0};
        // Rounding up avoids zero-length waits that would spin; the loop then checks the clock
        // again.
        const auto waitMs = static_cast<int>((dueNs - now) / 1000000 + 1);
        if (::poll(&wake, 1, waitMs) > 0 || stopping)
            return false;
    }
}

void AlsaAsioDriver::threadMain()
{
    const platform::ProAudioScope realTime; // best effort
    int32_t half = 0;
    startedNs = steadyNanoseconds();
    while (!stopping)
    {
        if (options.paceToRate && !waitForPace())
            return;
        if (!writeHalf(half))
        {
            lost = true; // no more callbacks, and no busy loop: the thread ends
            return;
        }
        if (stopping)
            return;
        // The host refills the half just written while the other goes out next, so new audio is
        // heard one turn later. The callback runs on this thread, and a slow one delays the next
        // write.
        switchToHalf(callbacks, timeInfo, timeRecord, half, playedFrames.load(), playedAtNs.load(), rate);
        callbackCount.fetch_add(1);
        half = 1 - half;
    }
}
} // namespace lumentide::platform::asio::alsa
