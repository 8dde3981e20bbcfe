/*
 * Checks how a room follower moves a DSD programme from its DoP output to a local PCM path, where
 * a playback mode such as TUBE can be applied. The fixture plays the leader: follow announces a
 * programme, sendUpTo delivers its bytes, playAt gives the start, and stepping the virtual ASIO
 * device makes time pass. The bytes collect in the reservoir of dopEngine; after the handover
 * roomDsdDecoder turns them into 176400 Hz PCM, which goes through the remote ring of asioPcm to
 * the device. Calls must keep that order, since sendUpTo goes on from the write position that the
 * announcement sets. Positions in the payload are bytes per channel, and one frame of the DoP
 * cursor stands for two of them.
 */
#include "platform/asio/AsioDeviceType.h"
#include "platform/asio/virtual/VirtualAsioDevice.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "playback/model/Sha256.h"
#include "playback/model/TransportModel.h"
#include "playback/output/DeviceSample.h"
#include "tests/playback/decoding/DsdFileWriter.h"
#include "tests/playback/model/RoomFollowerRig.h"
#include "tests/playback/output/OutputTestSupport.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using lumentide::ui::Sha256;
using lumentide::ui::TransportModel;
namespace test = lumentide::test;
namespace va = lumentide::platform::audio::virtualaudio;
namespace vasio = lumentide::platform::asio::virtualasio;
namespace asio = lumentide::platform::asio;
namespace distributed = lumentide::distributed;
using va::VirtualClock;

namespace
{
// Bits per second for each channel, 64 times 44100. Divided by 8 this is 352800 bytes per second,
// the figure behind most byte positions below.
constexpr uint32_t dsd64 = 2822400;
constexpr uint32_t dsd128 = 5644800;
const juce::String notPrimedText =
    "Room DSD local DSP: DSD reservoir is not primed enough for a safe local PCM handoff.";

// The real ASIO devices, seen through a wrapper that can hold an open until released and can claim a
// rate other than the one the driver runs at.
class WrappedAsioType final : public juce::AudioIODeviceType
{
public:
    // Shared between the test and the devices the wrapper creates. The flags opening and released
    // are guarded by the lock; holdOpen and claimedRateFactor are plain fields, to be set before
    // any open begins.
    struct Controls
    {
        // Multiplies the rate the device reports, while the driver goes on at the rate it was
        // opened with.
        double claimedRateFactor = 1.0;
        bool holdOpen = false;
        std::mutex lock;
        std::condition_variable changed;
        bool opening = false;
        bool released = false;

        // Returns once a thread is inside open. The flag stays set, so the call also works when
        // the open began first.
        void waitForOpening()
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [this] { return opening; });
        }
        // Lets the held open go on. The flag is not reset, so later opens pass straight through
        // even with holdOpen still on; the prepare that follows a held handover relies on this.
        void release()
        {
            {
                std::lock_guard guard(lock);
                released = true;
            }
            changed.notify_all();
        }
    };

    explicit WrappedAsioType(Controls& controls)
        : juce::AudioIODeviceType("ASIO"), inner(lumentide::app::asioChannelWriterFor), controls(controls)
    {
    }
    void scanForDevices() override { inner.scanForDevices(); }
    juce::StringArray getDeviceNames(bool input) const override { return inner.getDeviceNames(input); }
    int getDefaultDeviceIndex(bool input) const override { return inner.getDefaultDeviceIndex(input); }
    int getIndexOfDevice(juce::AudioIODevice*, bool) const override { return -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    // The caller owns the returned device. A null from the real type is passed on as null, so a
    // driver that cannot be created looks the same through the wrapper.
    juce::AudioIODevice* createDevice(const juce::String& output, const juce::String& input) override
    {
        std::unique_ptr<juce::AudioIODevice> device(inner.createDevice(output, input));
        return device == nullptr ? nullptr : new Device(std::move(device), controls);
    }

private:
    class Device final : public juce::AudioIODevice
    {
    public:
        // The base class is initialised before the members, so the name is read while the
        // parameter still owns the device; inner takes it over afterwards.
        Device(std::unique_ptr<juce::AudioIODevice> device, Controls& controls)
            : juce::AudioIODevice(device->getName(), "ASIO"), inner(std::move(device)), controls(controls)
        {
        }
        juce::StringArray getOutputChannelNames() override { return inner->getOutputChannelNames(); }
        juce::StringArray getInputChannelNames() override { return inner->getInputChannelNames(); }
        juce::Array<double> getAvailableSampleRates() override { return inner->getAvailableSampleRates(); }
        juce::Array<int> getAvailableBufferSizes() override { return inner->getAvailableBufferSizes(); }
        int getDefaultBufferSize() override { return inner->getDefaultBufferSize(); }
        juce::String open(const juce::BigInteger& inputs, const juce::BigInteger& outputs, double rate,
                          int size) override
        {
            // Reports that the open has begun and then blocks the opening thread, before the real
            // driver is touched. The wait gives up the lock, which release needs to set its flag.
            if (controls.holdOpen)
            {
                std::unique_lock guard(controls.lock);
                controls.opening = true;
                controls.changed.notify_all();
                controls.changed.wait(guard, [this] { return controls.released; });
            }
            return inner->open(inputs, outputs, rate, size);
        }
        void close() override { inner->close(); }
        bool isOpen() override { return inner->isOpen(); }
        void start(juce::AudioIODeviceCallback* callback) override { inner->start(callback); }
        void stop() override { inner->stop(); }
        bool isPlaying() override { return inner->isPlaying(); }
        juce::String getLastError() override { return inner->getLastError(); }
        int getCurrentBufferSizeSamples() override { return inner->getCurrentBufferSizeSamples(); }
        // With a factor of 2 a driver running at 176400 Hz claims 352800.
        double getCurrentSampleRate() override { return inner->getCurrentSampleRate() * controls.claimedRateFactor; }
        int getCurrentBitDepth() override { return inner->getCurrentBitDepth(); }
        juce::BigInteger getActiveOutputChannels() const override { return inner->getActiveOutputChannels(); }
        juce::BigInteger getActiveInputChannels() const override { return inner->getActiveInputChannels(); }
        int getOutputLatencyInSamples() override { return inner->getOutputLatencyInSamples(); }
        int getInputLatencyInSamples() override { return inner->getInputLatencyInSamples(); }

    private:
        std::unique_ptr<juce::AudioIODevice> inner;
        Controls& controls;
    };

    asio::AsioDeviceType inner;
    Controls& controls;
};

