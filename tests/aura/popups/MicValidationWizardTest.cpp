/*
 * Checks the microphone validation wizard from the workspace state up to the painted pixels. The
 * workspace condenses its state, its clock and the newest captured samples into a snapshot; the
 * wizard fetches one when it is made and one per timer poll, and turns it into text, colours and a
 * level history. The fixture tests set workspace fields directly under a fixed clock, while the
 * plain tests feed the wizard snapshots of their own or call its static helpers. Timer callbacks
 * are made by hand, so the number of polls is exact.
 */
#include "aura/popups/MicValidationPopupContent.h"
#include "platform/system/Clock.h"
#include "tests/aura/support/WorkspaceHarness.h"

#include <gtest/gtest.h>

using namespace lumentide;
using Workspace = ui::AuraWorkspace;
using Wizard = Workspace::MicValidationPopupContent;
using Snapshot = Workspace::MicValidationSnapshot;

namespace
{
const juce::Colour accent(0xff18d3da), amber(0xffee9e14), bright(0xffeff1f3);

// Time stands still unless a test changes this value, so elapsed times are exact and do not depend
// on the speed of the machine.
double nowMs = 0.0;
double fixedClock() { return nowMs; }

struct WizardFixture : testing::Test
{
    WizardFixture()
    {
        harness.buildWorkspaceWithoutMicrophones();
        platform::setMillisecondCounterForTesting(fixedClock);
        nowMs = 100000.0;
    }
    // The replaced clock is not part of the fixture, so it has to be taken out here or it would
    // stay in force for later tests. This body runs before the harness member is destroyed.
    ~WizardFixture() override { platform::setMillisecondCounterForTesting(nullptr); }

    Workspace& w() { return *harness.workspace; }

    // A validation running for the given time on the given attempt.
    Snapshot validatingAt(double seconds, int attempt)
    {
        // The start is placed in the past instead of moving the clock: 2.2 seconds gives 100000 -
        // 2200 = 97800 ms. The state stays at CalibratingMic afterwards, so a test that needs
        // another one must set it again.
        w().state = Workspace::CalibratingMic;
        w().captureStartMs = nowMs - 1000.0 * seconds;
        w().validationAttempt = attempt;
        return w().buildMicValidationSnapshot();
    }

    // A capture of `level` up to the write position and loud samples above it, not yet published.
    void capture(size_t position, float level)
    {
        // The loud filler reveals a read past the position: 0.9 is about -0.9 dBFS, far above the
        // levels the tests use.
        w().captureBuffer.assign(10000, 0.9f);
        std::fill(w().captureBuffer.begin(), w().captureBuffer.begin() + static_cast<long>(position), level);
        // The position is what tells readers how many samples are ready, so it is stored after the
        // samples are in place.
        w().captureWritePosition.store(position);
    }

    test::WorkspaceHarness harness;
};

juce::Colour pixelOf(Wizard& wizard, int x, int y)
{
    juce::Image image(juce::Image::ARGB, wizard.getWidth(), wizard.getHeight(), true);
    juce::Graphics g(image);
    wizard.paint(g);
    return image.getPixelAt(x, y);
}

// A wizard whose every poll brings the next level of the list (the last one repeats).
std::unique_ptr<Wizard> wizardWithLevels(std::vector<double> levels)
{
    // The counter is shared, so copies of the callback keep counting together instead of each
    // starting from zero.
    auto polls = std::make_shared<size_t>(0);
    auto wizard = std::make_unique<Wizard>(
        [polls, levels]
        {
            Snapshot s;
            // The index stops at the last level, so extra polls never read past the list. The list
            // must not be empty, as size() - 1 would wrap around.
            s.rmsDb = levels[std::min(*polls, levels.size() - 1)];
            ++*polls;
            return s;
        });
    wizard->setSize(900, 640);
    return wizard;
}
} // namespace

