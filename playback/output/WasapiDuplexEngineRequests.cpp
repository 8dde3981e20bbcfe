/*
 * Carries seeks, rewinds, mode changes and DSP resets from the calling threads to the render
 * state. While an audio thread runs, post queues them and that thread applies them in order before
 * a block; otherwise post carries them out itself. Position and mode requests have sequence
 * numbers, and the getters compare the last asked with the last done, so a caller sees the value
 * it asked for before the audio thread has got to it. The remaining methods handle live input
 * state, its statistics and the endpoint choice.
 */
#include "playback/output/WasapiDuplexEngine.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace lumentide::app
{
using Request = RenderRequestChannel::Request;
using Kind = RenderRequestChannel::Kind;

void (*WasapiDuplexEngine::midBlockHookForTesting)(WasapiDuplexEngine&) = nullptr;

void WasapiDuplexEngine::post(Request request)
{
    request.sequence = ++requestsSent;
    // Kept so that a dropped request can be undone for the readers.
    const uint64_t positionBefore = positionAsked.load(std::memory_order_relaxed);
    const uint64_t modeBefore = modeAsked.load(std::memory_order_relaxed);
    const uint64_t askedPositionBefore = askedPosition.load(std::memory_order_relaxed);
    const int32_t askedModeBefore = askedMode.load(std::memory_order_relaxed);
    if (request.kind == Kind::seek || request.kind == Kind::rewind)
    {
        // The value goes in before its sequence number: a reader that sees the number through its
        // acquire load then also sees the value.
        askedPosition.store(request.position, std::memory_order_relaxed);
        positionAsked.store(request.sequence, std::memory_order_release);
    }
    else if (request.kind == Kind::mode)
    {
        askedMode.store(request.mode, std::memory_order_relaxed);
        modeAsked.store(request.sequence, std::memory_order_release);
    }
    // While an audio thread runs it alone touches the render state; a full channel only means it is
    // late, so this waits a while for room. An audio thread that takes nothing for that long has
    // stopped calling back: the request is dropped rather than the caller held for good.
    const auto giveUp = std::chrono::steady_clock::now() + postWaitLimit;
    // If the audio thread stops during the wait, the loop ends and the request is carried out
    // below instead of being dropped.
    while (running.load())
    {
        if (requests.push(request))
        {
            wakeBell.ring(); // a resting render thread carries it out
            return;
        }
        if (std::chrono::steady_clock::now() >= giveUp)
        {
            juce::Logger::writeToLog("Lumentide render: the audio thread took no request for "
                                     + juce::String(static_cast<int>(postWaitLimit.count()))
                                     + " ms; a render request was dropped");
            ++requestsDropped;
            // What a reader sees goes back to what it was: the dropped request never happened.
            askedPosition.store(askedPositionBefore, std::memory_order_relaxed);
            askedMode.store(askedModeBefore, std::memory_order_relaxed);
            positionAsked.store(positionBefore, std::memory_order_release);
            modeAsked.store(modeBefore, std::memory_order_release);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    applyRequests(); // anything the last audio thread left, in order
    carryOut(request);
}

// Empties the channel in the order of posting, so the last of several seeks decides the position.
// Called before each block on the audio thread, and by post when none is running.
void WasapiDuplexEngine::applyRequests()
{
    Request request;
    while (requests.pop(request))
        carryOut(request);
}

void WasapiDuplexEngine::carryOut(const Request& request)
{
    switch (request.kind)
    {
    case Kind::seek:
    case Kind::rewind:
        // A stream seek asked for before the stream was replaced belongs to the old one.
        if (request.streamTarget >= 0 && request.generation != decodeGeneration.load())
            break;
        // A streamTarget below 0 marks a request that does not concern a stream. For a stream the
        // gate is shut here, so no frames from the old position play while the worker moves to
        // seekTarget.
        if (request.streamTarget >= 0 && streamActive)
        {
            seekPending = true;
            streamStarted = false;
            seekTarget = request.streamTarget;
            wakeBell.ring();
        }
        renderPosition = request.position;
        // A rewind moves the position only; the end flag and the processors stay as they are.
        if (request.kind == Kind::seek)
        {
            ended = false;
            resetDsp();
        }
        // Released after the position is stored, so renderPositionFrames turns to the real
        // position only once it is the new one.
        positionDone.store(request.sequence, std::memory_order_release);
        break;
    case Kind::dspReset:
        resetDsp();
        break;
    case Kind::mode:
        mode = request.mode;
        modeDone.store(request.sequence, std::memory_order_release);
        break;
    }
}

void WasapiDuplexEngine::resetDsp()
{
    if (tube != nullptr)
        tube->resetInPlace();
    roomFir.reset();
}

// Clamps the time to the track and turns it into frames. A stream counts at the file's own rate,
// so 2.5 s at 44100 Hz is frame 110250; other sources use positionRate, by which positionSeconds
// divides again.
void WasapiDuplexEngine::seekSeconds(double seconds)
{
    ended = false;
    const auto s = loadedSource();
    if (s == nullptr)
        return;
    const double t = std::clamp(seconds, 0.0, lengthSeconds());
    Request request;
    request.kind = Kind::seek;
    if (streamActive)
    {
        request.position = static_cast<uint64_t>(s->sampleRate * t);
        request.streamTarget = static_cast<int64_t>(request.position);
        // Lets carryOut recognise a seek meant for a stream that has since been replaced.
        request.generation = decodeGeneration.load();
    }
    else
    {
        request.position = static_cast<uint64_t>(positionRate() * t);
    }
    post(request);
}

void WasapiDuplexEngine::rewind()
{
    Request request;
    request.kind = Kind::rewind;
    if (streamActive)
    {
        request.streamTarget = 0;
        request.generation = decodeGeneration.load();
    }
    post(request);
}

void WasapiDuplexEngine::requestDspReset()
{
    Request request;
    request.kind = Kind::dspReset;
    post(request);
}

void WasapiDuplexEngine::setMode(int32_t newMode)
{
    Request request;
    request.kind = Kind::mode;
    request.mode = newMode;
    post(request);
}

// With mode request 7 asked and 5 done, the change is still waiting and the asked mode is
// returned; once 7 is done the render state's own mode is.
int32_t WasapiDuplexEngine::playbackMode() const
{
    if (modeDone.load(std::memory_order_acquire) < modeAsked.load(std::memory_order_acquire))
        return askedMode.load(std::memory_order_relaxed);
    return mode.load();
}

uint64_t WasapiDuplexEngine::renderPositionFrames() const
{
    if (positionDone.load(std::memory_order_acquire) < positionAsked.load(std::memory_order_acquire))
        return askedPosition.load(std::memory_order_relaxed);
    return renderPosition.load();
}

// Frames per second of the render position, with the same 8000 Hz floor as the render code. Gives
// 0 when neither an output nor a file supplies a rate, which positionSeconds turns into 0 s.
double WasapiDuplexEngine::positionRate() const
{
    // A file plays only at its own rate, so with no output open its own rate counts the frames.
    const double output = outputRate.load();
    if (output > 0.0)
        return std::max(output, 8000.0);
    const auto s = loadedSource();
    return s != nullptr && s->sampleRate != 0 ? std::max<double>(s->sampleRate, 8000.0) : 0.0;
}

double WasapiDuplexEngine::positionSeconds() const
{
    if (!hasLoadedFile())
        return 0.0;
    const double rate = positionRate();
    return rate > 0.0 ? static_cast<double>(renderPositionFrames()) / rate : 0.0;
}

// Both counts return to 0 together, which reads as an empty ring, and the cleared start flag makes
// the next live input prebuffer afresh.
void WasapiDuplexEngine::endLiveStream()
{
    liveActive = false;
    liveRate = 0;
    liveBits = 0;
    liveChannels = 0;
    liveStarted = false;
    liveWrite = 0;
    liveRead = 0;
}

// Clearing the start flag makes playback pause until the new mode's prebuffer has filled. Without
// live input nothing changes.
void WasapiDuplexEngine::applyLiveMode(int32_t newMode)
{
    if (!liveActive)
        return;
    livePrebufferSeconds = livePrebufferFor(newMode);
    liveMode = newMode;
    liveStarted = false;
}

void WasapiDuplexEngine::setEndpointId(const std::wstring& id)
{
    const std::lock_guard<std::mutex> lock(endpointLock);
    endpointId = id;
}

// Returns a copy made under the lock, so the caller never reads the string while setEndpointId
// replaces it.
std::wstring WasapiDuplexEngine::selectedEndpointId()
{
    const std::lock_guard<std::mutex> lock(endpointLock);
    return endpointId;
}

uint16_t WasapiDuplexEngine::sourceChannelCount() const
{
    if (liveActive)
        return liveChannels;
    const auto s = loadedSource();
    return s != nullptr ? s->channels : 0;
}

// The fields are loaded one by one and need not belong to the same block.
WasapiDuplexEngine::LiveSnapshot WasapiDuplexEngine::liveSnapshot() const
{
    LiveSnapshot s;
    s.mode = liveMode;
    s.framesRendered = liveFramesRendered;
    s.underruns = liveUnderruns;
    s.underrunFrames = liveUnderrunFrames;
    const uint64_t write = liveWrite, read = liveRead;
    // The read count is loaded second and may have passed the older write count: 1000 written and
    // 1024 read gives 0 rather than a wrapped number.
    s.bufferedFrames = write >= read ? write - read : 0;
    s.started = liveStarted;
    s.preDspRms = livePreDspRms;
    s.postDspRms = livePostDspRms;
    return s;
}
} // namespace lumentide::app
