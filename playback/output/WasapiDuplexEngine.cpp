#include "playback/output/WasapiDuplexEngine.h"

#include "engines/vinyl/VinylEngineV90Reference.h"
#include "platform/files/Paths.h"
#include "platform/system/MemoryAdvice.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <stdexcept>

namespace lumentide::app
{
std::function<std::unique_ptr<VinylEngine>()> WasapiDuplexEngine::vinylEngineFactoryForTesting;

WasapiDuplexEngine::WasapiDuplexEngine()
    : vinyl(vinylEngineFactoryForTesting ? vinylEngineFactoryForTesting() : createVinylEngineV90Reference())
{
    // Until the analyzer has run, the spectrum reads silence rather than full scale.
    bands.fill(-120.0f);
}

WasapiDuplexEngine::~WasapiDuplexEngine()
{
    releaseDecodeWorker();
    stop();
}

bool WasapiDuplexEngine::start(TubeEngine* tubeEngine, std::wstring& error)
{
    stop();
    tube = tubeEngine;
    resetOutputStatistics();
    analyzerWrite = 0;
    analyzerRead = 0;
    stopRequested = false;

    if (!openOutput(error))
    {
        releaseOutput();
        tube = nullptr;
        return false;
    }
    running = true;
    startAnalyzerThread();
    startRenderThread();
    return true;
}

bool WasapiDuplexEngine::reserveRings()
{
    // The audio thread writes the analyzer ring, so its pages are touched here rather than there.
    return analyzerRing.allocate(true) && liveRingLeft.allocate() && liveRingRight.allocate()
           && streamRingLeft.allocate() && streamRingRight.allocate();
}

void WasapiDuplexEngine::stop()
{
    stopRequested = true;
    wakeBell.ring();
    signalRenderEvent();
    if (renderThread.joinable())
        renderThread.join();
    stopAnalyzerThread();
    running = false;
    silenceLevels();
    applyRequests(); // what the audio thread had not reached yet
    releaseOutput();
    tube = nullptr;
}

void WasapiDuplexEngine::stopAnalyzerThread()
{
    stopRequested = true;
    analyzerBell.ring();
    if (analyzerThread.joinable())
        analyzerThread.join();
}

void WasapiDuplexEngine::publish(std::shared_ptr<AudioFileData> record)
{
    // The previous stream, unless the streaming open has already ended it to reuse its ring.
    if (decodeThread.joinable())
        stopStreamingDecoder();
    source.store(std::move(record), std::memory_order_release);
    platform::returnFreeHeap(); // what the last track's decode took
    RenderRequestChannel::Request rewindToStart;
    rewindToStart.kind = RenderRequestChannel::Kind::rewind;
    post(rewindToStart);
}

void WasapiDuplexEngine::unloadSource()
{
    stopStreamingDecoder();
    source.store(nullptr, std::memory_order_release);
    renderPosition = 0;
    platform::returnFreeHeap(); // what the track's decode took
}

void WasapiDuplexEngine::stopStreamingDecoder()
{
    releaseDecodeWorker();
    // Nothing reads or writes the ring now, so both counters restart together and what it held
    // goes back to the system.
    returnStreamRing();
    streamWrite = 0;
    streamRead = 0;
    streamEpochSeen = streamEpoch.load();
    streamStarted = false;
    networkRebuffer = false;
    streamEof = false;
    seekPending = false;
    streamIsNetwork = false;
    streamKeepsItsRate = false;
}

void WasapiDuplexEngine::releaseDecodeWorker()
{
    streamActive = false;
    ++decodeGeneration;
    if (decodeLink != nullptr)
        decodeLink->cancel = true;
    wakeBell.ring();
    if (decodeThread.joinable())
    {
        // Once it has the lock the worker is asleep, in a file call or on its way out; whichever, it
        // sees the release before it touches the player again.
        bool leave = false;
        if (decodeLink != nullptr)
        {
            const std::lock_guard lock(decodeLink->lock);
            decodeLink->released = true;
            leave = decodeLink->inShareCall;
        }
        // A read on a share that stopped answering would hold the caller as long as the share does.
        if (leave)
            decodeThread.detach();
        else
            decodeThread.join();
    }
    decodeLink.reset();
}
} // namespace lumentide::app
