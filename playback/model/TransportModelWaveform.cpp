/*
 * Produces the list of levels drawn as a track's waveform and keeps cached lists as text files
 * keyed by track path. prepareWaveform picks one of three sources: the player's own overview for
 * DSD, the cache or else a live capture for a network track, and a background build for a local
 * file. Results go into liveWaveform under waveformLock. Each call raises waveformGeneration,
 * which makes an older build give up unpublished. One build thread exists at a time, so a request
 * made during a build is parked and picked up when that build ends.
 */
#include "playback/decoding/Mp3AudioFormat.h"
#include "platform/files/FileStatus.h"
#include "platform/files/TextFileLines.h"
#include "playback/model/TransportModel.h"
#include "playback/model/WaveformCacheText.h"
#include "platform/files/AppDataFolders.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/PathKey.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace lumentide::ui
{
namespace
{
constexpr size_t capturedLevels = 256;
// A built waveform has as many levels as a cache may hold.
constexpr int builtLevels = static_cast<int>(maxCachedWaveformLevels);
// Caps the frames read for one level, so a long track is sampled rather than read through: 1024
// levels of 4096 frames are at most 4,194,304 frames.
constexpr int buildWindowFrames = 4096;
} // namespace

juce::File waveformCacheFile(const juce::String& trackPath)
{
    const auto dataFolder = platform::lumentideDataFolder();
    if (dataFolder == juce::File())
        return {};
    const auto folder = dataFolder.getChildFile("WaveformCache");
    folder.createDirectory();
    return folder.getChildFile(platform::pathKey(trackPath) + ".txt");
}

// An empty result stands for no data folder, no file and rejected text alike; prepareWaveform
// answers each of them with a new capture.
std::vector<float> readWaveformCache(const juce::String& trackPath)
{
    const auto file = waveformCacheFile(trackPath);
    if (file == juce::File() || !file.existsAsFile())
        return {};
    return waveformLevelsFromText(platform::loadTextFile(file, maxWaveformCacheBytes));
}

void TransportModel::writeWaveformCache(const juce::String& trackPath, const std::vector<float>& levels)
{
    if (levels.size() < minimumCachedWaveformLevels)
        return;
    juce::String text(waveformCacheMagic);
    // A level takes 9 bytes, such as "0.020000" and its line end; the 16 cover the 14 characters
    // of the first line, its line end and a terminator.
    text.preallocateBytes(16 + levels.size() * 9);
    text << "\n";
    for (const float level : levels)
        text << juce::String(static_cast<double>(level), 6) << "\n";
    const auto file = waveformCacheFile(trackPath);
    if (file != juce::File())
        platform::replaceFileText(file, text, platform::LineEnds::lf); // a failed write is not retried
}

void TransportModel::prepareWaveform(const juce::String& trackPath)
{
    // Raised before anything else, so a build still running for the previous track stops at its
    // next level.
    const uint64_t generation = ++waveformGeneration;
    {
        const juce::ScopedLock lock(waveformLock);
        liveWaveform.clear();
    }
    if (player.hasDsdPayload())
    {
        auto overview = player.levelOverview();
        if (!overview.empty())
        {
            const juce::ScopedLock lock(waveformLock);
            liveWaveform = std::move(overview);
        }
        stopWaveformCapture();
        return;
    }

    if (trackIsNetwork)
    {
        auto levels = readWaveformCache(trackPath);
        bool arm = false;
        {
            const juce::ScopedLock lock(waveformLock);
            if (levels.empty())
                arm = true;
            else
            {
                liveWaveform = std::move(levels);
                waveformBuildPending = false;
                stopWaveformCapture();
            }
        }
        if (arm)
        {
            captureBins.assign(capturedLevels, waveformLevelFloor);
            pendingWaveformPath = juce::String();
            waveformBuildPending = false;
            captureTrackPath = trackPath;
            captureActive = true;
            captureHighestBin = captureLastPublishedBin = -1;
        }
        return;
    }

    stopWaveformCapture();
    if (!juce::File(trackPath).existsAsFile())
    {
        waveformBuildPending = false;
        return;
    }
    if (waveformBuildThread.joinable())
    {
        // Joining here would hold up the caller until the build ends, so the path is parked
        // instead. A later request replaces it: the last one wins.
        if (waveformBuildRunning)
        {
            // Started by startPendingWaveformBuild once the running build ends.
            pendingWaveformPath = trackPath;
            waveformBuildPending = true;
            return;
        }
        // The build is over but its thread is still joinable, and assigning to a joinable
        // std::thread would end the process.
        waveformBuildThread.join();
    }
    waveformBuildPending = false;
    // Set before the thread starts, because a quick build could otherwise clear the flag first and
    // leave it stuck at true.
    waveformBuildRunning = true;
    waveformBuildThread = std::thread([this, trackPath, generation] { buildWaveformLevels(trackPath, generation); });
}

void TransportModel::stopWaveformCapture()
{
    captureActive = false;
    captureHighestBin = captureLastPublishedBin = -1;
    captureBins.clear();
}

void TransportModel::startPendingWaveformBuild()
{
    if (!waveformBuildPending || waveformBuildRunning)
        return;
    // Taken and cleared before prepareWaveform runs, which may park a request of its own. A path
    // that is no longer the current track is dropped.
    const auto path = pendingWaveformPath;
    waveformBuildPending = false;
    pendingWaveformPath = juce::String();
    if (path.isNotEmpty() && path == currentTrackPath() && !trackIsNetwork && !player.hasDsdPayload())
        prepareWaveform(path);
}

void TransportModel::buildWaveformLevels(juce::String trackPath, uint64_t generation)
{
    try
    {
        juce::AudioFormatManager formats;
        app::registerPlayerFormats(formats);
        std::unique_ptr<juce::AudioFormatReader> reader(
            platform::isRegularFile(trackPath) ? formats.createReaderFor(juce::File(trackPath)) : nullptr);
        if (reader != nullptr && reader->lengthInSamples > 0)
        {
            const juce::int64 length = reader->lengthInSamples;
            const int channels = std::clamp(static_cast<int>(reader->numChannels), 1, 2);
            std::vector<float> levels(builtLevels, waveformLevelFloor);
            juce::AudioBuffer<float> buffer(2, buildWindowFrames);
            bool current = true;
            for (int b = 0; b < builtLevels; ++b)
            {
                if (waveformGeneration.load() != generation)
                {
                    current = false;
                    break;
                }
                // The window sits in the middle of the level's span. With 10,240,000 frames, level
                // 1 spans 10,000 to 20,000 and reads 4096 frames from 12,952. Below 1024 frames
                // some spans are empty; width 1 makes them read one frame.
                const juce::int64 start = b * length / builtLevels;
                const juce::int64 end = (b + 1) * length / builtLevels;
                const juce::int64 width = std::max<juce::int64>(1, end - start);
                const int n = static_cast<int>(std::min<juce::int64>(width, buildWindowFrames));
                const juce::int64 first = std::max<juce::int64>(0, start + width / 2 - n / 2);
                if (!reader->read(&buffer, 0, n, first, true, true))
                    continue;
                float peak = 0.0f;
                double sumSquares = 0.0;
                for (int c = 0; c < channels; ++c)
                {
                    const float* samples = buffer.getReadPointer(c);
                    for (int i = 0; i < n; ++i)
                    {
                        peak = std::max(peak, std::abs(samples[i]));
                        sumSquares += static_cast<double>(samples[i]) * samples[i];
                    }
                }
                const double count = static_cast<double>(channels) * n;
                const double rms = count > 0 ? std::sqrt(sumSquares / count) : 0.0;
                // The weights add up to 1, and the square roots lift quiet passages. An rms of 0.1
                // with a peak of 0.5 gives 0.197 + 0.410, about 0.61; silence gives 0 and is
                // raised to the floor.
                const double level = 0.42 * std::sqrt(std::min(1.0, std::max(0.0, 2.2 * rms)))
                                     + 0.58 * std::sqrt(std::min(1.0, std::max(0.0, static_cast<double>(peak))));
                levels[static_cast<size_t>(b)] = std::clamp(static_cast<float>(level), waveformLevelFloor, 1.0f);
            }
            if (current && waveformGeneration.load() == generation)
            {
                {
                    const juce::ScopedLock lock(waveformLock);
                    liveWaveform = std::move(levels);
                }
                sendChangeMessage();
            }
        }
    }
    catch (...)
    {
    }
    // Cleared before the post, since startPendingWaveformBuild does nothing while it is set.
    // Failures get here too, as exceptions end in the handler above.
    waveformBuildRunning = false;
    // A build asked for while this one ran starts now (on the message thread), not never.
    post([](TransportModel& model) { model.startPendingWaveformBuild(); });
}
} // namespace lumentide::ui
