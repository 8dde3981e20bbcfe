#pragma once
// Drives RadioHostSession against the scripted stand-in host and records what it reports.
#include "radio/session/RadioHostSession.h"

#include <mutex>
#include <string>
#include <vector>

namespace lumentide::app
{
// Runs single host runs on the test's thread, with the callbacks a session start would install.
class RadioHostSessionTestAccess
{
public:
    static int runOnce(RadioHostSession& session, const std::wstring& url, const std::wstring& codecText);
    static void install(RadioHostSession& session, RadioHostSession::PcmCallback pcm,
                        RadioHostSession::TextCallback status, RadioHostSession::TextCallback decoder,
                        RadioHostSession::FormatCallback format);
    // Runs one connection of the title reader on the test's thread until it ends; true when the
    // reader counts it as one that brought a new title (the next connection then follows at once).
    static bool readTitles(RadioHostSession& session, const std::wstring& url,
                           RadioHostSession::MetadataCallback metadata, std::wstring lastTitle = {});
};
} // namespace lumentide::app

namespace lumentide::test
{
// ASCII text as a wide string.
std::wstring wide(const std::string& text);

// A URL whose query is the stand-in host's script.
std::wstring scriptUrl(const std::string& steps);

// What a session reported, gathered from whichever thread reported it.
struct SessionEvents
{
    mutable std::mutex lock;
    std::vector<std::wstring> statuses;
    std::vector<std::wstring> decoders;
    std::vector<app::RadioStreamFormat> formats;
    std::vector<float> left;
    std::vector<float> right;
    std::vector<uint64_t> blockSizes;
    unsigned outputRate = 48000;            // what onFormat answers
    unsigned long long acceptLimit = ~0ull; // frames onPcm takes per call (0: none)

    app::RadioHostSession::PcmCallback pcm();
    app::RadioHostSession::TextCallback status();
    app::RadioHostSession::TextCallback decoder();
    app::RadioHostSession::FormatCallback format();

    std::vector<std::wstring> decoderTexts() const;
    std::wstring lastDecoder() const;
    uint64_t framesDelivered() const;
    size_t formatCount() const;
};

// The scripted host runs in this test's own folder; its log names every run.
class ScriptedHost
{
public:
    ScriptedHost();
    ~ScriptedHost();

    // A log file the host appends its id and arguments to.
    std::string logPath() const { return folder + "/runs.log"; }
    std::string logStep() const { return "log=" + logPath(); }
    // Each run's arguments (program name first), in order.
    std::vector<std::vector<std::string>> runs() const;
    std::vector<int> pids() const;
    // Every logged host has ended and been reaped.
    bool allHostsGone() const;

private:
    std::string folder;
};

// Pipe sockets of this process still in the runtime folder.
std::vector<std::string> leftoverPipes();

// Frames of the scripted signal resampled the way the session must, computed on the whole stream.
void expectedConversion(uint64_t sourceFrames, uint32_t sourceRate, uint32_t outputRate, std::vector<float>& left,
                        std::vector<float>& right);
} // namespace lumentide::test
