/*
 * Opens a Windows audio endpoint through WASAPI and runs the thread that keeps it fed. Opening
 * tries the exclusive formats first and falls back to a shared stream, then sizes the render state
 * from the buffer the device granted. The render thread waits on the device's event, measures how
 * late it woke, asks for a block to be rendered and hands it over, counting misses and starvation
 * as it goes. Each block passes through a priming and warm-up gate before the source is pulled and
 * converted to the device's sample format. When nothing has played for a while the device is
 * stopped until a request wakes the thread.
 */
#include "playback/output/DeviceSample.h"
#include "playback/output/HResultText.h"
#include "playback/output/WasapiDuplexEngine.h"

#include "platform/system/Clock.h"
#include "platform/system/ThreadId.h"
#include "platform/system/ThreadPriority.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumentide::app
{
namespace
{
namespace audio = platform::audio;
using audio::HRESULT;
using audio::SubFormat;
using audio::WaveFormatExtensible;

// Bounds each wait on the device's event, so a device that stops signalling cannot keep the thread
// from looking at stopRequested again.
constexpr uint32_t renderWaitMs = 2000;
// How long the stream is fed silence after playing stops before the device is stopped: the last
// block and the DSP tails are heard out and the spectrum settles to silence.
constexpr double restAfterSeconds = 2.0;

uint64_t nowMicros() { return platform::monotonicNanoseconds() / 1000u; }

void raiseToAtLeast(std::atomic<uint64_t>& worst, uint64_t value)
{
    // A failed exchange reloads `seen`, so the loop ends once the stored maximum is at least
    // `value`, and a larger one written meanwhile is never lowered.
    uint64_t seen = worst.load(std::memory_order_relaxed);
    while (value > seen && !worst.compare_exchange_weak(seen, value, std::memory_order_relaxed))
    {
    }
}

// The stereo stream format in task memory, as the endpoint API hands formats around.
WaveFormatExtensible* makeStereoFormat(uint32_t rate, uint16_t containerBits, uint16_t validBits, SubFormat subFormat)
{
    // The caller owns the result and frees it with taskMemFree. Null means the allocation failed:
    // the exclusive ladder skips such a rung, while the shared path reports an error.
    auto* format = static_cast<WaveFormatExtensible*>(audio::taskMemAlloc(sizeof(WaveFormatExtensible)));
    if (format != nullptr)
        *format = audio::extensibleStereoFormat(rate, containerBits, validBits, subFormat);
    return format;
}

// The field order matters to the brace lists below: {pcm, 24, 32} is 24 valid bits in a 32-bit
// container. makeStereoFormat takes the two widths the other way round.
struct Candidate
{
    SubFormat subFormat;
    uint16_t validBits;
    uint16_t containerBits;
};

// The exclusive formats to try, best first: the DSP modes want float; DIRECT wants the source's
// own depth in the narrowest container that holds it, then the next one.
std::vector<Candidate> exclusiveLadder(int32_t mode, int sourceDepth)
{
    if (mode != DIRECT)
        return {{SubFormat::ieeeFloat, 32, 32}, {SubFormat::pcm, 24, 24}, {SubFormat::pcm, 24, 32}};
    if (sourceDepth <= 16)
        return {{SubFormat::pcm, 16, 16}, {SubFormat::pcm, 16, 32}};
    if (sourceDepth <= 24)
        return {{SubFormat::pcm, 24, 32}, {SubFormat::pcm, 24, 24}};
    return {{SubFormat::pcm, 32, 32}, {SubFormat::pcm, 24, 32}};
}

// Shared mode gets one format instead of a ladder, because the stream is initialised with
// automatic conversion. In DIRECT a 20-bit source, for example, goes out as 24 valid bits in 32.
Candidate sharedFormat(int32_t mode, int sourceDepth)
{
    if (mode != DIRECT)
        return {SubFormat::ieeeFloat, 32, 32};
    if (sourceDepth <= 16)
        return {SubFormat::pcm, 16, 16};
    if (sourceDepth <= 24)
        return {SubFormat::pcm, 24, 32};
    return {SubFormat::pcm, 32, 32};
}
} // namespace

bool WasapiDuplexEngine::openOutput(std::wstring& error) { return openWasapi(error); }

void WasapiDuplexEngine::releaseOutput() { releaseWasapi(); }

// Leaves what it has opened in the members when it returns false; releaseWasapi copes with such a
// half-open state. The steps depend on each other: COM, enumerator, device, client, initialised
// stream, then event, render client and buffer size.
bool WasapiDuplexEngine::openWasapi(std::wstring& error)
{
    if (!reserveRings())
    {
        error = hresultText(L"Impossibile aprire l'uscita WASAPI", audio::E_OUTOFMEMORY);
        return false;
    }
    HRESULT hr = audio::comInitialize(audio::Apartment::multiThreaded);
    if (audio::failed(hr) && hr != audio::RPC_E_CHANGED_MODE)
    {
        error = hresultText(L"Impossibile inizializzare COM", hr);
        return false;
    }
    // RPC_E_CHANGED_MODE means this thread already has COM in another apartment. It is usable, but
    // that call must not be balanced with an uninitialise, so ownership is recorded only on
    // success, along with the thread that has to close it.
    comInitialized = audio::succeeded(hr);
    comThreadId = comInitialized ? platform::currentThreadId() : 0;

    hr = audio::createDeviceEnumerator(deviceEnumerator);
    if (audio::failed(hr))
    {
        error = hresultText(L"Impossibile creare il device enumerator", hr);
        return false;
    }

    std::wstring id;
    {
        // The id is copied so that the slow device calls below run without holding the lock.
        std::lock_guard guard(endpointLock);
        id = endpointId;
    }
    if (!id.empty())
    {
        hr = deviceEnumerator->getDevice(id, device);
        if (audio::failed(hr))
        {
            error = hresultText(L"Impossibile aprire il dispositivo selezionato", hr);
            return false;
        }
    }
    else
    {
        hr = deviceEnumerator->getDefaultAudioEndpoint(audio::Role::console, device);
        if (audio::failed(hr))
        {
            error = hresultText(L"Nessuna uscita audio predefinita disponibile", hr);
            return false;
        }
    }

    hr = device->activateAudioClient(audioClient);
    if (audio::failed(hr))
    {
        error = hresultText(L"Impossibile aprire l'uscita WASAPI", hr);
        return false;
    }

    const auto current = source.load(std::memory_order_acquire);
    exclusive = true;
    uint32_t rate = 48000;
    // A live input decides the rate if it reports at least 8000, then the loaded source, and 48000
    // stands when neither gives one. The stream is thus opened at the material's rate.
    if (liveActive && liveRate >= 8000)
        rate = liveRate;
    else if (current != nullptr && current->sampleRate != 0)
        rate = current->sampleRate;

    // Without a live input or a source the 17..24-bit row applies.
    int depth = 24;
    if (liveActive && liveBits != 0)
        depth = liveBits;
    else if (current != nullptr)
        depth = current->bitsPerSample;
    const int32_t currentMode = playbackMode();

    // Exclusive first: the first candidate the endpoint supports is the only one initialised.
    bool initialised = false;
    {
        const auto ladder = exclusiveLadder(currentMode, depth);
        std::vector<WaveFormatExtensible*> candidates;
        for (const auto& rung : ladder)
            candidates.push_back(makeStereoFormat(rate, rung.containerBits, rung.validBits, rung.subFormat));
        WaveFormatExtensible* chosen = nullptr;
        for (auto*& candidate : candidates)
        {
            if (candidate != nullptr
                && audioClient->isFormatSupported(audio::ShareMode::exclusive, *candidate) == audio::S_OK)
            {
                // Emptying the slot keeps the chosen format out of the freeing loop below. It then
                // belongs to streamFormat if initialisation succeeds, and is freed on the spot if
                // not.
                chosen = candidate;
                candidate = nullptr;
                break;
            }
        }
        for (auto* candidate : candidates)
            audio::taskMemFree(candidate);
        if (chosen != nullptr)
        {
            audio::ReferenceTime defaultPeriod = 0, minimumPeriod = 0;
            audioClient->getDevicePeriod(&defaultPeriod, &minimumPeriod);
            const auto period = std::max(defaultPeriod, minimumPeriod);
            // An event-driven exclusive stream requires the buffer duration and the period to be
            // equal, hence the same value twice.
            hr = audioClient->initialize(audio::ShareMode::exclusive, audio::AUDCLNT_STREAMFLAGS_EVENTCALLBACK, period,
                                         period, *chosen);
            if (audio::succeeded(hr))
            {
                streamFormat = chosen;
                initialised = true;
            }
            else
            {
                audio::taskMemFree(chosen);
            }
        }
    }

    if (!initialised)
    {
        const auto shared = sharedFormat(currentMode, depth);
        streamFormat = makeStereoFormat(rate, shared.containerBits, shared.validBits, shared.subFormat);
        if (streamFormat == nullptr)
        {
            error = L"Impossibile creare un formato PCM compatibile per l'uscita Windows.";
            return false;
        }
        // The conversion flags let Windows resample and convert to its mix format, so the stream
        // can keep the source's rate here too. Zero durations leave the buffer size to the system.
        hr = audioClient->initialize(audio::ShareMode::shared,
                                     audio::AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM
                                         | audio::AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY
                                         | audio::AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                     0, 0, *streamFormat);
        if (audio::failed(hr))
        {
            error = hresultText(L"Il dispositivo non accetta né WASAPI Exclusive né il fallback WASAPI Shared", hr);
            return false;
        }
        exclusive = false;
    }

    renderEvent = audio::createEvent();
    if (renderEvent == nullptr)
    {
        error = L"Impossibile creare l'evento audio WASAPI";
        return false;
    }
    // A stream initialised for event callbacks must have its event set before it is started.
    hr = audioClient->setEventHandle(renderEvent.get());
    if (audio::failed(hr))
    {
        error = hresultText(L"Evento uscita WASAPI non valido", hr);
        return false;
    }
    hr = audioClient->getRenderClient(renderClient);
    if (audio::failed(hr))
    {
        error = hresultText(L"Servizio render WASAPI non disponibile", hr);
        return false;
    }
    uint32_t frames = 0;
    hr = audioClient->getBufferSize(&frames);
    if (audio::failed(hr) || frames == 0)
    {
        error = hresultText(L"Dimensione buffer WASAPI non disponibile", hr);
        return false;
    }

    // Uses the frame count the device reports, not the period asked for, since the two may differ;
    // every later fill is at most this many frames.
    prepareRenderState(streamFormat->samplesPerSec, frames);
    sampleWriter = deviceSampleWriterFor(*streamFormat);

    // Gives the device a block to play between its start and the first fill, instead of whatever
    // the buffer held.
    queueSilentBuffer(frames);
    return true;
}

void WasapiDuplexEngine::queueSilentBuffer(uint32_t frames)
{
    // A failure here is harmless: the first fill follows.
    uint8_t* data = nullptr;
    if (audio::succeeded(renderClient->getBuffer(frames, &data)) && data != nullptr)
    {
        std::memset(data, 0, static_cast<size_t>(frames) * streamFormat->blockAlign);
        renderClient->releaseBuffer(frames, audio::AUDCLNT_BUFFERFLAGS_SILENT);
    }
}

// Called on the render thread with the stream running. Returns false only when the device cannot
// be restarted; a stop request also returns true, and the caller's loop condition then ends the
// thread with the device still stopped.
bool WasapiDuplexEngine::restUntilWanted()
{
    audioClient->stop();
    outputResting = true;
    for (;;)
    {
        // Taken before the checks, so a request rung after them makes the sleep return at once
        // instead of being missed.
        const uint32_t ticket = wakeBell.ticket();
        // No blocks are rendered during the rest, so requests that fillRenderBuffer would have
        // applied have to be applied here.
        applyRequests();
        if (stopRequested || playing || liveActive)
            break;
        wakeBell.sleepPast(ticket);
    }
    outputResting = false;
    if (stopRequested)
        return true;
    queueSilentBuffer(bufferFrames.load());
    return audio::succeeded(audioClient->start());
}

// The render thread uses these members without a lock, so it must have ended first. The interfaces
// are let go before COM is closed.
void WasapiDuplexEngine::releaseWasapi()
{
    if (audioClient != nullptr)
        audioClient->stop();
    renderClient.reset();
    audioClient.reset();
    device.reset();
    deviceEnumerator.reset();
    audio::taskMemFree(streamFormat);
    streamFormat = nullptr;
    sampleWriter = nullptr;
    renderEvent.reset();
    workLeft.clear();
    workRight.clear();
    outputRate = 0.0;
    bufferFrames = 0;
    exclusive = true;
    // COM has to be closed on the thread that initialised it. A call from another thread skips
    // this and leaves both fields as they were.
    if (comInitialized && platform::currentThreadId() == comThreadId)
    {
        audio::comUninitialize();
        comInitialized = false;
        comThreadId = 0;
    }
}

// Cuts short the wait on the device's event. The render thread takes it for an ordinary wake and
// finishes that pass before it checks stopRequested. It does not end a rest, which sleeps on
// wakeBell.
void WasapiDuplexEngine::signalRenderEvent()
{
    if (renderEvent != nullptr)
        renderEvent->set();
}

void WasapiDuplexEngine::startRenderThread()
{
    // The thread captures `this`, so the engine must outlive it, and an earlier renderThread must
    // be joined before this assignment, or the program terminates.
    renderThread = std::thread([this] { renderThreadMain(); });
}

void WasapiDuplexEngine::renderThreadMain()
{
    const platform::ProAudioScope proAudio; // best effort: refused without privileges
    if (audio::succeeded(audioClient->start()))
    {
        uint64_t lastWake = 0;
        bool measured = false;
        // Shared mode: what the device held after the last measured wake's write, and when.
        uint64_t queuedFrames = 0;
        uint64_t queuedAt = 0;
        bool queueKnown = false;
        uint64_t idleFrames = 0; // written since playing last stopped
        while (!stopRequested)
        {
            ++renderPasses;
            // At 48000 Hz this is reached after 96000 frames written without playback or live
            // input.
            if (static_cast<double>(idleFrames) >= restAfterSeconds * outputRate.load())
            {
                // The rest would look like one enormous late wake, so the timing baselines are
                // dropped along with the idle count.
                idleFrames = 0;
                measured = false;
                queueKnown = false;
                if (!restUntilWanted())
                {
                    ++apiXruns;
                    break;
                }
                continue;
            }
            const uint32_t waited = renderEvent->wait(renderWaitMs);
            const uint64_t now = nowMicros();
            // The device gave no event in time. Nothing is written, and the next wake only sets a
            // new baseline.
            if (waited != audio::WAIT_OBJECT_0)
            {
                ++apiXruns;
                ++starvation;
                ++consecutiveLateWakes;
                measured = false;
                queueKnown = false;
                continue;
            }

            const double rate = outputRate.load();
            const uint32_t frames = bufferFrames.load();
            const double period = frames != 0 && rate > 0.0 ? frames * 1e6 / rate : 0.0;
            const bool isExclusive = exclusive.load();
            // Silence sent while priming and the irregular first blocks of the warm-up are kept
            // out of the timing counters.
            const bool counting = (playing || liveActive) && primed && warmupDone;

            if (counting)
            {
                if (measured && period > 0.0)
                {
                    const uint64_t interval = now - lastWake;
                    if (static_cast<double>(interval) > period)
                        raiseToAtLeast(worstJitterMicros,
                                       static_cast<uint64_t>(static_cast<double>(interval) - period));
                    // With 480 frames at 48000 Hz the period is 10 ms. An exclusive wake is late
                    // after 13.5 ms and a miss after 19 ms, or when it is the second late one in a
                    // row; shared mode allows 17.5 and 25 ms. A 12 ms interval only raises the
                    // worst jitter, to 2000 microseconds.
                    const double late = isExclusive ? 1.35 : 1.75;
                    const double miss = isExclusive ? 1.9 : 2.5;
                    if (static_cast<double>(interval) > late * period)
                    {
                        const uint32_t run = ++consecutiveLateWakes;
                        if (static_cast<double>(interval) > miss * period || run >= 2)
                            ++timingMisses;
                        // A shared stream's starvation is measured on what the device held.
                        if (isExclusive && (static_cast<double>(interval) > 2.25 * period || run >= 3))
                            ++starvation;
                    }
                    else
                    {
                        consecutiveLateWakes = 0;
                    }
                }
                lastWake = now;
                measured = true;
            }
            else
            {
                consecutiveLateWakes = 0;
                measured = false;
            }

            bool apiError = false;
            uint32_t toWrite = 0;
            if (isExclusive)
            {
                toWrite = frames;
            }
            else
            {
                // A failed query is an error of the device: ALSA reports an underrun here, after
                // which it has played silence of its own.
                uint32_t padding = 0;
                const HRESULT hr = audioClient->getCurrentPadding(&padding);
                // Padding above the buffer size would wrap the unsigned subtraction below, so it
                // is treated as an error and nothing is written on this pass.
                if (audio::failed(hr) || padding > frames)
                {
                    apiError = true;
                    queueKnown = false;
                }
                else
                {
                    if (padding < frames)
                        toWrite = frames - padding;
                    // Longer since the last wake than what the device held then lasts: it ran dry in
                    // between and filled the gap with silence, however the wakes and fills were timed.
                    if (counting && queueKnown && rate > 0.0
                        && static_cast<double>(now - queuedAt) * rate > static_cast<double>(queuedFrames) * 1e6)
                        ++starvation;
                    // The first counted wake only records a baseline; the dry-run check needs two
                    // counted wakes in succession.
                    queueKnown = counting;
                    queuedAt = now;
                    // The frames written below are added once the device accepts them. Padding 480
                    // in a buffer of 1056 gives 576 to write and 1056 held, or 22 ms at 48000 Hz;
                    // a next wake 23 ms later counts as starvation.
                    queuedFrames = padding;
                }
            }

            if (toWrite > 0)
            {
                uint8_t* data = nullptr;
                if (audio::failed(renderClient->getBuffer(toWrite, &data)) || data == nullptr)
                {
                    apiError = true;
                }
                else
                {
                    const uint64_t before = nowMicros();
                    fillRenderBuffer(data, toWrite);
                    const uint64_t fill = nowMicros() - before;
                    raiseToAtLeast(worstDspMicros, fill);
                    // Measured against the frames actually written, since a shared fill is often
                    // only part of the buffer.
                    const uint64_t fillPeriod = rate > 0.0 ? static_cast<uint64_t>(toWrite * 1e6 / rate) : 0;
                    if (measured && fillPeriod > 0 && fill >= fillPeriod)
                    {
                        // For a 10 ms block, a fill of 10 ms starts a run. The second in a row, or
                        // a single one of 17.5 ms, counts as late; in exclusive mode the third, or
                        // one of 22.5 ms, is also starvation.
                        const uint32_t run = ++consecutiveSlowFills;
                        if (static_cast<double>(fill) >= 1.75 * static_cast<double>(fillPeriod) || run >= 2)
                            ++dspLate;
                        if (isExclusive
                            && (static_cast<double>(fill) >= 2.25 * static_cast<double>(fillPeriod) || run >= 3))
                            ++starvation;
                    }
                    else
                    {
                        consecutiveSlowFills = 0;
                    }
                    if (audio::failed(renderClient->releaseBuffer(toWrite, 0)))
                        apiError = true;
                    else
                        queuedFrames += toWrite;
                }
            }
            if (playing || liveActive)
                idleFrames = 0;
            else
                idleFrames += toWrite;
            if (apiError)
            {
                ++apiXruns;
                ++starvation;
            }
        }
        audioClient->stop();
    }
    // Reached when the device would not start as well, so the flag does not stay set after the
    // thread is gone.
    running = false;
}

// Runs on the render thread for each block. Requests are applied first, even if the block then
// turns out silent. The source is not pulled while priming, which is what lets its buffer fill.
void WasapiDuplexEngine::fillRenderBuffer(uint8_t* buffer, uint32_t frames)
{
    applyRequests();
    if (streamFormat == nullptr || frames == 0)
        return;
    const uint32_t blockAlign = streamFormat->blockAlign;
    const auto silence = [&] { std::memset(buffer, 0, static_cast<size_t>(frames) * blockAlign); };
    // The buffer goes to the device whatever happens here: a block that cannot be rendered is
    // silence, never what the buffer held before.
    if (tube == nullptr || sampleWriter == nullptr || workLeft.size() < frames || workRight.size() < frames)
    {
        silence();
        ++apiXruns;
        return;
    }

    if (playing || liveActive)
    {
        if (primed)
        {
            if (!isBufferReady())
            {
                // Not reading the source lets its buffer refill.
                primed = false;
                primeWaits = 0;
                silence();
                return;
            }
        }
        else
        {
            // The first call after a start is silent even if the source is ready. A ready second
            // call sets `primed` but is silent too, so sound begins with the third call at the
            // earliest.
            const uint32_t waits = ++primeWaits;
            const bool ready = isBufferReady();
            if (waits < 2 || !ready)
            {
                silence();
                return;
            }
            primed = true;
            const double callbackMicros = frames * 1e6 / std::max(outputRate.load(), 8000.0);
            // Aims at about 250 ms of callbacks, held between 4 and 32. Blocks of 10 ms give 25;
            // 256 frames at 48000 Hz give 47, cut to 32. The lower bounds on rate and duration
            // keep the divisions in range.
            const double warmup = std::ceil(250000.0 / std::max(callbackMicros, 100.0));
            warmupCallbacks = static_cast<int32_t>(std::clamp(warmup, 4.0, 32.0));
            warmupDone = false;
            silence();
            return;
        }
    }
    else
    {
        // The next start has to prime again. The source is still pulled below, so the tails are
        // rendered after playing stops.
        primed = false;
        primeWaits = 0;
        warmupCallbacks = 0;
        warmupDone = false;
    }

    pullSource(frames, true);

    if (!warmupDone)
    {
        if (warmupCallbacks > 0)
            --warmupCallbacks;
        else
            warmupDone = true;
        // Sound is already rendered during the warm-up; only the runs are held at zero, so slow
        // first blocks do not carry over into the counted ones.
        consecutiveLateWakes = 0;
        consecutiveSlowFills = 0;
    }

    sampleWriter(workLeft.data(), workRight.data(), buffer, frames, streamFormat->channels, blockAlign);
}
} // namespace lumentide::app
