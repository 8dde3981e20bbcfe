#pragma once

#include "engines/ListeningModeEngines.h"
#include "platform/audio/AudioSystem.h"
#include "playback/decoding/WavContainer.h"
#include "playback/model/PlaybackTypes.h"
#include "playback/output/DeviceSample.h"
#include "playback/output/Doorbell.h"
#include "playback/output/OutputEngineStatus.h"
#include "playback/output/RenderRequestChannel.h"
#include "playback/output/RoomFirConvolver.h"
#include "playback/output/SampleRing.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumentide::codec
{
class WavStreamReader;
}

namespace lumentide::platform
{
class ShareAsk;
}

namespace lumentide::app
{
// The local player: holds the decoded source that plays and renders it. Its rings (about 76 MB) are
// reserved when an output, a stream or a live input first opens, before any thread reads them, and
// kept until the player goes; it is never copied or moved. Operations run on the message thread
// unless a comment says otherwise; the audio, analyzer and decode threads never lock anything here. The message thread
// changes the render state (position, stream seek, DSP reset, mode) only through requests the audio thread carries out
// at the start of its next block.
class WasapiDuplexEngine final : public OutputEngineStatus
{
public:
    // The decoded source, published whole through atomic shared-pointer stores.
    struct AudioFileData
    {
        std::vector<float> left;
        std::vector<float> right;    // a copy of left for a mono source
        uint32_t sampleRate = 0;     // for a streamed file the stream's rate (vectors empty)
        uint16_t bitsPerSample = 24; // 24 when unknown
        uint16_t channels = 2;       // 2 when unknown
        std::wstring fileName;
        std::vector<uint8_t> dsdLeft;
        std::vector<uint8_t> dsdRight;
        uint32_t dsdRate = 0;
        bool lsbFirst = false;
        bool hasDsdPayload = false;
        std::vector<float> overview; // level overview of a DSD source
        uint64_t totalFrames = 0;    // a stream's length (announced by a FLAC file); the full decode's length
    };

    static constexpr size_t analyzerRingSize = 32768;
    static constexpr size_t liveRingSize = size_t(1) << 20;
    static constexpr size_t streamRingSize = size_t(1) << 23;
    static constexpr size_t decodeRoomToWake = 16384; // the decode worker's largest read
    // The room in the stream ring at which the audio thread wakes the decode worker: seconds of
    // sound at once (2.7 s at 96 kHz) rather than a wake per largest read.
    static constexpr size_t decodeTopUpFrames = size_t(1) << 18;

    WasapiDuplexEngine();
    ~WasapiDuplexEngine() override;
    WasapiDuplexEngine(const WasapiDuplexEngine&) = delete;
    WasapiDuplexEngine& operator=(const WasapiDuplexEngine&) = delete;

    // Opens the output and starts the render and analyzer threads; false with the open's text.
    bool start(TubeEngine* tube, std::wstring& error);
    // Stops the output; safe when nothing runs. Leaves the source, playing and the inputs alone; the
    // levels read silence, as nothing sounds.
    void stop();
    // What a load reads of a file before the player takes it in: made on any thread (for a track on a
    // share, on a worker, as the share may not answer), touching nothing of any player. A WAV file's
    // header and a FLAC file's format are read, other files decoded whole.
    struct PreparedSource
    {
        PreparedSource();
        ~PreparedSource();
        PreparedSource(PreparedSource&&) noexcept;
        PreparedSource& operator=(PreparedSource&&) noexcept;

        std::wstring path;
        std::shared_ptr<AudioFileData> record;       // null when the file did not load
        std::unique_ptr<codec::WavStreamReader> wav; // a WAV file's reader, past its header
        bool flacStream = false;                     // a FLAC file, which its decode worker opens again
        std::wstring error;                          // why it did not load
    };
    // `buildPcmView`: a DSD file gets its PCM view too (any mode but DIRECT). Never throws.
    static PreparedSource prepareSource(const std::wstring& path, bool buildPcmView);
    // Full load by extension; replaces the source, and ends its stream, only on success. Never
    // throws.
    bool loadFile(const std::wstring& path, std::wstring& error);
    // The load's second half: the prepared source becomes the player's (message thread). False with
    // the prepared error, or when memory runs out.
    bool loadPrepared(PreparedSource prepared, std::wstring& error);
    // Switches a running output to another FLAC stream of the same format without stopping it. A WAV
    // file streams too, but only through loadFile.
    bool swapStreamingSource(const std::wstring& path, std::wstring& error);
    // The same with a prepared source; false, leaving it as it was, when it cannot switch.
    bool swapStreamingSource(PreparedSource& prepared, std::wstring& error);
    // Ends the streaming decode and clears its ring state.
    void stopStreamingDecoder();
    // How long the stream's decode worker has waited on the share its file lies on since the share
    // last answered (0 for a local file, or while it waits on nothing). Message thread.
    int64_t streamShareSilenceMs() const;
    // Lets the source go with its stream, so that nothing is loaded; only while no output runs.
    void unloadSource();

