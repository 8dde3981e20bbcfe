/*
 * Checks the output dock of the workspace page from three sides: the evidence rows it derives from
 * a state, what it paints, and what a click does. The row tests fill an OutputDockState by hand
 * and need no component, while the fixture tests read such a state from idle models or paint one
 * and sample pixels and hit areas. The last two tests go through virtual audio. In one, a click
 * travels from the dock to the device model, the saved file and the shell, and in the other, a
 * simulated driver's clock error travels up to the row text.
 */
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "platform/files/AppDataFolders.h"
#include "shell/frame/MainShell.h"
#include "shell/transport/WorkspaceOutputDock.h"
#include "tests/shell/support/ModelViewFixture.h"
#include "tests/playback/model/RoomFollowerRig.h"
#include "tests/shell/support/Pixels.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
namespace va = platform::audio::virtualaudio;

// Row tests compare these exactly, while painted text is matched with a tolerance through
// countNear because anti-aliasing blends it into the card.
const juce::Colour green(0xff84da45), amber(0xffee9e14), teal(0xff18d3da), bright(0xffeff1f3), dim(0xff848e96);

// Builds a single click without a drag. The component is both the event's target and its origin,
// so x and y are in its own coordinates and can be handed straight to mouseUp.
juce::MouseEvent mouseAt(juce::Component& c, int x, int y)
{
    const juce::Point<float> position(static_cast<float>(x), static_cast<float>(y));
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &c, &c, juce::Time(), position, juce::Time(), 1, false);
}

AudioDeviceModel::OutputDevice output(const juce::String& id, bool asio)
{
    // The asio flag sets both isAsio and the kind text, so the two cannot disagree in a test.
    AudioDeviceModel::OutputDevice d;
    d.id = id;
    d.name = "Output " + id;
    d.kind = asio ? "ASIO driver" : "USB Audio";
    d.route = "USB";
    d.isAsio = asio;
    return d;
}

// A DSD64 file playing over native DoP.
OutputDockState nativeDsd()
{
    // Only the payload path, rate and generation are set; the room and hash flags keep their
    // defaults, so tests switch on just what they need.
    OutputDockState s;
    s.evidence.dsdPayloadPath = true;
    s.evidence.dsdRate = 2822400;
    s.evidence.generation = 7;
    return s;
}

juce::String rowValue(const std::vector<EvidenceRow>& rows, const juce::String& label)
{
    for (const auto& row : rows)
        if (row.label == label)
            return row.value;
    return "<none>";
}

// Pixels in the area that read as the colour (text anti-aliased over the dark card included).
int countNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            // Each channel must differ by less than 40, and alpha is ignored. Amber and teal are
            // 214 apart in red, so no pixel can count as both.
            if (std::abs(c.getRed() - colour.getRed()) < 40 && std::abs(c.getGreen() - colour.getGreen()) < 40
                && std::abs(c.getBlue() - colour.getBlue()) < 40)
                ++count;
        }
    return count;
}

struct DockFixture : test::ModelViewFixture<Workspace::OutputDock>
{
    DockFixture()
    {
        // The models must exist before the view, which is constructed from references to them.
        buildModels();
        view = std::make_unique<Workspace::OutputDock>(*model, *devices);
        view->setSize(276, 392);
        dock = view.get();
    }

    // Points at the component that view owns, so it is valid only as long as view keeps it.
    Workspace::OutputDock* dock = nullptr;
};
} // namespace

