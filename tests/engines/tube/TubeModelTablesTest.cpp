/*
 * Guards the field lists and block tables against slips in editing. The lists are macros that
 * apply a given macro to each field, so the tests count entries by expanding them, then read
 * defaults from a fresh TubeModel. Table rows are checked by position, so an inserted, lost or
 * reordered row fails here even when its own numbers are right.
 */
#include "engines/tube/TubeModelTables.h"

#include <gtest/gtest.h>

namespace
{
using namespace lumentide::tube;
using namespace lumentide::tube::modulation;

TEST(TubeModelTables, FieldListsHaveTheirLengthsAndDefaults)
{
    int amounts = 0;
    int keyed = 0;
// Expanded once per listed field, so the counters grow by one for each entry; the name is
// undefined again right after use.
#define COUNT_AMOUNT(field, defaultValue, hasKey)                                                                      \
    ++amounts;                                                                                                         \
    keyed += (hasKey) ? 1 : 0;
    LUMENTIDE_TUBE_PERCEPTUAL_FIELDS(COUNT_AMOUNT)
#undef COUNT_AMOUNT
    EXPECT_EQ(amounts, 172);
    // The difference of ten is the fields that a model file cannot set because they have no key.
    EXPECT_EQ(keyed, 162);

    int numbers = 0;
    int preset = 0;
#define COUNT_NUMBER(section, field, defaultValue, presetValue, inPreset)                                              \
    ++numbers;                                                                                                         \
    preset += (inPreset) ? 1 : 0;
    LUMENTIDE_TUBE_CIRCUIT_NUMBERS(COUNT_NUMBER)
#undef COUNT_NUMBER
    EXPECT_EQ(numbers, 26) << "31 circuit fields, five of them texts";
    // The other five of the 26 numbers keep their previous value when the preset is loaded.
    EXPECT_EQ(preset, 21);

    const TubeModel model;
    EXPECT_EQ(model.cathode_tau_ms, 35.0);
    EXPECT_EQ(model.load_res_hz, 72.0);
    EXPECT_EQ(model.reserve_c_release_ms, 520.0);
    EXPECT_EQ(model.venue_bloom_amt, 0.00178);
    EXPECT_EQ(model.release_memory_amt, 0.00074);
    EXPECT_EQ(model.primary_R_ohm, 3600.0);
    EXPECT_EQ(model.circuitRate, 44100.0);
    EXPECT_EQ(model.circuitInputGain, 1.0);
}

TEST(TubeModelTables, ModulationTableSpotValues)
{
    const FollowerBlock& first = followerBlocks.front();
    // Comparing member pointers checks which field a row is tied to, which a comparison of values
    // could not tell when two defaults are equal.
    EXPECT_EQ(first.first, &TubeModel::body_focus_amt);
    EXPECT_EQ(first.slowSlot, 16);
    EXPECT_EQ(first.target.count, 6);
    EXPECT_EQ(first.target.terms[0].op, Op::absOf);
    EXPECT_EQ(first.target.terms[0].a, Src::drive);
    EXPECT_EQ(first.k, 0.76);

    const FollowerBlock& power = followerBlocks[11];
    EXPECT_EQ(power.fastSlot, 43);
    // -1 marks a block without a slow follower; code that walks the slots has to test for it
    // before indexing.
    EXPECT_EQ(power.slowSlot, -1);
    EXPECT_EQ(power.settleSlot, 44);
    EXPECT_EQ(power.settleSeconds, 0.29);
    EXPECT_EQ(power.driveTerm.terms[1].w, -0.0003);
    EXPECT_EQ(power.driveTerm.terms[1].a, Src::dNeg);

    // The flag is checked on both sides of the place where it changes, so a shift by one row is
    // caught.
    EXPECT_TRUE(followerBlocks[3].settleBefore);
    EXPECT_TRUE(followerBlocks[4].settleBefore);
    EXPECT_FALSE(followerBlocks[5].settleBefore);
    // The last row is reached through back(), so a row appended to the table also shows up here.
    EXPECT_EQ(followerBlocks.back().settleSlot, 78);
    EXPECT_EQ(followerBlocks.back().attackKey, &TubeModel::harmonic_adhesion_attack_ms);

    EXPECT_EQ(loadGridBlocks[2].gu, 0.0068);
    EXPECT_EQ(supplyBlocks[0].ct, 0.00092);
    EXPECT_EQ(supplyBlocks[3].x, slot(58));
    EXPECT_EQ(outputBlocks[4].secondTerm.terms[0].w, 0.0019);
    EXPECT_EQ(chainBlocks[6].x, Src::loadDev);
    // Zero is a real entry of this row and is checked so that a neighbour's weight cannot slip in
    // unnoticed.
    EXPECT_EQ(chainBlocks[6].pw, 0.0);
    EXPECT_EQ(chainBlocks[8].secondTerm.terms[1].w, 0.00052);
    EXPECT_EQ(magneticMemoryTerms[2].weight, 0.008);
    EXPECT_EQ(postTransformerBlocks[2].hb, 0.00048);
    EXPECT_EQ(postTransformerBlocks[4].x, slot(42));
}
} // namespace