    // Source accessors (any thread; one atomic load of the source each).
    bool hasLoadedFile() const;
    double lengthSeconds() const;
    uint32_t sourceSampleRate() const;
    uint16_t sourceBitsPerSample() const;
    bool hasDsdPayload() const;
    // The loaded source's format from one snapshot, so its parts never mix two tracks (the live
    // input's rate, bits and channels while one plays). Any thread.
    struct SourceFormat
    {
        std::wstring fileName;
        uint32_t sampleRate = 0;
        uint16_t bitsPerSample = 0;
        uint16_t channels = 0;
        double lengthSeconds = 0.0;
        bool dsd = false;
    };
    SourceFormat sourceFormat() const;
    bool hasPcmView() const;

    // Live input: the owner begins it once the format is known; the producer thread pushes frames
    // (never blocking, never overwriting unread frames) and gets the count it accepted.
    void beginLiveStream();
    size_t pushLiveFrames(const float* left, const float* right, size_t frames);
    static double livePrebufferFor(int32_t playbackMode);

    // Levels of the playing path and the level overview of a DSD source.
    MeterSnapshot meterSnapshot() const;
    std::vector<float> levelOverview() const;
    // Fills the PCM view of a loaded DSD source while no output runs; false with the reason.
    bool buildDsdProcessingView(std::wstring& error);

    // ---- requests: message thread; the audio thread carries them out at the start of its next block,
    // or they are done at once while no audio thread runs --------------------------------------------
    // Moves the play position and clears the DSP; streamed files seek in the decode worker.
    void seekSeconds(double seconds);
    // Clears the tube engine and the room FIR before the next block.
    void requestDspReset();
    // The transport's stop: back to the first frame (a stream restarts its decode there).
    void rewind();
    // The listening mode the audio thread renders with from its next block.
    void setMode(int32_t newMode);
    // Live input ends: the live format, counters and flags go back to rest.
    void endLiveStream();
    // A mode change during live input: the prebuffer and statistics follow it and it primes again.
    void applyLiveMode(int32_t newMode);
    // The WASAPI endpoint the next open uses; empty selects the default.
    void setEndpointId(const std::wstring& id);
    std::wstring selectedEndpointId();

    // ---- what the model and the views read (any thread) ---------------------------------------
    // The mode last asked for.
    int32_t playbackMode() const;
    // The next source frame to render, a seek that is still on its way counted as done.
    uint64_t renderPositionFrames() const;
    // Frames per second of renderPosition: the output's rate while one is open, else the source's.
    double positionRate() const;
    bool isRunning() const override { return running.load(); }
    double positionSeconds() const override;
    double outputSampleRate() const override { return outputRate.load(); }
    uint64_t xrunCount() const override { return apiXruns.load(); }
    uint64_t dspLateCount() const override { return dspLate.load(); }
    bool isExclusive() const { return exclusive.load(); }
    uint16_t sourceChannelCount() const;

    // The live input as the views show it, read field by field (the values may mix two blocks).
    struct LiveSnapshot
    {
        int32_t mode = 0;
        uint64_t framesRendered = 0;
        uint64_t underruns = 0;
        uint64_t underrunFrames = 0;
        uint64_t bufferedFrames = 0;
        bool started = false;
        float preDspRms = 0.0f;
        float postDspRms = 0.0f;
    };
    LiveSnapshot liveSnapshot() const;

    // Audio thread: carries out every waiting request. isBufferReady, pullSource, renderMix and
    // fillRenderBuffer call it first, so nothing changes the render state inside a block.
    void applyRequests();
    // How long a request waits for room in a full channel while an audio thread runs, and how many
    // were dropped after that wait (message thread).
    static constexpr std::chrono::milliseconds postWaitLimit{250};
    uint64_t droppedRequests() const { return requestsDropped; }

