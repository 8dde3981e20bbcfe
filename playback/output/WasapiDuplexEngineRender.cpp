/*
 * Fills each output block from one of three sources (a decoded stream's ring, a live input ring or
 * a file held in memory) and pads what is short with silence. The block then runs in place through
 * the current mode's processor and, for DSD sources, a gain with a limiter. Its levels are
 * published as meter values and a mono copy goes into a ring that a separate analyzer thread turns
 * into band levels. Threads share atomic counts and flags, each ring having one writer and one
 * reader. prepareDsp has to succeed before blocks are pulled, because it sizes the work buffers
 * and sets the processor they need.
 */
#include "playback/output/WasapiDuplexEngine.h"

#include "playback/decoding/AudioDecoder.h"
#include "playback/output/MeterBandAnalysis.h"

#include <algorithm>
#include <cmath>

namespace lumentide::app
{
namespace
{
constexpr size_t analysisLength = MeterBandAnalysis::length;

constexpr float dsdGainDefault = 3.9810717f; // +12 dB
constexpr float dsdGainVinyl = 4.4668360f;   // +13 dB
constexpr float limiterKnee = 0.8912509f;    // -1 dBFS
// Scale of the tanh curve above the knee. The limited output approaches knee plus width, 0.944 or
// about -0.5 dBFS, and never exceeds it.
constexpr float limiterWidth = 0.05280995f;

// The meter values are plain floats shared with the message thread; written and read whole.
void storeRelaxed(float& target, float value)
{
    // Relaxed order keeps each float whole but orders nothing between them, so a reader can see
    // one value from this block and another from the last.
    std::atomic_ref<float>(target).store(value, std::memory_order_relaxed);
}

float loadRelaxed(const float& target)
{
    // atomic_ref needs a non-const object; the cast is only for that, since the value is just
    // loaded.
    return std::atomic_ref<float>(const_cast<float&>(target)).load(std::memory_order_relaxed);
}

// Identity up to the knee, then a tanh curve whose slope at the knee is 1, so the two parts join
// without a corner. An input of 1.0 gives 0.891 + 0.0528 x tanh(2.06), about 0.942; the sign is
// put back at the end.
float softLimit(float y)
{
    const float magnitude = std::fabs(y);
    if (magnitude <= limiterKnee)
        return y;
    const float limited = limiterKnee + limiterWidth * std::tanh((magnitude - limiterKnee) / limiterWidth);
    return y < 0.0f ? -limited : limited;
}

// Equal lengths matter because pullSource takes the frame count from the left channel and copies
// the right by the same count.
bool holdsPcm(const WasapiDuplexEngine::AudioFileData* record)
{
    return record != nullptr && !record->left.empty() && record->left.size() == record->right.size();
}

// Live input: r x clamp(prebuffer, 0.4, 1.4) frames, within 8192..65536.
bool liveGate(WasapiDuplexEngine& engine, double rate)
{
    const double seconds = std::clamp(engine.livePrebufferSeconds.load(), 0.4, 1.4);
    // At 48000 Hz and 0.4 s this is 19200 frames; at 192000 Hz the same 0.4 s would be 76800 and
    // is capped at 65536.
    const auto target = static_cast<uint64_t>(std::clamp(rate * seconds, 8192.0, 65536.0));
    const uint64_t buffered =
        engine.liveWrite.load(std::memory_order_acquire) - engine.liveRead.load(std::memory_order_acquire);
    if (buffered < target)
        return false;
    // Stays set from block to block, so the prebuffer is asked for once and not per block; an
    // underrun or a live mode change clears it and the wait begins again.
    engine.liveStarted = true;
    return true;
}

// The decode worker restarts its ring (seek, new stream) by publishing a new epoch with the write
// count at 0; only here, on the audio thread, does the read count follow it.
void followStreamEpoch(WasapiDuplexEngine& engine)
{
    const uint64_t epoch = engine.streamEpoch.load(std::memory_order_acquire);
    if (epoch == engine.streamEpochSeen)
        return;
    // The count goes back to 0 before the epoch is marked as seen. Both happen on the consumer
    // side, so no copy out of the ring can be under way.
    engine.streamRead.store(0, std::memory_order_release);
    engine.streamEpochSeen = epoch;
    engine.wakeBell.ring();
}

// After a restart the write count may lie below the old read count until followStreamEpoch has
// run. That reads as an empty ring instead of wrapping to a huge unsigned number.
uint64_t streamBuffered(const WasapiDuplexEngine& engine)
{
    const uint64_t write = engine.streamWrite.load(std::memory_order_acquire);
    const uint64_t read = engine.streamRead.load(std::memory_order_acquire);
    return write > read ? write - read : 0;
}

// Stream: a short local prebuffer, a longer one over the network and a much longer one after an
// underrun there; the last frames of an ended stream play whatever their number.
bool streamGate(WasapiDuplexEngine& engine, double rate)
{
    followStreamEpoch(engine);
    // The ring may still hold frames from before the seek, so the gate stays shut however full it
    // is.
    if (engine.seekPending)
        return false;
    const bool network = engine.streamIsNetwork;
    double target = 0.0;
    if (network)
    {
        // At 48000 Hz the wait after a network underrun is 6 x 48000 = 288000 frames. The flag is
        // cleared only when the gate opens, so the long wait holds until it has been met.
        const double seconds = engine.networkRebuffer ? 6.0 : engine.networkPrebufferSeconds.load();
        target = std::clamp(seconds * rate, 4096.0, 6291456.0);
    }
    else
    {
        // At 48000 Hz 0.075 s is 3600 frames, raised to 4096; at 192000 Hz it is 14400 and stands
        // as it is.
        target = std::clamp(0.075 * rate, 4096.0, 32768.0);
    }
    // The end flag is read before the count: the worker sets it only after its last frames.
    const bool eof = engine.streamEof;
    const uint64_t buffered = streamBuffered(engine);
    const bool ready = static_cast<double>(buffered) >= target || (eof && buffered >= 1);
    if (!ready)
    {
        // A decoder at its end with nothing left to play: the track is over, however the ring ran dry.
        if (eof && buffered == 0 && engine.playing)
        {
            engine.ended = true;
            engine.playing = false;
            engine.wakeBell.ring(); // the worker hands the ring's memory back
        }
        return false;
    }
    engine.streamStarted = true;
    if (network)
        engine.networkRebuffer = false;
    return true;
}

// Consumer side of a ring pair of `Size` frames: copies up to `frames` frames behind the write count
// (acquire) and advances the read count past them (release); returns how many there were.
template <uint64_t Size>
uint32_t takeFromRing(const float* left, const float* right, const std::atomic<uint64_t>& writeCount,
                      std::atomic<uint64_t>& readCount, uint32_t frames, float* outLeft, float* outRight)
{
    // Relaxed is enough here: the count is advanced by this same consumer side.
    const uint64_t read = readCount.load(std::memory_order_relaxed);
    const uint64_t write = writeCount.load(std::memory_order_acquire);
    const auto available = static_cast<uint32_t>(std::min<uint64_t>(write > read ? write - read : 0, frames));
    for (uint32_t j = 0; j < available; ++j)
    {
        // The counts keep growing and only the index wraps, by a mask that needs Size to be a
        // power of two. With Size 8 and a read count of 6, four frames come from slots 6, 7, 0 and
        // 1.
        outLeft[j] = left[(read + j) & (Size - 1)];
        outRight[j] = right[(read + j) & (Size - 1)];
    }
    // Stored after the copies: the release tells the producer these slots are free, and storing it
    // earlier would let it overwrite frames still being read.
    readCount.store(read + available, std::memory_order_release);
    return available;
}

// Levels of one block, taken from the mono mix. A default object stands for silence.
struct Levels
{
    float rms = 0.0f;
    float peak = 0.0f;
    float crestDb = 0.0f;
    float airEnergy = 0.0f;
};

// Goes over the block once, summing the squares of the mono samples and of the steps between
// neighbours. airEnergy is the root of steps over energy, so it grows with high-frequency content:
// near 0 for a slow signal, near 2 for one that flips sign at each sample. The samples 1, -1 give
// steps 1 and -2, hence sqrt(5 / 2) = 1.58, as the first step is counted from 0.
Levels measure(const float* left, const float* right, uint32_t frames)
{
    double energy = 0.0, differences = 0.0;
    float peak = 0.0f, previous = 0.0f;
    for (uint32_t j = 0; j < frames; ++j)
    {
        const float m = (left[j] + right[j]) / 2.0f;
        energy += static_cast<double>(m) * m;
        const double step = static_cast<double>(m) - previous;
        differences += step * step;
        peak = std::max(peak, std::fabs(m));
        previous = m;
    }
    Levels levels;
    // The divisor of 1 for short blocks also keeps an empty block from dividing by zero.
    levels.rms = static_cast<float>(std::sqrt(energy / (frames < 2 ? 1.0 : static_cast<double>(frames))));
    levels.peak = peak;
    // Both floors are equal, so silence gives a ratio of 1 and a crest of 0 dB. A peak of 1.0 over
    // an RMS of 0.5 gives about 6 dB.
    levels.crestDb = 20.0f * std::log10(std::max(levels.peak, 1e-9f) / std::max(levels.rms, 1e-9f));
    levels.airEnergy = static_cast<float>(std::sqrt(differences / std::max(energy, 1e-12)));
    return levels;
}
} // namespace

// Tells whether a block could be filled now, and is more than a query: it carries out waiting
// requests, and the gates may set the started flags or end a finished stream. It therefore belongs
// on the audio thread while one is running.
bool WasapiDuplexEngine::isBufferReady()
{
    applyRequests();
    const double rate = std::max(outputRate.load(), 8000.0);
    if (liveActive)
        return liveGate(*this, rate);
    if (streamActive)
        return streamGate(*this, rate);
    if (playing)
        return holdsPcm(source.load(std::memory_order_acquire).get());
    return false;
}

// Picks the source for one block, copies what it has into the work buffers and zero-fills the
// rest. Position, end and underrun state are updated to match. With applyDsp the block goes on to
// mixBlock; without it only the unprocessed levels are published.
void WasapiDuplexEngine::pullSource(uint32_t frames, bool applyDsp)
{
    applyRequests();
    // The work buffers have the size given to prepareRenderState. A larger block is counted as one
    // xrun and left unrendered, since growing them here would allocate on the audio thread.
    if (tube == nullptr || frames == 0 || workLeft.size() < frames || workRight.size() < frames)
    {
        ++apiXruns;
        return;
    }
    // Loaded once, so the rate check, the copy and the DSD flag all see the same record even if
    // another is published during the block.
    const auto current = source.load(std::memory_order_acquire);
    const bool play = playing.load();
    const double rate = std::max(outputRate.load(), 8000.0);
    // The source kind and its flags hold for the whole block.
    const bool stream = streamActive.load();
    const bool liveInput = liveActive.load();
    // A stream wins over live input when both are active; liveInput still decides whether the live
    // statistics are kept.
    const bool live = !stream && liveInput;
    // Must follow applyRequests, so that a seek carried out there is where this block starts.
    uint64_t position = renderPosition.load();

    if (stream)
        followStreamEpoch(*this);
    // Lets a stream that ran dry start again from here, once its gate finds enough frames
    // buffered.
    if (stream && !streamStarted && !seekPending)
        streamGate(*this, rate);
    if (liveInput && !liveStarted)
        liveGate(*this, rate);

    float* outLeft = workLeft.data();
    float* outRight = workRight.data();
    uint32_t filled = 0;
    uint64_t liveMissing = 0;
    if (stream)
    {
        // A stream marked to keep its rate is stopped if the output differs by more than 0.5 Hz;
        // the whole block counts as lost frames.
        if (play && streamKeepsItsRate && current != nullptr
            && std::fabs(rate - static_cast<double>(current->sampleRate)) > 0.5)
        {
            playing = false;
            apiXruns += frames;
        }
        else if (play && streamStarted && !seekPending)
        {
            // The end flag first: frames written before it are then all visible in the count.
            const bool eof = streamEof;
            const uint32_t available = takeFromRing<streamRingSize>(&streamRingLeft[0], &streamRingRight[0],
                                                                    streamWrite, streamRead, frames, outLeft, outRight);
            // The worker sleeps on a full ring; woken once seconds of room wait, it refills them in
            // one run of reads rather than a wake per block or per read. At the stream's end it has
            // nothing to read.
            const uint64_t held =
                streamWrite.load(std::memory_order_relaxed) - streamRead.load(std::memory_order_relaxed);
            if (available > 0 && !eof && streamRingSize - held >= decodeTopUpFrames)
                wakeBell.ring();
            // Only frames really played move the position, so the silence of an underrun does not
            // run the clock ahead.
            position += available;
            filled = available;
            if (available < frames)
            {
                if (eof)
                {
                    ended = true;
                    playing = false;
                    wakeBell.ring(); // the worker hands the ring's memory back
                }
                else
                {
                    // Over the network the next start waits for the 6 s prebuffer in streamGate; a
                    // local stream waits for its usual short one.
                    if (streamIsNetwork)
                        networkRebuffer = true;
                    streamStarted = false;
                    ++apiXruns;
                }
            }
        }
    }
    else if (live)
    {
        if (liveStarted)
        {
            const uint32_t available = takeFromRing<liveRingSize>(&liveRingLeft[0], &liveRingRight[0], liveWrite,
                                                                  liveRead, frames, outLeft, outRight);
            filled = available;
            // Counted only once live input has started, so the silence during prebuffering is not
            // an underrun.
            liveMissing = frames - available;
        }
    }
    else if (play && holdsPcm(current.get()))
    {
        // Never play a file at another rate than its own: stop instead.
        if (std::fabs(rate - static_cast<double>(current->sampleRate)) > 0.5)
        {
            playing = false;
            apiXruns += frames;
        }
        else
        {
            const uint64_t length = current->left.size();
            // With 1000 frames, position 900 and a block of 256, 100 frames are copied, 156 stay
            // silent and the track ends. A file that ends exactly with a block is marked as ended
            // one block later, when nothing is left to copy.
            const auto available =
                static_cast<uint32_t>(std::min<uint64_t>(position < length ? length - position : 0, frames));
            std::copy_n(current->left.data() + position, available, outLeft);
            std::copy_n(current->right.data() + position, available, outRight);
            position += available;
            filled = available;
            if (available < frames)
            {
                ended = true;
                playing = false;
            }
        }
    }
    // The buffers still hold the previous block's output, which would be heard again without this.
    // When no source played, filled is 0 and the whole block becomes silence.
    std::fill(outLeft + filled, outLeft + frames, 0.0f);
    std::fill(outRight + filled, outRight + frames, 0.0f);
    if (midBlockHookForTesting != nullptr)
        midBlockHookForTesting(*this);
    // While the audio thread runs, seeks are carried out only by applyRequests at the top, so this
    // store cannot overwrite one asked for during the block.
    renderPosition = position;

    if (liveMissing > 0)
    {
        ++liveUnderruns;
        liveUnderrunFrames += liveMissing;
        liveStarted = false;
    }

    if (applyDsp)
    {
        mixBlock(frames, current != nullptr && current->hasDsdPayload, liveInput);
        return;
    }
    const auto levels = measure(outLeft, outRight, frames);
    storeRelaxed(rms, levels.rms);
    storeRelaxed(peak, levels.peak);
    storeRelaxed(crestDb, levels.crestDb);
    storeRelaxed(airEnergy, levels.airEnergy);
}

// Runs the mix stage on audio already in the work buffers, without pulling a source. The frames
// must fit the size given to prepareRenderState.
void WasapiDuplexEngine::renderMix(uint32_t frames, bool dsdSource, bool liveStatistics)
{
    if (tube == nullptr || frames == 0)
        return;
    applyRequests();
    mixBlock(frames, dsdSource, liveStatistics);
}

// Works in place, and the order matters: the live input level is taken first, then come the mode's
// processor and the DSD gain, and only then the analyzer feed and the meters, which so show what
// is heard.
void WasapiDuplexEngine::mixBlock(uint32_t frames, bool dsdSource, bool liveStatistics)
{
    float* left = workLeft.data();
    float* right = workRight.data();

    if (liveStatistics)
    {
        double energy = 0.0;
        for (uint32_t j = 0; j < frames; ++j)
        {
            const float m = (left[j] + right[j]) / 2.0f;
            energy += static_cast<double>(m) * m;
        }
        livePreDspRms = static_cast<float>(std::sqrt(energy / frames));
    }

    // Read once, so the processor, the gain and the live statistics agree on the mode for the
    // whole block.
    const int32_t currentMode = mode.load();
    switch (currentMode)
    {
    case TUBE:
        tube->process(left, right, frames);
        break;
    case VINYL:
        vinyl->process(left, right, frames);
        break;
    case AURA:
        if (roomFir.active.load(std::memory_order_acquire) && roomFir.partitionCount > 0)
            roomFir.process(left, right, frames);
        break;
    default:
        break;
    }

    // A sample of 0.2 becomes 0.796 with the default gain and passes unchanged; from about 0.224
    // upwards the limiter begins to bend it.
    if (dsdSource && currentMode >= DIRECT && currentMode <= AURA)
    {
        const float gain = currentMode == VINYL ? dsdGainVinyl : dsdGainDefault;
        for (uint32_t j = 0; j < frames; ++j)
        {
            left[j] = softLimit(left[j] * gain);
            right[j] = softLimit(right[j] * gain);
        }
    }

    const double rate = std::max(outputRate.load(), 8000.0);
    // Keeps the analyzer's rate near 48000 Hz: 192000 Hz takes every 4th frame, while 44100 Hz
    // gives 0, raised to 1 so that the loop below advances.
    const auto decimation = std::max<uint32_t>(1, static_cast<uint32_t>(std::floor(rate / 48000.0)));
    std::atomic_ref<uint32_t>(analyzerDecimation).store(decimation, std::memory_order_relaxed);
    uint64_t write = analyzerWrite.load(std::memory_order_relaxed);
    const uint64_t read = analyzerRead.load(std::memory_order_acquire);
    for (uint32_t j = 0; j < frames; j += decimation)
    {
        if (write - read >= analyzerRingSize)
            break; // ring full: the rest of the block is dropped
        analyzerRing[write % analyzerRingSize] = (left[j] + right[j]) / 2.0f;
        ++write;
    }
    analyzerWrite.store(write, std::memory_order_release);
    // The read count may be older than the analyzer's: at worst a wake too many, never one missed.
    if (write - read >= analysisLength)
        analyzerBell.ring();

    const auto levels = measure(left, right, frames);
    storeRelaxed(rms, levels.rms);
    storeRelaxed(peak, levels.peak);
    storeRelaxed(crestDb, levels.crestDb);
    storeRelaxed(airEnergy, levels.airEnergy);

    if (liveStatistics)
    {
        livePostDspRms = levels.rms;
        liveMode = currentMode;
        liveFramesRendered += frames;
    }
}

// Waits until a whole analysis of samples is in the ring, copies the newest ones and smooths the
// result into the band meters. Older samples are skipped, so a late thread catches up instead of
// falling further behind.
void WasapiDuplexEngine::analyzerThreadMain()
{
    MeterBandAnalysis analysis;
    std::array<float, analysisLength> samples{};

    while (!stopRequested)
    {
        ++analyzerPasses;
        // Taken before the count is read: a ring arriving between the check and the sleep is then
        // newer than the ticket and is not missed.
        const uint32_t ticket = analyzerBell.ticket();
        const uint64_t write = analyzerWrite.load(std::memory_order_acquire);
        if (write - analyzerRead.load(std::memory_order_relaxed) < analysisLength)
        {
            // The audio thread rings once a whole analysis waits, and stop rings.
            if (!stopRequested)
                analyzerBell.sleepPast(ticket);
            continue;
        }
        for (size_t j = 0; j < analysisLength; ++j)
            samples[j] = analyzerRing[(write - analysisLength + j) % analyzerRingSize];
        // Moves past everything written up to the load above, and only after the copy, since the
        // audio thread may reuse the slots from here on.
        analyzerRead.store(write, std::memory_order_release);

        const uint32_t decimation =
            std::max<uint32_t>(1, std::atomic_ref<uint32_t>(analyzerDecimation).load(std::memory_order_relaxed));
        // The rate the samples really have in the ring: 192000 Hz with a decimation of 4 is 48000
        // Hz.
        const double fs = outputRate.load() / decimation;
        if (fs < 8000.0)
            continue;
        const auto levels = analysis.measure(samples.data(), fs);
        // A band without a result drops straight to -120; the others move 22% of the way to the
        // new value. From -120 with a reading of -20 the meter goes to -4.4 - 93.6 = -98.
        for (size_t band = 0; band < bands.size(); ++band)
        {
            if (!levels[band])
                storeRelaxed(bands[band], -120.0f);
            else
                storeRelaxed(bands[band], static_cast<float>(0.22 * *levels[band] + 0.78 * loadRelaxed(bands[band])));
        }
    }
}

void WasapiDuplexEngine::startAnalyzerThread()
{
    analyzerThread = std::thread([this] { analyzerThreadMain(); });
}

void WasapiDuplexEngine::silenceLevels()
{
    for (auto& band : bands)
        storeRelaxed(band, -120.0f);
    for (float* level : {&rms, &peak, &crestDb, &airEnergy})
        storeRelaxed(*level, 0.0f);
}

// The values are read one after another while the audio and analyzer threads go on writing, so a
// snapshot may mix neighbouring blocks.
MeterSnapshot WasapiDuplexEngine::meterSnapshot() const
{
    MeterSnapshot snapshot;
    for (size_t band = 0; band < bands.size(); ++band)
        snapshot.bands[band] = loadRelaxed(bands[band]);
    snapshot.rms = loadRelaxed(rms);
    snapshot.peak = loadRelaxed(peak);
    snapshot.crestDb = loadRelaxed(crestDb);
    snapshot.airEnergy = loadRelaxed(airEnergy);
    return snapshot;
}

std::vector<float> WasapiDuplexEngine::levelOverview() const
{
    const auto current = source.load(std::memory_order_acquire);
    return current != nullptr ? current->overview : std::vector<float>{};
}

// Converts the loaded DSD data to PCM so that pullSource can play it like any other file. Returns
// true at once if the PCM is already there, and false with a message when no DSD file is loaded or
// the conversion fails.
bool WasapiDuplexEngine::buildDsdProcessingView(std::wstring& error)
{
    error.clear();
    const auto current = source.load(std::memory_order_acquire);
    if (current == nullptr || !current->hasDsdPayload)
    {
        error = L"Lumentide DSD processing view: nessun file DSD caricato.";
        return false;
    }
    if (hasPcmView())
        return true;
    // Built in locals, so a failed conversion leaves the record as it was.
    std::vector<float> left, right;
    uint32_t viewRate = 0;
    if (!codec::AudioDecoder::buildDsdPcmView(current->dsdLeft, current->dsdRight, current->dsdRate, current->lsbFirst,
                                              left, right, viewRate, error))
        return false;
    // The published record changes in place: callers run this only while no output plays it.
    current->left = std::move(left);
    current->right = std::move(right);
    current->sampleRate = viewRate;
    current->totalFrames = current->left.size();
    return true;
}

void WasapiDuplexEngine::resetOutputStatistics()
{
    for (auto* counter : {&apiXruns, &dspLate, &timingMisses, &starvation, &worstDspMicros, &worstJitterMicros})
        counter->store(0);
    consecutiveLateWakes = 0;
    primed = false;
    primeWaits = 0;
    warmupCallbacks = 0;
    warmupDone = false;
}

bool WasapiDuplexEngine::prepareDsp(TubeEngine* tubeEngine, double rate, uint32_t blockFrames)
{
    // Written as a negated range so that a NaN rate is refused too. The rings are reserved only
    // once rate and block size have passed.
    if (!(rate >= 8000.0 && rate <= 768000.0) || blockFrames == 0 || !reserveRings())
        return false;
    tube = tubeEngine;
    stopRequested = false;
    exclusive = false;
    resetOutputStatistics();
    prepareRenderState(rate, blockFrames);
    analyzerWrite = 0;
    analyzerRead = 0;
    // From here on post queues requests for the audio thread instead of carrying them out itself,
    // so buffers and processors have to be ready before this.
    running = true;
    // Assigning over a std::thread that is still joinable would terminate the program.
    if (!analyzerThread.joinable())
        startAnalyzerThread();
    return true;
}

// Sizes the work buffers and readies every processor for the new rate. It allocates and touches
// the render state, so it must not overlap a block being rendered.
void WasapiDuplexEngine::prepareRenderState(double rate, uint32_t blockFrames)
{
    workLeft.assign(blockFrames, 0.0f);
    workRight.assign(blockFrames, 0.0f);
    outputRate = rate;
    bufferFrames = blockFrames;
    roomFir.prepare(rate);
    if (tube != nullptr)
    {
        tube->prepare(rate, blockFrames);
        tube->reset();
    }
    vinyl->prepare(rate, blockFrames);
    vinyl->reset();
}

} // namespace lumentide::app
