/*
 * Drives parts of a RadioHostSession on the calling thread and gathers what it reports, with a
 * scripted program in place of the real host. The callbacks handed out by SessionEvents append to
 * its vectors under one mutex, and its accessors copy out under the same mutex, so a test can read
 * while a session reports. ScriptedHost sets the host program for its lifetime and reads back the
 * log that runs leave in its folder. The remaining helpers find leftover pipes and compute the
 * samples a correct conversion must deliver.
 */
#include "SessionHarness.h"

#include "platform/ipc/InboundPipe.h"
#include "tests/support/radio/ScriptedSignal.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace lumentide::app
{
// Clears the stop flag first, so a stop left from earlier use of the session does not carry over
// into this run.
int RadioHostSessionTestAccess::runOnce(RadioHostSession& session, const std::wstring& url,
                                        const std::wstring& codecText)
{
    session.stopFlag = false;
    return session.runHostOnce(url, codecText);
}

// Replaces all four callbacks, so an empty function passed here removes the one that was set. The
// metadata callback is left alone; readTitles sets that.
void RadioHostSessionTestAccess::install(RadioHostSession& session, RadioHostSession::PcmCallback pcm,
                                         RadioHostSession::TextCallback status, RadioHostSession::TextCallback decoder,
                                         RadioHostSession::FormatCallback format)
{
    session.onPcm = std::move(pcm);
    session.onStatus = std::move(status);
    session.onDecoder = std::move(decoder);
    session.onFormat = std::move(format);
}

// lastTitle is a copy, so a change the reader makes to it does not reach the caller; the result
// and the metadata callback are what a test sees.
bool RadioHostSessionTestAccess::readTitles(RadioHostSession& session, const std::wstring& url,
                                            RadioHostSession::MetadataCallback metadata, std::wstring lastTitle)
{
    session.url = url;
    session.onMetadata = std::move(metadata);
    session.stopFlag = false;
    return session.readIcyConnection(lastTitle);
}
} // namespace lumentide::app

namespace lumentide::test
{
// Widens char by char without decoding, so a two-byte UTF-8 character would become two wide ones.
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring scriptUrl(const std::string& steps) { return wide("http://127.0.0.1/script?" + steps); }

// The lambda captures this, as do the three below, so the SessionEvents must outlive the session's
// use of them. The return value tells how many frames were taken: with acceptLimit 100, a call
// with 480 frames stores the first 100 and returns 100.
app::RadioHostSession::PcmCallback SessionEvents::pcm()
{
    return [this](const float* l, const float* r, unsigned long long frames) -> unsigned long long
    {
        std::lock_guard<std::mutex> guard(lock);
        const unsigned long long take = std::min(frames, acceptLimit);
        left.insert(left.end(), l, l + take);
        right.insert(right.end(), r, r + take);
        // Calls that take nothing leave no entry, so the block sizes add up to the frames stored.
        if (take > 0)
            blockSizes.push_back(take);
        return take;
    };
}

app::RadioHostSession::TextCallback SessionEvents::status()
{
    return [this](const std::wstring& text)
    {
        std::lock_guard<std::mutex> guard(lock);
        statuses.push_back(text);
    };
}

app::RadioHostSession::TextCallback SessionEvents::decoder()
{
    return [this](const std::wstring& text)
    {
        std::lock_guard<std::mutex> guard(lock);
        decoders.push_back(text);
    };
}

// Records the format and answers with outputRate, read under the lock.
app::RadioHostSession::FormatCallback SessionEvents::format()
{
    return [this](const app::RadioStreamFormat& format)
    {
        std::lock_guard<std::mutex> guard(lock);
        formats.push_back(format);
        return outputRate;
    };
}

std::vector<std::wstring> SessionEvents::decoderTexts() const
{
    std::lock_guard<std::mutex> guard(lock);
    return decoders;
}

// Gives an empty string both when nothing was reported and when the last text was empty;
// decoderTexts() tells the two apart.
std::wstring SessionEvents::lastDecoder() const
{
    std::lock_guard<std::mutex> guard(lock);
    return decoders.empty() ? std::wstring() : decoders.back();
}

// Counts the left channel alone, which is enough because pcm() adds the same number of samples to
// both sides.
uint64_t SessionEvents::framesDelivered() const
{
    std::lock_guard<std::mutex> guard(lock);
    return left.size();
}

size_t SessionEvents::formatCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return formats.size();
}

