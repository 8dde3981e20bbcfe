/*
 * Describes the current source and takes in live audio. Rate, depth and the format summary come
 * from the live stream while liveActive is set and otherwise from the loaded file, while length,
 * DSD and PCM-view queries look at the loaded file alone. beginLiveStream has to succeed before
 * pushLiveFrames accepts frames, because it reserves the rings and resets the counters that
 * pushLiveFrames works from.
 */
#include "playback/output/WasapiDuplexEngine.h"

#include <algorithm>
#include <cmath>

namespace lumentide::app
{
bool WasapiDuplexEngine::hasLoadedFile() const { return loadedSource() != nullptr; }

namespace
{
double lengthOf(const WasapiDuplexEngine::AudioFileData* s)
{
    if (s == nullptr)
        return 0.0;
    // One byte holds eight one-bit samples: 352800 bytes in one channel at a rate of 2822400 last
    // 1 second.
    if (s->hasDsdPayload && s->dsdRate != 0)
        return static_cast<double>(s->dsdLeft.size()) * 8.0 / s->dsdRate;
    // A totalFrames of 0 falls back to the samples held in left; a rate of 0 is passed over to
    // avoid dividing by it.
    if (s->sampleRate != 0)
        return static_cast<double>(s->totalFrames != 0 ? s->totalFrames : s->left.size()) / s->sampleRate;
    return 0.0;
}
} // namespace

double WasapiDuplexEngine::lengthSeconds() const { return lengthOf(loadedSource().get()); }

WasapiDuplexEngine::SourceFormat WasapiDuplexEngine::sourceFormat() const
{
    SourceFormat format;
    // A live stream has no file behind it, so fileName, lengthSeconds and dsd keep their defaults.
    if (liveActive)
    {
        format.sampleRate = liveRate;
        format.bitsPerSample = liveBits;
        format.channels = liveChannels;
        return format;
    }
    const auto s = loadedSource();
    if (s == nullptr)
        return format;
    format.fileName = s->fileName;
    format.sampleRate = s->hasDsdPayload ? s->dsdRate : s->sampleRate;
    format.bitsPerSample = s->bitsPerSample;
    format.channels = s->channels;
    format.lengthSeconds = lengthOf(s.get());
    format.dsd = s->hasDsdPayload;
    return format;
}

uint32_t WasapiDuplexEngine::sourceSampleRate() const
{
    if (liveActive)
        return liveRate;
    const auto s = loadedSource();
    if (s == nullptr)
        return 0;
    return s->hasDsdPayload ? s->dsdRate : s->sampleRate;
}

uint16_t WasapiDuplexEngine::sourceBitsPerSample() const
{
    if (liveActive)
        return liveBits;
    const auto s = loadedSource();
    return s == nullptr ? 0 : s->bitsPerSample;
}

bool WasapiDuplexEngine::hasDsdPayload() const
{
    const auto s = loadedSource();
    return s != nullptr && s->hasDsdPayload;
}

bool WasapiDuplexEngine::hasPcmView() const
{
    const auto s = loadedSource();
    // Equal lengths let one index serve both channels.
    return s != nullptr && !s->left.empty() && s->left.size() == s->right.size() && s->sampleRate != 0;
}

void WasapiDuplexEngine::beginLiveStream()
{
    if (!reserveRings())
        return;
    liveRead = 0;
    liveWrite = 0;
    liveUnderruns = 0;
    liveUnderrunFrames = 0;
    liveStarted = false;
    liveFramesRendered = 0;
    livePreDspRms = 0.0f;
    livePostDspRms = 0.0f;
    livePrebufferSeconds = livePrebufferFor(playbackMode());
    liveMode = playbackMode();
    liveActive = true;
    playing = false;
}

double WasapiDuplexEngine::livePrebufferFor(int32_t playbackMode)
{
    switch (playbackMode)
    {
    case TUBE:
    case AURA:
        return 0.9;
    case VINYL:
        return 1.2;
    default:
        return 0.6;
    }
}

size_t WasapiDuplexEngine::pushLiveFrames(const float* left, const float* right, size_t frames)
{
    if (!liveActive || left == nullptr || right == nullptr)
        return 0;
    const double rate = std::clamp(outputRate.load(), 8000.0, 384000.0);
    // The fill limit is 1.5 seconds of output, kept within 32768 to 262144 frames and the ring's
    // size: 48000 Hz gives 72000, 8000 Hz is raised to 32768, 192000 Hz is cut to 262144.
    const auto target =
        std::min<uint64_t>(static_cast<uint64_t>(std::clamp(rate * 1.5, 32768.0, 262144.0)), liveRingSize);
    const uint64_t write = liveWrite.load(std::memory_order_relaxed);
    const uint64_t held = write - liveRead.load(std::memory_order_acquire);
    // The limit follows outputRate and may drop below what is already held; without the test the
    // unsigned subtraction would wrap to a huge space.
    const uint64_t space = target > held ? target - held : 0;
    const size_t accepted = static_cast<size_t>(std::min<uint64_t>(space, frames));
    // Frames come from outside the player: a value that is not finite enters as silence, so one bad
    // sample cannot poison the listening-mode filters or reach the device.
    auto clean = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    for (size_t k = 0; k < accepted; ++k)
    {
        // The counters run on without wrapping at the ring's end, and the mask turns them into
        // slots, which needs liveRingSize to be a power of two.
        const size_t slot = static_cast<size_t>((write + k) & (liveRingSize - 1));
        liveRingLeft[slot] = clean(left[k]);
        liveRingRight[slot] = clean(right[k]);
    }
    // Stored after the samples with release order, so a reader that acquires the new count also
    // sees them. The caller must offer again whatever exceeds the returned count.
    liveWrite.store(write + accepted, std::memory_order_release);
    return accepted;
}

} // namespace lumentide::app
