// The real player on a machine without a sound card, as the run command starts it: ALSA's "default"
// reaches the private silent sound server, whose null sink's monitor is recorded with parec.
#include "tests/shell/support/DesignMapping.h"
#include "tests/shell/support/Desktop.h"
#include "tests/shell/support/Pixels.h"
#include "tests/shell/support/SilentSoundServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>

using namespace lumentide;

namespace
{
constexpr int rate = 44100;
constexpr size_t trackFrames = 3 * rate;

// Full-scale stereo noise with no zero sample, so that silence in a recording is never the track.
std::vector<int32_t> noiseTrack()
{
    std::mt19937 random(19);
    std::uniform_int_distribution<int32_t> pick(-32768, 32767);
    std::vector<int32_t> samples(trackFrames * 2);
    for (auto& s : samples)
        while ((s = pick(random)) == 0)
            ;
    samples[0] = -32768;
    samples[1] = 32767;
    return samples;
}

bool silentFrame(const std::vector<int16_t>& r, size_t frame) { return r[2 * frame] == 0 && r[2 * frame + 1] == 0; }

// Where the recording's stretches of sound lie in the source, each found at or after the place where
// the one before it ended. The server is bit-exact on this path (16-bit stream into a 16-bit sink at
// full volume), so a recorded frame matches only the very same source frame.
struct InOrderMatch
{
    size_t matched = 0;   // recorded frames equal to the source frame expected there
    size_t unmatched = 0; // recorded frames of sound not found in order
    size_t gaps = 0;      // silences within the sound, where the server ran dry
    size_t firstSourceFrame = SIZE_MAX;
};

InOrderMatch findInOrder(const std::vector<int32_t>& source, const std::vector<int16_t>& recording, size_t from,
                         size_t to)
{
    constexpr size_t window = 4;
    const size_t sourceFrames = source.size() / 2;
    const auto key = [](auto&& sample, size_t frame)
    {
        uint64_t h = 1469598103934665603ull;
        for (size_t i = 2 * frame; i < 2 * (frame + window); ++i)
            h = (h ^ static_cast<uint16_t>(sample(i))) * 1099511628211ull;
        return h;
    };
    std::unordered_map<uint64_t, size_t> where;
    for (size_t f = 0; f + window <= sourceFrames; ++f)
        where.emplace(key([&](size_t i) { return static_cast<int16_t>(source[i]); }, f), f);
    const auto equal = [&](size_t recorded, size_t sourceFrame)
    {
        return sourceFrame < sourceFrames && recording[2 * recorded] == source[2 * sourceFrame]
               && recording[2 * recorded + 1] == source[2 * sourceFrame + 1];
    };

    InOrderMatch m;
    size_t next = 0;
    bool inSilence = false;
    for (size_t f = from; f < to; ++f)
    {
        if (silentFrame(recording, f))
        {
            inSilence = true;
            continue;
        }
        if (inSilence && m.matched > 0)
            ++m.gaps;
        inSilence = false;
        if (m.matched > 0 && equal(f, next))
        {
            ++m.matched;
            ++next;
            continue;
        }
        const auto found = f + window <= to ? where.find(key([&](size_t i) { return recording[i]; }, f)) : where.end();
        if (found != where.end() && found->second >= next && equal(f, found->second))
        {
            if (m.matched == 0)
                m.firstSourceFrame = found->second;
            ++m.matched;
            next = found->second + 1;
        }
        else
            ++m.unmatched;
    }
    return m;
}

// Pixels of bright text in the area.
int brightPixels(const juce::Image& image, juce::Rectangle<int> area)
{
    int bright = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            bright += image.getPixelAt(x, y).getBrightness() > 0.8f;
    return bright;
}

// Pixels in the area of the amber TUBE draws its texts in.
int amberPixels(const juce::Image& image, juce::Rectangle<int> area)
{
    int amber = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            amber += c.getRed() > 170 && c.getGreen() > 90 && c.getGreen() < 200 && c.getBlue() < 100;
        }
    return amber;
}

struct Sound
{
    size_t first = 0, end = 0; // frames of the recording
};