ScriptedHost::ScriptedHost()
{
    // The process id separates test processes running at once, and the counter separates the hosts
    // within one process.
    static int counter = 0;
    folder = (std::filesystem::temp_directory_path()
              / ("lt-radio-tests-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
                 .string();
    std::filesystem::create_directories(folder);
    app::radiohost::setHostProgramForTesting(SCRIPTED_RADIO_HOST);
}

ScriptedHost::~ScriptedHost()
{
    // The setting is global, so this also ends it for any other ScriptedHost still alive.
    app::radiohost::setHostProgramForTesting({});
    // The error_code overload reports failures without throwing, which matters inside a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// The log has one argument per line and a line "--" closing each run. The lines pid=7, host, a, --
// give one run {host, a}. A run whose "--" is not written yet is left out.
std::vector<std::vector<std::string>> ScriptedHost::runs() const
{
    std::vector<std::vector<std::string>> found;
    std::ifstream log(logPath());
    std::vector<std::string> current;
    for (std::string line; std::getline(log, line);)
    {
        if (line.rfind("pid=", 0) == 0)
            continue;
        if (line == "--")
        {
            found.push_back(current);
            current.clear();
        }
        else
        {
            current.push_back(line);
        }
    }
    return found;
}

std::vector<int> ScriptedHost::pids() const
{
    std::vector<int> found;
    std::ifstream log(logPath());
    for (std::string line; std::getline(log, line);)
        if (line.rfind("pid=", 0) == 0)
            found.push_back(std::stoi(line.substr(4)));
    return found;
}

// Signal 0 delivers nothing and just tests whether the process exists. An ended child that was not
// yet reaped still counts as existing, so this asks for both; any error but ESRCH counts as still
// there.
bool ScriptedHost::allHostsGone() const
{
    for (const int pid : pids())
        if (::kill(pid, 0) == 0 || errno != ESRCH)
            return false;
    return true;
}

std::vector<std::string> leftoverPipes()
{
    std::vector<std::string> found;
    // The underscores on both sides keep process 12 from matching a name that holds _123_.
    const std::string mine = "_" + std::to_string(::getpid()) + "_";
    std::error_code error;
    // With the error_code overload a missing folder gives an empty listing and no exception.
    for (const auto& entry : std::filesystem::directory_iterator(platform::ipc::InboundPipe::runtimeFolder(), error))
    {
        const std::string name = entry.path().filename().string();
        if (name.rfind("LumentideRadio", 0) == 0 && name.find(mine) != std::string::npos)
            found.push_back(name);
    }
    return found;
}

// Interpolates linearly between neighbouring source frames. From 44100 to 48000 the step is
// 0.91875, so output frame 1 lies at 0.91875 of the way from source frame 0 to frame 1.
void expectedConversion(uint64_t sourceFrames, uint32_t sourceRate, uint32_t outputRate, std::vector<float>& left,
                        std::vector<float>& right)
{
    left.clear();
    right.clear();
    const double step = static_cast<double>(sourceRate) / outputRate;
    // The position is summed up step by step; computing n * step could differ in the last bits.
    for (double position = 0.0;; position += step)
    {
        const auto i = static_cast<uint64_t>(std::floor(position));
        // Interpolation needs a following frame, so output ends at the last one: 4 source frames
        // at equal rates give 3 output frames.
        if (i + 1 > sourceFrames - 1)
            break;
        const double f = position - static_cast<double>(i);
        const float l0 = scriptedLeft(i), l1 = scriptedLeft(i + 1);
        const float r0 = scriptedRight(i), r1 = scriptedRight(i + 1);
        // The difference is taken in float, then widened to double, and the sum is rounded back to
        // float. Another order can change the last bits.
        left.push_back(static_cast<float>(l0 + static_cast<double>(l1 - l0) * f));
        right.push_back(static_cast<float>(r0 + static_cast<double>(r1 - r0) * f));
    }
}
} // namespace lumentide::test
