#include "playback/decoding/AudioDecoder.h"
#include "playback/decoding/FlacStreamReader.h"
#include "playback/decoding/WavStreamReader.h"
#include "playback/output/WasapiDuplexEngine.h"

#include "platform/files/Paths.h"
#include "platform/nas/ShareAsk.h"
#include "platform/system/MemoryAdvice.h"
#include "platform/system/ThreadPriority.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace lumentide::app
{
namespace
{
const wchar_t* const invalidStream = L"Lumentide Codec Core ha restituito un flusso audio non valido.";
const wchar_t* const outOfMemory = L"Memoria insufficiente durante il caricamento/decoding del file audio.";

// A local WAV's first frames are read by the load itself: more than any local prebuffer, so the
// output starts at once and a short file is whole in the ring before anything plays.
constexpr uint64_t wavPrefillFrames = 65536;

bool isOnShare(const std::wstring& path)
{
    const bool unc = path.size() >= 2 && platform::paths::isSeparator(path[0]) && platform::paths::isSeparator(path[1]);
    return unc || platform::paths::isNetworkPath(juce::String(path.c_str()));
}

struct StreamProbe
{
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    uint64_t totalFrames = 0;
};

bool probeFlac(const std::wstring& path, StreamProbe& probe, std::wstring& error)
{
    auto reader = codec::FlacStreamReader::create();
    if (!codec::FlacStreamReader::open(reader.get(), path, error))
        return false;
    probe.sampleRate = reader->decoder->sampleRate;
    probe.channels = reader->decoder->channels;
    probe.bitsPerSample = reader->decoder->bitsPerSample;
    probe.totalFrames = reader->decoder->totalPcmFrameCount;
    return true;
}
} // namespace

WasapiDuplexEngine::PreparedSource::PreparedSource() = default;
WasapiDuplexEngine::PreparedSource::~PreparedSource() = default;
WasapiDuplexEngine::PreparedSource::PreparedSource(PreparedSource&&) noexcept = default;
WasapiDuplexEngine::PreparedSource& WasapiDuplexEngine::PreparedSource::operator=(PreparedSource&&) noexcept = default;

namespace
{
// Runs a step of a load, its exceptions turned into the load's texts.
template <typename Step>
bool guarded(std::wstring& error, Step&& step)
{
    try
    {
        return step();
    }
    catch (const std::bad_alloc&)
    {
        error = outOfMemory;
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

std::shared_ptr<WasapiDuplexEngine::AudioFileData> streamRecord(const std::wstring& path, uint32_t rate, uint16_t bits,
                                                                uint16_t channels, uint64_t frames)
{
    auto record = std::make_shared<WasapiDuplexEngine::AudioFileData>();
    record->sampleRate = rate;
    record->bitsPerSample = bits;
    record->channels = channels;
    record->totalFrames = frames;
    record->fileName = platform::paths::fileName(path);
    return record;
}

bool prepareWav(WasapiDuplexEngine::PreparedSource& prepared, std::wstring& error)
{
    // Only the header is read whole here; the samples stream, so a long file neither holds up the
    // caller nor takes memory by its length.
    auto wav = std::make_unique<codec::WavStreamReader>();
    if (const wchar_t* refused = wav->open(prepared.path))
    {
        error = refused;
        return false;
    }
    const auto& header = wav->header();
    prepared.record =
        streamRecord(prepared.path, header.sampleRate, header.bitsPerSample, header.channels, header.frames);
    prepared.wav = std::move(wav);
    return true;
}

bool prepareFlac(WasapiDuplexEngine::PreparedSource& prepared, std::wstring& error)
{
    StreamProbe probe;
    if (!probeFlac(prepared.path, probe, error))
    {
        if (error.empty())
            error = invalidStream;
        return false;
    }
    prepared.record =
        streamRecord(prepared.path, probe.sampleRate, probe.bitsPerSample != 0 ? probe.bitsPerSample : uint16_t(24),
                     probe.channels != 0 ? probe.channels : uint16_t(2), probe.totalFrames);
    prepared.flacStream = true;
    return true;
}

bool prepareDecoded(WasapiDuplexEngine::PreparedSource& prepared, bool buildPcmView, std::wstring& error)
{
    codec::AudioDecoder::DecodedAudio decoded;
    if (!codec::AudioDecoder::decodeFile(prepared.path, decoded, error, buildPcmView))
    {
        // Never show the user an empty box.
        if (error.empty())
            error = invalidStream;
        return false;
    }
    const bool dsd =
        decoded.hasDsdPayload && !decoded.dsdLeft.empty() && !decoded.dsdRight.empty() && decoded.dsdRate != 0;
    const bool pcm = !decoded.left.empty() && decoded.left.size() == decoded.right.size() && decoded.sampleRate != 0;
    if (!dsd && !pcm)
    {
        error = invalidStream;
        return false;
    }
    auto record = std::make_shared<WasapiDuplexEngine::AudioFileData>();
    record->left = std::move(decoded.left);
    record->right = std::move(decoded.right);
    record->dsdLeft = std::move(decoded.dsdLeft);
    record->dsdRight = std::move(decoded.dsdRight);
    record->overview = std::move(decoded.overview);
    record->sampleRate = decoded.sampleRate;
    record->dsdRate = decoded.dsdRate;
    record->lsbFirst = decoded.lsbFirst;
    record->hasDsdPayload = decoded.hasDsdPayload;
    record->bitsPerSample = decoded.bitsPerSample != 0 ? decoded.bitsPerSample : 24;
    record->channels = decoded.channels != 0 ? decoded.channels : 2;
    record->fileName = platform::paths::fileName(prepared.path);
    record->totalFrames = record->left.size();
    prepared.record = std::move(record);
    return true;
}
} // namespace

WasapiDuplexEngine::PreparedSource WasapiDuplexEngine::prepareSource(const std::wstring& path, bool buildPcmView)
{
    PreparedSource prepared;
    prepared.path = path;
    std::wstring error;
    const bool ok = guarded(error,
                            [&]
                            {
                                const auto ext = platform::paths::lowerExtension(path);
                                if (ext == L".wav")
                                    return prepareWav(prepared, error);
                                if (ext == L".flac")
                                    return prepareFlac(prepared, error);
                                if (ext == L".mp3" || ext == L".dsf" || ext == L".dff")
                                    return prepareDecoded(prepared, buildPcmView, error);
                                error = L"Formato non supportato. Usa WAV, FLAC, MP3, DSF o DFF.";
                                return false;
                            });
    if (!ok)
    {
        prepared.record.reset();
        prepared.wav.reset();
        prepared.flacStream = false;
        prepared.error = error;
    }
    return prepared;
}

bool WasapiDuplexEngine::loadFile(const std::wstring& path, std::wstring& error)
{
    return loadPrepared(prepareSource(path, mode != DIRECT), error);
}

std::function<void(uint64_t)> WasapiDuplexEngine::decodeReadHookForTesting;

bool WasapiDuplexEngine::loadPrepared(PreparedSource prepared, std::wstring& error)
{
    if (prepared.record == nullptr)
    {
        error = prepared.error;
        return false;
    }
    // A stream playing now goes only when another source replaces it: a file that fails to load
    // leaves the track before it as it was, its stream included.
    return guarded(
        error,
        [&]
        {
            if (prepared.wav == nullptr && !prepared.flacStream)
            {
                publish(std::move(prepared.record));
                return true;
            }
            if (!takeStream(error))
                return false;
            // Over a share the worker reads everything, so the caller never waits on the
            // network for samples.
            uint64_t prefilled = 0;
            const uint64_t frames = prepared.record->totalFrames;
            if (prepared.wav != nullptr && !isOnShare(prepared.path))
            {
                // Nothing reads the ring until the stream begins.
                prefilled =
                    prepared.wav->read(&streamRingLeft[0], &streamRingRight[0], std::min(frames, wavPrefillFrames));
            }
            const bool whole = prepared.wav != nullptr && prefilled == frames;
            beginStream(std::move(prepared.record), prepared.path, std::move(prepared.wav), prefilled, whole);
            return true;
        });
}

bool WasapiDuplexEngine::takeStream(std::wstring& error)
{
    // The file plays: the previous stream ends here, before its ring is reused.
    stopStreamingDecoder();
    if (!reserveRings())
    {
        error = outOfMemory;
        return false;
    }
    return true;
}

void WasapiDuplexEngine::beginStream(std::shared_ptr<AudioFileData> record, const std::wstring& path,
                                     std::unique_ptr<codec::WavStreamReader> wav, uint64_t prefilled, bool atEnd)
{
    publish(std::move(record));

    const bool onShare = isOnShare(path);
    streamIsNetwork = onShare;
    streamKeepsItsRate = wav != nullptr;
    streamWrite = prefilled;
    streamRead = 0;
    ++streamEpoch;
    streamStarted = false;
    streamEof = atEnd;
    networkRebuffer = false;
    seekPending = false;
    seekTarget = -1;
    const uint64_t generation = ++decodeGeneration;
    streamActive = true;
    decodeLink = std::make_shared<DecodeWorkerLink>();
    if (onShare)
        decodeLink->ask = std::make_shared<platform::ShareAsk>();
    decodeThread = std::thread(&WasapiDuplexEngine::streamDecodeWorker, this, path, std::move(wav), generation, onShare,
                               decodeLink);
}

bool WasapiDuplexEngine::swapStreamingSource(const std::wstring& path, std::wstring& error)
{
    error.clear();
    if (!running || liveActive || platform::paths::lowerExtension(path) != L".flac")
        return false;
    auto prepared = prepareSource(path, false);
    return swapStreamingSource(prepared, error);
}

bool WasapiDuplexEngine::swapStreamingSource(PreparedSource& prepared, std::wstring& error)
{
    error.clear();
    if (!running || liveActive || platform::paths::lowerExtension(prepared.path) != L".flac")
        return false;
    if (prepared.record == nullptr)
    {
        error = prepared.error;
        return false;
    }
    const auto& format = *prepared.record;
    if (!prepared.flacStream || format.sampleRate == 0 || format.sampleRate != sourceSampleRate() || format.channels < 1
        || format.channels > 2 || (playbackMode() == DIRECT && format.bitsPerSample != sourceBitsPerSample()))
        return false;
    if (!takeStream(error))
        return false;
    beginStream(std::move(prepared.record), prepared.path, nullptr, 0, false);
    requestDspReset();
    return true;
}

void WasapiDuplexEngine::streamDecodeWorker(std::wstring path, std::unique_ptr<codec::WavStreamReader> wav,
                                            uint64_t generation, bool network, std::shared_ptr<DecodeWorkerLink> link)
{
    if (network)
    {
        platform::raiseCurrentThreadAboveNormal();
        platform::optCurrentThreadOutOfPowerThrottling();
    }
    // The worker's waits on a share count on the link's ask, which the owner reads to tell a stall.
    const platform::ScopedShareAsk asking(link->ask);
    // Declared before the lock is taken, so the files close after it is let go: closing a file on a
    // share waits on the share too.
    auto reader = codec::FlacStreamReader::create();
    // Held while the worker touches the player. On the way out, the files a share holds are closed
    // outside it: such a worker may be left.
    struct Touching
    {
        DecodeWorkerLink& link;
        const bool network;
        std::unique_lock<std::mutex> lock{link.lock};
        ~Touching()
        {
            if (!link.released)
                link.inShareCall = network;
        }
    } touching{*link, network};
    // A file call, made without the lock; false when the player let the worker go meanwhile, after
    // which nothing of the player may be touched.
    const auto fileCall = [&](auto&& call)
    {
        link->inShareCall = network;
        touching.lock.unlock();
        {
            const platform::ShareCall waiting;
            call();
        }
        touching.lock.lock();
        link->inShareCall = false;
        return !link->released;
    };
    if (link->released)
        return;
    const auto readFailed = [&]
    { return wav != nullptr ? wav->failedReading() : reader->decoder != nullptr && reader->decoder->failedReading(); };
    const auto position = [&]() -> uint64_t {
        return wav != nullptr ? wav->position() : reader->decoder != nullptr ? reader->decoder->currentPcmFrame : 0;
    };
    // Opens the file (again) at a frame. A file on a share is asked until the share answers, for as
    // long as the stream is wanted: a read the share gave up on is not the stream's end, and the
    // stream goes on where it stood once the share answers. The asking is one wait on the share,
    // which its stall is told by. `kept` false when the player let the worker go meanwhile.
    bool kept = true;
    const auto openAt = [&](uint64_t frame)
    {
        bool opened = false;
        kept = fileCall(
            [&]
            {
                for (int attempt = 0; !opened && !link->cancel && decodeGeneration == generation; ++attempt)
                {
                    if (attempt > 0 && !network)
                        break;
                    if (attempt > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(250));
                    if (wav != nullptr)
                    {
                        opened = wav->open(path) == nullptr;
                        wav->seek(frame);
                        continue;
                    }
                    std::wstring ignored;
                    opened = codec::FlacStreamReader::open(reader.get(), path, ignored, &link->cancel)
                             && (frame == 0 || reader->decoder->seekToPcmFrame(frame));
                }
            });
        return kept && opened;
    };
    if (wav == nullptr && !openAt(0))
    {
        if (kept && decodeGeneration == generation)
            streamEof = true;
        return;
    }
    if (decodeGeneration != generation)
        return;
    const uint32_t rate = wav != nullptr ? wav->header().sampleRate : reader->decoder->sampleRate;
    const auto seekTo = [&](uint64_t frame)
    {
        return fileCall(
            [&]
            {
                if (wav != nullptr)
                    wav->seek(frame);
                else
                    reader->decoder->seekToPcmFrame(frame);
            });
    };
    const auto readInto = [&](float* left, float* right, uint64_t frames, uint64_t& got)
    {
        return fileCall(
            [&]
            {
                got = wav != nullptr ? wav->read(left, right, frames)
                                     : codec::FlacStreamReader::read(reader.get(), left, right, frames);
            });
    };
    // Sleeps without the lock until the bell rings past the ticket; false when let go meanwhile.
    const auto sleepPast = [&](uint32_t ticket)
    {
        touching.lock.unlock();
        wakeBell.sleepPast(ticket);
        touching.lock.lock();
        return !link->released;
    };

    const uint64_t chunk = network ? decodeRoomToWake : decodeRoomToWake / 2;
    bool ringReturned = false;
    // A read on a share failed: the file is opened again at `resumeAt` before anything else is read.
    bool broken = false;
    uint64_t resumeAt = 0;
    const uint64_t pausedAheadFrames = static_cast<uint64_t>(8.0 * std::max(8000u, rate));
    std::vector<float> left(chunk, 0.0f), right(chunk, 0.0f);
    while (!link->cancel && decodeGeneration == generation)
    {
        ++decodePasses;
        if (decodeReadHookForTesting)
            decodeReadHookForTesting(streamWrite.load(std::memory_order_relaxed));
        // Taken before the checks: a change after them rings, and the sleep below returns at once.
        const uint32_t ticket = wakeBell.ticket();
        const int64_t target = seekTarget.exchange(-1);
        if (broken)
        {
            // Where a seek asked for meanwhile, else where the stream stood.
            if (!openAt(target != -1 ? static_cast<uint64_t>(target) : resumeAt))
                return;
            broken = false;
            if (decodeGeneration != generation)
                break;
        }
        if (target != -1)
        {
            if (!seekTo(static_cast<uint64_t>(target)))
                return;
            if (decodeGeneration != generation)
                break;
            // The ring restarts: the audio thread rewinds its own read counter when it sees the epoch.
            ringReturned = false;
            streamWrite.store(0, std::memory_order_release);
            streamEpoch.fetch_add(1, std::memory_order_acq_rel);
            streamEof = false;
            seekPending = false;
            streamStarted = false;
            networkRebuffer = false;
        }

        const uint64_t write = streamWrite.load(std::memory_order_relaxed);
        const uint64_t read = streamReadForEpoch();
        const uint64_t free = read > write ? streamRingSize : streamRingSize - (write - read);
        // While nothing plays only a few seconds are decoded ahead, so a stopped or paused stream
        // holds little memory; play rings, as the audio thread does when it makes room.
        const uint64_t ahead = read > write ? 0 : write - read;
        if (free < chunk || (!playing && ahead >= pausedAheadFrames))
        {
            ++decodeSleeps;
            if (!sleepPast(ticket))
                return;
            continue;
        }

        uint64_t got = 0;
        if (!readInto(left.data(), right.data(), chunk, got))
            return;
        if (decodeGeneration != generation)
            break;
        // A file on a share whose read failed is read again once the share answers, from the frame
        // after the last one read whole.
        const bool failed = network && readFailed();
        if (failed)
        {
            broken = true;
            resumeAt = position();
        }
        if (got == 0)
        {
            if (failed)
                continue;
            streamEof = true;
            // Everything decoded has been played: the ring's memory goes back until a seek refills it.
            if (!ringReturned && streamReadForEpoch() >= write)
            {
                returnStreamRing();
                ringReturned = true;
            }
            if (!sleepPast(ticket)) // until a seek or the end of the stream
                return;
            continue;
        }
        // Under the lock: the player reuses the ring only once it holds the lock itself.
        for (uint64_t k = 0; k < got; ++k)
        {
            const size_t slot = static_cast<size_t>((write + k) & (streamRingSize - 1));
            streamRingLeft[slot] = left[k];
            streamRingRight[slot] = right[k];
        }
        streamWrite.store(write + got, std::memory_order_release);
    }
}

int64_t WasapiDuplexEngine::streamShareSilenceMs() const
{
    return decodeLink != nullptr && decodeLink->ask != nullptr ? decodeLink->ask->silenceMs() : 0;
}

uint64_t WasapiDuplexEngine::streamReadForEpoch() const
{
    // Until the audio thread has taken the latest epoch, its read counter still counts the old ring.
    if (streamEpochSeen != streamEpoch.load(std::memory_order_acquire))
        return 0;
    return streamRead.load(std::memory_order_acquire);
}

void WasapiDuplexEngine::returnStreamRing()
{
    streamRingLeft.discard();
    streamRingRight.discard();
    platform::returnFreeHeap();
}
} // namespace lumentide::app