// Waits for one play of the track through to its end: sound after `from`, then the track's length
// and a second and a half more, the last of it silent. The recording runs on the server's clock, so
// a stretch the server dropped is silence within the play, which ends in time all the same.
// Waits until sound arrives after `from`.
bool waitForSoundFrom(const test::MonitorRecording& recording, size_t from)
{
    const auto deadline = std::chrono::steady_clock::now() + test::loadedMachineLimit;
    while (std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto r = recording.samples();
        for (size_t f = from; f < r.size() / 2; ++f)
            if (!silentFrame(r, f))
                return true;
    }
    return false;
}

std::optional<Sound> waitForOnePlay(const test::MonitorRecording& recording, size_t from)
{
    const auto deadline = std::chrono::steady_clock::now() + test::loadedMachineLimit;
    while (std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto r = recording.samples();
        const size_t frames = r.size() / 2;
        size_t first = from;
        while (first < frames && silentFrame(r, first))
            ++first;
        if (first == frames)
            continue;
        size_t end = frames;
        while (end > first && silentFrame(r, end - 1))
            --end;
        const size_t margin = rate * 3 / 2;
        if (frames >= first + trackFrames + margin && frames - end >= margin)
            return Sound{first, end};
    }
    return std::nullopt;
}

struct PlayerSoundTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(test::onlyLoopbackNetwork())
            << "the player talks to the network: run this test inside a private network namespace (scripts/test.sh)";
        if (!test::SilentSoundServer::available())
            GTEST_SKIP() << "pulseaudio cannot run here (scripts/packages.txt lists pulseaudio, pulseaudio-utils "
                            "and libasound2-plugins): the player's sound through ALSA \"default\" was not tested";
        server = std::make_unique<test::SilentSoundServer>();
        ASSERT_TRUE(server->isRunning()) << "the silent sound server did not start: " << server->failure();
        ASSERT_TRUE(display.isRunning()) << "Xvfb did not start";
    }

    test::VirtualDisplay display{1920, 1040};
    std::unique_ptr<test::SilentSoundServer> server;
};
} // namespace

