#pragma once

#include "radio/session/RadioRateConverter.h"
#include "radio/session/RadioStreamFormat.h"
#include "radio/session/RadioHostLauncher.h"

#include "platform/net/HttpClient.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumentide::app
{
// Plays one radio station through the decoder host: a session thread runs the host on the
// station's stream candidates one after another, reads its pipe, converts to the output rate and
// hands the frames to onPcm; failed runs fall back to the next candidate or retry after a growing
// pause. Every callback but onMetadata runs on the session thread.
//
// start and stop come from the message thread and from Link handlers on other threads; they are
// serialised, never called from the session's own threads.
class RadioHostSession
{
public:
    using PcmCallback =
        std::function<unsigned long long(const float* left, const float* right, unsigned long long frames)>;
    using TextCallback = std::function<void(const std::wstring&)>;
    using MetadataCallback = std::function<void(const std::wstring& artist, const std::wstring& title)>;
    using FormatCallback = std::function<unsigned(const RadioStreamFormat&)>;

    // Results of one host run.
    enum RunResult
    {
        runStopped = 0,    // stopped, or audio was delivered and the stream then ended
        runFailed = 2,     // try a fallback
        runHostCrashed = 3 // the host died of an exception before any audio
    };

    // Exit code of a host the session killed (0x4C54, "LT").
    static constexpr uint32_t killedHostExitCode = 19540;

    RadioHostSession() = default;
    ~RadioHostSession();
    RadioHostSession(const RadioHostSession&) = delete;
    RadioHostSession& operator=(const RadioHostSession&) = delete;

    // Stops a running session, then starts the chain on url and its alternates (duplicates and
    // empty entries dropped); false, with nothing started, for an empty url or no onPcm.
    bool start(const std::wstring& url, PcmCallback onPcm, TextCallback onStatus, MetadataCallback onMetadata,
               const std::vector<std::wstring>& alternateUrls, const std::vector<std::wstring>& alternateCodecs,
               const std::wstring& codec, TextCallback onDecoder, FormatCallback onFormat);

    // Ends the host and the readers and joins their threads.
    void stop();

    bool isRunning() const { return running.load(); }
    // Called on the session thread when the chain ends on its own (stream over, every candidate
    // failed), never after stop. Set it while no session runs.
    void setEndedCallback(std::function<void()> ended);
    // The request the title reader sends (user agent, headers, time-outs).
    static platform::net::HttpRequestOptions icyRequestOptions();
    uint32_t currentOutputRate() const { return outputRate.load(); }

    // Tests take the pauses between runs (100 ms steps) instead of waiting them out.
    void setPauseStepForTesting(std::function<void(std::chrono::milliseconds)> step);

private:
    friend class RadioHostSessionTestAccess; // runs single host runs in the tests

    struct RunState
    {
        std::wstring codecText;
        uint32_t sourceRate = 0;
        uint32_t sourceChannels = 0;
        uint32_t bitsPerSample = 0;
        uint32_t codecValue = 0;
        bool negotiated = false;
        bool audioDelivered = false;
        uint32_t errorResult = 0;
        uint32_t errorStage = 0;
        bool errorSeen = false;
    };

    int runHostOnce(const std::wstring& runUrl, const std::wstring& codecText);
    bool negotiateFormat();
    void terminateHost();
    void runCandidateChain();
    // Body of the title thread: reads StreamTitle changes on a connection of its own and reports
    // each new one through onMetadata; connects again after a pause whenever a connection fails or
    // ends, for as long as the audio session lives.
    void readIcyMetadata();
    // One title connection; true only when it reported a new title. One that could not begin (no
    // answer, no metadata interval) or ended without one (closed at once, audio without titles,
    // the same title again) is false, so the loop waits longer before the next.
    bool readIcyConnection(std::wstring& lastTitle);
    void stopLocked();

    void readRecords(platform::ipc::InboundPipe& pipe, bool& writerClosed);
    // False when the stop flag cut delivery short.
    bool deliver(const float* left, const float* right, uint64_t frames);
    void pause(int seconds);
    void report(const TextCallback& callback, const std::wstring& text) const;

    std::wstring url;
    std::vector<std::wstring> candidateUrls;
    std::vector<std::wstring> candidateCodecs;
    uint64_t candidateIndex = 0;
    std::atomic<uint32_t> outputRate{48000};
    PcmCallback onPcm;
    TextCallback onStatus;
    MetadataCallback onMetadata;
    TextCallback onDecoder;
    FormatCallback onFormat;
    std::function<void()> onEnded;
    std::wstring primaryCodec;
    std::thread sessionThread;
    std::thread icyThread;
    std::atomic<bool> stopFlag{false};
    std::atomic<bool> running{false};

    std::mutex hostLock;
    std::shared_ptr<platform::ipc::InboundPipe> hostPipe;
    std::shared_ptr<platform::process::ChildProcess> hostProcess;

    // Session thread only.
    RunState run;
    RadioRateConverter converter;
    std::vector<uint8_t> payload;
    std::vector<float> splitLeft;
    std::vector<float> splitRight;

    std::mutex lifecycleLock;
    std::mutex pauseLock;
    std::condition_variable pauseWake;
    std::function<void(std::chrono::milliseconds)> pauseStep;
};
} // namespace lumentide::app