// Sets up a follower with virtual outputs and acts as its leader. Tests may call follow repeatedly
// on one model, so each case of a table starts from what the case before left, apart from what it
// resets itself.
struct RoomDsdLocalFixture : testing::Test
{
    RoomDsdLocalFixture()
    {
        device = test::installFollowerOutputs(audio);
        // A pass-through tube keeps the device steps cheap.
        TransportModel::tubeEngineFactoryForTesting = [] { return std::make_unique<lumentide::app::test::FakeTube>(); };
        model = test::makeFollowerModel();
    }
    // The model goes before the device it plays on, and the test hooks and the registry are
    // cleared last, so that the next test starts without any of them.
    ~RoomDsdLocalFixture() override
    {
        model->linkNode.joined = 0;
        model.reset();
        device.reset();
        TransportModel::tubeEngineFactoryForTesting = nullptr;
        asio::setAsioDeviceTypeFactoryForTesting({});
        lumentide::platform::registry::store().clear();
    }

    const distributed::LinkNode::Callbacks& callbacks() const { return model->linkCallbacksForTesting(); }
    double byteRate() const { return dsdRate / 8.0; }

    // A leader's PrepareDsd from `startFrame` for `seconds` of DSD and its programme, as a room
    // announces them; nothing of the payload has arrived yet.
    void follow(uint32_t rate, double seconds, uint64_t startFrame = 0)
    {
        const auto bytes = static_cast<size_t>(std::llround(seconds * rate / 8.0));
        // The test signal is made again only when the rate or the length changes. The channels
        // differ in frequency and level, so swapped channels could not pass the comparison with
        // the reference.
        if (rate != dsdRate || bytes != left.size())
        {
            left = test::dsd::deltaSigmaSine(bytes, rate, 1000.0, 0.5, true);
            right = test::dsd::deltaSigmaSine(bytes, rate, 441.0, 0.25, true);
        }
        dsdRate = rate;
        distributed::PrepareDsd message;
        message.header.session = 3;
        message.dsdRate = rate;
        // Counts the whole payload from byte 0, even when the room starts later.
        message.payloadBytesPerChannel = bytes;
        message.startDopFrames = startFrame;
        message.lsbFirst = 1;
        // The digests cover just what will be sent, from the start frame on, at 2 bytes a frame:
        // start frame 5000 means from byte 10000. A start beyond the end gives the digest of
        // nothing.
        const size_t from = std::min<size_t>(bytes, 2 * startFrame);
        const auto l = Sha256::of(left.data() + from, bytes - from);
        const auto r = Sha256::of(right.data() + from, bytes - from);
        std::memcpy(message.leftDigest, l.data(), 32);
        std::memcpy(message.rightDigest, r.data(), 32);
        callbacks().onPrepareDsd(message);
        // The leader's programme follows its prepare.
        distributed::ProgrammeState state;
        state.isDsd = 1;
        state.playing = 1;
        state.sampleRate = rate;
        state.lengthSeconds = seconds;
        callbacks().onProgrammeState(state);
    }

