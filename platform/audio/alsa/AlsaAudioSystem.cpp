/*
 * Plays PCM through ALSA behind the interfaces of AudioSystem.h. An enumerator describes each
 * endpoint as a target, and a device hands a copy of it to the audio client or the volume reader.
 * The client opens a PCM in initialize(), after which frames go from getBuffer() through a staging
 * buffer to releaseBuffer(), which writes them; waitOn() blocks until the PCM has room or the
 * event is set. A warm-up thread may open the default PCM early, and creating an enumerator waits
 * for it. Negative ALSA results are turned into HRESULT values before they leave.
 */
#include "platform/audio/alsa/AlsaAudioSystem.h"

#include "platform/asio/alsa/AlsaAsioDrivers.h"
#include "platform/audio/alsa/AlsaCards.h"

#include "platform/files/Paths.h"
#include "platform/text/OutsideText.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <thread>

namespace lumentide::platform::audio::alsa
{
namespace
{
constexpr const char* idPrefix = "alsa:";
constexpr const char* defaultId = "alsa:default";
constexpr ReferenceTime defaultPeriod100ns = 100000; // 10 ms
constexpr ReferenceTime minimumPeriod100ns = 30000;  // 3 ms

std::wstring wide(const std::string& name) { return paths::toWide(decodeName(name)); }

// What an endpoint id stands for.
struct EndpointTarget
{
    std::string id;                      // "alsa:..."
    // Empty for a default endpoint that reports no card. forEachDevice() skips the empty name, so
    // exclusive requests on such an endpoint end as AUDCLNT_E_UNSUPPORTED_FORMAT.
    std::string exclusivePcm;            // the hw device; empty when there is none
    std::vector<std::string> sharedPcms; // converting devices, tried in order
    std::string friendlyName;
    std::string interfaceName;
    // The ALSA card index, which picks the mixer for volume readings; -1 means no card, and the
    // mixer named "default" is used instead.
    int card = -1;
};

// The default PCM opens (a sound server, dmix, or whatever the configuration says).
bool defaultPcmOpens(int* card = nullptr, int* device = nullptr)
{
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so a device held by another stream fails at once instead of making the caller
    // wait for it.
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return false;
    if (card != nullptr && device != nullptr)
    {
        snd_pcm_info_t* info = nullptr;
        snd_pcm_info_alloca(&info);
        *card = -1;
        // When the information cannot be read, the card stays -1 and the device keeps the caller's
        // value, so callers must test the card before they use the device.
        if (snd_pcm_info(pcm, info) >= 0)
        {
            *card = snd_pcm_info_get_card(info);
            *device = static_cast<int>(snd_pcm_info_get_device(info));
        }
    }
    snd_pcm_close(pcm);
    return true;
}

// Every playback PCM device of every card, in card and device order.
std::vector<EndpointTarget> cardEndpoints()
{
    std::vector<EndpointTarget> result;
    for (const auto& device : playbackDevices())
    {
        EndpointTarget target;
        const auto hw = hwPcmName(device.cardId, device.device);
        target.id = idPrefix + hw;
        target.exclusivePcm = hw;
        // The name "default:CARD=..." carries no device number, so only device 0 gets it. It comes
        // before the plug device because shared candidates are tried in the order they are added
        // here.
        if (device.device == 0)
            target.sharedPcms.push_back("default:CARD=" + device.cardId);
        target.sharedPcms.push_back("plug" + hw);
        target.friendlyName = endpointFriendlyName(device);
        target.interfaceName = endpointInterfaceName(device);
        target.card = device.card;
        result.push_back(std::move(target));
    }
    return result;
}

// Describes the default endpoint by opening its PCM briefly, so it fails when nothing can be
// played there now. The target is written only on success.
bool defaultTarget(EndpointTarget& target)
{
    int card = -1;
    int device = 0;
    if (!defaultPcmOpens(&card, &device))
        return false;
    target = {};
    target.id = defaultId;
    target.sharedPcms.push_back("default");
    target.friendlyName = "Default output";
    target.interfaceName = "ALSA default device";
    target.card = card;
    // Exclusive use of the default endpoint means its card's own device, when the default PCM
    // sits on a card at all (a sound server or a file does not).
    if (card >= 0)
    {
        // For a default PCM on card 1, device 0, this gives "hw:1,0", which goes past the
        // converting layers of the default PCM.
        target.exclusivePcm = "hw:" + std::to_string(card) + "," + std::to_string(device);
    }
    return true;
}

// Looks the id up among the endpoints present at this moment; nothing is cached, so the id of a
// card that has been removed is not found. The default id is handled apart because cardEndpoints()
// does not list it.
bool findTarget(const std::string& id, EndpointTarget& target)
{
    if (id == defaultId)
        return defaultTarget(target);
    for (auto& candidate : cardEndpoints())
        if (candidate.id == id)
        {
            target = std::move(candidate);
            return true;
        }
    return false;
}

// Maps container size, valid bits and sample type to one ALSA format, or to SND_PCM_FORMAT_UNKNOWN
// when none fits. A 24-bit container is the packed three-byte form, while 24 valid bits in a
// 32-bit container become S32_LE. Float is accepted in 32-bit containers only.
snd_pcm_format_t alsaFormat(const WaveFormatExtensible& format)
{
    const bool isFloat = isFloatFormat(format);
    const auto bits = validBits(format);
    switch (format.bitsPerSample)
    {
    case 16:
        return !isFloat && bits <= 16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_UNKNOWN;
    case 24:
        return !isFloat && bits <= 24 ? SND_PCM_FORMAT_S24_3LE : SND_PCM_FORMAT_UNKNOWN;
    case 32:
        // Valid bits below 32 sit at the top of the word (low bits zero), which is S32_LE.
        if (isFloat)
            return SND_PCM_FORMAT_FLOAT_LE;
        return bits <= 32 ? SND_PCM_FORMAT_S32_LE : SND_PCM_FORMAT_UNKNOWN;
    default:
        return SND_PCM_FORMAT_UNKNOWN;
    }
}

// Checks the format before any device is opened. The block align must match the channels and the
// container, because releaseBuffer() uses it to turn frames into bytes: 2 channels of 24 bits need
// 2 * 3 = 6.
bool formatIsWellFormed(const WaveFormatExtensible& format)
{
    return format.channels >= 1 && format.channels <= 8 && format.samplesPerSec >= 1000
           && format.blockAlign == format.channels * (format.bitsPerSample / 8)
           && alsaFormat(format) != SND_PCM_FORMAT_UNKNOWN;
}

// Keeps a busy device and a vanished one apart from other failures, so the caller can tell them
// from a format that does not fit.
HRESULT openError(int error)
{
    if (error == -EBUSY || error == -EAGAIN)
        return AUDCLNT_E_DEVICE_IN_USE;
    if (error == -ENOENT || error == -ENODEV || error == -ENXIO)
        return AUDCLNT_E_DEVICE_INVALIDATED;
    return E_FAIL;
}

// The hardware parameters for the format; exclusive allows no conversion at all.
int setFormat(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, const WaveFormatExtensible& format, bool exclusive)
{
    // Each step narrows the configurations left by the one before, and the first error skips the
    // rest and is returned. Nothing is applied to the device here, so isFormatSupported() can use
    // this as a pure test.
    int error = snd_pcm_hw_params_any(pcm, params);
    if (error >= 0)
        error = snd_pcm_hw_params_set_rate_resample(pcm, params, exclusive ? 0 : 1);
    if (error >= 0)
        error = snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (error >= 0)
        error = snd_pcm_hw_params_set_format(pcm, params, alsaFormat(format));
    if (error >= 0)
        error = snd_pcm_hw_params_set_channels(pcm, params, format.channels);
    // Asks for the exact rate, not the nearest one, so a rate the device cannot run is an error
    // and the stream never plays at another speed. In shared mode the resampling allowed above
    // widens what counts as available.
    if (error >= 0)
        error = snd_pcm_hw_params_set_rate(pcm, params, format.samplesPerSec, 0);
    return error;
}

class AlsaRenderClient;

// One output stream. The PCM stays null until initialize() succeeds, and most methods answer
// AUDCLNT_E_NOT_INITIALIZED before that. It is also the waiter of the event it is given, so one
// wait covers both the event and the device. No member is locked, so calls on a client must not
// overlap.
class AlsaAudioClient final : public AudioClient, public Event::Waiter
{
public:
    explicit AlsaAudioClient(EndpointTarget endpoint) : target(std::move(endpoint)) {}

