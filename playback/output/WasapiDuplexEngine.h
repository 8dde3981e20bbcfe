#pragma once

#include "engines/ListeningModeEngines.h"
#include "platform/audio/AudioSystem.h"
#include "playback/model/PlaybackTypes.h"
#include "playback/output/RoomFirConvolver.h"
#include "playback/output/SampleRing.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumentide::app
{
// The local player: holds the decoded source that plays and renders it. Its rings (about 72 MB) are
// reserved when an output, a stream or a live input first opens, before any thread reads them, and
// kept until the player goes; it is never copied or moved. Operations run on the message thread
// unless a comment says otherwise; the audio, analyzer and decode threads never lock anything here.
class WasapiDuplexEngine
{
public:
    // The decoded source, published whole through atomic shared-pointer stores.
    struct AudioFileData
    {
        std::vector<float> left;
        std::vector<float> right;         // a copy of left for a mono source
        uint32_t sampleRate = 0;          // for a streamed FLAC file the stream's rate (vectors empty)
        uint16_t bitsPerSample = 24;      // 24 when unknown
        uint16_t channels = 2;            // 2 when unknown
        std::wstring fileName;
        std::vector<uint8_t> dsdLeft;
        std::vector<uint8_t> dsdRight;
        uint32_t dsdRate = 0;
        bool lsbFirst = false;
        bool hasDsdPayload = false;
        std::vector<float> overview;      // level overview of a DSD source
        uint64_t totalFrames = 0;         // a stream's announced length; the full decode's length; 0 for WAV
    };

    static constexpr size_t analyzerRingSize = 32768;
    static constexpr size_t liveRingSize = size_t(1) << 20;
    static constexpr size_t streamRingSize = size_t(1) << 23;

    WasapiDuplexEngine();
    ~WasapiDuplexEngine();
    WasapiDuplexEngine(const WasapiDuplexEngine&) = delete;
    WasapiDuplexEngine& operator=(const WasapiDuplexEngine&) = delete;

    // Opens the output and starts the render and analyzer threads; false with the open's text.
    bool start(TubeEngine* tube, std::wstring& error);
    // Stops the output; safe when nothing runs. Leaves the source, playing and the inputs alone.
    void stop();
    // Full load by extension; replaces the source only on success. Never throws.
    bool loadFile(const std::wstring& path, std::wstring& error);
    // Switches a running output to another FLAC stream of the same format without stopping it.
    bool swapStreamingSource(const std::wstring& path, std::wstring& error);
    // Ends the streaming decode and clears its ring state.
    void stopStreamingDecoder();

    // Source accessors (any thread; one atomic load of the source each).
    bool hasLoadedFile() const;
    double lengthSeconds() const;
    uint32_t sourceSampleRate() const;
    uint16_t sourceBitsPerSample() const;
    bool hasDsdPayload() const;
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

    // Moves the play position; streamed files seek in the decode worker.
    void seekSeconds(double seconds);
    // Clears the tube engine and the room FIR before the next block (see dspResetRequested).
    void requestDspReset();

    // The vinyl engine the next player creates (null restores the real one).
    static std::function<std::unique_ptr<VinylEngine>()> vinylEngineFactoryForTesting;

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

    // ---- device output --------------------------------------------------------------------------
    // Body of the render thread: event-driven fills until stop; failures are counted, never reported.
    void renderThreadMain();
    // Fills one endpoint buffer in the stream format. Render thread.
    void fillRenderBuffer(uint8_t* buffer, uint32_t frames);

    // ---- members, in declaration order ----------------------------------------------------------
    TubeEngine* tube = nullptr;                 // the owner's engine while an output runs; not owned
    std::unique_ptr<VinylEngine> vinyl;         // the player's own vinyl engine
    std::thread renderThread;
    std::thread analyzerThread;
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> playing{false};           // the owner's play request; cleared at the end of the source
    std::atomic<bool> ended{false};             // end of the source reached; the owner clears it
    std::atomic<int32_t> mode{TUBE};            // PlaybackMode, read per block by the audio thread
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
    std::atomic<uint64_t> renderPosition{0};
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
    std::atomic<bool> comInitialized{false};    // no COM here; kept so the open/release logic reads as written
    uint32_t comThreadId = 0;
    std::vector<float> workLeft;
    std::vector<float> workRight;
    std::atomic<std::shared_ptr<AudioFileData>> source;
    RoomFirConvolver roomFir;
    SampleRing liveRingLeft{liveRingSize};
    SampleRing liveRingRight{liveRingSize};
    std::atomic<uint64_t> liveWrite{0};
    std::atomic<uint64_t> liveRead{0};
    std::atomic<bool> liveActive{false};
    std::atomic<uint32_t> liveRate{0};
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
    std::atomic<double> networkPrebufferSeconds{1.25};
    std::atomic<bool> networkRebuffer{false};
    std::atomic<uint64_t> streamWrite{0};
    std::atomic<uint64_t> streamRead{0};
    std::atomic<bool> streamActive{false};
    std::atomic<bool> streamStarted{false};
    std::atomic<bool> streamEof{false};
    std::atomic<bool> streamCancel{false};
    std::atomic<bool> seekPending{false};
    std::atomic<bool> streamIsNetwork{false};
    std::atomic<int64_t> seekTarget{-1};
    std::atomic<uint64_t> decodeGeneration{0};
    std::atomic<bool> workerWriting{false};
    std::thread decodeThread;
    // Bumped by the decode worker each time it restarts the ring (a seek, a new stream); the audio
    // thread then rewinds its own read counter, so only the consumer ever writes streamRead.
    std::atomic<uint64_t> streamEpoch{0};
    std::atomic<uint64_t> streamEpochSeen{0};   // written by the audio thread only
    std::atomic<bool> dspResetRequested{false}; // carried out by the audio thread before its next block
    std::mutex endpointLock;
    std::wstring endpointId;                    // guarded by endpointLock; empty selects the default

private:
    // Reserves every ring once (the analyzer's written through); false when memory runs out.
    bool reserveRings();
    bool loadWav(const std::wstring& path, std::wstring& error);
    bool loadThroughCodecCore(const std::wstring& path, std::wstring& error);
    bool openStreamingSource(const std::wstring& path, std::wstring& error);
    void streamDecodeWorker(std::wstring path, uint64_t generation, bool network);
    uint64_t streamReadForEpoch() const;
    void publish(std::shared_ptr<AudioFileData> record);
    void endDecodeWorker();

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
    void startAnalyzerThread();
    void startRenderThread();
};

// One little-endian WAV sample as a float: IEEE float (32-bit, tag 3) with non-finite values as 0
// and clamped to -1..+1; otherwise a signed integer scaled by 2^(bits-1).
float wavSampleToFloat(const uint8_t* sample, uint16_t bits, bool isFloat);
} // namespace lumentide::app