    // Blocks of the leader's size from where the reservoir ends up to `end`.
    void sendUpTo(uint64_t end)
    {
        // Goes on from what has already arrived, so successive calls leave no gap and no overlap.
        // An end at or before the write position sends nothing.
        for (uint64_t at = model->dopEngine.writePosition; at < end;)
        {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(32768, end - at));
            callbacks().onDsdBlock(at, left.data() + at, right.data() + at, n);
            at += n;
        }
    }

    // The moment is given in nanoseconds of the local virtual clock. One that has already come
    // starts the room as soon as the device is stepped.
    void playAt(uint64_t ns)
    {
        distributed::PlayAt message;
        message.localStartNs = ns;
        callbacks().onPlayAt(message);
    }

    // What a decoder of its own makes of the payload, set up as given, for `frames` frames.
    std::vector<float> reference(uint64_t start, uint64_t emitFrom, uint64_t firstValid, size_t frames,
                                 std::vector<float>& rightOut) const
    {
        // A new decoder has no history, so it matches the model's only if both are set up with the
        // same start, emission point and first valid byte. Output begins at emitFrom; what lies
        // between start and there merely settles the decoder.
        auto decoder = std::make_unique<lumentide::codec::DsdStreamDecoder>();
        std::wstring error;
        EXPECT_TRUE(decoder->setup(dsdRate, true, start, emitFrom, firstValid, left.size(), error));
        std::vector<float> leftOut;
        decoder->process(0, left.data(), right.data(), left.size(), left.size(), frames, leftOut, rightOut);
        return leftOut;
    }

    // Every frame pushed into the PCM engine's remote ring equals the reference, bit for bit.
    void expectRingEquals(uint64_t start, uint64_t emitFrom, uint64_t firstValid)
    {
        // The ring is compared from frame 0, so this works only while all frames pushed so far
        // still fit in it; once it wraps, the oldest ones are overwritten.
        const auto pushed = static_cast<size_t>(model->roomDsdFramesPushed);
        ASSERT_GT(pushed, 0u);
        ASSERT_EQ(model->asioPcm.remoteNextPosition.load(), pushed) << "contiguous positions";
        std::vector<float> expectedRight;
        const auto expectedLeft = reference(start, emitFrom, firstValid, pushed, expectedRight);
        ASSERT_EQ(expectedLeft.size(), pushed);
        const auto& ringLeft = model->asioPcm.remoteRingLeftChannel();
        const auto& ringRight = model->asioPcm.remoteRingRightChannel();
        // Masking replaces the modulo because the ring's size is a power of two.
        const size_t mask = ringLeft.size() - 1;
        for (size_t i = 0; i < pushed; ++i)
        {
            // Compared as bytes, since the local path has to match the reference exactly and not
            // just within a tolerance.
            ASSERT_EQ(std::memcmp(&ringLeft[i & mask], &expectedLeft[i], sizeof(float)), 0) << "left frame " << i;
            ASSERT_EQ(std::memcmp(&ringRight[i & mask], &expectedRight[i], sizeof(float)), 0) << "right frame " << i;
        }
    }

    // The loudest left sample the device played since the last call, full scale 1.
    float loudestPlayed()
    {
        // Taking the played halves also empties the device's record, so a call whose result is
        // ignored serves to start a new measurement.
        float loudest = 0.0f;
        for (const auto& half : device->takePlayed())
            for (size_t at = 0; at + 4 <= half.outputs[0].size(); at += 4)
            {
                int32_t sample = 0;
                std::memcpy(&sample, half.outputs[0].data() + at, 4);
                loudest = std::max(loudest, std::abs(static_cast<float>(sample) / 2147483648.0f));
            }
        return loudest;
    }

    // Steps the ASIO device until the PCM engine records its start; false when it never does.
    bool stepUntilPcmStarts(int maxHalves)
    {
        // One step is half a driver buffer, 1024 frames or about 5.8 ms at 176400 Hz, so the start
        // is noticed within one half.
        for (int i = 0; i < maxHalves && !model->asioPcm.hasStarted(); ++i)
            device->step(1);
        return model->asioPcm.hasStarted();
    }

    // Members are destroyed in reverse order, so the home folder and the virtual audio system
    // outlast the device and the model that use them.
    test::ScopedTestHome home;
    va::ScopedVirtualAudio audio;
    std::shared_ptr<vasio::VirtualAsioDevice> device;
    std::unique_ptr<TransportModel> model;
    uint32_t dsdRate = 0;
    std::vector<uint8_t> left, right;
};

