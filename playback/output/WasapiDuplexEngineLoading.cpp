#include "playback/decoding/AudioDecoder.h"
#include "playback/decoding/FlacStreamReader.h"
#include "playback/decoding/WavStreamReader.h"
#include "playback/output/WasapiDuplexEngine.h"

#include "platform/files/Paths.h"
#include "platform/system/MemoryAdvice.h"
#include "platform/system/ThreadPriority.h"

#include <algorithm>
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

bool WasapiDuplexEngine::loadThroughCodecCore(const std::wstring& path, std::wstring& error)
{
    if (platform::paths::lowerExtension(path) == L".flac")
        return openStreamingSource(path, error);

    codec::AudioDecoder::DecodedAudio decoded;
    if (!codec::AudioDecoder::decodeFile(path, decoded, error, mode != DIRECT))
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
    auto record = std::make_shared<AudioFileData>();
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
    record->fileName = platform::paths::fileName(path);
    record->totalFrames = record->left.size();
    publish(std::move(record));
    return true;
}

std::function<void(uint64_t)> WasapiDuplexEngine::decodeReadHookForTesting;

bool WasapiDuplexEngine::loadWav(const std::wstring& path, std::wstring& error)
{
    // Only the header is read whole here; the samples stream, so a long file neither holds up the
    // caller nor takes memory by its length.
    auto wav = std::make_unique<codec::WavStreamReader>();
    if (const wchar_t* refused = wav->open(path))
    {
        error = refused;
        return false;
    }
    // The file plays: the previous stream ends here, before its ring is reused.
    stopStreamingDecoder();
    if (!reserveRings())
    {
        error = outOfMemory;
        return false;
    }
    const auto& header = wav->header();
    auto record = std::make_shared<AudioFileData>();
    record->sampleRate = header.sampleRate;
    record->bitsPerSample = header.bitsPerSample;
    record->channels = header.channels;
    record->totalFrames = header.frames;
    record->fileName = platform::paths::fileName(path);

    // Over a share the worker reads everything, so the caller never waits on the network for samples.
    uint64_t prefilled = 0;
    if (!isOnShare(path))
    {
        // Nothing reads the ring until the stream begins.
        prefilled = wav->read(&streamRingLeft[0], &streamRingRight[0], std::min(header.frames, wavPrefillFrames));
    }
    const bool whole = prefilled == header.frames;
    beginStream(std::move(record), path, std::move(wav), prefilled, whole);
    return true;
}

bool WasapiDuplexEngine::openStreamingSource(const std::wstring& path, std::wstring& error)
{
    StreamProbe probe;
    if (!probeFlac(path, probe, error))
    {
        if (error.empty())
            error = invalidStream;
        return false;
    }
    // The file opens: the previous stream ends here, before its ring is reused.
    stopStreamingDecoder();
    if (!reserveRings())
    {
        error = outOfMemory;
        return false;
    }
    auto record = std::make_shared<AudioFileData>();
    record->sampleRate = probe.sampleRate;
    record->bitsPerSample = probe.bitsPerSample != 0 ? probe.bitsPerSample : 24;
    record->channels = probe.channels != 0 ? probe.channels : 2;
    record->totalFrames = probe.totalFrames;
    record->fileName = platform::paths::fileName(path);
    beginStream(std::move(record), path, nullptr, 0, false);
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
    streamCancel = false;
    seekTarget = -1;
    const uint64_t generation = ++decodeGeneration;
    streamActive = true;
    decodeThread =
        std::thread(&WasapiDuplexEngine::streamDecodeWorker, this, path, std::move(wav), generation, onShare);
}

bool WasapiDuplexEngine::swapStreamingSource(const std::wstring& path, std::wstring& error)
{
    error.clear();
    if (!running || liveActive)
        return false;
    if (platform::paths::lowerExtension(path) != L".flac")
        return false;
    StreamProbe probe;
    if (!probeFlac(path, probe, error))
        return false;
    const uint16_t channelCount = probe.channels != 0 ? probe.channels : 2;
    const uint16_t bits = probe.bitsPerSample != 0 ? probe.bitsPerSample : 24;
    if (probe.sampleRate == 0 || probe.sampleRate != sourceSampleRate() || channelCount < 1 || channelCount > 2
        || (playbackMode() == DIRECT && bits != sourceBitsPerSample()))
        return false;
    if (!openStreamingSource(path, error))
        return false;
    requestDspReset();
    return true;
}

void WasapiDuplexEngine::streamDecodeWorker(std::wstring path, std::unique_ptr<codec::WavStreamReader> wav,
                                            uint64_t generation, bool network)
{
    if (network)
    {
        platform::raiseCurrentThreadAboveNormal();
        platform::optCurrentThreadOutOfPowerThrottling();
    }
    auto reader = codec::FlacStreamReader::create();
    if (wav == nullptr)
    {
        std::wstring ignored;
        const bool opened = codec::FlacStreamReader::open(reader.get(), path, ignored, &streamCancel);
        if (!opened || decodeGeneration != generation)
        {
            if (decodeGeneration == generation)
                streamEof = true;
            return;
        }
    }
    const uint32_t rate = wav != nullptr ? wav->header().sampleRate : reader->decoder->sampleRate;
    const auto seekTo = [&](uint64_t frame)
    {
        if (wav != nullptr)
            wav->seek(frame);
        else
            reader->decoder->seekToPcmFrame(frame);
    };
    const auto readInto = [&](float* left, float* right, uint64_t frames)
    {
        return wav != nullptr ? wav->read(left, right, frames)
                              : codec::FlacStreamReader::read(reader.get(), left, right, frames);
    };

    const uint64_t chunk = network ? decodeRoomToWake : decodeRoomToWake / 2;
    bool ringReturned = false;
    const uint64_t pausedAheadFrames = static_cast<uint64_t>(8.0 * std::max(8000u, rate));
    std::vector<float> left(chunk, 0.0f), right(chunk, 0.0f);
    while (!streamCancel && decodeGeneration == generation)
    {
        ++decodePasses;
        if (decodeReadHookForTesting)
            decodeReadHookForTesting(streamWrite.load(std::memory_order_relaxed));
        // Taken before the checks: a change after them rings, and the sleep below returns at once.
        const uint32_t ticket = wakeBell.ticket();
        const int64_t target = seekTarget.exchange(-1);
        if (target != -1)
        {
            seekTo(static_cast<uint64_t>(target));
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
            wakeBell.sleepPast(ticket);
            continue;
        }

        const uint64_t got = readInto(left.data(), right.data(), chunk);
        if (decodeGeneration != generation)
            break;
        if (got == 0)
        {
            streamEof = true;
            // Everything decoded has been played: the ring's memory goes back until a seek refills it.
            if (!ringReturned && streamReadForEpoch() >= write)
            {
                returnStreamRing();
                ringReturned = true;
            }
            wakeBell.sleepPast(ticket); // until a seek or the end of the stream
            continue;
        }
        workerWriting = true;
        for (uint64_t k = 0; k < got; ++k)
        {
            const size_t slot = static_cast<size_t>((write + k) & (streamRingSize - 1));
            streamRingLeft[slot] = left[k];
            streamRingRight[slot] = right[k];
        }
        workerWriting = false;
        if (decodeGeneration != generation)
            break;
        streamWrite.store(write + got, std::memory_order_release);
    }
    workerWriting = false;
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