    // The vinyl engine the next player creates (null restores the real one).
    static std::function<std::unique_ptr<VinylEngine>()> vinylEngineFactoryForTesting;
    // Called by pullSource between taking the render position and storing it back (audio thread).
    static void (*midBlockHookForTesting)(WasapiDuplexEngine&);
    // Called by the decode worker before each read with the frames its ring has received since the
    // stream (re)started (decode thread); set it only while no worker runs.
    static std::function<void(uint64_t written)> decodeReadHookForTesting;
    // Tests stand in for what a load and the render thread leave behind (message thread, no output
    // running).
    void publishSourceForTesting(std::shared_ptr<AudioFileData> record) { publish(std::move(record)); }
    void setRenderStateForTesting(bool isPlaying, uint32_t frames, uint64_t starved, uint64_t misses)
    {
        playing = isPlaying;
        bufferFrames = frames;
        starvation = starved;
        timingMisses = misses;
    }

    // The published source (any thread): one atomic load.
    std::shared_ptr<AudioFileData> loadedSource() const { return source.load(std::memory_order_acquire); }

    // ---- render path ----------------------------------------------------------------------------
    // The prebuffer gate. Audio thread.
    bool isBufferReady();
    // Fills the work buffers with the next frames of the source, then mixes (applyDsp) or only
    // measures them. Audio thread; problems count in apiXruns.
    void pullSource(uint32_t frames, bool applyDsp);
    // Listening-mode DSP, DSD make-up gain, analyzer feed and meters on the work buffers in place.
    // Audio thread.
    void renderMix(uint32_t frames, bool dsdSource, bool liveStatistics);
    // Readies the DSP and the analyzer for an output other than the device stream (no render
    // thread). Message thread; false for a rate outside 8000..768000 Hz or 0 block frames.
    bool prepareDsp(TubeEngine* tubeEngine, double rate, uint32_t blockFrames);
    // Body of the analyzer thread: twelve band levels from the newest 2048 mid samples, until stop.
    void analyzerThreadMain();
    // Asks every thread to stop and ends the analyzer thread (message thread).
    void stopAnalyzerThread();

    // ---- device output --------------------------------------------------------------------------
    // Body of the render thread: event-driven fills until stop; failures are counted, never reported.
    void renderThreadMain();
    // Fills one endpoint buffer in the stream format. Render thread.
    void fillRenderBuffer(uint8_t* buffer, uint32_t frames);
    // The device-sample converter the open stream format uses (chosen once per open).
    DeviceSampleWriter deviceWriter() const { return sampleWriter; }