TEST_F(WizardFixture, StepsFollowTheElapsedTime)
{
    // The times sit on the limits: step 2 starts at exactly 1.0 s and still holds at 2.19 s, and
    // step 3 starts at exactly 2.2 s.
    const std::pair<double, const char*> steps[] = {{0.5, "1 / 5  QUIET ROOM TEST"},
                                                    {1.0, "2 / 5  WINDOWS INPUT CHECK"},
                                                    {2.19, "2 / 5  WINDOWS INPUT CHECK"},
                                                    {2.2, "3 / 5  AUTO-LEVEL SWEEP"},
                                                    {11.2, "4 / 5  VALIDATING RESPONSE"}};
    for (const auto& [seconds, title] : steps)
    {
        const auto s = validatingAt(seconds, 0);
        EXPECT_EQ(s.stepTitle, title) << seconds;
        EXPECT_FALSE(s.needsHelp) << seconds;
    }
    EXPECT_EQ(validatingAt(1.0, 0).stepText,
              "AURA selected the capture path, first input channel and sample rate automatically.");

    w().state = Workspace::MicProfileReady;
    w().micReady = true;
    const auto ready = w().buildMicValidationSnapshot();
    EXPECT_EQ(ready.stepTitle, "5 / 5  MICROPHONE READY");
    EXPECT_TRUE(ready.micValidated);
    EXPECT_EQ(Wizard::stepTitleColour(ready), accent);
}

TEST_F(WizardFixture, LowSignalHintFromTheThirdAttemptAfterThreeSeconds)
{
    capture(6000, 0.001f); // -60 dBFS
    struct Case
    {
        double seconds;
        int attempt;
        bool hint;
    };
    // Attempts count from zero, so 2 is the third. The time limit is exclusive: 3.0 s gives no
    // hint, 3.1 s does. The second attempt gets none even after 5 s, which shows that both
    // conditions must hold.
    for (const auto& c :
         {Case{5.0, 0, false}, Case{5.0, 1, false}, Case{3.0, 2, false}, Case{3.1, 2, true}, Case{12.0, 3, true}})
    {
        const auto s = validatingAt(c.seconds, c.attempt);
        EXPECT_NEAR(s.rmsDb, -60.0, 1e-3);
        EXPECT_EQ(s.needsHelp, c.hint) << c.seconds << " s, attempt " << c.attempt;
        EXPECT_EQ(s.stepText.startsWith("Signal is still very low."), c.hint);
        EXPECT_EQ(Wizard::stepTitleColour(s), c.hint ? amber : bright);
    }
    // The hint keeps the step's number.
    EXPECT_EQ(validatingAt(3.1, 2).stepTitle, "3 / 5  AUTO-LEVEL SWEEP");
    // A louder microphone raises no hint.
    capture(6000, 0.0015f);
    // 0.0015 is about -56.5 dBFS, so the limit for a very low signal lies between that and -60.
    EXPECT_FALSE(validatingAt(5.0, 3).needsHelp);
}

TEST_F(WizardFixture, StatusAskingForHelpCountsOnlyWhenNothingRuns)
{
    // The snapshot draws its need for help from the label's text, so rewording that status can
    // switch the help off. Lower case is used here to show that case does not matter.
    w().statusLabel.setText("mic validation needs help - raise the volume", juce::dontSendNotification);
    w().state = Workspace::Waiting;
    auto s = w().buildMicValidationSnapshot();
    EXPECT_EQ(s.stepTitle, "MICROPHONE VALIDATION");
    EXPECT_TRUE(s.needsHelp);
    EXPECT_EQ(s.statusText, "mic validation needs help - raise the volume");

    w().micReady = true;
    EXPECT_FALSE(w().buildMicValidationSnapshot().needsHelp);
    w().micReady = false;
    // A running validation overrides the status text. The helper also changes the state, which is
    // why Waiting is set again below before the last check.
    EXPECT_FALSE(validatingAt(0.5, 0).needsHelp);
    w().state = Workspace::Waiting;
    w().statusLabel.setText("MIC VALIDATION INVALID", juce::dontSendNotification);
    EXPECT_FALSE(w().buildMicValidationSnapshot().needsHelp);
}