    ~AlsaAudioClient() override
    {
        // Detached first, so the event cannot call a client whose PCM is already closed.
        if (event != nullptr)
            event->attach(nullptr);
        if (pcm != nullptr)
        {
            // Discards what is still queued, so closing does not wait for it to play out.
            snd_pcm_drop(pcm);
            snd_pcm_close(pcm);
        }
    }

    HRESULT isFormatSupported(ShareMode mode, const WaveFormatExtensible& format) override
    {
        const bool exclusive = mode == ShareMode::exclusive;
        // Opens a handle of its own for each candidate and closes it again, leaving the client's
        // stream alone. A device that is busy is therefore reported as in use and not as
        // unsupported.
        return forEachDevice(exclusive, format,
                             [&](const std::string& name) -> HRESULT
                             {
                                 snd_pcm_t* probe = nullptr;
                                 const int error =
                                     snd_pcm_open(&probe, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
                                 if (error < 0)
                                     return openError(error);
                                 snd_pcm_hw_params_t* params = nullptr;
                                 snd_pcm_hw_params_alloca(&params);
                                 const bool fits = setFormat(probe, params, format, exclusive) >= 0;
                                 snd_pcm_close(probe);
                                 return fits ? S_OK : AUDCLNT_E_UNSUPPORTED_FORMAT;
                             });
    }

    HRESULT getDevicePeriod(ReferenceTime* defaultPeriod, ReferenceTime* minimumPeriod) override
    {
        if (defaultPeriod != nullptr)
            *defaultPeriod = defaultPeriod100ns;
        if (minimumPeriod != nullptr)
            *minimumPeriod = minimumPeriod100ns;
        return S_OK;
    }

    HRESULT initialize(ShareMode mode, uint32_t, ReferenceTime, ReferenceTime periodicity,
                       const WaveFormatExtensible& format) override
    {
        if (pcm != nullptr)
            return AUDCLNT_E_ALREADY_INITIALIZED;
        const bool exclusive = mode == ShareMode::exclusive;
        // The requested period counts only in exclusive mode and only when positive; shared
        // streams use the fixed period. The stream flags and the buffer duration are ignored.
        const ReferenceTime period = exclusive && periodicity > 0 ? periodicity : sharedPeriod100ns;
        return forEachDevice(exclusive, format,
                             [&](const std::string& name)
                             { return openAndConfigure(name, format, exclusive, period); });
    }

    HRESULT setEventHandle(Event* newEvent) override
    {
        if (pcm == nullptr)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (newEvent == nullptr || !newEvent->valid())
            return E_INVALIDARG;
        if (event != nullptr)
            event->attach(nullptr);
        // The client does not own the event. If the event is destroyed first, eventClosed() clears
        // this pointer, which keeps the destructor from touching a dead object.
        event = newEvent;
        event->attach(this);
        return S_OK;
    }

    HRESULT getRenderClient(std::unique_ptr<RenderClient>& renderClient) override;

    HRESULT getBufferSize(uint32_t* frames) override
    {
        if (pcm == nullptr)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (frames == nullptr)
            return E_POINTER;
        *frames = bufferFrames;
        return S_OK;
    }

    HRESULT getCurrentPadding(uint32_t* frames) override
    {
        if (pcm == nullptr)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (frames == nullptr)
            return E_POINTER;
        // A stopped stream holds nothing until it is written again.
        if (snd_pcm_state(pcm) == SND_PCM_STATE_SETUP)
        {
            *frames = 0;
            return S_OK;
        }
        // The library reports free space, but the caller wants what is queued, so the value is
        // subtracted from the whole ALSA buffer: with 1920 frames of buffer and 480 free, 1440 are
        // queued. Free space can exceed the buffer after an underrun, and that counts as nothing
        // queued.
        snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
        if (avail < 0)
        {
            // The stream is made usable again, but its queued data is lost, so the caller still
            // gets an error. The next releaseBuffer() starts it again if it was running.
            recover(static_cast<int>(avail));
            return AUDCLNT_E_BUFFER_ERROR;
        }
        const auto queued = avail >= static_cast<snd_pcm_sframes_t>(alsaBufferFrames)
                                ? snd_pcm_uframes_t{0}
                                : alsaBufferFrames - static_cast<snd_pcm_uframes_t>(avail);
        *frames = static_cast<uint32_t>(std::min<snd_pcm_uframes_t>(queued, bufferFrames));
        return S_OK;
    }

    HRESULT start() override
    {
        if (pcm == nullptr)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (started)
            return AUDCLNT_E_NOT_STOPPED;
        // A stream that cannot be prepared again (its server gone) would never run: no start then.
        if (!prepareIfStopped() || (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED && snd_pcm_start(pcm) < 0))
            return E_FAIL;
        started = true;
        return S_OK;
    }

    HRESULT stop() override
    {
        if (pcm == nullptr)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (!started)
            return S_FALSE;
        // Cleared so that a write after stop() only fills the stream; releaseBuffer() starts a
        // prepared stream only while this flag is set.
        started = false;
        // Dropped and left so: preparing again here would have the sound server's plugin run the
        // stream on, waking its client thread, while nothing plays. The next write or start prepares.
        snd_pcm_drop(pcm);
        return S_OK;
    }

    void eventClosed(Event& closed) override
    {
        if (event == &closed)
            event = nullptr;
    }

    // Waits on the event's descriptor and the PCM's descriptors together. WAIT_OBJECT_0 stands for
    // either source, so the caller cannot tell from it whether set() was called or the device
    // wants data.
    uint32_t waitOn(Event& waitEvent, uint32_t timeoutMs) override
    {
        if (pcm == nullptr)
            return WAIT_FAILED;
        // Slot 0 belongs to the event and the slots after it to ALSA. initialize() sized the
        // vector for this, and the PCM check above ensures that it has run.
        descriptors[0] = {waitEvent.fd(), POLLIN, 0};
        const auto pcmCount = static_cast<unsigned>(descriptors.size() - 1);
        for (;;)
        {
            snd_pcm_poll_descriptors(pcm, descriptors.data() + 1, pcmCount);
            // A timeout of 0xFFFFFFFF becomes -1 in the cast, which poll() takes as no time limit.
            const int ready = ::poll(descriptors.data(), descriptors.size(), static_cast<int>(timeoutMs));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return WAIT_FAILED;
            if (ready == 0)
                return WAIT_TIMEOUT;
            // The event is looked at first. If consume() finds it already reset, the wake-up is
            // not counted and the PCM is checked instead.
            if ((descriptors[0].revents & POLLIN) != 0 && waitEvent.consume())
                return WAIT_OBJECT_0;
            unsigned short events = 0;
            // Plug-ins may signal through descriptors whose raw bits do not mean "room to write",
            // so the library has to translate them. A wake-up that yields neither room nor an
            // error goes round the loop again.
            if (snd_pcm_poll_descriptors_revents(pcm, descriptors.data() + 1, pcmCount, &events) < 0)
                return WAIT_FAILED;
            // An error also ends the wait, so that the caller goes on to a padding query or a
            // write, where the stream is recovered.
            if ((events & (POLLOUT | POLLERR)) != 0)
                return WAIT_OBJECT_0;
        }
    }

    // Render client side.
    HRESULT getBuffer(uint32_t frames, uint8_t** data)
    {
        if (data == nullptr)
            return E_POINTER;
        *data = nullptr;
        if (pcm == nullptr)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (bufferOut)
            return AUDCLNT_E_OUT_OF_ORDER;
        // In exclusive mode the limit is one period, not the whole ALSA buffer.
        if (frames > bufferFrames)
            return AUDCLNT_E_BUFFER_TOO_LARGE;
        // Only one buffer may be out at a time, since every call hands out the same staging
        // memory. releaseBuffer() clears the flag, even when it then rejects the frame count.
        bufferOut = true;
        *data = staging.data();
        return S_OK;
    }

    HRESULT releaseBuffer(uint32_t frames, uint32_t flags)
    {
        if (!bufferOut)
            return AUDCLNT_E_OUT_OF_ORDER;
        bufferOut = false;
        // Releasing zero frames gives the buffer back without writing anything, which lets a
        // caller abandon it.
        if (frames == 0)
            return S_OK;
        if (frames > bufferFrames)
            return AUDCLNT_E_INVALID_SIZE;
        if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0)
            std::memset(staging.data(), 0, static_cast<size_t>(frames) * blockAlign);
        prepareIfStopped();
        HRESULT result = S_OK;
        const uint8_t* next = staging.data();
        snd_pcm_uframes_t left = frames;
        // A write may take only part of the frames, so the loop continues from where it stopped.
        // After an error the stream is recovered and the rest is tried again, four attempts at
        // most. The result stays AUDCLNT_E_BUFFER_ERROR even if the retry succeeds, which tells
        // the caller that playback was interrupted.
        for (int attempt = 0; left > 0 && attempt < 4; ++attempt)
        {
            const auto written = snd_pcm_writei(pcm, next, left);
            if (written < 0)
            {
                // No room is left and the handle does not block, so trying again at once would not
                // help; the frames not written are dropped and reported as an error below.
                if (written == -EAGAIN)
                    break;
                recover(static_cast<int>(written));
                result = AUDCLNT_E_BUFFER_ERROR;
                continue;
            }
            next += static_cast<size_t>(written) * blockAlign;
            left -= static_cast<snd_pcm_uframes_t>(written);
        }
        if (left > 0)
            result = AUDCLNT_E_BUFFER_ERROR;
        // Recovery leaves the stream prepared but not running, and the start threshold keeps ALSA
        // from starting it by itself. Without this call a stream would stay silent after an
        // underrun.
        if (started && snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED)
            snd_pcm_start(pcm);
        return result;
    }

private:
    // Tries the endpoint's devices for the mode in order until one succeeds; the last failure else.
    template <typename Attempt>
    HRESULT forEachDevice(bool exclusive, const WaveFormatExtensible& format, Attempt attempt)
    {
        if (!formatIsWellFormed(format))
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        const std::vector<std::string> names =
            exclusive ? std::vector<std::string>{target.exclusivePcm} : target.sharedPcms;
        HRESULT result = AUDCLNT_E_UNSUPPORTED_FORMAT;
        for (const auto& name : names)
        {
            if (name.empty())
                continue;
            result = attempt(name);
            if (succeeded(result))
                return result;
        }
        return result;
    }

