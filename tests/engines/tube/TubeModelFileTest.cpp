/*
 * Feeds TubeModel::load the built-in identifier, missing paths and small JSON files, and checks
 * which fields of the record change. A load writes onto the existing record: what the source does
 * not set keeps its earlier value, and a failed load changes nothing. The reader is lenient, so a
 * file with odd or missing content still loads, and the return value alone does not tell whether
 * anything was used. The last test follows a loaded time field into the coefficients of the drive
 * network.
 */
#include "engines/tube/ModulationNetwork.h"
#include "engines/tube/TubeModel.h"
#include "tests/engines/tube/ModelFileFixture.h"

#include <gtest/gtest.h>

namespace
{
using lumentide::tube::TubeModel;

using TubeModelFile = lumentide::tube::test::ModelFileFixture;

TEST_F(TubeModelFile, BuiltInPresetWritesItsColumnAndLeavesTheRest)
{
    TubeModel model;
    ASSERT_TRUE(model.load(":lumentide:embedded:el34"));
    EXPECT_EQ(model.name, "EL34 British Reference");
    EXPECT_EQ(model.model, "koren");
    EXPECT_EQ(model.core, "EI");
    EXPECT_EQ(model.rectifier, "GZ34");
    EXPECT_EQ(model.mu, 11.0);
    EXPECT_EQ(model.Kg1, 1050.0);
    EXPECT_EQ(model.Kp, 0.00055);
    EXPECT_EQ(model.lpf_hz, 80000.0);
    EXPECT_EQ(model.hpf_hz, 5.0);
    EXPECT_EQ(model.B_plus, 410.0);
    EXPECT_EQ(model.sag_res_ohm, 85.0);
    EXPECT_EQ(model.cap_uF, 120.0);
    EXPECT_EQ(model.ripple_level, 0.0085);
    EXPECT_EQ(model.global_db, 1.2);
    EXPECT_EQ(model.h2, 0.045);
    EXPECT_EQ(model.h3, 0.01);

    // A fresh record supplies the reference for a field the preset leaves alone, so this check
    // keeps working if that default changes.
    const TubeModel defaults;
    EXPECT_EQ(model.grid_cond_threshold_v, defaults.grid_cond_threshold_v);
    EXPECT_EQ(model.grid_cond_knee_v, 0.15);
    EXPECT_EQ(model.grid_cond_gain, 0.0001);
    EXPECT_EQ(model.driver_r_ohm, 6800.0);
    EXPECT_EQ(model.output_level, 0.9);
    EXPECT_EQ(model.cathode_memory, 0.0144);
    EXPECT_EQ(model.overtone_silk_settle_amt, 0.0006);
    // The preset brings numbers and texts but no curve table.
    EXPECT_TRUE(model.curves.Va.empty());
}

TEST_F(TubeModelFile, TheIdentifierMustMatchExactly)
{
    // Wrong letter case, a trailing blank and a missing last character: each near miss is treated
    // as a file path, and no such file exists.
    for (const char* id : {":LUMENTIDE:embedded:el34", ":lumentide:embedded:el34 ", ":lumentide:embedded:el3"})
    {
        TubeModel model;
        EXPECT_FALSE(model.load(id)) << id;
        // The default name differs from the preset's "EL34 British Reference", so even a partly
        // applied preset would show here.
        EXPECT_EQ(model.name, "EL34 Reference") << "a failed load leaves the record alone";
        EXPECT_EQ(model.mu, 12.0);
    }
    // In another letter case the identifier is a path like any other.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    // The identifier is a relative path here, so it is looked up in the working directory, which
    // has to be the folder the file is written to.
    ASSERT_TRUE(temp.folder().setAsCurrentWorkingDirectory());
    writeModel(R"({"name": "file named like the preset"})", ":LUMENTIDE:embedded:el34");
    TubeModel model;
    EXPECT_TRUE(model.load(":LUMENTIDE:embedded:el34"));
    EXPECT_EQ(model.name, "file named like the preset");
    // The working directory belongs to the whole process, so without this line later tests would
    // run inside this test's folder.
    previous.setAsCurrentWorkingDirectory();
}

TEST_F(TubeModelFile, EmptyOrKeylessFilesLoadAndChangeNothing)
{
    for (const char* content : {"", "{}", R"({"unrelated": 3})"})
    {
        TubeModel model;
        // An empty file counts as a successful load: true means that the file could be read, not
        // that a key was found.
        EXPECT_TRUE(model.load(writeModel(content)));
        EXPECT_EQ(model.name, "EL34 Reference");
        EXPECT_EQ(model.mu, 12.0);
        EXPECT_EQ(model.stereo_link, 0.0063);
    }
}

TEST_F(TubeModelFile, ReadsEverySectionOfAFullFile)
{
    TubeModel model;
    // The curve table has one row of currents for each of the two Vg values and one column for
    // each of the three Va values, which is the shape isValid accepts below.
    ASSERT_TRUE(model.load(writeModel(R"({
        "name": "KT88 Test", "type": "beam", "model": "koren",
        "curves": {"Va": [100, 200, 300], "Vg": [-40, -20], "Ia_mA": [[1, 2, 3], [4, 5, 6]]},
        "tube": {"mu": 8.5, "Kg1": 900, "grid_cond_gain": 0.0002, "driver_r_ohm": 4700},
        "transformer": {"hpf_hz": 10, "turns_ratio": 25, "core": "C-core"},
        "psu": {"B_plus": 450, "rectifier": "5AR4"},
        "feedback": {"global_db": 6},
        "harmonics": {"h2": 0.1, "h3": 0.2},
        "aura": {"cathode_memory": 0.02, "overtone_silk_settle_amt": 0.0012, "reserve_a_amt": 5}
    })")));
    EXPECT_EQ(model.name, "KT88 Test");
    EXPECT_EQ(model.type, "beam");
    EXPECT_EQ(model.mu, 8.5);
    EXPECT_EQ(model.Kg1, 900.0);
    // The tube section is present but has no Kp, so the default stays; sections are merged key by
    // key and not replaced as a whole.
    EXPECT_EQ(model.Kp, 0.0005);
    EXPECT_EQ(model.grid_cond_gain, 0.0002);
    EXPECT_EQ(model.driver_r_ohm, 4700.0);
    EXPECT_EQ(model.hpf_hz, 10.0);
    EXPECT_EQ(model.turns_ratio, 25.0);
    EXPECT_EQ(model.core, "C-core");
    EXPECT_EQ(model.B_plus, 450.0);
    EXPECT_EQ(model.rectifier, "5AR4");
    EXPECT_EQ(model.global_db, 6.0);
    EXPECT_EQ(model.h2, 0.1);
    EXPECT_EQ(model.h3, 0.2);
    EXPECT_EQ(model.cathode_memory, 0.02);
    EXPECT_EQ(model.overtone_silk_settle_amt, 0.0012);
    EXPECT_EQ(model.reserve_a_amt, 0.0039) << "reserve fields have no file key";
    EXPECT_EQ(model.curves.Va, (std::vector<double>{100, 200, 300}));
    EXPECT_EQ(model.curves.Ia_mA.size(), 2u);
    EXPECT_TRUE(model.curves.isValid());
}

TEST_F(TubeModelFile, LenientContentRules)
{
    {
        // The first quoted "name" stands inside the tube object.
        TubeModel model;
        ASSERT_TRUE(model.load(writeModel(R"({"tube": {"name": "inner", "mu": "11"}, "name": "outer"})")));
        // The search for a name ignores nesting and takes the first match in the text, so the
        // order of keys in a file matters.
        EXPECT_EQ(model.name, "inner");
        // The key is found, so the default of 12 is overwritten even though its value is no bare
        // number.
        EXPECT_EQ(model.mu, 0.0) << "a quoted number reads as 0";
    }
    {
        // "curves" as the value of model comes first: the section reader takes the next ':' after
        // it, whose value is the tube object; the table ends up empty.
        TubeModel model;
        // Seeded so that an empty table afterwards proves it was replaced and had not simply been
        // empty from the start.
        model.curves.Va = {1};
        ASSERT_TRUE(model.load(writeModel(R"({"model": "curves", "tube": {"mu": 9}, "curves": {"Va": [1, 2]}})")));
        EXPECT_EQ(model.model, "curves");
        EXPECT_TRUE(model.curves.Va.empty());
    }
    {
        // ... and when the value behind that ':' is not an object, the table keeps its contents.
        TubeModel model;
        model.curves.Va = {7};
        // The next ':' after the text "curves" belongs to "x", whose value is 3, so the reader
        // gives up before it reaches the real table.
        ASSERT_TRUE(model.load(writeModel(R"({"model": "curves", "x": 3, "curves": {"Va": [1, 2]}})")));
        EXPECT_EQ(model.curves.Va, std::vector<double>{7});
    }
    {
        TubeModel model;
        ASSERT_TRUE(model.load(writeModel(R"({"transformer": {"core": 42}, "tube": {"mu": 0x10, "Kg1": 1e3}})")));
        // Texts and numbers treat a wrong type differently: a text keeps its default, while a
        // quoted number becomes 0.
        EXPECT_EQ(model.core, "EI") << "a bare number is not a text";
        // Numbers may be written in hexadecimal or with an exponent: 0x10 gives 16 and 1e3 gives
        // 1000.
        EXPECT_EQ(model.mu, 16.0);
        EXPECT_EQ(model.Kg1, 1000.0);
    }
    {
        TubeModel model;
        ASSERT_TRUE(model.load(writeModel(R"({"aura": {"stereo_link": 0.5}})")));
        EXPECT_EQ(model.stereo_link, 0.5);
        EXPECT_EQ(model.cathode_memory, 0.0144);
    }
    {
        TubeModel model;
        model.curves = {{1, 2}, {3}, {{4, 5}}};
        // An empty object is still a section that was found, so all three lists are cleared,
        // unlike above where the value was no object.
        ASSERT_TRUE(model.load(writeModel(R"({"curves": {}})")));
        EXPECT_TRUE(model.curves.Va.empty());
        EXPECT_TRUE(model.curves.Vg.empty());
        EXPECT_TRUE(model.curves.Ia_mA.empty());
    }
    {
        // A section without its closing brace is not found.
        TubeModel model;
        ASSERT_TRUE(model.load(writeModel(R"({"tube": {"mu": 3)")));
        // The load still succeeds, but the 3 is ignored and the default of 12 remains.
        EXPECT_EQ(model.mu, 12.0);
    }
}

TEST_F(TubeModelFile, SecondLoadKeepsWhatItDoesNotSet)
{
    TubeModel model;
    ASSERT_TRUE(model.load(":lumentide:embedded:el34"));
    ASSERT_TRUE(model.load(writeModel(R"({"name": "only a name"})")));
    EXPECT_EQ(model.name, "only a name");
    // The 11 comes from the preset loaded first; a load that reset the record would show the
    // default of 12.
    EXPECT_EQ(model.mu, 11.0);
}

TEST_F(TubeModelFile, MissingFileFailsAndLeavesTheRecord)
{
    TubeModel model;
    // A value that is neither the default 12 nor the preset's 11, so a reset and a stray preset
    // would both be noticed.
    model.mu = 3.0;
    EXPECT_FALSE(model.load(temp.file("missing.json").getFullPathName().toStdString()));
    EXPECT_EQ(model.mu, 3.0);
    EXPECT_EQ(model.name, "EL34 Reference");
}
// The drive network keeps its follower coefficients between frames; a load that changes a time
// field takes effect at the next frame, as when every call asked its memo.
TEST_F(TubeModelFile, ALoadedTimeFieldReachesTheNextFrame)
{
    TubeModel model;
    model.prepare(96000.0);
    const double dt = 1.0 / 96000.0;
    // This call has to come before the load: it fills the kept coefficients for this dt, which the
    // load must then make stale.
    const double before = lumentide::tube::modulation::driveCoefficients(model, dt)[0]; // the first block's attack
    ASSERT_TRUE(model.load(writeModel(R"({"aura": {"body_attack_ms": 40}})")));
    const double after = lumentide::tube::modulation::driveCoefficients(model, dt)[0];
    // Guards the next check: if the default attack already gave this coefficient, equality alone
    // would prove nothing.
    EXPECT_NE(after, before);
    // The file gives milliseconds and the coefficient takes seconds, so 40 becomes 0.04.
    EXPECT_EQ(after, lumentide::tube::stepCoefficient(dt, 0.04));
}
} // namespace