TEST_F(WizardFixture, SnapshotCopiesTheWorkspaceAndReadsOnlyPublishedSamples)
{
    w().selectedDeviceName = "Measurement Mic";
    w().selectedDeviceType = "ALSA";
    w().validationAttempt = 1;
    w().probeLevelDb = -24.0;
    w().captureSampleRate = 44100.0;
    w().micMeasurement.snrDb = 21.5;
    w().micMeasurement.confidence = 0.4;
    // Without captured samples the peak comes from this stored measurement: 20 * log10(0.01) = -40
    // dB.
    w().micMeasurement.peak = 0.01;
    auto s = w().buildMicValidationSnapshot();
    EXPECT_EQ(s.deviceName, "Measurement Mic");
    EXPECT_EQ(s.deviceTypeName, "ALSA");
    // The stored attempt counts from zero and the shown one from one, so 1 becomes 2 of 4.
    EXPECT_EQ(s.attempt, 2);
    EXPECT_EQ(s.attemptCount, 4);
    EXPECT_EQ(s.probeLevelDb, -24.0);
    EXPECT_EQ(s.sampleRate, 44100.0);
    EXPECT_EQ(s.snrDb, 21.5);
    EXPECT_EQ(s.confidence, 0.4);
    EXPECT_FALSE(s.capturing);
    EXPECT_EQ(s.rmsDb, -120.0) << "no samples yet";
    EXPECT_NEAR(s.peakDb, -40.0, 1e-9);
    EXPECT_EQ(Wizard::attemptLine(s), "attempt 2/4   probe -24 dBFS");
    EXPECT_EQ(Wizard::deviceLine(s), "ALSA   |   44.1 kHz   |   AURA AUTO SETUP");

    // 4096 samples end at the position; what lies at and beyond it is never read.
    capture(5000, 0.0f);
    // The window covers indices 904 to 4999, all at 0.1, which is -20 dB. Index 903 holds 0.5 and
    // index 5000 onwards 0.9, so reading one sample too many at either end would lift the peak to
    // about -6 or -0.9 dB.
    std::fill(w().captureBuffer.begin() + 5000 - 4096, w().captureBuffer.begin() + 5000, 0.1f);
    w().captureBuffer[5000 - 4097] = 0.5f;
    s = w().buildMicValidationSnapshot();
    EXPECT_NEAR(s.rmsDb, -20.0, 1e-4);
    EXPECT_NEAR(s.peakDb, -20.0, 1e-4);

    // Fewer samples than the window: all of them.
    capture(100, 0.01f);
    EXPECT_NEAR(w().buildMicValidationSnapshot().rmsDb, -40.0, 1e-4);

    // Silence: the RMS floor and the peak floor.
    w().micMeasurement.peak = 0.0;
    // The stored peak and the samples are now both zero, so the floors show. Captured silence
    // gives an RMS of -180 dB, unlike the -120 dB reported when there are no samples at all.
    capture(4096, 0.0f);
    s = w().buildMicValidationSnapshot();
    EXPECT_NEAR(s.rmsDb, -180.0, 1e-9);
    EXPECT_EQ(s.peakDb, -120.0);
    // Levels below the drawing range are held at zero, so the silence floor cannot produce a
    // negative bar or history value.
    EXPECT_EQ(Wizard::historyValue(s.rmsDb), 0.0f);
    EXPECT_EQ(Wizard::levelFraction(s.rmsDb), 0.0);
}

TEST(MicValidationWizard, DrawingValues)
{
    EXPECT_EQ(Wizard::rateText(1000.0), "rate pending");
    EXPECT_EQ(Wizard::rateText(0.0), "rate pending");
    EXPECT_EQ(Wizard::rateText(48000.0), "48.0 kHz");
    // The limit belongs to the lower side: exactly -12 dB keeps the accent colour and anything
    // louder turns amber.
    EXPECT_EQ(Wizard::levelColour(-12.0), accent);
    EXPECT_EQ(Wizard::levelColour(-11.9), amber);
    EXPECT_EQ(Wizard::levelFraction(-100.0), 0.0);
    EXPECT_EQ(Wizard::levelFraction(0.0), 1.0);
    // The bar spans 100 dB, so -50 gives (-50 + 100) / 100 = 0.5. The history spans just 54 dB,
    // from -72 to -18, and so shows the same level at another height.
    EXPECT_EQ(Wizard::levelFraction(-50.0), 0.5);
    EXPECT_EQ(Wizard::historyValue(-72.0), 0.0f);
    EXPECT_EQ(Wizard::historyValue(-18.0), 1.0f);

    // The level bar as painted: its line starts 397 px down, 37 px in (one more for the bar).
    for (const auto& [level, x, colour] :
         {std::tuple{-12.0, 45, accent}, std::tuple{-11.9, 45, amber}, std::tuple{0.0, 490, amber},
          std::tuple{-100.0, 45, juce::Colour(0xff242628)}, std::tuple{-100.0, 490, juce::Colour(0xff242628)}})
    {
        // x 45 lies near the left end of the bar and x 490 further along. The full level colours
        // both points, while -100 dBFS leaves the background at both.
        auto wizard = wizardWithLevels({level});
        EXPECT_EQ(pixelOf(*wizard, x, 403), colour) << level << " dBFS at x " << x;
    }
}

