/*
 * Checks how a TransportModel is built and torn down, how its Link callbacks treat good and bad
 * messages, and how path keys and the current track path are worked out. A Recording swaps in fake
 * engines and a destruction trace that append to one shared event list, whose order a test can
 * compare. The Link tests call the callbacks directly and read stored state back at once, while
 * posted work waits for the message loop. A Recording must be created before its model and outlive
 * it, since it owns the hooks and the temporary home.
 */
#include "platform/files/PathKey.h"
#include "platform/net/Socket.h"
#include "playback/model/TransportModel.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>

using lumentide::ui::TransportModel;
namespace distributed = lumentide::distributed;
namespace test = lumentide::test;

namespace
{
// The fake engines and the destruction trace write to the same list, so their entries form one
// sequence.
std::vector<std::string> events;

// Fake tube engine that keeps the last parameters, logs model loads and its own deletion, and
// leaves the audio untouched.
class RecordingTube final : public lumentide::TubeEngine
{
public:
    explicit RecordingTube(bool modelLoads) : loads(modelLoads) {}
    ~RecordingTube() override { events.push_back("tube engine deleted"); }
    void prepare(double, size_t) override {}
    void reset() override {}
    void setParameters(const Params& p) override { params = p; }
    // The test chooses the result; with false the model is expected to report that its tube
    // calibration is unavailable.
    bool loadModel(const std::string& id) override
    {
        events.push_back("load " + id);
        return loads;
    }
    std::string modelName() const override { return {}; }
    void process(float*, float*, size_t) override {}
    Meters meters() const override { return {}; }

    // Start values that differ from the ones the model should set, so the check fails if
    // setParameters was never called.
    Params params{9, 9, 9, 9, true, true};
    bool loads;
};

// Exists for its destructor, which shows at what point of the teardown the vinyl engine goes.
class RecordingVinyl final : public lumentide::VinylEngine
{
public:
    ~RecordingVinyl() override { events.push_back("vinyl engine deleted"); }
    void prepare(double, size_t) override {}
    void reset() override {}
    void setParameters(const Params&) override {}
    void process(float*, float*, size_t) override {}
    Meters meters() const override { return {}; }
};

// Installs recording engines and a trace of the destructor's steps for one test.
struct Recording
{
    explicit Recording(bool tubeModelLoads = true)
    {
        events.clear();
        // The flag is captured by value because the factory runs after this constructor has
        // returned and its parameter is gone.
        TransportModel::tubeEngineFactoryForTesting = [tubeModelLoads]
        {
            auto tube = std::make_unique<RecordingTube>(tubeModelLoads);
            // Does not own the engine, which is handed to the caller, and dangles once that engine
            // is deleted. With two models it points to the newer engine.
            lastTube = tube.get();
            return tube;
        };
        lumentide::app::WasapiDuplexEngine::vinylEngineFactoryForTesting = []
        { return std::make_unique<RecordingVinyl>(); };
        TransportModel::destructionTraceForTesting = [](const char* step) { events.push_back(step); };
    }
    // The hooks are static and would stay in force for later tests. A model destroyed after this
    // point would leave no trace of its steps.
    ~Recording()
    {
        TransportModel::tubeEngineFactoryForTesting = nullptr;
        lumentide::app::WasapiDuplexEngine::vinylEngineFactoryForTesting = nullptr;
        TransportModel::destructionTraceForTesting = nullptr;
    }
    static inline RecordingTube* lastTube = nullptr;
    test::ScopedTestHome home;
};

// Holds a UDP port without address reuse, so a node that wants it cannot bind it.
struct BlockedUdpPort
{
    explicit BlockedUdpPort(uint16_t port)
    {
        // The bind is tried only if the socket opened. The socket is a member, so the port stays
        // taken as long as this object lives.
        bound = socket.open(lumentide::platform::net::Socket::Kind::udp) && socket.bindAnyAddress(port);
    }
    lumentide::platform::net::Socket socket;
    bool bound = false;
};
} // namespace

