/*
 * Exercises the service that reads an upcoming track into memory and records the result in a small
 * manifest file under the test home's cache folder. Most tests queue a path, wait for the
 * background pass to settle, then compare the current entry, the held byte count and the manifest
 * text. A chunk hook lets a test act in the middle of a read: queueing another track, deleting a
 * file or holding the thread. It has to be set before the read it is meant to see. The last two
 * tests go through the transport model that owns a preloader, covering its choice of next track
 * and its destruction.
 */
#include "platform/files/FileStatus.h"
#include "playback/model/TransportModel.h"
#include "playback/prefetch/TrackPreloadService.h"
#include "tests/playback/decoding/ExternalTools.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

using lumentide::app::PrefetchEntry;
using lumentide::app::TrackPreloadService;
namespace test = lumentide::test;
namespace platform = lumentide::platform;

namespace
{
constexpr int64_t MB = 1048576;

// Sets one environment variable for the scope.
class ScopedEnvironment
{
public:
    // Only the pointer to the name is kept, so the name must outlive the object; the callers pass
    // string literals.
    ScopedEnvironment(const char* variableName, const char* value) : name(variableName)
    {
        // The old value is copied into a string before setenv runs, because setenv may invalidate
        // the pointer getenv returned.
        const char* previous = std::getenv(name);
        hadValue = previous != nullptr;
        if (hadValue)
            saved = previous;
        ::setenv(name, value, 1);
    }
    ~ScopedEnvironment()
    {
        // A variable that was unset is removed again rather than left as an empty string, which TZ
        // for one would treat differently.
        if (hadValue)
            ::setenv(name, saved.c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    const char* name;
    bool hadValue = false;
    std::string saved;
};

// A file of the given size: real bytes when small, a hole (read back as zeros) beyond.
juce::File makeFile(const juce::File& file, int64_t bytes)
{
    file.getParentDirectory().createDirectory();
    // A FileOutputStream opened on an existing file appends to it, so a file left from an earlier
    // round has to go first or the size would be wrong.
    file.deleteFile();
    juce::FileOutputStream out(file);
    const int64_t written = std::min<int64_t>(bytes, 4096);
    for (int64_t i = 0; i < written; ++i)
        out.writeByte(static_cast<char>(i * 7));
    // Moving the position past the end and truncating there extends the file without writing the
    // gap. A 250 MB track thus costs 4096 written bytes, yet the service still reads its full
    // length.
    if (bytes > written)
    {
        out.setPosition(bytes);
        EXPECT_TRUE(out.truncate().wasOk());
    }
    out.flush();
    return file;
}

// Returns an empty string for a file that cannot be loaded, so an empty manifest text in a test
// also covers a manifest that was never written.
std::string fileBytes(const juce::File& file)
{
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data))
        return {};
    return data.toString().toStdString();
}

struct PrefetchFixture : testing::Test
{
    // The thread starts in the constructor body, when the home and the service are both fully
    // built.
    PrefetchFixture() { service.startThread(juce::Thread::Priority::low); }

    juce::File local(const juce::String& name) const { return home.home().getChildFile("Music").getChildFile(name); }
    // A folder the path helper takes for a mounted SMB share.
    juce::File network(const juce::String& name) const
    {
        // Files made here still sit on the local disk; only the text of the path makes them count
        // as network files.
        return home.home().getChildFile("gvfs/smb-share:server=nas,share=music").getChildFile(name);
    }