    // ---- members, in declaration order ----------------------------------------------------------
    TubeEngine* tube = nullptr;         // the owner's engine while an output runs; not owned
    std::unique_ptr<VinylEngine> vinyl; // the player's own vinyl engine
    std::thread renderThread;
    std::thread analyzerThread;
    // Rung when there may be work again for a thread that sleeps: a play or live request, a render
    // request, stop, room in the stream ring, a stream seek or cancel.
    Doorbell wakeBell;
    // Rung when a whole analysis waits in the analyzer ring, and by stop.
    Doorbell analyzerBell;
    std::atomic<bool> running{false}; // message thread; the render thread clears it as it ends
    std::atomic<bool> stopRequested{false};
    RingingFlag playing{wakeBell};   // the owner's play request (message thread); the audio thread clears it at the end
    std::atomic<bool> ended{false};  // set by the audio thread at the end of the source; the owner clears it
    std::atomic<int32_t> mode{TUBE}; // PlaybackMode; written from mode requests by the audio thread
    std::atomic<bool> exclusive{true};
    std::atomic<double> outputRate{0.0};
    std::atomic<uint32_t> bufferFrames{0};
    std::atomic<uint64_t> apiXruns{0};
    std::atomic<uint64_t> dspLate{0};
    std::atomic<uint64_t> timingMisses{0};
    std::atomic<uint64_t> starvation{0};
    std::atomic<uint32_t> consecutiveLateWakes{0};
    std::atomic<uint64_t> worstDspMicros{0};
    std::atomic<uint64_t> worstJitterMicros{0};
    std::atomic<uint32_t> consecutiveSlowFills{0};
    std::atomic<bool> primed{false};
    std::atomic<uint32_t> primeWaits{0};
    std::atomic<int32_t> warmupCallbacks{0};
    std::atomic<bool> warmupDone{false};
    // While nothing plays the render thread stops the device once its tail is out and sleeps, and
    // the analyzer sleeps too; these count their passes and say when the device rests (any thread).
    std::atomic<bool> outputResting{false};
    std::atomic<uint64_t> renderPasses{0};
    std::atomic<uint64_t> analyzerPasses{0};
    std::atomic<uint64_t> renderPosition{0}; // audio thread (message thread while none runs)
    std::array<float, 12> bands{};
    float rms = 0.0f;
    float peak = 0.0f;
    float crestDb = 0.0f;
    float airEnergy = 0.0f;
    SampleRing analyzerRing{analyzerRingSize};
    std::atomic<uint64_t> analyzerWrite{0};
    std::atomic<uint64_t> analyzerRead{0};
    uint32_t analyzerDecimation = 0;
    std::unique_ptr<platform::audio::DeviceEnumerator> deviceEnumerator;
    std::unique_ptr<platform::audio::Device> device;
    std::unique_ptr<platform::audio::AudioClient> audioClient;
    std::unique_ptr<platform::audio::RenderClient> renderClient;
    platform::audio::WaveFormatExtensible* streamFormat = nullptr; // in task memory
    std::unique_ptr<platform::audio::Event> renderEvent;
    std::atomic<bool> comInitialized{false}; // no COM here; kept so the open/release logic reads as written
    uint32_t comThreadId = 0;
    std::vector<float> workLeft;
    std::vector<float> workRight;
    std::atomic<std::shared_ptr<AudioFileData>> source;
    RoomFirConvolver roomFir; // the owner installs a filter and sets its active flag (message thread)
    SampleRing liveRingLeft{liveRingSize};
    SampleRing liveRingRight{liveRingSize};
    std::atomic<uint64_t> liveWrite{0};
    std::atomic<uint64_t> liveRead{0};
    RingingFlag liveActive{wakeBell};  // beginLiveStream; the owner clears it when live input ends (message thread)
    std::atomic<uint32_t> liveRate{0}; // the live format: written by the owner (message thread)
    std::atomic<uint16_t> liveBits{0};
    std::atomic<uint16_t> liveChannels{0};
    std::atomic<uint64_t> liveUnderruns{0};
    std::atomic<uint64_t> liveUnderrunFrames{0};
    std::atomic<bool> liveStarted{false};
    std::atomic<double> livePrebufferSeconds{0.6};
    std::atomic<int32_t> liveMode{TUBE};
    std::atomic<uint64_t> liveFramesRendered{0};
    std::atomic<float> livePreDspRms{0.0f};
    std::atomic<float> livePostDspRms{0.0f};
    SampleRing streamRingLeft{streamRingSize};
    SampleRing streamRingRight{streamRingSize};
    std::atomic<double> networkPrebufferSeconds{1.25}; // the owner sets it before each load (message thread)
    std::atomic<bool> networkRebuffer{false};
    std::atomic<uint64_t> streamWrite{0};
    std::atomic<uint64_t> streamRead{0};
    std::atomic<bool> streamActive{false};
    std::atomic<bool> streamStarted{false}; // audio thread; the decode worker clears it when it restarts the ring
    std::atomic<bool> streamEof{false};
    std::atomic<bool> seekPending{false}; // set by seek requests on the audio thread; cleared by the decode worker
    std::atomic<bool> streamIsNetwork{false};
    // A WAV stream stops rather than play at another rate than its own, as a file held whole does.
    std::atomic<bool> streamKeepsItsRate{false};
    std::atomic<int64_t> seekTarget{-1}; // set by seek requests on the audio thread; taken by the decode worker
    std::atomic<uint64_t> decodeGeneration{0};
    // What the decode worker shares with the player. The worker holds `lock` whenever it touches the
    // player and lets it go only for its file calls and its sleeps. One let go while it waits in a
    // file call on a share (which may not answer for a minute, and cannot be interrupted) is left to
    // end on its own, and touches nothing of the player from then on.
    struct DecodeWorkerLink
    {
        std::mutex lock;
        bool released = false;           // under lock: the player no longer waits for the worker
        bool inShareCall = false;        // under lock: in a file call on a share
        std::atomic<bool> cancel{false}; // abandons the FLAC decoder's reads
        // A worker on a share waits on it for this ask (null for a local file).
        std::shared_ptr<platform::ShareAsk> ask;
    };
    std::shared_ptr<DecodeWorkerLink> decodeLink; // the running worker's; message thread
    std::thread decodeThread;
    std::atomic<uint64_t> decodePasses{0};
    std::atomic<uint64_t> decodeSleeps{0}; // times the decode worker went to sleep
    // Bumped by the decode worker each time it restarts the ring (a seek, a new stream); the audio
    // thread then rewinds its own read counter, so only the consumer ever writes streamRead.
    std::atomic<uint64_t> streamEpoch{0};
    std::atomic<uint64_t> streamEpochSeen{0}; // written by the audio thread only
    std::mutex endpointLock;
    std::wstring endpointId; // guarded by endpointLock; empty selects the default

private:
    // Reserves every ring once (the analyzer's written through); false when memory runs out.
    bool reserveRings();
    // The player takes in a prepared stream: its previous stream ends and the ring is reserved.
    bool takeStream(std::wstring& error);
    // Publishes a stream's record and starts its decode worker, which reads `wav` (opened by the load,
    // its first `prefilled` frames already in the ring) or, when that is null, the FLAC file at `path`.
    void beginStream(std::shared_ptr<AudioFileData> record, const std::wstring& path,
                     std::unique_ptr<codec::WavStreamReader> wav, uint64_t prefilled, bool atEnd);
    void streamDecodeWorker(std::wstring path, std::unique_ptr<codec::WavStreamReader> wav, uint64_t generation,
                            bool network, std::shared_ptr<DecodeWorkerLink> link);
    // Ends the decode worker: waits for it, unless it waits in a file call on a share, where it is left.
    void releaseDecodeWorker();
    uint64_t streamReadForEpoch() const;
    void publish(std::shared_ptr<AudioFileData> record);
    // The levels of a silent output; only while neither the render nor the analyzer thread runs.
    void silenceLevels();
    // Sends one request, or carries it out here while no audio thread runs. Message thread.
    void post(RenderRequestChannel::Request request);
    void carryOut(const RenderRequestChannel::Request& request);
    void resetDsp();
    // renderMix's work on a block whose requests were already carried out. Audio thread.
    void mixBlock(uint32_t frames, bool dsdSource, bool liveStatistics);
    // The stream ring's pages and the allocator's free memory back to the system. Only while
    // neither the decode worker nor the audio thread uses the ring.
    void returnStreamRing();

