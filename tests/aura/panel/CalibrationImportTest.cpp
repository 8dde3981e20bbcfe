/*
 * Checks how microphone calibration text is judged, first through countCalibrationRows alone, then
 * through importCalibrationFile on a panel with files on disk. Eight usable frequency/dB rows make
 * the panel ready to measure; fewer rows, or a path that is not UTF-8, leave it waiting without a
 * profile. The tests share one valid text, so a change to its rows changes the expected counts and
 * messages in several places.
 */
#include "aura/analysis/CalibrationFile.h"
#include "tests/aura/support/WorkspaceHarness.h"
#include "tests/shell/support/CaughtWarnings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

using namespace lumentide;

namespace
{
// Holds exactly eight usable rows, the smallest number the panel accepts, so losing any one of
// them would turn the imports below into rejections. The rows differ in their separators (comma,
// semicolon, tab, space, or one followed by a tab) and in outer spaces. "20000 2.5 extra" still
// counts, because text after the second number does no harm. Lines opening with #, * or ;, the
// blank line and "not a row" add nothing.
const char* const validFile = "# factory calibration\n"
                              "* serial 1234\n"
                              "; another comment\n"
                              "\n"
                              "20,-1.5\n"
                              "50;-0.5\n"
                              "100\t0.0\n"
                              "1000 0.5\n"
                              "  2000 , 0.2  \n"
                              "5000;\t-0.3\n"
                              "10000,\t1.0\n"
                              "20000 2.5 extra\n"
                              "not a row\n";
} // namespace

TEST(CalibrationImport, RowsAreCountedByTheirRanges)
{
    struct Case
    {
        const char* text;
        int rows;
    };
    // Both ranges include their ends: 10 and 50000 Hz count, as do 80 and -80 dB, while 9, 50001
    // and -80.5 do not, which gives 3. The frequency 10 counts twice, so repeats are not merged.
    // In the last text a row without a second number, with or without its comma, is no row.
    for (const auto& c : {Case{validFile, 8}, Case{"9,0\n10,0\n50000,80\n50001,0\n10,-80.5\n10,-80\n", 3},
                          Case{"1000\n1000,\n#1000,0\n", 0}})
        EXPECT_EQ(ui::countCalibrationRows(c.text), c.rows) << c.text;
}

TEST(CalibrationImport, EightRowsVerifyTheMicrophoneAndFewerAreRejected)
{
    test::WorkspaceHarness harness;
    harness.buildWorkspaceWithoutMicrophones();
    auto& w = *harness.workspace;
    const auto folder = harness.home.home().getChildFile("cal");
    folder.createDirectory();

    auto write = [&](const juce::String& name, const juce::String& text)
    {
        const auto file = folder.getChildFile(name);
        file.replaceWithText(text);
        return file;
    };
    const auto rejected = "MIC PROFILE REJECTED - calibration file does not contain enough valid frequency/dB rows";
    // 100 to 700 Hz at 0 dB: each row is usable, but there is one too few.
    juce::String sevenRows;
    for (int i = 0; i < 7; ++i)
        sevenRows << (100 * (i + 1)) << ",0\n";
    // Eight rows each, so the number of lines would be enough; they fail only by range, at 1 to 8
    // Hz (below 10) and at 81 dB (above 80).
    juce::String lowRows, loudRows;
    for (int i = 0; i < 8; ++i)
    {
        lowRows << (1 + i) << ",0\n";
        loudRows << (100 * (i + 1)) << ",81\n";
    }
    for (const auto& text : {sevenRows, lowRows, loudRows})
    {
        w.importCalibrationFile(write("bad.txt", text));
        EXPECT_EQ(w.workflowMessage(), rejected);
        EXPECT_FALSE(w.micReady);
        EXPECT_EQ(w.calibrationText, "No calibration loaded");
        EXPECT_EQ(w.state, ui::AuraWorkspace::Waiting);
    }

    // A directory or no file: nothing happens.
    w.importCalibrationFile(folder);
    w.importCalibrationFile(juce::File());
    // Still the text of the last rejection, which shows that neither call went as far as judging
    // rows.
    EXPECT_EQ(w.workflowMessage(), rejected);

    w.importCalibrationFile(write("umik.cal", validFile));
    EXPECT_EQ(w.workflowMessage(), "FACTORY MIC CALIBRATION VERIFIED - 8 calibration points - MEASURE ROOM enabled");
    // The label joins the message and the state line, so its two ends are checked separately.
    EXPECT_TRUE(w.statusLabel.getText().startsWith(w.workflowMessage()));
    EXPECT_TRUE(w.statusLabel.getText().endsWith("AURA STATE  |  MIC PROFILE READY"));
    EXPECT_EQ(w.calibrationText, "umik.cal");
    EXPECT_TRUE(w.micReady);
    EXPECT_TRUE(w.calibrationFileLoaded);
    EXPECT_EQ(w.profileTrust, 0.95);
    EXPECT_EQ(w.state, ui::AuraWorkspace::MicProfileReady);
    EXPECT_TRUE(w.measureButton.isEnabled());
    EXPECT_EQ(w.validateButton.getButtonText(), "VALIDATE MIC");
    EXPECT_EQ(w.decisionLabel.getText(), "LIVE DECISION  |  Microphone profile accepted - MEASURE ROOM is available");
}

