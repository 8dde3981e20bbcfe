#include "playback/output/WasapiDuplexEngine.h"

#include "engines/vinyl/VinylEngineV90Reference.h"
#include "platform/files/Paths.h"
#include "platform/system/MemoryAdvice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <stdexcept>

namespace lumentide::app
{
namespace
{
constexpr uint32_t maxWavSeconds = 14400; // four hours

uint32_t readLE(const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<uint32_t>(p[i]) << (8 * i);
    return value;
}

bool readExactly(std::ifstream& in, uint8_t* out, size_t bytes)
{
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(bytes));
    return static_cast<size_t>(in.gcount()) == bytes;
}
} // namespace

float wavSampleToFloat(const uint8_t* sample, uint16_t bits, bool isFloat)
{
    if (isFloat && bits == 32)
    {
        const uint32_t raw = readLE(sample, 4);
        if ((raw & 0x7f800000u) == 0x7f800000u)
            return 0.0f;
        float value = 0.0f;
        std::memcpy(&value, &raw, 4);
        return std::clamp(value, -1.0f, 1.0f);
    }
    switch (bits)
    {
    case 16:
        return static_cast<float>(static_cast<double>(static_cast<int16_t>(readLE(sample, 2))) / 32768.0);
    case 24:
    {
        int32_t value = static_cast<int32_t>(readLE(sample, 3) << 8) >> 8;
        return static_cast<float>(static_cast<double>(value) / 8388608.0);
    }
    case 32:
        return static_cast<float>(static_cast<double>(static_cast<int32_t>(readLE(sample, 4))) / 2147483648.0);
    default:
        return 0.0f;
    }
}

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
        stopStreamingDecoder();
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

bool WasapiDuplexEngine::loadWav(const std::wstring& path, std::wstring& error)
{
    std::ifstream in(platform::paths::toUtf8(path), std::ios::binary);
    if (!in.is_open())
    {
        error = L"Impossibile aprire il file WAV";
        return false;
    }

    uint8_t header[12] = {};
    if (!readExactly(in, header, 12) || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
    {
        error = L"Il file selezionato non è un WAV RIFF valido";
        return false;
    }

    uint16_t formatTag = 0, channels = 0, blockAlign = 0, bits = 0;
    uint32_t sampleRate = 0;
    // The data chunk is only located during the walk; its bytes are read once the header has been
    // checked, so a forged size cannot make us allocate before the length limit applies.
    std::streamoff dataOffset = -1;
    uint64_t dataBytes = 0;

    while (in.good() && !(dataBytes > 0 && formatTag != 0))
    {
        uint8_t chunk[8] = {};
        in.read(reinterpret_cast<char*>(chunk), 4);
        if (in.gcount() < 4)
            break;
        in.read(reinterpret_cast<char*>(chunk + 4), 4);
        const uint32_t size = readLE(chunk + 4, 4);
        const std::streamoff body = in.tellg();
        if (body < 0)
            break;

        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16)
        {
            uint8_t fmt[16] = {};
            in.read(reinterpret_cast<char*>(fmt), 16);
            formatTag = static_cast<uint16_t>(readLE(fmt, 2));
            channels = static_cast<uint16_t>(readLE(fmt + 2, 2));
            sampleRate = readLE(fmt + 4, 4);
            blockAlign = static_cast<uint16_t>(readLE(fmt + 12, 2));
            bits = static_cast<uint16_t>(readLE(fmt + 14, 2));
        }
        else if (std::memcmp(chunk, "data", 4) == 0 && size != 0)
        {
            dataOffset = body;
            dataBytes = size;
        }

        in.clear();
        in.seekg(body + static_cast<std::streamoff>(size) + static_cast<std::streamoff>(size & 1u));
        if (in.fail())
            break;
    }

    const bool formatAccepted = (formatTag == 1 || formatTag == 3) && (channels == 1 || channels == 2)
                                && sampleRate >= 8000 && (bits == 16 || bits == 24 || bits == 32) && blockAlign != 0
                                && dataBytes > 0
                                // A frame must hold every channel's sample, or the last frames would be read
                                // beyond the data.
                                && blockAlign >= channels * (bits / 8);
    if (!formatAccepted)
    {
        error = L"WAV non supportato. Usa PCM/float mono o stereo, 16/24/32 bit";
        return false;
    }

    // The four-hour limit applies to the claim; the frames are only those the file really holds, so
    // a header that lies about its length cannot make us allocate more than the file's own size.
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff fileEnd = in.tellg();
    const uint64_t present = fileEnd > dataOffset ? static_cast<uint64_t>(fileEnd - dataOffset) : 0;
    const uint64_t frames = std::min(dataBytes, present) / blockAlign;
    if (frames == 0 || dataBytes / blockAlign > static_cast<uint64_t>(sampleRate) * maxWavSeconds)
    {
        error = L"Dimensione WAV non valida o troppo grande";
        return false;
    }

    auto record = std::make_shared<AudioFileData>();
    record->left.resize(frames);
    record->right.resize(frames);
    record->sampleRate = sampleRate;
    record->bitsPerSample = bits;
    record->channels = channels;
    record->fileName = platform::paths::fileName(path);

    // A short read (the file shrinking under us) leaves silence.
    const bool isFloat = formatTag == 3;
    const size_t bytesPerSample = bits / 8u;
    const size_t framesPerChunk = std::max<size_t>(1, (size_t(1) << 20) / blockAlign);
    std::vector<uint8_t> buffer(framesPerChunk * blockAlign);
    in.clear();
    in.seekg(dataOffset);
    bool fileEnded = in.fail();
    for (uint64_t first = 0; first < frames; first += framesPerChunk)
    {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(framesPerChunk, frames - first));
        const size_t bytes = count * blockAlign;
        size_t got = 0;
        if (!fileEnded)
        {
            in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(bytes));
            got = static_cast<size_t>(in.gcount());
            fileEnded = got < bytes;
        }
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got),
                  buffer.begin() + static_cast<std::ptrdiff_t>(bytes), 0);
        for (size_t k = 0; k < count; ++k)
        {
            const uint8_t* frame = buffer.data() + k * blockAlign;
            const float l = wavSampleToFloat(frame, bits, isFloat);
            record->left[first + k] = l;
            record->right[first + k] = channels == 1 ? l : wavSampleToFloat(frame + bytesPerSample, bits, isFloat);
        }
    }

    publish(std::move(record));
    return true;
}

void WasapiDuplexEngine::publish(std::shared_ptr<AudioFileData> record)
{
    source.store(std::move(record), std::memory_order_release);
    platform::returnFreeHeap(); // what the last track's decode took
    RenderRequestChannel::Request rewindToStart;
    rewindToStart.kind = RenderRequestChannel::Kind::rewind;
    post(rewindToStart);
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