TEST(OutputDockEvidence, PayloadRowsPerState)
{
    // A default state has no DSD path and yields the standby row alone.
    OutputDockState pcm;
    auto rows = outputDockEvidenceRows(pcm);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].label, "BIT-PERFECT");
    EXPECT_EQ(rows[0].value, "DSD VERIFIER STANDBY");
    EXPECT_EQ(rows[0].colour, dim);

    rows = outputDockEvidenceRows(nativeDsd());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].value, "LOCAL PAYLOAD PRESERVED");
    EXPECT_EQ(rows[0].colour, teal);
    EXPECT_EQ(rows[1].label, "DSD RATE");
    EXPECT_EQ(rows[1].value, "2.8224 MHz");
    EXPECT_EQ(rows[2].label, "GENERATION");
    EXPECT_EQ(rows[2].value, "7");

    // The four flags are inputs and the rest is expected output. An unhashed case leaves
    // hashColour empty, since it has no hash row to compare.
    struct Case
    {
        bool room, hashed, answered, match;
        juce::String state;
        juce::Colour colour, hashColour;
    };
    // A matching hash is not enough for the verified state: in the second case the hashes match
    // without a room, so the hash row is green while the first row stays teal at "LOCAL PAYLOAD
    // PRESERVED". With a room, the result waits for the peers' answer before it becomes a match or
    // a mismatch.
    for (const auto& c : std::vector<Case>{{true, false, false, false, "LOCAL PAYLOAD PRESERVED", teal, {}},
                                           {false, true, true, true, "LOCAL PAYLOAD PRESERVED", teal, green},
                                           {true, true, false, false, "VERIFYING SHA-256", teal, bright},
                                           {true, true, true, false, "FAILED / HASH MISMATCH", amber, bright},
                                           {true, true, true, true, "VERIFIED / SHA-256 MATCH", green, green}})
    {
        auto s = nativeDsd();
        s.evidence.roomActive = c.room;
        s.evidence.payloadHashed = c.hashed;
        s.evidence.peersAnswered = c.answered;
        s.evidence.hashesMatch = c.match;
        s.evidence.hashText = "0123456789ABCDEF/FEDCBA9876543210";
        // A zero rate or generation keeps its row and shows "-", as checked at the end of the
        // loop.
        s.evidence.dsdRate = 0;
        s.evidence.generation = 0;
        rows = outputDockEvidenceRows(s);
        EXPECT_EQ(rows[0].value, c.state);
        EXPECT_EQ(rows[0].colour, c.colour) << c.state;
        EXPECT_EQ(rowValue(rows, "HASH L/R"), c.hashed ? s.evidence.hashText : "<none>");
        // Without a hash row, index 1 holds a different row, so its colour is compared only when
        // the payload is hashed.
        if (c.hashed)
        {
            EXPECT_EQ(rows[1].colour, c.hashColour) << c.state;
        }
        EXPECT_EQ(rowValue(rows, "DSD RATE"), "-");
        EXPECT_EQ(rowValue(rows, "GENERATION"), "-");
    }
}

TEST(OutputDockEvidence, ClockAndRoomRows)
{
    OutputDockState s;
    s.hasClock = true;
    s.clock.hasEstimate = false; // fewer than three samples
    EXPECT_EQ(rowValue(outputDockEvidenceRows(s), "DAC CLOCK"), "<none>");

    s.clock.hasEstimate = true;
    s.clock.observedSeconds = 2.5;
    auto rows = outputDockEvidenceRows(s);
    EXPECT_EQ(rowValue(rows, "DAC CLOCK"), "SETTLING 2.5 s");
    // While the clock settles there is no phase row, so the clock row is the last one.
    EXPECT_EQ(rows.back().colour, teal);
    EXPECT_EQ(rowValue(rows, "PHASE"), "<none>");

    s.clock.locked = true;
    // The values are chosen to show the rounding: -1.234 becomes "-1.23 ppm", and 1260 ns is 1.26
    // us, shown as "1.3 us".
    s.clock.ppm = -1.234;
    s.clock.phaseErrorNs = 1260;
    rows = outputDockEvidenceRows(s);
    EXPECT_EQ(rowValue(rows, "DAC CLOCK"), "-1.23 ppm LOCK");
    EXPECT_EQ(rowValue(rows, "PHASE"), "1.3 us");
    // The phase row now follows the clock row, so the clock is found by index, right after the
    // payload row.
    EXPECT_EQ(rows[1].colour, green);

    // Dropping the clock leaves the room row last, which the colour checks below rely on.
    s.hasClock = false;
    s.roomShown = true;
    s.roomState = "JOINED / CLOCKING";
    rows = outputDockEvidenceRows(s);
    EXPECT_EQ(rowValue(rows, "ROOM"), "JOINED / CLOCKING");
    EXPECT_EQ(rows.back().colour, teal);
    s.roomState = "SYNCED";
    s.roomClockLocked = true;
    // Once synced with a locked clock, the row turns green and appends the round trip, with 0.84
    // ms rounded to 0.8.
    s.roomRoundTripMs = 0.84;
    rows = outputDockEvidenceRows(s);
    EXPECT_EQ(rowValue(rows, "ROOM"), "SYNCED / RTT 0.8 ms");
    EXPECT_EQ(rows.back().colour, green);
}