// With 0.5 s of DSD ahead of the cursor the change is refused; 0.6 s is enough. The handoff then
// lies 0.3 s ahead, or 0.85 s when 2 s are there: 0.3 * 352800 = 105840 and 0.85 * 352800 = 299880
// bytes. For DSD128 one PCM frame takes 4 bytes, so 2002 + 211680 = 213682 is rounded up to
// 213684.
TEST_F(RoomDsdLocalFixture, TheHandoverNeedsSixTenthsOfASecondAndLandsOnAStepAheadOfTheCursor)
{
    struct Case
    {
        uint32_t rate;
        uint64_t startFrame;
        double ahead;
        uint64_t handoff; // 0: refused
    };
    // DSD64 steps 2 bytes, DSD128 4; 2002 + 0.3 s and 2002 + 0.85 s of DSD128 round up by 2 bytes.
    for (const Case c : {Case{dsd64, 0, 0.5, 0}, Case{dsd64, 0, 0.6, 105840}, Case{dsd64, 0, 2.0, 299880},
                         Case{dsd128, 1001, 0.62, 213684}, Case{dsd128, 1001, 2.0, 601764}})
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.ahead << " s ahead");
        // The case before may have left TUBE selected, and then the new room would start on the
        // local path at once, with no handover to test.
        model->player.setMode(lumentide::DIRECT);
        follow(c.rate, 2.5, c.startFrame);
        ASSERT_TRUE(model->isNativeDopActive()) << model->getStatusMessage();
        // The room plays: its output has moved on from the start frame by whole steps.
        sendUpTo(2 * c.startFrame + static_cast<uint64_t>(0.2 * byteRate()));
        playAt(VirtualClock::nowNanoseconds());
        device->step(8);
        // The cursor counts DoP frames and the reservoir counts bytes, hence the factor of 2.
        const uint64_t played = 2 * model->dopEngine.cursor.load();
        const uint64_t moved = played - 2 * c.startFrame;
        ASSERT_GT(moved, 0u);
        // The expected handoffs are given for a cursor at the start frame and moved along by this
        // distance. That holds only if the distance is a whole number of steps, 4 bytes at most.
        ASSERT_EQ(moved % 4, 0u);
        sendUpTo(played + static_cast<uint64_t>(std::llround(c.ahead * byteRate())));
        // The virtual clock stands still unless the device is stepped, so the handover sees this
        // same time and the start target can be checked to the nanosecond.
        const uint64_t now = VirtualClock::nowNanoseconds();

        model->setPlaybackMode(lumentide::TUBE);
        if (c.handoff == 0)
        {
            EXPECT_EQ(model->getStatusMessage(), notPrimedText);
            EXPECT_EQ(model->playbackMode(), lumentide::DIRECT);
            EXPECT_TRUE(model->isNativeDopActive()) << "the DoP output plays on";
            EXPECT_FALSE(model->asioPcm.isOpen.load());
            EXPECT_EQ(model->roomDsdDecoder, nullptr);
            continue;
        }
        ASSERT_EQ(model->getStatusMessage(), "");
        ASSERT_TRUE(model->roomDsdLocalDsp.load());
        EXPECT_EQ(model->playbackMode(), lumentide::TUBE);
        EXPECT_FALSE(model->dopEngine.active.load());
        EXPECT_TRUE(model->dopEngine.remote.load()) << "the reservoir keeps receiving";
        // Both DSD rates end at this PCM rate, which is why DSD64 uses 2 bytes a frame and DSD128
        // uses 4.
        EXPECT_EQ(model->asioPcm.sampleRate.load(), 176400.0);
        EXPECT_TRUE(model->asioPcm.isStreamPrimed());
        EXPECT_TRUE(model->asioPcm.dsdDerived.load());
        EXPECT_EQ(model->roomDsdDecoder->emitFrom, c.handoff + moved);
        const auto seconds = static_cast<double>(c.handoff + moved - played) / byteRate();
        // The PCM has to sound when the DoP output would have reached the handoff byte: 105840
        // bytes beyond the cursor are 0.3 s at DSD64.
        EXPECT_EQ(model->asioPcm.startTargetNs.load(), now + static_cast<uint64_t>(std::llround(seconds * 1e9)));
        EXPECT_TRUE(model->asioPcm.startArmed.load());
    }
}

TEST_F(RoomDsdLocalFixture, OnlyAFollowerOfADsdProgrammeWithDopRunningHandsOver)
{
    // No DoP output yet: its own text.
    distributed::ProgrammeState state;
    state.isDsd = 1;
    callbacks().onProgrammeState(state);
    EXPECT_FALSE(model->engageRoomDsdLocalDsp(lumentide::TUBE));
    EXPECT_EQ(model->getStatusMessage(), "Room DSD local DSP: native DSD follower backend is not active.");

    follow(dsd64, 2.0);
    sendUpTo(left.size());
    ASSERT_TRUE(model->isNativeDopActive());
    const auto status = model->getStatusMessage();
    // A refused request must leave everything as it was, the status text included, while the DoP
    // output plays on.
    auto unchanged = [&]
    {
        EXPECT_EQ(model->getStatusMessage(), status);
        EXPECT_TRUE(model->isNativeDopActive());
        EXPECT_FALSE(model->roomDsdLocalDsp.load());
        EXPECT_EQ(model->playbackMode(), lumentide::DIRECT);
        EXPECT_EQ(model->roomDsdDecoder, nullptr);
    };
    EXPECT_FALSE(model->engageRoomDsdLocalDsp(lumentide::DIRECT));
    unchanged();
    // The conditions are broken one at a time and put back afterwards, so each refusal has a
    // single cause.
    model->programmeIsDsd = false;
    EXPECT_FALSE(model->engageRoomDsdLocalDsp(lumentide::TUBE));
    unchanged();
    model->programmeIsDsd = true;
    model->linkNode.joined = 0;
    EXPECT_FALSE(model->engageRoomDsdLocalDsp(lumentide::TUBE));
    unchanged();
    model->linkNode.joined = 1;

    ASSERT_TRUE(model->engageRoomDsdLocalDsp(lumentide::TUBE)) << model->getStatusMessage();
    // Kept to show that later mode changes neither move the handoff nor start the stream again.
    const auto handoff = model->roomDsdDecoder->emitFrom;
    const auto target = model->asioPcm.startTargetNs.load();
    // Once running, engaging or picking a mode only changes the mode; DIRECT keeps the local path.
    EXPECT_TRUE(model->engageRoomDsdLocalDsp(lumentide::VINYL));
    EXPECT_EQ(model->playbackMode(), lumentide::VINYL);
    model->setPlaybackMode(lumentide::DIRECT);
    EXPECT_EQ(model->playbackMode(), lumentide::DIRECT);
    EXPECT_TRUE(model->roomDsdLocalDsp.load());
    EXPECT_EQ(model->roomDsdDecoder->emitFrom, handoff);
    EXPECT_EQ(model->asioPcm.startTargetNs.load(), target);
    EXPECT_FALSE(model->isNativeDopActive());
}

