/*
 * Exercises SHA-256 hashing and the way a TransportModel checks room DSD playback against it. The
 * tests play the leader by hand: a prepare message carries one digest per channel, payload blocks
 * follow in byte order, and the model's status text, transport evidence and DoP engine flags show
 * the outcome. Prepare has to come before the blocks, since it sets the expected digests and the
 * starting byte. Positions are given both in DoP frames and in bytes per channel, one frame being
 * two bytes. The last test takes the leader's side and compares its hashes with the sha256sum
 * tool.
 */
#include "platform/asio/virtual/VirtualAsioDevice.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "playback/model/Sha256.h"
#include "playback/model/TransportModel.h"
#include "tests/playback/decoding/DsdFileWriter.h"
#include "tests/playback/model/RoomFollowerRig.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>

using lumentide::ui::Sha256;
using lumentide::ui::TransportModel;
namespace test = lumentide::test;
namespace va = lumentide::platform::audio::virtualaudio;
namespace vasio = lumentide::platform::asio::virtualasio;
namespace distributed = lumentide::distributed;

namespace
{
juce::String hex(const Sha256::Digest& digest) { return lumentide::ui::sha256Hex(digest.data()); }

TEST(Sha256, MatchesTheStandardVectorsInPiecesAndCachesTheDigest)
{
    EXPECT_EQ(hex(Sha256::of("", 0)), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    EXPECT_EQ(hex(Sha256::of("abc", 3)), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    // These 56 bytes need at least 9 more for SHA-256 padding, which passes 64 and forces a second
    // block.
    const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(hex(Sha256::of(twoBlocks.data(), twoBlocks.size())),
              "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1");

    Sha256 million;
    // A thousand updates of 1000 bytes make one million. As 1000 is not a multiple of the 64-byte
    // SHA-256 block, partial blocks must carry over between updates.
    const std::string chunk(1000, 'a');
    for (int i = 0; i < 1000; ++i)
        million.update(chunk.data(), chunk.size());
    const auto digest = million.finish();
    EXPECT_EQ(hex(digest), "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0");
    // Data added after finish must leave the digest as it was, so a second finish returns the
    // cached value.
    million.update("more", 4);
    EXPECT_EQ(million.finish(), digest);
    EXPECT_EQ(lumentide::ui::sha256ShortHex(digest.data()), "CDC76E5C9914FB92");
}

// Gives each test a follower model on virtual outputs and a two-channel payload whose digests can
// be computed locally.
struct RoomDsdFixture : testing::Test
{
    static constexpr uint32_t dsd64 = 2822400;

    RoomDsdFixture()
    {
        device = test::installFollowerOutputs(audio);
        model = test::makeFollowerModel();
        left.resize(150000);
        right.resize(left.size());
        for (size_t i = 0; i < left.size(); ++i)
        {
            // The channels use different patterns, starting 1, 8 and 5, 18, so they hash
            // differently and their first bytes are not zero.
            left[i] = static_cast<uint8_t>(i * 7 + 1);
            right[i] = static_cast<uint8_t>(i * 13 + 5);
        }
    }
    ~RoomDsdFixture() override
    {
        // The order matters: the room link is marked as left, then the model goes before the
        // device, and the shared registry is emptied last so nothing registered reaches the next
        // test.
        model->linkNode.joined = 0;
        model.reset();
        device.reset();
        lumentide::platform::registry::store().clear();
    }

    distributed::PrepareDsd prepare(uint64_t bytes, uint64_t startFrame = 0)
    {
        distributed::PrepareDsd message;
        message.header.session = 7;
        message.dsdRate = dsd64;
        message.payloadBytesPerChannel = bytes;
        message.startDopFrames = startFrame;
        // A DoP frame carries 16 DSD bits per channel, so frame 20000 is byte 40000. The digests
        // cover the payload from there to its end, while payloadBytesPerChannel keeps the full
        // length. A start past the end is clamped and gives the digest of no data.
        const size_t from = std::min<size_t>(left.size(), 2 * startFrame);
        const auto l = Sha256::of(left.data() + from, left.size() - from);
        const auto r = Sha256::of(right.data() + from, right.size() - from);
        std::memcpy(message.leftDigest, l.data(), 32);
        std::memcpy(message.rightDigest, r.data(), 32);
        return message;
    }

    // The payload from `from` in blocks of the leader's size, with `changed` altered when given.
    void send(uint64_t from, size_t changed = SIZE_MAX)
    {
        // Altering a copy keeps the fixture's payload intact for later prepare calls. The default
        // SIZE_MAX is never below the size, so nothing changes then.
        auto l = left;
        if (changed < l.size())
            l[changed] ^= 0x10;
        for (uint64_t at = from; at < l.size(); at += 32768)
        {
            // The last block is shorter: 150000 bytes from 0 give four full blocks and one of
            // 18928.
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(32768, l.size() - at));
            model->onDistributedDsdBlock(at, l.data() + at, right.data() + at, n);
        }
    }

    // Members are built in this order and destroyed in reverse, so the temporary home and virtual
    // audio exist before the device and model and outlast them.
    test::ScopedTestHome home;
    va::ScopedVirtualAudio audio;
    std::shared_ptr<vasio::VirtualAsioDevice> device;
    std::unique_ptr<TransportModel> model;
    std::vector<uint8_t> left, right;
};

TEST_F(RoomDsdFixture, AFollowerVerifiesTheWholePayloadFromTheStartByte)
{
    // Both rounds use the same model, so the second prepare must also clear the answer left by the
    // first.
    for (const uint64_t startFrame : {uint64_t(0), uint64_t(20000)})
    {
        SCOPED_TRACE(startFrame);
        const auto message = prepare(left.size(), startFrame);
        model->onDistributedPrepareDsd(message);
        ASSERT_EQ(model->getStatusMessage(), "");
        ASSERT_TRUE(model->isNativeDopActive());
        auto evidence = model->transportEvidence();
        EXPECT_TRUE(evidence.payloadHashed);
        // The expected digests are known as soon as prepare arrives, but the peer's answer waits
        // for the payload to be received and hashed.
        EXPECT_FALSE(evidence.peersAnswered);
        EXPECT_EQ(evidence.generation, 7u);
        EXPECT_EQ(evidence.hashText, lumentide::ui::sha256ShortHex(message.leftDigest) + "/"
                                         + lumentide::ui::sha256ShortHex(message.rightDigest));

        send(2 * startFrame);
        evidence = model->transportEvidence();
        EXPECT_TRUE(evidence.peersAnswered);
        EXPECT_TRUE(evidence.hashesMatch);
        EXPECT_EQ(model->getStatusMessage(), "");
        EXPECT_TRUE(model->dopEngine.playing.load());
    }
}

TEST_F(RoomDsdFixture, OneChangedByteFailsClosedAndAnOutOfOrderBlockIsRefused)
{
    model->onDistributedPrepareDsd(prepare(left.size()));
    // Byte 100000 lies in the fourth block, which starts at 98304. The blocks are in sequence, so
    // the change shows up in the digest and not as an ordering error.
    send(0, 100000);
    const auto evidence = model->transportEvidence();
    EXPECT_TRUE(evidence.peersAnswered);
    EXPECT_FALSE(evidence.hashesMatch);
    EXPECT_EQ(model->getStatusMessage(), "Room DSD SHA-256 mismatch - payload verification failed closed.");
    EXPECT_FALSE(model->dopEngine.playing.load());
    EXPECT_FALSE(model->dopEngine.startArmed.load());

    // A new prepare expects byte 0 next, so a block at 32768 is out of sequence and must leave the
    // write position at 0.
    model->onDistributedPrepareDsd(prepare(left.size()));
    model->onDistributedDsdBlock(32768, left.data() + 32768, right.data() + 32768, 32768);
    EXPECT_EQ(model->getStatusMessage(), "Room DSD sequence/reservoir error - fail closed.");
    EXPECT_EQ(model->dopEngine.writePosition.load(), 0u);
    // Filling the buffers with ones proves that readPayload wrote the zeros. Had the refused block
    // been stored, the first bytes would be 1 and 8 on the left, 5 and 18 on the right.
    uint8_t l[4] = {1, 1, 1, 1}, r[4] = {1, 1, 1, 1};
    ASSERT_EQ(model->dopEngine.readPayload(32768, l, r, 4), 4u);
    EXPECT_EQ(l[0] | l[1] | r[0] | r[1], 0);
}

TEST_F(RoomDsdFixture, APayloadBeyondHalfThePhysicalMemoryIsRefusedBeforeAllocating)
{
    // The size is per channel, so a quarter of memory plus one byte, doubled, is two bytes over
    // half. With 16384 MB that is 4294967297 bytes per channel, 8589934594 in total.
    const auto huge = (static_cast<uint64_t>(juce::SystemStats::getMemorySizeInMegabytes()) << 20) / 4 + 1;
    model->onDistributedPrepareDsd(prepare(huge));
    EXPECT_EQ(model->getStatusMessage(),
              "Room DSD native backend failed: Insufficient memory for remote DSD reservoir.");
    EXPECT_FALSE(model->isNativeDopActive());

    // In this mode the same limit is reported with the receiver's wording instead of the native
    // backend's.
    model->player.setMode(lumentide::TUBE);
    model->onDistributedPrepareDsd(prepare(huge));
    EXPECT_EQ(model->getStatusMessage(), "Room DSD receiver failed: Insufficient memory for remote DSD reservoir.");
}

TEST_F(RoomDsdFixture, TheLeaderHashesItsPayloadFromTheRoomPositionAsSha256sumDoes)
{
    // 0.5 s of DSD64; the room starts at 0.25 s, carrier frame 44100, so byte 88200.
    left.resize(176400);
    right = test::dsd::deltaSigmaSine(left.size(), dsd64, 1000.0, 0.5, true);
    const auto file = home.home().getChildFile("Music/Album/track.dsf");
    ASSERT_TRUE(test::writeBytes(file, test::dsd::dsfFile({left, right}, dsd64)));
    model->linkNode.joined = 0;
    model->queue = {file.getFullPathName()};
    model->currentIndex = 0;
    ASSERT_TRUE(model->loadFile(file.getFullPathName(), false)) << model->getStatusMessage();
    ASSERT_TRUE(model->isNativeDopActive());

    uint8_t l[32], r[32];
    ASSERT_TRUE(model->hashRoomDsdPayload(88200, l, r));
    const auto range = home.home().getChildFile("range.bin");
    // Only the left channel's raw bytes are written, without any DSF header or interleaving, so
    // the tool hashes what the model should extract from the track.
    ASSERT_TRUE(test::writeBytes(range, std::vector<uint8_t>(left.begin() + 88200, left.end())));
    juce::ChildProcess sum;
    ASSERT_TRUE(sum.start(juce::StringArray{"sha256sum", range.getFullPathName()}));
    // sha256sum prints lower-case hex, a space and then the file name, so the text is cut at the
    // first space and upper-cased to match sha256Hex.
    const auto expected = sum.readAllProcessOutput().upToFirstOccurrenceOf(" ", false, false).toUpperCase();
    EXPECT_EQ(lumentide::ui::sha256Hex(l), expected);
    EXPECT_EQ(hex(Sha256::of(right.data() + 88200, right.size() - 88200)), lumentide::ui::sha256Hex(r));
    // The empty range at the end still hashes; past it nothing does.
    EXPECT_TRUE(model->hashRoomDsdPayload(left.size(), l, r));
    EXPECT_EQ(lumentide::ui::sha256Hex(l), hex(Sha256::of("", 0)));
    EXPECT_FALSE(model->hashRoomDsdPayload(left.size() + 1, l, r));
}
} // namespace