TEST(TransportModelLifecycle, ConstructsCompletelyAndDestroysInOrder)
{
    Recording recording;
    auto model = std::make_unique<TransportModel>();

    ASSERT_NE(Recording::lastTube, nullptr);
    const auto& params = Recording::lastTube->params;
    EXPECT_EQ(params.inputGainDb, 0.0f);
    EXPECT_EQ(params.amount, 1.0f);
    EXPECT_EQ(params.mix, 1.0f);
    EXPECT_EQ(params.outputGainDb, 0.0f);
    EXPECT_FALSE(params.bypass);
    EXPECT_FALSE(params.circuitOnly);
    // Comparing the whole list also proves that the tube model was loaded exactly once.
    EXPECT_EQ(events, std::vector<std::string>{"load :lumentide:embedded:el34"});

    EXPECT_EQ(model->getStatusMessage(), "");
    EXPECT_EQ(model->playbackMode(), lumentide::TUBE);
    EXPECT_TRUE(model->isTimerRunning());
    EXPECT_EQ(model->getTimerInterval(), 50);
    EXPECT_TRUE(model->preloader.isThreadRunning());
    EXPECT_EQ(model->preloader.getThreadName(), "Lumentide track prefetch");
    EXPECT_TRUE(model->linkNode.isRunning());
    EXPECT_EQ(model->getTitle(), "No track loaded");
    EXPECT_EQ(model->getSourceName(), "Lumentide Library");
    EXPECT_EQ(model->radioStatus, "Radio ready");
    EXPECT_EQ(model->radioQualityLabel, "AUTO BEST");
    EXPECT_EQ(model->radioTitle, "LIVE RADIO");
    EXPECT_EQ(model->radioSession.currentOutputRate(), 48000u);
    EXPECT_FALSE(model->radioSession.isRunning());
    EXPECT_EQ(model->currentIndex, -1);
    EXPECT_EQ(model->notifiedPosition, -1.0);
    EXPECT_EQ(model->captureHighestBin, -1);
    EXPECT_EQ(model->suspendedIndex, -1);

    // Drops the load entry, so that what follows holds teardown steps alone.
    events.clear();
    model.reset();
    // The order matters: the timer comes first, and the outputs dop, asioPcm and player come
    // before the engines are deleted. The two deletion entries come from the fakes' destructors,
    // the others from the trace.
    const std::vector<std::string> expected{"timer",
                                            "waveform",
                                            "roomWorker",
                                            "link",
                                            "history",
                                            "radio",
                                            "dop",
                                            "asioPcm",
                                            "player",
                                            "vinyl engine deleted",
                                            "tube engine deleted"};
    EXPECT_EQ(events, expected);
}

TEST(TransportModelLifecycle, StartFailuresLeaveAUsableModelWithTheirText)
{
    {
        // Each block has its own scope, so its model is destroyed, and its ports are given back,
        // before the next block starts.
        Recording recording(false);
        auto model = std::make_unique<TransportModel>();
        EXPECT_EQ(model->getStatusMessage(), "Tube internal calibration unavailable");
    }
    {
        Recording recording;
        BlockedUdpPort blocker(distributed::LinkNode::discoveryPort);
        ASSERT_TRUE(blocker.bound);
        auto model = std::make_unique<TransportModel>();
        EXPECT_EQ(model->getStatusMessage(), "Lumentide Link: UDP bind 49550 failed");
        EXPECT_FALSE(model->linkNode.isRunning());
        // A failed Link start is not fatal: the status text tells of it and the timer runs all the
        // same.
        EXPECT_TRUE(model->isTimerRunning());
    }
    {
        Recording recording;
        auto first = std::make_unique<TransportModel>();
        // The error expected here is the TCP listen, not the UDP bind: two nodes can share the
        // discovery port but not the session port.
        auto second = std::make_unique<TransportModel>(); // the first holds the session port
        EXPECT_EQ(first->getStatusMessage(), "");
        EXPECT_EQ(second->getStatusMessage(), "Lumentide Link: TCP listen 49551 failed");
        second.reset();
        first.reset();
        auto again = std::make_unique<TransportModel>(); // the ports are free once a node stops
        EXPECT_EQ(again->getStatusMessage(), "");
    }
}