TEST(MicValidationWizard, HistoryFillsFromTheRightAndScrollsAfterNinetySixPolls)
{
    std::vector<double> levels;
    // Half a decibel per step over the 54 dB range gives 0.5 * i / 54 = i / 108. The largest, 100
    // / 108, stays below 1, so no value is clamped and each one identifies its poll.
    for (int i = 0; i < 101; ++i)
        levels.push_back(-72.0 + 0.5 * i); // history values i / 108
    auto wizard = wizardWithLevels(levels);
    // The constructor's call took the first level; the polls take the rest.
    for (int i = 0; i < 96; ++i)
        EXPECT_EQ(wizard->historyAt(i), 0.0f);
    for (int poll = 1; poll <= 3; ++poll)
        wizard->timerCallback();
    // New values enter at index 95 and push older ones left. After three polls, 96 - 3 = 93 slots
    // are still at zero, and polls 1 to 3 sit in 93 to 95.
    for (int i = 0; i < 93; ++i)
        EXPECT_EQ(wizard->historyAt(i), 0.0f) << i;
    EXPECT_FLOAT_EQ(wizard->historyAt(95), 3.0f / 108.0f);
    EXPECT_FLOAT_EQ(wizard->historyAt(93), 1.0f / 108.0f);

    // With 100 polls and 96 slots, polls 5 to 100 remain, so the oldest slot holds 5 / 108.
    for (int poll = 4; poll <= 100; ++poll)
        wizard->timerCallback();
    // 100 polls: the four oldest have scrolled out.
    EXPECT_FLOAT_EQ(wizard->historyAt(0), 5.0f / 108.0f);
    EXPECT_FLOAT_EQ(wizard->historyAt(95), 100.0f / 108.0f);
    EXPECT_EQ(wizard->currentSnapshot().rmsDb, levels[100]);
}

TEST_F(WizardFixture, AnOpenWizardOutlivesItsWorkspace)
{
    w().selectedDeviceName = "Measurement Mic";
    w().validationAttempt = 2;
    auto wizard = w().makeMicValidationWizard();
    EXPECT_EQ(wizard->getWidth(), 900);
    EXPECT_EQ(wizard->getHeight(), 640);
    // The name is there before any poll, because the wizard fetches its first snapshot when it is
    // made.
    EXPECT_EQ(wizard->currentSnapshot().deviceName, "Measurement Mic");

    // From here the wizard's callback has no workspace to read. The next poll must fall back to a
    // default snapshot, whose placeholder texts replace the device name and attempt set above.
    harness.workspace.reset();
    wizard->timerCallback();
    const auto& s = wizard->currentSnapshot();
    EXPECT_EQ(s.stepTitle, "WAITING");
    EXPECT_EQ(s.stepText, "Connect a microphone and press VALIDATE MIC.");
    EXPECT_EQ(Wizard::deviceTitle(s), "No microphone selected");
    EXPECT_EQ(Wizard::deviceLine(s), "Windows audio   |   rate pending   |   AURA AUTO SETUP");
    // A default snapshot shows attempt 0, whereas one built from a workspace starts at 1.
    EXPECT_EQ(Wizard::attemptLine(s), "attempt 0/4   probe -30 dBFS");
    EXPECT_EQ(s.rmsDb, -120.0);
    EXPECT_EQ(s.peakDb, -120.0);
    juce::Image image(juce::Image::ARGB, 900, 640, true);
    juce::Graphics g(image);
    // No pixel is checked; painting has to work from the default snapshot alone.
    wizard->paint(g);
}

TEST(MicValidationWizard, CloseOutsideADialogDoesNothing)
{
    // The wizard gets an empty callback, so it has to keep the default snapshot both here and at
    // the poll below.
    Wizard wizard({});
    wizard.setSize(900, 640);
    wizard.resized();
    // The button ends 20 px from the right edge: 788 + 92 = 880 of 900.
    EXPECT_EQ(wizard.closeControl().getBounds(), juce::Rectangle<int>(788, 18, 92, 30));
    EXPECT_EQ(wizard.closeControl().getButtonText(), "CLOSE");
    wizard.closeControl().triggerClick();
    wizard.timerCallback();
    EXPECT_EQ(wizard.currentSnapshot().stepTitle, "WAITING");
}
