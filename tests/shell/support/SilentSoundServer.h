#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lumentide::test
{
// The run command's private silent sound server (scripts/silent-sound-server.sh): PulseAudio with
// one null sink, reached through ALSA's "default" by a client given environment(). Stopped, and its
// runtime folder removed, with the object. `withMicrophone` adds a silent source, its default one,
// where a machine would have a microphone.
class SilentSoundServer
{
public:
    explicit SilentSoundServer(bool withMicrophone = false);
    ~SilentSoundServer();
    SilentSoundServer(const SilentSoundServer&) = delete;
    SilentSoundServer& operator=(const SilentSoundServer&) = delete;

    // False where the pulseaudio program is missing or cannot run at all.
    static bool available();

    bool isRunning() const { return !variables.empty(); }
    // What the script said when it did not start.
    const std::string& failure() const { return problem; }
    // PULSE_SERVER and PULSE_COOKIE for a client.
    const std::map<std::string, std::string>& environment() const { return variables; }
    // The server's private runtime folder.
    std::string runtimeFolder() const;
    // Whether every stream the server holds is corked (fed nothing, its client asleep) within the
    // seconds given.
    bool allStreamsCorkWithin(int seconds) const;
    void stop();

private:
    pid_t process = -1;
    std::map<std::string, std::string> variables;
    std::string problem;
};

// The null sink's monitor recorded with parec, 16-bit 44.1 kHz stereo, into a file read back as
// interleaved samples; stopped with the object.
class MonitorRecording
{
public:
    explicit MonitorRecording(const SilentSoundServer& server, const std::string& file);
    ~MonitorRecording();
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;

    bool isRunning() const { return process > 0; }
    std::vector<int16_t> samples() const;
    void stop();

private:
    std::string path;
    pid_t process = -1;
};
} // namespace lumentide::test