// The handover has to close the DoP output before it can open the PCM one, so a failure in between
// must bring the DoP output back. The cases cover a failed open, a failed restore on top of it,
// and a PCM stream that opens but does not fill far enough, in a room that plays, is paused or has
// not started.
TEST_F(RoomDsdLocalFixture, AFailedHandoverRestoresTheDopOutputOrSaysWhyNothingRuns)
{
    WrappedAsioType::Controls controls;
    enum Room
    {
        playing,
        paused,       // the group ended
        notStartedYet // no PlayAt yet: the DoP output waits at its gate
    };
    struct Case
    {
        const char* name;
        bool pcmTypeMissing;
        double claimedRateFactor;
        bool restoreFails;
        juce::String text;
        Room room = playing;
    };
    const juce::String openFailed =
        "Room DSD local DSP: PCM endpoint failed: JUCE could not create the native ASIO device type.";
    const juce::String carrierText =
        "Virtual ASIO does not accept the DoP carrier 176400 Hz. Direct DSD stopped; no PCM fallback was used.";
    const Case cases[] = {
        {"open fails", true, 1.0, false, openFailed},
        {"open and restore fail", true, 1.0, true, openFailed + " / DoP restore: " + carrierText},
        // The restored output stays paused, or waits at its gate, as it did before.
        {"open fails while paused", true, 1.0, false, openFailed, paused},
        {"open fails before the start", true, 1.0, false, openFailed, notStartedYet},
        // A driver that runs at twice the rate asked for never holds the quarter second of lead that
        // 0.3 s of DSD beyond the handoff gives.
        {"never primes", false, 2.0, false, "Room DSD local DSP: PCM reservoir did not prime before handoff"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Undoes what the restore case does to the supported rates and to the device type factory.
        device->config().rates = {176400.0};
        asio::setAsioDeviceTypeFactoryForTesting({});
        model->player.setMode(lumentide::DIRECT);
        follow(dsd64, 3.0);
        sendUpTo(static_cast<uint64_t>(0.5 * byteRate()));
        if (c.room != notStartedYet)
        {
            playAt(VirtualClock::nowNanoseconds());
            // 40 halves last about 0.23 s, well within the 0.5 s sent, so the DoP output does not
            // run dry.
            device->step(40);
            ASSERT_GT(model->dopEngine.cursor.load(), 0u);
        }
        if (c.room == paused)
            callbacks().onGroupEnded();
        const uint64_t cursor = model->dopEngine.cursor.load();
        // Exactly the 0.6 s that the handover asks for, so it is not refused beforehand and
        // reaches the step meant to fail.
        sendUpTo(2 * cursor + static_cast<uint64_t>(0.6 * byteRate()));
        const uint64_t received = model->dopEngine.receivedBytes.load();

        // With a factor of 2, the 52920 frames decoded from the 0.3 s beyond the handoff last only
        // 0.15 s at the claimed 352800 Hz, short of the quarter second that is required.
        controls.claimedRateFactor = c.claimedRateFactor;
        if (c.pcmTypeMissing)
            asio::setAsioDeviceTypeFactoryForTesting([]() -> juce::AudioIODeviceType* { return nullptr; });
        else
            asio::setAsioDeviceTypeFactoryForTesting([&controls] { return new WrappedAsioType(controls); });
        // The DoP carrier needs 176400 Hz, so with 44100 as the sole rate the restore fails as
        // well, and both texts are joined in the status.
        if (c.restoreFails)
            device->config().rates = {44100.0}; // the driver is closed by then; the reopen reads it

        model->setPlaybackMode(lumentide::TUBE);
        EXPECT_EQ(model->getStatusMessage(), c.text);
        EXPECT_EQ(model->playbackMode(), lumentide::DIRECT);
        EXPECT_FALSE(model->roomDsdLocalDsp.load());
        EXPECT_EQ(model->roomDsdDecoder, nullptr);
        EXPECT_FALSE(model->asioPcm.isOpen.load());
        if (c.restoreFails)
        {
            EXPECT_FALSE(model->isNativeDopActive());
            EXPECT_EQ(device->liveDrivers(), 0) << "no output runs";
            continue;
        }
        ASSERT_TRUE(model->isNativeDopActive());
        EXPECT_EQ(device->sampleRate(), 176400.0);
        // The restored output must go on from the same byte with the same reservoir, or the
        // follower would skip, repeat or have to receive data again.
        EXPECT_EQ(model->dopEngine.cursor.load(), cursor);
        EXPECT_EQ(model->dopEngine.receivedBytes.load(), received);
        // A room waiting for its PlayAt counts as playing with its start still armed; a paused one
        // is neither playing nor armed.
        EXPECT_EQ(model->dopEngine.playing.load(), c.room != paused);
        EXPECT_EQ(model->dopEngine.startArmed.load(), c.room == notStartedYet);
        std::vector<uint8_t> l(4096), r(4096);
        ASSERT_EQ(model->dopEngine.readPayload(2 * cursor, l.data(), r.data(), 4096), 4096u);
        EXPECT_TRUE(std::equal(l.begin(), l.end(), left.begin() + static_cast<long>(2 * cursor)));
        // The reservoir goes on receiving where it stood and the output plays on from the cursor.
        sendUpTo(left.size());
        EXPECT_EQ(model->getStatusMessage(), c.text);
        EXPECT_EQ(model->dopEngine.receivedBytes.load(), left.size());
        device->step(4);
        // Stepping moves the cursor only if the room was playing before. The restore must not set
        // a paused or waiting room going.
        if (c.room == playing)
            EXPECT_GT(model->dopEngine.cursor.load(), cursor);
        else
            EXPECT_EQ(model->dopEngine.cursor.load(), cursor);
    }
}

// A room that has ended, or has not started yet, has no time to hand over at: the local path takes
// the output at the DoP cursor and sounds only once the room's start comes.
TEST_F(RoomDsdLocalFixture, ARoomThatDoesNotPlayHandsOverAtItsCursorAndSoundsOnlyWithTheRoom)
{
    enum Room
    {
        ended,         // End arrived after a while of play
        notStartedYet, // no PlayAt yet
        startAnnounced // the PlayAt's moment is still ahead
    };
    const std::pair<const char*, Room> rooms[] = {
        {"ended", ended}, {"not started yet", notStartedYet}, {"start announced", startAnnounced}};
    // The length of one half buffer, 5804988 ns, used as the tolerance for the start.
    const uint64_t halfNs = 1024 * 1000000000ull / 176400;
    for (const auto& [name, room] : rooms)
    {
        SCOPED_TRACE(name);
        model->player.setMode(lumentide::DIRECT);
        follow(dsd64, 4.0);
        sendUpTo(static_cast<uint64_t>(0.5 * byteRate()));
        uint64_t announced = 0;
        if (room == ended)
        {
            playAt(VirtualClock::nowNanoseconds());
            device->step(40);
            ASSERT_GT(model->dopEngine.cursor.load(), 0u);
            callbacks().onGroupEnded();
        }
        else if (room == startAnnounced)
        {
            // 1.5 s ahead, so the second of silence checked below ends before this moment.
            announced = VirtualClock::nowNanoseconds() + 1500000000ull;
            playAt(announced);
        }
        const uint64_t played = 2 * model->dopEngine.cursor.load();
        // Two seconds beyond the cursor: a handover that plays on its own would be heard.
        sendUpTo(played + static_cast<uint64_t>(2.0 * byteRate()));

        model->setPlaybackMode(lumentide::TUBE);
        ASSERT_EQ(model->getStatusMessage(), "");
        ASSERT_TRUE(model->roomDsdLocalDsp.load());
        EXPECT_EQ(model->playbackMode(), lumentide::TUBE);
        // With no running cursor to stay ahead of, the handoff is the cursor itself, with no lead
        // added.
        EXPECT_EQ(model->roomDsdDecoder->emitFrom, played);
        // The start is armed only if its moment is already known. Otherwise the target stays 0
        // until a PlayAt arrives.
        EXPECT_EQ(model->asioPcm.startArmed.load(), room == startAnnounced);
        EXPECT_EQ(model->asioPcm.startTargetNs.load(), announced);

        // A second of the driver: silence, whatever the reservoir holds.
        loudestPlayed();
        // 172 halves of 1024 frames make just under one second. The timer runs along, because its
        // tick also feeds the PCM ring and must not start it.
        for (int i = 0; i < 172; ++i)
        {
            device->step(1);
            model->timerCallback();
        }
        EXPECT_EQ(loudestPlayed(), 0.0f);
        EXPECT_FALSE(model->asioPcm.hasStarted());
        if (room == ended)
            continue;
        // The room's start sets the local path going, from the room's first byte.
        if (room == notStartedYet)
            playAt(VirtualClock::nowNanoseconds() + 10000000);
        ASSERT_TRUE(stepUntilPcmStarts(200));
        if (room == startAnnounced)
        {
            EXPECT_GE(model->asioPcm.actualStartNs.load(), announced);
            EXPECT_LT(model->asioPcm.actualStartNs.load(), announced + halfNs);
        }
        device->step(8);
        EXPECT_GT(loudestPlayed(), 0.05f);
        // Neither of the rooms that get this far has played, so the decoder starts and emits at
        // byte 0, with no warm-up before it.
        expectRingEquals(0, played, 0);
    }
}

// Follows one handover to the end of the payload, first its timing and then the content of the
// ring.
TEST_F(RoomDsdLocalFixture, ThePcmPushedEqualsAnOwnDecoderAndStartsWhenTheDopOutputWouldReachTheHandoff)
{
    follow(dsd64, 3.0);
    sendUpTo(static_cast<uint64_t>(1.2 * byteRate()));
    playAt(VirtualClock::nowNanoseconds());
    device->step(30);
    const uint64_t played = 2 * model->dopEngine.cursor.load();
    ASSERT_GT(played, 0u);

    model->setPlaybackMode(lumentide::TUBE);
    ASSERT_EQ(model->getStatusMessage(), "");
    const auto handoff = model->roomDsdDecoder->emitFrom;
    const uint64_t startNs = model->asioPcm.startTargetNs.load();
    ASSERT_TRUE(stepUntilPcmStarts(400));
    const double frameNs = 1e9 / 176400.0;
    EXPECT_GE(model->asioPcm.actualStartNs.load(), startNs);
    // The start falls within one PCM frame of the target, about 5.7 microseconds. The engine must
    // therefore be able to begin inside a buffer and not just at its edge.
    EXPECT_LE(static_cast<double>(model->asioPcm.actualStartNs.load() - startNs), frameNs);
    EXPECT_EQ(model->asioPcm.starvation.load(), 0u);

    // The rest arrives block by block, topped up by the block handler and the timer.
    for (uint64_t end = model->dopEngine.writePosition; end < left.size();)
    {
        // 65536 bytes go out as two blocks of 32768 with a timer tick after them, so both ways of
        // filling the ring take part and must not push a frame twice.
        end = std::min<uint64_t>(left.size(), end + 65536);
        sendUpTo(end);
        model->timerCallback();
    }
    EXPECT_EQ(model->getStatusMessage(), "");
    // The decoder starts a quarter of a second before the handoff, 88200 bytes at DSD64, and drops
    // that output, so its filters have settled when the first frame is used. The reference has to
    // start at the same byte to match bit for bit.
    const auto warm = static_cast<uint64_t>(std::llround(0.25 * byteRate()));
    expectRingEquals(handoff - warm, handoff, 0);
}

// Start frame 123480 is byte 246960, or 0.7 s. With the cursor at 0 the handoff lies at 0.85 s,
// byte 299880, and a full warm-up would begin at 211680, before anything the room sent. The
// decoder must begin at 246960 instead.
TEST_F(RoomDsdLocalFixture, TheWarmUpNeverStartsBeforeTheRoomsFirstByte)
{
    // The room starts 0.7 s in; with the playing cursor put before it the quarter-second warm-up
    // would reach back to 0.6 s.
    follow(dsd64, 2.0, 123480);
    const uint64_t startByte = 246960;
    sendUpTo(static_cast<uint64_t>(1.5 * byteRate()));
    playAt(VirtualClock::nowNanoseconds());
    device->step(8);
    ASSERT_NE(model->dopEngine.actualStartNs.load(), 0u);
    // Moved back by hand, since a cursor that has played from the start frame lies too far on for
    // the warm-up to reach before it.
    model->dopEngine.cursor = 0;
    model->setPlaybackMode(lumentide::TUBE);
    ASSERT_EQ(model->getStatusMessage(), "");
    ASSERT_EQ(model->roomDsdDecoder->emitFrom, 299880u);
    expectRingEquals(startByte, 299880, startByte);
}

// The PCM ring takes frames only at the next position in sequence. When a push is refused, the
// local path ends with a message instead of going on with a gap.
TEST_F(RoomDsdLocalFixture, ARefusedPushEndsTheLocalPathAndTheClearKeepsTheBuffers)
{
    follow(dsd64, 3.0);
    sendUpTo(static_cast<uint64_t>(1.0 * byteRate()));
    model->setPlaybackMode(lumentide::TUBE);
    ASSERT_TRUE(model->roomDsdLocalDsp.load()) << model->getStatusMessage();
    // Another producer takes the next position; the pump's push then no longer follows on.
    const float frame[2] = {0.0f, 0.0f};
    // One silent frame at the position the pump would use next. The ring moves on by one while
    // roomDsdFramesPushed does not, so the pump's next push is out of sequence.
    ASSERT_TRUE(model->asioPcm.pushRemoteFrames(model->roomDsdFramesPushed, frame, 1));
    sendUpTo(static_cast<uint64_t>(1.5 * byteRate()));
    EXPECT_EQ(model->getStatusMessage(), "Room DSD local DSP: PCM follower reservoir sequence/full error.");
    EXPECT_FALSE(model->roomDsdLocalDsp.load());
    EXPECT_EQ(model->asioPcm.currentStreamMode(), 0);
    const auto pushed = model->roomDsdFramesPushed;
    model->timerCallback();
    // A tick after the failure must not push again, as the stream is closed and its positions no
    // longer fit.
    EXPECT_EQ(model->roomDsdFramesPushed, pushed) << "no pump runs any more";

    const auto dsdCapacity = model->roomDsdLeft.capacity();
    const auto pcmCapacity = model->roomPcmInterleaved.capacity();
    ASSERT_GT(dsdCapacity, 0u);
    ASSERT_GT(pcmCapacity, 0u);
    // Clearing drops the decoder, the count and the contents but keeps the allocated memory, so
    // the next room can fill the buffers without allocating again.
    model->clearRoomDsdLocalDsp();
    EXPECT_EQ(model->roomDsdDecoder, nullptr);
    EXPECT_EQ(model->roomDsdFramesPushed, 0u);
    for (const auto* bytes : {&model->roomDsdLeft, &model->roomDsdRight})
        EXPECT_TRUE(bytes->empty());
    for (const auto* floats : {&model->roomPcmLeft, &model->roomPcmRight, &model->roomPcmInterleaved})
        EXPECT_TRUE(floats->empty());
    EXPECT_EQ(model->roomDsdLeft.capacity(), dsdCapacity);
    EXPECT_EQ(model->roomPcmInterleaved.capacity(), pcmCapacity);
}

TEST_F(RoomDsdLocalFixture, ATubeFollowerPlaysTheRoomsDsdThroughTheLocalDspFromTheStart)
{
    // Chosen before the room is announced, so the prepare opens the local path directly and no DoP
    // output has to be handed over.
    model->player.setMode(lumentide::TUBE);
    follow(dsd64, 1.0, 5000);
    ASSERT_TRUE(model->roomDsdLocalDsp.load()) << model->getStatusMessage();
    ASSERT_TRUE(model->asioPcm.isOpen.load());
    sendUpTo(left.size());
    EXPECT_EQ(model->getStatusMessage(), "");
    {
        // The digest results are guarded by this lock. They are due by now because the whole
        // payload has arrived, and they cover it from byte 10000.
        const juce::ScopedLock lock(model->roomHashLock);
        EXPECT_TRUE(model->roomDigestsChecked);
        EXPECT_TRUE(model->roomDigestsMatch);
    }
    // All of it, from the room's first byte to the end of the payload, 2 bytes a frame.
    EXPECT_EQ(model->roomDsdFramesPushed, (left.size() - 10000) / 2);
    expectRingEquals(10000, 10000, 10000);

    playAt(VirtualClock::nowNanoseconds() + 10000000);
    device->takePlayed();
    ASSERT_TRUE(stepUntilPcmStarts(20));
    device->step(4);
    EXPECT_GT(loudestPlayed(), 0.05f);
}

// The handover holds the output transition: a PrepareDsd on the Link thread waits for it instead of
// closing the engine it is opening, and then runs whole.
TEST_F(RoomDsdLocalFixture, APrepareDuringTheHandoverWaitsForIt)
{
    follow(dsd64, 3.0);
    sendUpTo(static_cast<uint64_t>(1.5 * byteRate()));
    WrappedAsioType::Controls controls;
    controls.holdOpen = true;
    asio::setAsioDeviceTypeFactoryForTesting([&controls] { return new WrappedAsioType(controls); });

    // Atomic because the handover thread writes it; it is read only after the join.
    std::atomic<bool> engaged{false};
    std::thread handover([&] { engaged = model->engageRoomDsdLocalDsp(lumentide::TUBE); });
    // The second thread may start only when the handover is known to be inside the driver's open,
    // and so holds the transition. Otherwise the prepare might simply run first.
    controls.waitForOpening();
    std::atomic<bool> prepared{false};
    distributed::PrepareDsd message;
    message.dsdRate = dsd64;
    message.payloadBytesPerChannel = left.size();
    message.lsbFirst = 1;
    std::thread link(
        [&]
        {
            callbacks().onPrepareDsd(message);
            prepared = true;
        });
    // Gives the prepare time to go ahead wrongly. On a slow machine the thread may not have got
    // that far, which can hide an error but cannot fail the test without one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(prepared.load()) << "the prepare went ahead during the handover";
    controls.release();
    handover.join();
    link.join();
    EXPECT_TRUE(engaged.load());
    // The new room starts on the local path the handover chose.
    EXPECT_EQ(model->getStatusMessage(), "");
    EXPECT_TRUE(model->roomDsdLocalDsp.load());
    EXPECT_TRUE(model->asioPcm.isOpen.load());
    // The prepare ran in full after the handover: the count and the emission point belong to the
    // new room, which starts at byte 0 and has received nothing yet.
    EXPECT_EQ(model->roomDsdFramesPushed, 0u);
    EXPECT_EQ(model->roomDsdDecoder->emitFrom, 0u);
    // The handover's driver was closed before the prepare opened its own, so a single one is left.
    EXPECT_EQ(device->liveDrivers(), 1);
}
} // namespace