    // Opens and configures one device. The members are set only after every step has succeeded,
    // and each failure closes the handle, so forEachDevice() can go on to the next name with the
    // client unchanged.
    HRESULT openAndConfigure(const std::string& name, const WaveFormatExtensible& format, bool exclusive,
                             ReferenceTime period100ns)
    {
        snd_pcm_t* opened = nullptr;
        int error = snd_pcm_open(&opened, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (error < 0)
            return openError(error);
        snd_pcm_hw_params_t* params = nullptr;
        snd_pcm_hw_params_alloca(&params);
        if (setFormat(opened, params, format, exclusive) < 0)
        {
            snd_pcm_close(opened);
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        // Converts 100 ns units to frames, never below 16: 48000 Hz and 100000 units (10 ms) give
        // 480 frames. The product is computed in 64 bits.
        snd_pcm_uframes_t period = std::max<snd_pcm_uframes_t>(
            16, static_cast<snd_pcm_uframes_t>(format.samplesPerSec * period100ns / 10000000));
        int dir = 0;
        snd_pcm_hw_params_set_period_size_near(opened, params, &period, &dir);
        // Exclusive streams ask for two periods, so one can play while the other is filled: 960
        // frames for a period of 480.
        snd_pcm_uframes_t buffer = period * (exclusive ? 2 : sharedPeriodsPerBuffer);
        snd_pcm_hw_params_set_buffer_size_near(opened, params, &buffer);
        error = snd_pcm_hw_params(opened, params);
        // The device may grant other sizes than those asked for, so the real ones are read back;
        // the padding and the buffer size reported to the caller depend on them.
        if (error >= 0)
            error = snd_pcm_hw_params_get_period_size(params, &period, &dir);
        if (error >= 0)
            error = snd_pcm_hw_params_get_buffer_size(params, &buffer);
        if (error < 0 || period == 0 || buffer < period)
        {
            snd_pcm_close(opened);
            return error == -EBUSY ? AUDCLNT_E_DEVICE_IN_USE : AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        snd_pcm_sw_params_t* software = nullptr;
        snd_pcm_sw_params_alloca(&software);
        snd_pcm_uframes_t boundary = 0;
        snd_pcm_sw_params_current(opened, software);
        snd_pcm_sw_params_get_boundary(software, &boundary);
        // The PCM reports room only once a whole period is free, so waitOn() wakes about once per
        // period and not for every few frames.
        snd_pcm_sw_params_set_avail_min(opened, software, period);
        // The boundary is far larger than the buffer, so the queued frames never reach it and
        // writing alone does not start playback.
        snd_pcm_sw_params_set_start_threshold(opened, software, boundary); // started by start() only
        if (snd_pcm_sw_params(opened, software) < 0 || snd_pcm_prepare(opened) < 0)
        {
            snd_pcm_close(opened);
            return E_FAIL;
        }
        const int count = snd_pcm_poll_descriptors_count(opened);
        if (count <= 0)
        {
            snd_pcm_close(opened);
            return E_FAIL;
        }
        pcm = opened;
        // One entry more than ALSA needs, for the event in slot 0.
        descriptors.assign(static_cast<size_t>(count) + 1, pollfd{});
        alsaBufferFrames = buffer;
        // Exclusive streams hand over one period per event, as the endpoint's double buffer does.
        bufferFrames = static_cast<uint32_t>(exclusive ? period : buffer);
        blockAlign = format.blockAlign;
        staging.assign(static_cast<size_t>(bufferFrames) * blockAlign, 0);
        return S_OK;
    }

    // Prepares a stream that stop() left dropped; false when that fails.
    bool prepareIfStopped() { return snd_pcm_state(pcm) != SND_PCM_STATE_SETUP || snd_pcm_prepare(pcm) >= 0; }

    // Brings the stream back after an underrun or a suspend, without a message from the library.
    // The result is not returned; if the stream is still unusable, the next call on it fails.
    void recover(int error)
    {
        snd_pcm_recover(pcm, error, 1);
        prepareIfStopped();
    }

    EndpointTarget target;
    snd_pcm_t* pcm = nullptr;
    Event* event = nullptr;
    std::vector<pollfd> descriptors;
    std::vector<uint8_t> staging;
    // The real ring size in ALSA, used to work out the padding. In exclusive mode it is larger
    // than bufferFrames, which is what the caller is told.
    snd_pcm_uframes_t alsaBufferFrames = 0;
    uint32_t bufferFrames = 0;
    uint32_t blockAlign = 0;
    bool started = false;
    bool bufferOut = false;
};

// Forwards to the audio client, which holds all the state, so it must not be used after that
// client is destroyed.
class AlsaRenderClient final : public RenderClient
{
public:
    explicit AlsaRenderClient(AlsaAudioClient& owner) : client(owner) {}
    HRESULT getBuffer(uint32_t frames, uint8_t** data) override { return client.getBuffer(frames, data); }
    HRESULT releaseBuffer(uint32_t frames, uint32_t flags) override { return client.releaseBuffer(frames, flags); }

private:
    AlsaAudioClient& client;
};

HRESULT AlsaAudioClient::getRenderClient(std::unique_ptr<RenderClient>& renderClient)
{
    if (pcm == nullptr)
        return AUDCLNT_E_NOT_INITIALIZED;
    renderClient = std::make_unique<AlsaRenderClient>(*this);
    return S_OK;
}

// Master (else PCM) of the endpoint's mixer. The mixer stays open between readings and takes in the
// changes queued since the last one: opening it again at each reading costs a connection to the sound
// server, milliseconds each, and a volume watcher reads many times a second. Used by one thread at a
// time.
class AlsaEndpointVolume final : public EndpointVolume
{
public:
    explicit AlsaEndpointVolume(std::string mixerName) : name(std::move(mixerName)) {}
    ~AlsaEndpointVolume() override { close(); }
    AlsaEndpointVolume(const AlsaEndpointVolume&) = delete;
    AlsaEndpointVolume& operator=(const AlsaEndpointVolume&) = delete;

    HRESULT getMasterVolumeLevelScalar(float* level) override
    {
        if (level == nullptr)
            return E_POINTER;
        return withElement(
            [level](snd_mixer_elem_t* element)
            {
                // The level is the place of the front left volume within the element's range, not
                // a decibel value: 58 in a range of 0 to 87 gives about 0.67. An element whose
                // range is a single value counts as full volume.
                long low = 0, high = 0, value = 0;
                if (snd_mixer_selem_get_playback_volume_range(element, &low, &high) < 0
                    || snd_mixer_selem_get_playback_volume(element, SND_MIXER_SCHN_FRONT_LEFT, &value) < 0)
                    return E_FAIL;
                *level = high > low ? static_cast<float>(value - low) / static_cast<float>(high - low) : 1.0f;
                return S_OK;
            });
    }

    HRESULT getMute(bool* muted) override
    {
        if (muted == nullptr)
            return E_POINTER;
        return withElement(
            [muted](snd_mixer_elem_t* element)
            {
                // The switch is 1 when sound passes. Starting from 1 means that an element without
                // a switch, or one that cannot be read, is reported as not muted.
                int on = 1;
                if (snd_mixer_selem_has_playback_switch(element))
                    snd_mixer_selem_get_playback_switch(element, SND_MIXER_SCHN_FRONT_LEFT, &on);
                *muted = on == 0;
                return S_OK;
            });
    }

private:
    // Brings the open mixer up to date, or opens it, and runs the reader on the first usable
    // element. An element without a playback volume is passed over, so both readings come from the
    // same one. With neither element usable the result is E_NOTFOUND and the mixer stays open.
    template <typename Read>
    HRESULT withElement(Read read)
    {
        // A mixer whose device or server went away fails here; the next reading opens it again.
        if (mixer != nullptr && snd_mixer_handle_events(mixer) < 0)
            close();
        if (mixer == nullptr && !open())
            return E_FAIL;
        for (const char* elementName : {"Master", "PCM"})
        {
            snd_mixer_selem_id_t* id = nullptr;
            snd_mixer_selem_id_alloca(&id);
            snd_mixer_selem_id_set_name(id, elementName);
            if (auto* element = snd_mixer_find_selem(mixer, id);
                element != nullptr && snd_mixer_selem_has_playback_volume(element))
                return read(element);
        }
        return E_NOTFOUND;
    }

    bool open()
    {
        if (snd_mixer_open(&mixer, 0) < 0)
        {
            mixer = nullptr;
            return false;
        }
        if (snd_mixer_attach(mixer, name.c_str()) < 0 || snd_mixer_selem_register(mixer, nullptr, nullptr) < 0
            || snd_mixer_load(mixer) < 0)
        {
            // A half-built mixer is freed and the pointer cleared, so the next reading starts from
            // nothing.
            close();
            return false;
        }
        return true;
    }

    void close()
    {
        if (mixer != nullptr)
            snd_mixer_close(mixer);
        mixer = nullptr;
    }

    std::string name;
    snd_mixer_t* mixer = nullptr;
};

class AlsaDevice final : public Device
{
public:
    explicit AlsaDevice(EndpointTarget endpoint) : target(std::move(endpoint)) {}

    HRESULT getId(std::wstring& id) override
    {
        id = wide(target.id);
        return S_OK;
    }

    HRESULT getFriendlyName(std::wstring& name) override
    {
        name = wide(target.friendlyName);
        return name.empty() ? E_NOTFOUND : S_OK;
    }

    HRESULT getInterfaceFriendlyName(std::wstring& name) override
    {
        name = wide(target.interfaceName);
        return name.empty() ? E_NOTFOUND : S_OK;
    }

    HRESULT activateAudioClient(std::unique_ptr<AudioClient>& client) override
    {
        // The client gets its own copy of the target and may outlive the device. No PCM is opened
        // yet, so a missing or busy device shows only when the client is used.
        client = std::make_unique<AlsaAudioClient>(target);
        return S_OK;
    }

    HRESULT activateEndpointVolume(std::unique_ptr<EndpointVolume>& volume) override
    {
        // No mixer is opened here either; a card without a usable mixer shows up as a failed
        // reading.
        const std::string mixer = target.card >= 0 ? "hw:" + std::to_string(target.card) : "default";
        volume = std::make_unique<AlsaEndpointVolume>(mixer);
        return S_OK;
    }

private:
    EndpointTarget target;
};

class AlsaDeviceEnumerator final : public DeviceEnumerator
{
public:
    HRESULT enumerateActiveRenderEndpoints(std::vector<std::unique_ptr<Device>>& devices) override
    {
        devices.clear();
        EndpointTarget fallback;
        // The default endpoint comes first and is left out when it does not open. The card behind
        // it is still listed under its own id, so the same hardware can appear twice.
        if (defaultTarget(fallback))
            devices.push_back(std::make_unique<AlsaDevice>(std::move(fallback)));
        for (auto& target : cardEndpoints())
            devices.push_back(std::make_unique<AlsaDevice>(std::move(target)));
        return S_OK;
    }

    HRESULT getDefaultAudioEndpoint(Role, std::unique_ptr<Device>& device) override
    {
        EndpointTarget target;
        if (!defaultTarget(target))
            return E_NOTFOUND;
        device = std::make_unique<AlsaDevice>(std::move(target));
        return S_OK;
    }

    HRESULT getDevice(const std::wstring& id, std::unique_ptr<Device>& device) override
    {
        EndpointTarget target;
        if (!findTarget(paths::toUtf8(id), target))
            return E_NOTFOUND;
        device = std::make_unique<AlsaDevice>(std::move(target));
        return S_OK;
    }
};

// What a hot-plug or a sound server coming or going changes: the card list, the device nodes and the
// server's socket. Reading them costs microseconds; opening "default" costs a connection to the server.
std::string hotPlugToken()
{
    std::string token;
    std::ifstream cards("/proc/asound/cards");
    token.append(std::istreambuf_iterator<char>(cards), std::istreambuf_iterator<char>());
    if (auto* folder = ::opendir("/dev/snd"))
    {
        std::vector<std::string> names;
        while (const auto* entry = ::readdir(folder))
            names.emplace_back(entry->d_name);
        ::closedir(folder);
        // The order of directory entries is not defined, and without sorting the token could
        // change although no device did.
        std::sort(names.begin(), names.end());
        for (const auto& name : names)
            token += "|" + name;
    }
    std::vector<std::string> sockets;
    if (const char* server = std::getenv("PULSE_SERVER"))
    {
        std::string address = server;
        // "unix:/run/pulse" becomes "/run/pulse", which can be examined as a file. Other forms of
        // address stay as they are and add their text to the token.
        sockets.push_back(address.rfind("unix:", 0) == 0 ? address.substr(5) : address);
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
    {
        sockets.push_back(std::string(runtime) + "/pulse/native");
        sockets.push_back(std::string(runtime) + "/pipewire-0");
    }
    for (const auto& path : sockets)
    {
        struct stat status = {};
        token += "|" + path;
        // A restarted server may create its socket at the same path, so the inode and the
        // modification time are included. A missing socket adds its path alone, which makes its
        // later appearance change the token.
        if (::stat(path.c_str(), &status) == 0)
            token += ":" + std::to_string(status.st_ino) + ":" + std::to_string(status.st_mtim.tv_sec) + "."
                     + std::to_string(status.st_mtim.tv_nsec);
    }
    return token;
}

// The library prints every failed open to stderr; without a card each catalogue scan would.
void quietLibraryError(const char*, int, const char*, int, const char*, ...) {}

class AlsaSystem final : public AudioSystem
{
public:
    // The handler applies to the whole process, not just to the calls made here.
    AlsaSystem() { snd_lib_error_set_handler(&quietLibraryError); }
    // A std::thread destroyed while still joinable ends the program, so the warm-up is joined
    // first.
    ~AlsaSystem() override { finishWarmUp(); }

    HRESULT createDeviceEnumerator(std::unique_ptr<DeviceEnumerator>& enumerator) override
    {
        // Every later call into the library goes through an enumerator, so none overlaps the warm-up.
        finishWarmUp();
        enumerator = std::make_unique<AlsaDeviceEnumerator>();
        return S_OK;
    }

    // The first open of the default PCM reads the configuration and loads the plug-ins it names (a
    // sound server's client library among them), tens of milliseconds; later opens are quick.
    void refreshAsioDrivers() override { asio::alsa::refreshAlsaAsioDrivers(playbackDevices()); }

    std::string deviceChangeToken() override { return hotPlugToken(); }

    void warmUp() override
    {
        const std::lock_guard<std::mutex> lock(warmUpLock);
        // The flag lets at most one thread start, however often this is called, and none once
        // finishWarmUp() has run.
        if (!warmUpStarted)
            warmUpThread = std::thread([] { defaultPcmOpens(); });
        warmUpStarted = true;
    }

    // Waits for a warm-up that runs; none starts after it.
    void finishWarmUp()
    {
        // The lock is held during the join, so a second caller also waits until the warm-up is
        // over. This cannot deadlock, since the thread itself never takes the lock.
        const std::lock_guard<std::mutex> lock(warmUpLock);
        warmUpStarted = true;
        if (warmUpThread.joinable())
            warmUpThread.join();
    }

private:
    std::mutex warmUpLock;
    std::thread warmUpThread;
    bool warmUpStarted = false; // an enumerator before any warm-up makes a later one pointless
};

AlsaSystem& alsaSystem()
{
    static AlsaSystem system;
    return system;
}
} // namespace

AudioSystem& alsaAudioSystem() { return alsaSystem(); }

// Discards the library's cached configuration, so that the next open reads the files again.
void reloadConfiguration()
{
    // The warm-up thread may be reading that configuration, so it has to finish before the cache
    // is freed.
    alsaSystem().finishWarmUp();
    snd_config_update_free_global();
}
} // namespace lumentide::platform::audio::alsa
