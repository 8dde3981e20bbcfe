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
    endDecodeWorker();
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

bool WasapiDuplexEngine::loadFile(const std::wstring& path, std::wstring& error)
{
    try
    {
        // A stream playing now goes only when another source replaces it (publish): a file that
        // fails to load leaves the track before it as it was, its stream included.
        const auto ext = platform::paths::lowerExtension(path);
        if (ext == L".wav")
            return loadWav(path, error);
        if (ext == L".flac" || ext == L".mp3" || ext == L".dsf" || ext == L".dff")
            return loadThroughCodecCore(path, error);
        error = L"Formato non supportato. Usa WAV, FLAC, MP3, DSF o DFF.";
        return false;
    }
    catch (const std::bad_alloc&)
    {
        error = L"Memoria insufficiente durante il caricamento/decoding del file audio.";
    }
    catch (const std::exception&)
    {
        error = L"Errore inatteso contenuto durante il caricamento del file audio.";
    }
    catch (...)
    {
        error = L"Errore sconosciuto contenuto durante il caricamento del file audio.";
    }
    return false;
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
    streamActive = false;
    streamCancel = true;
    ++decodeGeneration;
    wakeBell.ring();
    for (int i = 0; i < 200 && workerWriting.load(); ++i)
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::microseconds(50));
    // The worker checks streamCancel between bounded reads, which stands in for cancelling its I/O.
    if (decodeThread.joinable())
        decodeThread.join();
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

void WasapiDuplexEngine::endDecodeWorker()
{
    streamActive = false;
    streamCancel = true;
    ++decodeGeneration;
    wakeBell.ring();
    if (decodeThread.joinable())
        decodeThread.join();
}
} // namespace lumentide::app