TEST(TransportModelLinkCallbacks, BadInputDoesNothing)
{
    Recording recording;
    auto model = std::make_unique<TransportModel>();
    const auto& callbacks = model->linkCallbacksForTesting();

    distributed::RadioPlay radio;
    std::strcpy(radio.url, "ftp://example.invalid/stream");
    callbacks.onRadioPlay(radio);
    // Leading spaces are not trimmed, so this address is refused just like the ftp one.
    std::strcpy(radio.url, "  http://late");
    callbacks.onRadioPlay(radio);

    distributed::LibraryPlayTrack play;
    play.albumKey = 0x1234;
    callbacks.onLibraryPlayTrack(play);

    callbacks.onWaveformPreview(nullptr, 3);
    // One value more than the limit of 65536, so the same buffer serves the empty, the too long
    // and the longest accepted case.
    std::vector<float> tooMany(65537, 0.5f);
    callbacks.onWaveformPreview(tooMany.data(), 0);
    callbacks.onWaveformPreview(tooMany.data(), 65537);
    callbacks.onPathRequest(4);
    // Bad input has to be refused before anything is posted, not when the posted work runs.
    EXPECT_EQ(model->postedForTesting.load(), 0u);
    EXPECT_TRUE(model->programmeWaveform.empty());

    std::strcpy(radio.url, "HTTPS://radio.test/stream");
    callbacks.onRadioPlay(radio);
    callbacks.onWaveformPreview(tooMany.data(), 65536);
    callbacks.onPathRequest(3);
    // One post each for the radio, the waveform and the path request. The scheme is matched
    // without regard to case, and path 3 is accepted where 4 was not.
    EXPECT_EQ(model->postedForTesting.load(), 3u);
    EXPECT_EQ(model->programmeWaveform.size(), 65536u);
    // Lets the posted work run while the model still exists.
    test::runMessageLoop(20);
}

TEST(TransportModelLinkCallbacks, FollowerHandlersStoreTheProgrammeAndFailClosedWithoutANativeDac)
{
    Recording recording;
    auto model = std::make_unique<TransportModel>();
    const auto& callbacks = model->linkCallbacksForTesting();

    distributed::ProgrammeState state;
    state.positionSeconds = 12.5;
    state.lengthSeconds = 300;
    state.sampleRate = 96000;
    state.radioPlaying = 1;
    state.levels[0] = 0.3f; // rms, peak: MeterSnapshot's order
    state.levels[1] = 0.9f;
    std::strcpy(state.nowPlayingTitle, "Song");
    std::strcpy(state.radioStationName, "Station");
    std::strcpy(state.engineLabel, "FLAC");
    // The fields are read back with no message loop run in between, so the handler must store them
    // itself and not in posted work.
    callbacks.onProgrammeState(state);
    EXPECT_TRUE(model->programmeReceived.load());
    EXPECT_EQ(model->programmeRate.load(), 96000u);
    EXPECT_EQ(model->programmeMeters.peak, 0.9f);
    EXPECT_EQ(model->programmeMeters.rms, 0.3f);
    // With both names set, the title now playing wins over the station name.
    EXPECT_EQ(model->radioTitle, "Song");
    EXPECT_EQ(model->radioCodec, "FLAC");

    distributed::PreparePcm pcm;
    pcm.sampleRate = 48000;
    callbacks.onPreparePcm(pcm);
    EXPECT_EQ(model->getStatusMessage(), "Room PREPARE rejected: select a native DAC first.");
    distributed::PrepareDsd dsd;
    dsd.dsdRate = 2822400;
    dsd.payloadBytesPerChannel = 1000;
    // At two bytes per channel in a DoP frame, 800 frames are 1600 bytes, more than the payload of
    // 1000. The start byte is therefore expected at 1000, the end of the payload, even though the
    // request is rejected.
    dsd.startDopFrames = 800;
    callbacks.onPrepareDsd(dsd);
    EXPECT_EQ(model->getStatusMessage(), "Room DSD PREPARE rejected: select a native DAC.");
    EXPECT_EQ(model->roomDsdStartByte, 1000u);

    // With a driver chosen that is not installed, the engines' own texts follow.
    model->asioDriverName = "Some Driver";
    callbacks.onPreparePcm(pcm);
    EXPECT_EQ(model->getStatusMessage(), "Room native PREPARE failed: ASIO driver is installed/selected but is not "
                                         "currently openable: Some Driver");
    // The mode decides the route of the same request: TUBE tries a local PCM backend, DIRECT the
    // native one, and each has its own error text.
    model->player.setMode(lumentide::TUBE);
    callbacks.onPrepareDsd(dsd);
    EXPECT_EQ(model->getStatusMessage(), "Room DSD local PCM backend failed: ASIO driver is installed/selected but "
                                         "is not currently openable: Some Driver");
    // A failed start must leave neither a decoder nor the local DSP flag behind.
    EXPECT_EQ(model->roomDsdDecoder, nullptr);
    EXPECT_FALSE(model->roomDsdLocalDsp.load());
    model->player.setMode(lumentide::DIRECT);
    callbacks.onPrepareDsd(dsd);
    EXPECT_EQ(model->getStatusMessage(),
              "Room DSD native backend failed: ASIO registry entry or CLSID not found for: Some Driver");

    const float frames[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    // Two stereo frames arrive at position 5, out of sequence. The gap is reported as an error and
    // not played over.
    callbacks.onPcmBlock(5, frames, 2); // not the expected position
    EXPECT_EQ(model->getStatusMessage(), "Room PCM sequence/reservoir error - fail closed.");
}

TEST(TransportModelLinkCallbacks, PostedWorkIsDroppedOnceTheModelIsGone)
{
    Recording recording;
    auto model = std::make_unique<TransportModel>();
    const auto& callbacks = model->linkCallbacksForTesting();
    distributed::ProgrammeState state;
    std::strcpy(state.title, "From leader");
    callbacks.onProgrammeState(state);
    callbacks.onMembershipChanged();
    // Just the first four bytes of a PNG signature, then zeros: enough to be posted, though it is
    // no complete image.
    const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0, 0, 0, 0};
    callbacks.onCoverArt(png, sizeof(png));
    EXPECT_EQ(model->postedForTesting.load(), 3u);
    // No message loop has run yet, so the three posts are still queued when the model goes away.
    // The counter is a member of the model and had to be read before this.
    model.reset();
    test::runMessageLoop(50); // must not touch the destroyed model
}