TEST_F(DockFixture, ReadsAnIdleModelAsStandbyWithoutClockOrRoom)
{
    const auto s = OutputDockState::read(*model, *devices);
    EXPECT_TRUE(s.outputs.empty());
    EXPECT_FALSE(s.evidence.dsdPayloadPath);
    EXPECT_FALSE(s.hasClock);
    EXPECT_FALSE(s.roomShown);
    EXPECT_EQ(outputDockEvidenceRows(s).size(), 1u);
    EXPECT_EQ(model->roomStateText(), "STANDALONE");
    EXPECT_EQ(model->roomRoundTripMs(), 0.0);

    // The room's digests, as the room stream leaves them.
    {
        const juce::ScopedLock lock(model->roomHashLock);
        // The left digest counts 00 to 1f and the right one runs f0 to ff twice, so swapped sides
        // or wrong bytes would show. The hash text carries the first eight bytes of each, hence
        // 0001020304050607 and F0F1F2F3F4F5F6F7.
        for (uint8_t i = 0; i < 32; ++i)
        {
            model->roomExpectedLeftDigest[i] = i;
            model->roomExpectedRightDigest[i] = static_cast<uint8_t>(0xf0 + i % 16);
        }
        model->roomDigestsPresent = model->roomDigestsChecked = true;
        model->roomPayloadSessionId = 9;
    }
    const auto evidence = model->transportEvidence();
    EXPECT_TRUE(evidence.payloadHashed && evidence.peersAnswered);
    // The digests are present and checked, yet nothing has marked them as matching, and no room or
    // DSD path is active.
    EXPECT_FALSE(evidence.hashesMatch || evidence.roomActive || evidence.dsdPayloadPath);
    EXPECT_EQ(evidence.hashText, "0001020304050607/F0F1F2F3F4F5F6F7");
    EXPECT_EQ(evidence.generation, 9u);
    EXPECT_EQ(evidence.dsdRate, 0);
}

TEST_F(DockFixture, ListsTheFirstThreeOutputsWithTheirTags)
{
    OutputDockState s;
    // Five outputs are offered for three rows. Only the first is ASIO, and the second is selected.
    for (int i = 0; i < 5; ++i)
        s.outputs.push_back(output(juce::String(i), i == 0));
    s.selectedId = "1";
    const auto image = paint(s);
    const auto& areas = dock->hitAreas();
    ASSERT_EQ(areas.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(areas[i].id, juce::String(static_cast<int>(i)));
        // Rows are 56 high and 59 apart, so their tops lie at 39, 98 and 157 with a gap of 3
        // pixels between them.
        EXPECT_EQ(areas[i].bounds, juce::Rectangle<int>(15, 39 + 59 * static_cast<int>(i), 246, 56));
    }
    // The tag column: "ASIO" in amber on the driver, "WASAPI" in teal on the endpoints.
    const juce::Rectangle<int> tag(185, 44, 68, 25);
    // The tag area starts 5 pixels below the first row's top; moving it by two row steps, 118
    // pixels, lands on the third row, a WASAPI endpoint.
    EXPECT_GT(countNear(image, tag, amber), 10);
    EXPECT_EQ(countNear(image, tag, teal), 0);
    EXPECT_GT(countNear(image, tag.translated(0, 59 * 2), teal), 10);
    EXPECT_EQ(countNear(image, tag.translated(0, 59 * 2), amber), 0);
    // The selected row's status dot is green.
    EXPECT_TRUE(test::pixelNear(image, 253 - 8 + 3, 98 + 28, 0xff84da45, 20));
}

TEST_F(DockFixture, WithoutOutputsOnlyTheHeadingsTheRuleAndTheEvidenceAreDrawn)
{
    const auto image = paint(OutputDockState{});
    EXPECT_TRUE(dock->hitAreas().empty());
    // The rule sits right under the outputs heading.
    const auto rule = image.getPixelAt(100, 13 + 22 + 4 + 4);
    // This samples y 41, between the heading and the rule at y 43. Comparing the two pixels avoids
    // fixing the exact colours.
    const auto card = image.getPixelAt(100, 13 + 22 + 4 + 2);
    EXPECT_NE(rule, card);
    // With outputs, y 60 would fall inside the first row (39 to 95); here the click must select
    // nothing.
    dock->mouseUp(mouseAt(*dock, 100, 60));
    EXPECT_TRUE(devices->selectedDeviceId().isEmpty());
}

TEST_F(DockFixture, TheFootnoteNeedsMoreThanTwentyTwoPixelsUnderTheEvidence)
{
    // Headings, gaps, rule and one evidence row take 13 + 26 + 4 + 1 + 10 + 25 + 18 = 97 pixels, the
    // footer gap and rule 6 more.
    const auto footnoteArea = [](int h) { return juce::Rectangle<int>(15, 103 + 6, 246, std::max(0, h - 13 - 109)); };
    // Leaves exactly 22 pixels between the footer rule and the bottom margin of 13, which is not
    // yet more than the limit. The taller size below leaves 43.
    dock->setSize(276, 103 + 22 + 13);
    auto image = paint(OutputDockState{});
    EXPECT_EQ(countNear(image, footnoteArea(dock->getHeight()), dim), 0);
    dock->setSize(276, 103 + 23 + 13 + 20);
    image = paint(OutputDockState{});
    EXPECT_GT(countNear(image, footnoteArea(dock->getHeight()), dim), 0);
}

