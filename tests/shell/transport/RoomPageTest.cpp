// The transport page's room button in two players, each a process of its own in a network namespace
// on a bridge with no uplink.
#include "playback/catalogue/AudioDeviceModel.h"
#include "playback/model/TransportModel.h"
#include "shell/transport/Workspace.h"
#include "tests/playback/model/RoomPlayer.h"
#include "tests/support/RoomNetwork.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

using lumentide::test::ownExecutable;
using namespace lumentide::test::room;

namespace
{
const std::string pageChildCommand = ownExecutable() + " --gtest_filter=RoomPageChild.Run";

// A player with its transport page: "click" clicks JOIN ROOM; the status gives its caption and label.
struct PagePlayer : PlayerExtension
{
    explicit PagePlayer(lumentide::ui::TransportModel& model) : page(model, devices) { page.setSize(1656, 892); }
    bool handle(const juce::String& command) override
    {
        if (command != "click")
            return false;
        page.joinRoomButton.triggerClick();
        return true;
    }
    juce::String status() const override
    {
        return "button " + page.joinRoomButton.getButtonText() + "\nlabel " + page.roomLabel.getText() + "\n";
    }

    lumentide::ui::AudioDeviceModel devices;
    lumentide::ui::Workspace page;
};

bool captionIs(const PlayerProcess& player, const juce::String& caption)
{
    return player.waitFor([&](const Status& s) { return field(s, "button") == caption; });
}
} // namespace

// Runs only as a child process of the page's room test.
TEST(RoomPageChild, Run)
{
    const char* folder = std::getenv(playerFolderVariable);
    if (folder == nullptr)
        GTEST_SKIP() << "started by the room page test";
    runPlayer(juce::File(juce::String::fromUTF8(folder)),
              [](lumentide::ui::TransportModel& model) { return std::make_unique<PagePlayer>(model); });
}

TEST(RoomPage, ClickingJoinRoomFormsTheRoomAndClickingAgainLeavesIt)
{
    lumentide::test::RoomNetwork network(2);
    ASSERT_TRUE(network.ok());
    lumentide::test::TempFolder temp;
    PlayerProcess leader(network.host(0), temp.folder(), "leader", pageChildCommand);
    PlayerProcess follower(network.host(1), temp.folder(), "follower", pageChildCommand);
    ASSERT_TRUE(leader.started && follower.started);
    ASSERT_TRUE(follower.waitFor([](const Status& s) { return field(s, "available") == "1"; }));
    EXPECT_EQ(follower.get("button"), "JOIN ROOM");
    EXPECT_EQ(follower.get("label"), "STANDALONE");

    follower.send("click");
    ASSERT_TRUE(captionIs(follower, "LEAVE ROOM")) << follower.get("message");
    ASSERT_TRUE(captionIs(leader, "END ROOM"));
    EXPECT_EQ(leader.get("label"), "ROOM / 1 SLAVE");
    // Once the clock locks, the follower's label carries its round trip.
    ASSERT_TRUE(follower.waitFor([](const Status& s) { return field(s, "label").contains("  RTT "); }))
        << follower.get("label");
    EXPECT_TRUE(follower.get("label").startsWith("JOINED")) << follower.get("label");

    follower.send("click");
    ASSERT_TRUE(captionIs(follower, "JOIN ROOM"));
    ASSERT_TRUE(captionIs(leader, "JOIN ROOM"));
    EXPECT_EQ(leader.get("label"), "STANDALONE");
}