TEST(TransportModelQueries, PathKeyAndCurrentTrackPath)
{
    using lumentide::platform::pathKey;
    EXPECT_EQ(pathKey(""), "0");
    // Each step multiplies by 101 and adds the next character: 97, then 9895, then 999494, which
    // is f4046 in hexadecimal.
    const uint64_t abc = (97ull * 101 + 98) * 101 + 99;
    EXPECT_EQ(pathKey("abc"), juce::String::toHexString(static_cast<juce::int64>(abc)));
    // 64-bit wrap-around, no leading zeros, lower case.
    uint64_t h = 0;
    const juce::String longPath = "/Music/Some Artist/Ünïcode Album/01 - Track.flac";
    // About ten characters are enough to pass 64 bits. Unsigned arithmetic then wraps modulo 2^64,
    // and pathKey has to wrap the same way.
    for (auto p = longPath.getCharPointer(); !p.isEmpty(); ++p)
        h = h * 101 + static_cast<uint64_t>(*p);
    // Room for the 16 hexadecimal digits of a 64-bit value and the terminating null.
    char expected[17];
    std::snprintf(expected, sizeof(expected), "%llx", static_cast<unsigned long long>(h));
    EXPECT_EQ(pathKey(longPath), expected);

    Recording recording;
    auto model = std::make_unique<TransportModel>();
    EXPECT_EQ(model->currentTrackPath(), "");
    model->queue.add("/a.wav");
    model->queue.add("/b.wav");
    model->currentIndex = 1;
    EXPECT_EQ(model->currentTrackPath(), "/b.wav");
    // With two tracks, index 2 is one past the end. It must give an empty path, as -1 does, and
    // not read outside the queue.
    model->currentIndex = 2;
    EXPECT_EQ(model->currentTrackPath(), "");
    model->currentIndex = -1;
    EXPECT_EQ(model->currentTrackPath(), "");
}