namespace
{
// The shell is local to the test body, so it is destroyed while the test home and the virtual
// audio still exist.
struct DockInShellTest : ::testing::Test
{
    test::ScopedTestHome home;
    va::ScopedVirtualAudio audio;
};
} // namespace

TEST_F(DockInShellTest, AClickOnTheSecondOutputSelectsAndSavesItAndTheShellFollows)
{
    for (const auto* id : {L"{a-speakers}", L"{b-dac}", L"{c-headphones}"})
    {
        va::EndpointConfig config;
        config.id = id;
        config.friendlyName = id;
        audio->addEndpoint(config);
    }
    // The endpoints and the default are in place before the shell is built, so the test does not
    // depend on a later device change being noticed.
    audio->setDefaultEndpoint(L"{a-speakers}");
    auto shell = std::make_unique<MainShell>();
    shell->setVisible(true);
    // Casting to references makes a wrong page or dock type throw instead of yielding a null
    // pointer.
    auto& page = dynamic_cast<Workspace&>(shell->getPageComponent(0));
    auto& dock = dynamic_cast<Workspace::OutputDock&>(page.outputDockComponent());
    EXPECT_EQ(dock.getBounds(), juce::Rectangle<int>(1360, 56, 276, 392));
    test::renderComponent(dock);
    ASSERT_EQ(dock.hitAreas().size(), 3u);

    // Taken by value, so the id and bounds stay usable after the click, even if the dock rebuilds
    // its areas.
    const auto second = dock.hitAreas()[1];
    const auto& devices = shell->getAudioDeviceModel();
    EXPECT_EQ(second.id, devices.getDevices()[1].id);
    dock.mouseUp(mouseAt(dock, second.bounds.getCentreX(), second.bounds.getCentreY()));
    // Delivers the pending change notification at once, as the test runs no message loop; the
    // shell's output id is compared afterwards.
    shell->getAudioDeviceModel().dispatchPendingMessages();
    EXPECT_EQ(devices.selectedDeviceId(), second.id);
    EXPECT_EQ(platform::lumentideDataFolder().getChildFile("audio-output.txt").loadFileAsString().trim(), second.id);
    EXPECT_EQ(shell->getOutputId(), second.id);

    // Outside every row nothing changes.
    dock.mouseUp(mouseAt(dock, 100, 380));
    // The third row ends at y 213, so the click at y 380 hits no row and the selection must stay.
    EXPECT_EQ(devices.selectedDeviceId(), second.id);
}

TEST(OutputDockOnAsioPcm, ShowsTheDacClockOfTheAsioPcmEngine)
{
    test::ScopedTestHome home;
    va::ScopedVirtualAudio audio;
    auto device = test::installFollowerOutputs(audio);
    // The simulated clock error is set before the stream opens, and the estimate is expected to
    // recover it.
    device->config().clockPpm = 40.0;
    auto model = test::makeFollowerModel();
    AudioDeviceModel devices;
    EXPECT_FALSE(OutputDockState::read(*model, devices).hasClock) << "no output open";

    // A room stream on ASIO PCM, its driver run for more than three seconds.
    distributed::PreparePcm prepare;
    prepare.sampleRate = 44100;
    // Calling the callback directly stands in for a room peer asking to prepare a PCM stream.
    model->linkCallbacksForTesting().onPreparePcm(prepare);
    ASSERT_TRUE(model->isAsioPcmOpen()) << model->getStatusMessage();
    EXPECT_FALSE(model->isNativeDopActive());
    // With 1024 frames per step, 3.2 s at 44100 Hz is 137.8 buffers, rounded up to 138; one more
    // gives 139, about 3.23 s.
    device->step(static_cast<int>(std::ceil(3.2 * 44100 / 1024.0)) + 1);
    const auto s = OutputDockState::read(*model, devices);
    ASSERT_TRUE(s.hasClock);
    EXPECT_NE(rowValue(outputDockEvidenceRows(s), "DAC CLOCK"), "<none>");
    // The estimate may miss the configured 40 ppm by at most 0.5. The row above is only required
    // to exist, whatever its text.
    EXPECT_NEAR(s.clock.ppm, 40.0, 0.5);
}