    // Polls once a millisecond and gives up after 30 seconds, so a stuck pass becomes a failed
    // test rather than a hanging one.
    bool settle()
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!service.hasSettled())
        {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Queues the path and waits for its pass to end.
    void prefetch(const juce::File& file)
    {
        // A failed ASSERT here returns from this helper only; the calling test carries on with its
        // own checks.
        service.enqueue(file.getFullPathName());
        ASSERT_TRUE(settle());
    }

    static std::string manifestOf(const juce::File& file)
    {
        return fileBytes(TrackPreloadService::manifestFileFor(file.getFullPathName()));
    }

    juce::File cacheFolder() const { return home.dataFolder().getChildFile("cache"); }

    // Declared before the service, so the folders exist when the service is built and are removed
    // only after the service has been destroyed.
    test::ScopedTestHome home;
    TrackPreloadService service;
};

TEST(TrackPreloadServiceNames, ManifestKeyAndFormatLabels)
{
    test::ScopedTestHome home;
    // No file with this path exists: the manifest's name comes from the path text alone, as
    // sixteen hex digits and the suffix.
    EXPECT_EQ(TrackPreloadService::manifestFileFor("abc"),
              home.dataFolder().getChildFile("cache").getChildFile("e71fa2190541574b.prefetch"));
    // Leading zeros of the key are written.
    EXPECT_EQ(TrackPreloadService::manifestFileFor("").getFileName(), "cbf29ce484222325.prefetch");

    // The label is the upper-cased text after the last dot of the last path part. Both kinds of
    // slash end a part, so the dot in "Album.Vol1" gives no label to a track without an extension,
    // and "a.tar.ogg" yields OGG, not TAR.
    const std::pair<const char*, const char*> labels[] = {
        {"/music/track.M4A", "M4A"},
        {"/music/a.dsf", "DSF"},
        {"/music/a.DFF", "DFF"},
        {"/music/a.Flac", "FLAC"},
        {"/music/a.wav", "WAV"},
        {"/music/a.mp3", "MP3"},
        {"/music/Album.Vol1/track", ""},
        {"C:\\Album.Vol1\\track", ""},
        {"/music/track.", ""},
        {"/music/a.tar.ogg", "OGG"},
        {"track", ""},
    };
    for (const auto& [path, label] : labels)
        EXPECT_EQ(TrackPreloadService::classifyFormat(path), label) << path;
}

TEST_F(PrefetchFixture, ReadTargetsDependOnKindAndPlace)
{
    struct Case
    {
        juce::File file;
        int64_t size;
        int64_t cached;
    };
    // A local FLAC is read whole, while local DSF and DFF files stop at 8 MB. On a share the
    // limits drop to 4 MB for FLAC and 2 MB for DSF. The row of 5 MB + 17 lies below its limit and
    // is no whole number of megabytes, so it shows that a short last piece is kept too.
    const Case cases[] = {
        {local("three.flac"), 3 * MB, 3 * MB},
        {local("large.dsf"), 100 * MB, 8 * MB},
        {local("large.DFF"), 20 * MB, 8 * MB},
        {local("short.dff"), 5 * MB + 17, 5 * MB + 17},
        {network("ten.flac"), 10 * MB, 4 * MB},
        {network("ten.dsf"), 10 * MB, 2 * MB},
        {local("empty.wav"), 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file.getFullPathName());
        makeFile(c.file, c.size);
        prefetch(c.file);

        const auto entry = service.currentEntry();
        EXPECT_EQ(entry.path, c.file.getFullPathName());
        EXPECT_EQ(entry.cached, c.cached);
        EXPECT_EQ(entry.size, c.size);
        // The empty file is the one row without data, yet it still gets a manifest with size=0 and
        // cached=0.
        EXPECT_EQ(entry.hasData, c.cached > 0);
        EXPECT_EQ(service.heldBufferBytes(), static_cast<size_t>(c.cached));

        juce::StringArray lines;
        lines.addTokens(juce::String::fromUTF8(manifestOf(c.file).c_str()), "\n", "");
        // The line feed after the fifth line produces a sixth, empty token, which is how a missing
        // final line end would be noticed.
        ASSERT_EQ(lines.size(), 6) << "five lines, each ended by a line feed";
        EXPECT_EQ(lines[0], "path=" + c.file.getFullPathName());
        EXPECT_EQ(lines[1], "size=" + juce::String(c.size));
        EXPECT_EQ(lines[2], "cached=" + juce::String(c.cached));
        EXPECT_EQ(lines[3], "format=" + TrackPreloadService::classifyFormat(c.file.getFullPathName()));
        EXPECT_TRUE(lines[4].startsWith("modified="));
        EXPECT_EQ(lines[5], "");
    }
}

TEST_F(PrefetchFixture, ManifestIsExactInEveryZone)
{
    struct Case
    {
        const char* zone;
        int64_t modified;
        const char* text;
    };
    // In a POSIX zone string the sign is reversed: CET-1 lies one hour ahead of UTC, and NST3:30
    // three and a half hours behind. The two CET rows fall on either side of the summer time
    // change. The 7 ms row needs its zeros padded, and -1 ms must round down to the previous
    // second with 999 ms, not towards zero.
    const Case cases[] = {
        {"UTC", 1768472430123, "2026-01-15T10:20:30.123Z"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1768472430123, "2026-01-15T11:20:30.123+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1784110830007, "2026-07-15T12:20:30.007+02:00"},
        {"NST3:30NDT,M3.2.0,M11.1.0", 1768472430123, "2026-01-15T06:50:30.123-03:30"},
        {"UTC", -1, "1969-12-31T23:59:59.999Z"},
    };
    // The same track serves each round, so a pass has to replace the manifest of the round before
    // it; the folder count at the end relies on that.
    const auto track = makeFile(local("Album/01 Intro.flac"), 3);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const ScopedEnvironment zone("TZ", c.zone);
        // Set after the file is written, since writing would move the modification time to the
        // present.
        ASSERT_TRUE(platform::setLastWriteMillis(track.getFullPathName(), c.modified));
        prefetch(track);
        const std::string expected = "path=" + track.getFullPathName().toStdString()
                                     + "\nsize=3\ncached=3\nformat=FLAC\nmodified=" + c.text + "\n";
        EXPECT_EQ(manifestOf(track), expected);
    }
    // Only the manifest itself is left in the folder, no temporary file beside it.
    EXPECT_EQ(
        cacheFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
        1);
    // Counted again with hidden files included, so a leftover whose name starts with a dot would
    // show up.
    EXPECT_EQ(cacheFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);
}

TEST_F(PrefetchFixture, CarriageReturnInAPathNeverReachesTheFile)
{
    // A fixed zone lets the expected text end in Z on any machine.
    const ScopedEnvironment zone("TZ", "UTC");
    const auto track = makeFile(local("odd\rname.mp3"), 1000);
    ASSERT_TRUE(platform::setLastWriteMillis(track.getFullPathName(), 1768472430123));
    prefetch(track);

    const auto path = track.getFullPathName().toStdString();
    // The 12 bytes cut off are "odd", the carriage return and "name.mp3". The expected line puts
    // back the same name without the return, so the character is dropped and not replaced.
    EXPECT_EQ(manifestOf(track),
              "path=" + path.substr(0, path.size() - 12)
                  + "oddname.mp3\nsize=1000\ncached=1000\nformat=MP3\nmodified=2026-01-15T10:20:30.123Z\n");
    EXPECT_EQ(manifestOf(track).find('\r'), std::string::npos);
}

TEST_F(PrefetchFixture, QueueChangeStopsTheOldReadAtTheNextChunkWithoutAManifest)
{
    // The old file is 50 MB longer than the point where the queue changes, so a read that carried
    // on would report a chunk beyond 200 MB.
    const auto old = makeFile(local("long.wav"), 250 * MB);
    const auto next = makeFile(local("next.wav"), 2 * MB);
    std::atomic<int64_t> oldReadMost{0};
    // The hook queues the next track from inside the running read, so the service has to accept a
    // queue change from there.
    service.setChunkHookForTesting(
        [&](const juce::String& path, int64_t done)
        {
            if (path != old.getFullPathName())
                return;
            oldReadMost = std::max(oldReadMost.load(), done);
            if (done == 200 * MB)
                service.enqueue(next.getFullPathName());
        });
    // Settling covers both passes here: the abandoned one and the one for the track queued by the
    // hook.
    prefetch(old);

    EXPECT_EQ(oldReadMost.load(), 200 * MB);
    EXPECT_FALSE(TrackPreloadService::manifestFileFor(old.getFullPathName()).exists());
    EXPECT_FALSE(manifestOf(next).empty());
    EXPECT_EQ(service.currentEntry().path, next.getFullPathName());
    EXPECT_EQ(service.currentEntry().cached, 2 * MB);
    EXPECT_EQ(service.heldBufferBytes(), static_cast<size_t>(2 * MB));
}

TEST_F(PrefetchFixture, QueueChangesDiscardTheHeldBytesAtOnce)
{
    const auto first = makeFile(local("first.flac"), 3 * MB);
    prefetch(first);
    ASSERT_EQ(service.heldBufferBytes(), static_cast<size_t>(3 * MB));

    // This file is never created. The service therefore finds nothing to read, and the entry
    // checked below cannot gain bytes between the call and the checks.
    const auto second = local("second.dsf");
    service.enqueue(second.getFullPathName());
    EXPECT_EQ(service.heldBufferBytes(), 0u);
    const auto queued = service.currentEntry();
    EXPECT_EQ(queued.path, second.getFullPathName());
    EXPECT_EQ(queued.cached, 0);
    EXPECT_EQ(queued.size, 0);
    // The format is known as soon as the path is queued, because it needs only the extension; size
    // and cached stay 0 until a pass has run.
    EXPECT_EQ(queued.format, "DSF");
    EXPECT_FALSE(queued.hasData);
    ASSERT_TRUE(settle());

    prefetch(first);
    ASSERT_EQ(service.heldBufferBytes(), static_cast<size_t>(3 * MB));
    service.clear();
    EXPECT_EQ(service.heldBufferBytes(), 0u);
    EXPECT_EQ(service.pendingTrack(), "");
    const auto cleared = service.currentEntry();
    EXPECT_TRUE(cleared.path.isEmpty() && cleared.format.isEmpty());
    EXPECT_EQ(cleared.cached + cleared.size, 0);
    ASSERT_TRUE(settle());
    // Checked again after settling, so a pass still winding down cannot bring the bytes back after
    // the clear.
    EXPECT_EQ(service.heldBufferBytes(), 0u);
}

TEST_F(PrefetchFixture, NothingIsReadForWhatIsNoFile)
{
    std::atomic<int> chunksOfOthers{0};
    const auto blocker = makeFile(local("blocker.wav"), 20 * MB);
    const auto folder = local("folder.flac");
    folder.createDirectory();
    const auto deleted = makeFile(local("deleted.flac"), 3 * MB);
    const auto pipe = local("pipe.flac");
    // Opening a FIFO for reading normally blocks until a writer appears. No writer ever comes
    // here, so a service that opened it would miss the time limit in settle.
    ASSERT_TRUE(test::tools::run({"mkfifo", pipe.getFullPathName()}));

    service.setChunkHookForTesting(
        [&](const juce::String& path, int64_t done)
        {
            if (path != blocker.getFullPathName())
                ++chunksOfOthers;
            else if (done == MB)
            {
                // Queued while the earlier read runs, then deleted before its pass begins.
                service.enqueue(deleted.getFullPathName());
                // Deleted within the hook, while the blocker's read is held up by it, so the file
                // is certain to be gone before its own pass starts.
                deleted.deleteFile();
            }
        });
    prefetch(blocker);
    for (const auto& other : {folder, pipe, local("never there.mp3")})
        prefetch(other);

    EXPECT_EQ(chunksOfOthers.load(), 0);
    EXPECT_EQ(service.heldBufferBytes(), 0u);
    // The blocker is in this list because its read was abandoned at 1 MB when the queue changed.
    for (const auto& other : {blocker, folder, deleted, pipe})
        EXPECT_FALSE(TrackPreloadService::manifestFileFor(other.getFullPathName()).exists()) << other.getFileName();
}

namespace
{
// How often a thread of this process gave up the processor of its own accord.
uint64_t voluntarySwitches(pid_t task)
{
    // Linux lists the counters of each thread under /proc. Matching from the start of the line
    // keeps out nonvoluntary_ctxt_switches, which contains the same words.
    std::ifstream status("/proc/self/task/" + std::to_string(task) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stoull(line.substr(line.find(':') + 1));
    // Zero means the thread or the line was not found. The caller asserts a count above zero
    // first, and a thread that ended later would make its unsigned difference wrap to a huge value
    // and fail.
    return 0;
}
} // namespace

// With nothing queued the service sleeps until the queue changes, and a change wakes it.
TEST_F(PrefetchFixture, TheServiceSleepsUntilTheQueueChanges)
{
    std::atomic<pid_t> serviceTask{0};
    // The hook runs on the service's own thread, which makes it the place to learn that thread's
    // id.
    service.setChunkHookForTesting([&](const juce::String&, int64_t) { serviceTask = ::gettid(); });
    prefetch(makeFile(local("first.flac"), 1 * MB));
    ASSERT_NE(serviceTask.load(), 0);
    const uint64_t before = voluntarySwitches(serviceTask);
    ASSERT_GT(before, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // A loop waking every 100 ms would add about twelve switches in this time. One is allowed, as
    // the thread may still be on its way to sleep when the pass counts as settled.
    EXPECT_LE(voluntarySwitches(serviceTask) - before, 1u);

    const auto second = makeFile(local("second.flac"), 1 * MB);
    prefetch(second);
    EXPECT_EQ(service.currentEntry().path, second.getFullPathName());
    EXPECT_EQ(service.currentEntry().cached, MB);
}

TEST_F(PrefetchFixture, MemoryThatCannotBeHadSkipsThePassAndTheServiceGoesOn)
{
    for (const auto kind : {TrackPreloadService::Allocation::readBuffer, TrackPreloadService::Allocation::scratchBlock})
    {
        SCOPED_TRACE(static_cast<int>(kind));
        const auto refused = makeFile(local("refused.flac"), 3 * MB);
        const auto after = makeFile(local("after.flac"), 1 * MB);
        // Without this, the manifest of "after.flac" from the first round would satisfy the last
        // check of the second.
        cacheFolder().deleteRecursively();

        // The refusal applies to one allocation only, so the pass for the second track has to
        // succeed without any reset.
        service.failNextAllocationForTesting(kind);
        prefetch(refused);
        EXPECT_FALSE(TrackPreloadService::manifestFileFor(refused.getFullPathName()).exists());
        EXPECT_FALSE(service.currentEntry().hasData);
        EXPECT_EQ(service.heldBufferBytes(), 0u);

        prefetch(after);
        EXPECT_TRUE(service.isThreadRunning());
        EXPECT_EQ(service.currentEntry().cached, MB);
        EXPECT_TRUE(TrackPreloadService::manifestFileFor(after.getFullPathName()).exists());
    }
}

TEST(TrackPreloadServiceInModel, TheModelsNextTrackIsReadAndAShareTrackIsNot)
{
    test::ScopedTestHome home;
    // The three sizes differ, so a cached count of 3 MB can only be the second track.
    const auto first = makeFile(home.home().getChildFile("Music/1.flac"), 2 * MB);
    const auto second = makeFile(home.home().getChildFile("Music/2.flac"), 3 * MB);
    const auto shared = makeFile(home.home().getChildFile("gvfs/smb-share:server=nas,share=music/3.flac"), MB);
    auto model = std::make_unique<lumentide::ui::TransportModel>();
    // Keeps the model's timer callbacks from acting during the test.
    model->stopTimer();
    const auto settled = [&]
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!model->preloader.hasSettled() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return model->preloader.hasSettled();
    };

    model->queue = {first.getFullPathName(), second.getFullPathName(), shared.getFullPathName()};
    model->currentIndex = 0;
    model->queueNextForPrefetch();
    ASSERT_TRUE(settled());
    EXPECT_EQ(model->preloader.currentEntry().cached, 3 * MB);
    EXPECT_EQ(model->preloader.heldBufferBytes(), static_cast<size_t>(3 * MB));
    EXPECT_TRUE(TrackPreloadService::manifestFileFor(second.getFullPathName()).existsAsFile());

    model->currentIndex = 1;
    model->queueNextForPrefetch();
    // Checked before settling, so the bytes must be dropped by the call itself. Leaving out the
    // share is the model's decision: queued directly, the service does read such paths.
    EXPECT_EQ(model->preloader.heldBufferBytes(), 0u) << "the queue is cleared for a track on a share";
    ASSERT_TRUE(settled());
    EXPECT_FALSE(TrackPreloadService::manifestFileFor(shared.getFullPathName()).exists());
}

TEST(TrackPreloadServiceLifetime, DestroyingTheModelEndsARunningReadAtOnce)
{
    test::ScopedTestHome home;
    const auto track = makeFile(home.home().getChildFile("Music/long.wav"), 200 * MB);
    auto model = std::make_unique<lumentide::ui::TransportModel>();
    model->stopTimer();

    std::mutex lock;
    std::condition_variable changed;
    bool reading = false;
    int chunksAfterExit = 0;
    auto& service = model->preloader;
    service.setChunkHookForTesting(
        [&](const juce::String&, int64_t)
        {
            // The lock is released before the long wait below. If the hook kept it, the main
            // thread could not return from its own wait and would never reach the destruction that
            // ends this one.
            std::unique_lock<std::mutex> guard(lock);
            // Counts only calls that begin after the exit request; the call already waiting when
            // the request comes was examined before it and is not counted.
            if (service.threadShouldExit())
                ++chunksAfterExit;
            reading = true;
            changed.notify_all();
            // Holds the read in its first chunk until the model's destruction asks the thread to end.
            guard.unlock();
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!service.threadShouldExit() && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    service.enqueue(track.getFullPathName());
    {
        std::unique_lock<std::mutex> guard(lock);
        // Destruction must not start until the read is known to be in its first chunk, otherwise
        // there might be no running read to end.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return reading; }));
    }

    const auto start = std::chrono::steady_clock::now();
    model.reset();
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The time is recorded but not limited, so a slow machine cannot fail the test.
    RecordProperty("destruction_ms", std::to_string(elapsed));
    // Read without the lock, which relies on the service's thread having ended along with the
    // model.
    EXPECT_EQ(chunksAfterExit, 0) << "the read ends at the chunk in flight";
    EXPECT_FALSE(TrackPreloadService::manifestFileFor(track.getFullPathName()).exists());
}
} // namespace