TEST_F(PlayerSoundTest, TubeChangesTheTrackWithinTheLimitAndDirectReachesTheServerUnchanged)
{
    test::TempFolder music;
    const auto source = noiseTrack();
    ASSERT_TRUE(test::writeBytes(music.file("track.wav"), test::pcmWav(rate, 2, 16, source)));
    test::MonitorRecording recording(*server, music.file("monitor.raw").getFullPathName().toStdString());
    ASSERT_TRUE(recording.isRunning());

    // The player's file chooser opens in the folder it starts in, where the track is the only entry.
    test::PlayerProcess player(display, server->environment(), music.folder().getFullPathName().toStdString());
    const auto windows = display.waitForWindows("^Lumentide$");
    ASSERT_EQ(windows.size(), 1u);
    const test::DesignMapping m(display.geometry(windows[0]));
    const auto clickDesign = [&](double x, double y)
    {
        const auto p = m.map(x, y);
        display.click(windows[0], p.x, p.y);
    };
    const auto direct = [&] { clickDesign(444, 563); };
    const auto tube = [&] { clickDesign(707, 563); };
    const auto play = [&] { clickDesign(870, 486); };

    // A click is made once the window shows what takes it, and checked to have taken: a window still
    // building itself, or a chooser still listing its folder, is not sure to take one. The mode shows
    // in the title of the panel below the mode cards: TUBE's in amber, DIRECT's in the accent.
    const auto shows = [&](const std::string& window, const std::function<bool(const juce::Image&)>& condition)
    {
        return test::waitUntil(
            [&]
            {
                const auto image = display.capture(window);
                return image.isValid() && condition(image);
            });
    };
    const auto panelTitle = m.map(juce::Rectangle<int>(40, 616, 150, 24));
    const auto tubeShown = [&](const juce::Image& i) { return amberPixels(i, panelTitle) > 20; };
    const auto directShown = [&](const juce::Image& i) { return test::countAccentPixels(i, panelTitle) > 20; };

    // TUBE, then Play with nothing loaded: the chooser; a double click on the track plays it.
    ASSERT_TRUE(shows(windows[0], tubeShown)) << "the window's first picture, in TUBE";
    tube();
    ASSERT_TRUE(shows(windows[0], tubeShown));
    play();
    const char* const chooserTitle = "^Open tracks, album or music folder$";
    const auto choosers = display.waitForWindows(chooserTitle);
    ASSERT_EQ(choosers.size(), 1u);
    const juce::Rectangle<int> trackEntry(50, 86, 80, 16);
    ASSERT_TRUE(shows(choosers[0], [&](const juce::Image& i) { return brightPixels(i, trackEntry) > 20; }))
        << "the chooser lists the track";
    display.click(choosers[0], trackEntry.getCentreX(), trackEntry.getCentreY(), 2);
    ASSERT_TRUE(test::waitUntil([&] { return display.findWindows(chooserTitle).empty(); })) << "the track was opened";

    const auto first = waitForOnePlay(recording, 0);
    ASSERT_TRUE(first.has_value()) << "no play in TUBE reached the sound server";
    const auto samples = recording.samples();
    const auto t = findInOrder(source, samples, first->first, first->end);
    size_t sound = 0;
    int peak = 0;
    for (size_t f = first->first; f < first->end; ++f)
    {
        sound += silentFrame(samples, f) ? 0 : 1;
        peak = std::max({peak, std::abs((int)samples[2 * f]), std::abs((int)samples[2 * f + 1])});
    }
    std::cout << "TUBE: " << sound << " frames of sound, " << t.matched << " equal to the track's, peak " << peak
              << std::endl;
    // A loaded machine may starve the server now and then: silence within the play (the player's
    // shared-mode buffer is short), where the server drops what comes late.
    EXPECT_GE(sound, trackFrames * 3 / 4) << "the track plays in TUBE";
    EXPECT_LT(t.matched, trackFrames / 100) << "TUBE changes the sound";
    // The track reaches full scale; TUBE's limiter keeps the output within 0.9995 of it.
    EXPECT_LE(peak, 32752);
    EXPECT_GT(peak, 16384);
    // Played out, the player's stream rests: corked, so the sound server's client thread sleeps too.
    EXPECT_TRUE(server->allStreamsCorkWithin(static_cast<int>(test::loadedMachineLimit.count() / 1000)))
        << "the stream still runs after the track ended";

    // DIRECT, and Play again from the start.
    direct();
    ASSERT_TRUE(shows(windows[0], directShown)) << "DIRECT took";
    const size_t secondFrom = recording.samples().size() / 2;
    play();
    const auto second = waitForOnePlay(recording, secondFrom);
    ASSERT_TRUE(second.has_value()) << "no play in DIRECT reached the sound server";
    const auto d = findInOrder(source, recording.samples(), second->first, second->end);
    std::cout << "DIRECT: " << d.matched << " of " << trackFrames << " frames found exactly and in order, " << d.gaps
              << " gaps" << std::endl;
    EXPECT_EQ(d.firstSourceFrame, 0u) << "the sound starts with the track's first frame";
    EXPECT_EQ(d.unmatched, 0u) << "every recorded frame of sound is the track's, in order";
    EXPECT_GE(d.matched, trackFrames * 3 / 4);

    // Ended with SIGTERM while the track plays again, the player quits as closing the window does and
    // the history keeps the plays (its timed save would come only after half a minute of playing).
    const size_t thirdFrom = recording.samples().size() / 2;
    play();
    ASSERT_TRUE(waitForSoundFrom(recording, thirdFrom)) << "the third play did not start";
    const auto status = player.terminate(20000);
    ASSERT_TRUE(status.has_value()) << "the player did not end after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    const auto history = juce::parseXML(player.dataFolder().getChildFile("LibraryIndex/ListeningHistory.xml"));
    ASSERT_NE(history, nullptr) << "no listening history was saved";
    const auto* album = history->getChildByAttribute("path", music.folder().getFullPathName());
    ASSERT_NE(album, nullptr) << history->toString();
    EXPECT_GE(album->getIntAttribute("trackStarts"), 1);
    EXPECT_GE(album->getDoubleAttribute("seconds"), 4.0) << "two whole plays and the start of a third";

    // Nothing is left behind: the server ends with its socket and runtime folder.
    recording.stop();
    const auto folder = juce::File(server->runtimeFolder());
    ASSERT_TRUE(folder.getChildFile("native").exists());
    server->stop();
    EXPECT_FALSE(folder.exists());
}