    // The device side: open, release, the render and analyzer threads.
    void resetOutputStatistics();
    // Work buffers, rate and block size, and the DSP engines prepared and reset for them.
    void prepareRenderState(double rate, uint32_t blockFrames);
    // Opens the endpoint (exclusive by the format ladder, else shared) and prepares the DSP. Message
    // thread; false with the Italian text, leaving what it opened to releaseWasapi.
    bool openWasapi(std::wstring& error);
    // Releases every device object and the stream state. Message thread; never fails.
    void releaseWasapi();
    bool openOutput(std::wstring& error);
    void releaseOutput();
    void signalRenderEvent();
    // Render thread: stops the device and sleeps until something is to play, a request waits or
    // stop is asked; restarts the device as the open first started it. False when the restart failed.
    bool restUntilWanted();
    // One silent buffer ahead of a start.
    void queueSilentBuffer(uint32_t frames);
    void startAnalyzerThread();
    void startRenderThread();

    // Requests from the message thread (one producer) to the audio thread (one consumer).
    RenderRequestChannel requests;
    uint64_t requestsSent = 0;              // message thread only
    uint64_t requestsDropped = 0;           // message thread only: given up on a full channel
    std::atomic<uint64_t> positionAsked{0}; // number of the last position request
    std::atomic<uint64_t> positionDone{0};  // number of the last one carried out
    std::atomic<uint64_t> askedPosition{0};
    std::atomic<uint64_t> modeAsked{0};
    std::atomic<uint64_t> modeDone{0};
    std::atomic<int32_t> askedMode{TUBE};
    DeviceSampleWriter sampleWriter = nullptr; // chosen by the open, read by the render thread
};

// One little-endian WAV sample as a float (the WAV reader's own conversion).
using codec::wavSampleToFloat;
} // namespace lumentide::app