// A well-formed calibration file chosen by a name that is not UTF-8 (the chooser hands over its name
// read with U+FFFD), or by a name that really holds U+FFFD beside such a look-alike: a box says why
// it cannot be loaded, and the panel stays as it was rather than rejecting the file's rows.
TEST(CalibrationImport, ANameNotUtf8IsRefusedWithABoxThatSaysWhy)
{
    test::CaughtWarnings caught;
    test::WorkspaceHarness harness;
    harness.buildWorkspaceWithoutMicrophones();
    auto& w = *harness.workspace;
    const auto folder = harness.home.home().getChildFile("cal");
    ASSERT_TRUE(folder.createDirectory().wasOk());
    // The names must reach the disk byte for byte, so they are built as std::string; a
    // juce::String holds Unicode text and cannot carry the invalid bytes.
    const auto raw = folder.getFullPathName().toStdString();
    // C0 80 is not valid UTF-8 and reads as two U+FFFD, one for each byte, and FF reads as one. EF
    // BF BD is the proper encoding of U+FFFD itself, so the second and third names look the same
    // once read.
    for (const std::string name : {"/umik-\xc0\x80.cal", "/twin \xef\xbf\xbd.cal", "/twin \xff.cal"})
    {
        std::ofstream file(raw + name);
        file << validFile;
        ASSERT_TRUE(file.good()) << name;
    }
    const auto message = w.workflowMessage();
    const auto replaced = juce::String::charToString(0xfffd);
    // Both lists grow with the loop, so the comparison also proves that each import shows exactly
    // one box.
    juce::StringArray expected, titles;
    for (const auto& chosen : {folder.getFullPathName() + "/umik-" + replaced + replaced + ".cal",
                               folder.getFullPathName() + "/twin " + replaced + ".cal"})
    {
        w.importCalibrationFile(juce::File(chosen));
        expected.add("Lumentide cannot load this calibration file: its path holds a name that is not UTF-8 text, "
                     "and Lumentide names every folder and file by UTF-8 text. Renamed to UTF-8 (with convmv, for "
                     "example), it can be loaded.\n\n"
                     + chosen);
        titles.add("Lumentide AURA");
        EXPECT_EQ(caught.texts, expected);
        EXPECT_EQ(caught.titles, titles);
        EXPECT_EQ(w.workflowMessage(), message);
        EXPECT_FALSE(w.micReady);
        EXPECT_EQ(w.calibrationText, "No calibration loaded");
    }
    // Renamed to UTF-8, the same file loads.
    ASSERT_EQ(std::rename((raw + "/umik-\xc0\x80.cal").c_str(), (raw + "/umik.cal").c_str()), 0);
    w.importCalibrationFile(folder.getChildFile("umik.cal"));
    EXPECT_EQ(w.calibrationText, "umik.cal");
    // The successful import adds no third box.
    EXPECT_EQ(caught.texts.size(), 2);
}
