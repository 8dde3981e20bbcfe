/*
 * Checks an engine from createLegacyContinuumTubeEngine through its life: loading a model,
 * preparing, resetting, reading meters and calling process. The path given to loadModel is used
 * again when prepare or reset rebuilds the engine, so the displayed name can change at those calls
 * as well as at the load. Each test builds its own engine, and the model files it writes go to the
 * fixture's temporary folder.
 */
#include "engines/tube/LegacyContinuumTubeEngine.h"
#include "engines/tube/TubeRatePlan.h"
#include "tests/engines/tube/TubeTestSignals.h"
#include "tests/engines/tube/ModelFileFixture.h"

#include <gtest/gtest.h>

namespace
{
using lumentide::createLegacyContinuumTubeEngine;
using lumentide::TubeEngine;

using lumentide::tube::test::ForcedThreads;

using TubeEngineLifecycle = lumentide::tube::test::ModelFileFixture;

TEST_F(TubeEngineLifecycle, DisplayNames)
{
    auto engine = createLegacyContinuumTubeEngine();
    EXPECT_EQ(engine->modelName(), "Internal Continuum calibration");
    EXPECT_TRUE(engine->loadModel(":lumentide:embedded:el34"));
    EXPECT_EQ(engine->modelName(), "EL34 British Reference");

    EXPECT_TRUE(engine->loadModel(writeModel(R"({"name": "KT66 Lab"})")));
    EXPECT_EQ(engine->modelName(), "KT66 Lab");
}

TEST_F(TubeEngineLifecycle, MissingModelKeepsTheNameAndIsRetriedAtReset)
{
    auto engine = createLegacyContinuumTubeEngine();
    // A known name has to be in place first, otherwise the failed load below could not show that
    // it keeps the previous one.
    ASSERT_TRUE(engine->loadModel(":lumentide:embedded:el34"));
    const std::string missing = temp.file("later.json").getFullPathName().toStdString();
    EXPECT_FALSE(engine->loadModel(missing));
    EXPECT_EQ(engine->modelName(), "EL34 British Reference");

    engine->prepare(48000.0, 256);
    EXPECT_EQ(engine->modelName(), "EL34 British Reference") << "the rebuild tried the path again and failed";

    // The file now exists at the very path that failed above, so reset can pick it up without
    // another loadModel call.
    writeModel(R"({"name": "Arrived later"})", "later.json");
    engine->reset();
    EXPECT_EQ(engine->modelName(), "Arrived later");
}

TEST_F(TubeEngineLifecycle, EmptyModelNameAfterLoadAndAfterRebuild)
{
    auto engine = createLegacyContinuumTubeEngine();
    EXPECT_TRUE(engine->loadModel(writeModel(R"({"name": ""})")));
    // Straight after the load an empty name is replaced by a fallback text; the rebuild in prepare
    // then puts the raw empty name in its place.
    EXPECT_EQ(engine->modelName(), "Internal calibration");
    engine->prepare(44100.0, 64);
    EXPECT_EQ(engine->modelName(), "") << "the rebuild copies the loaded name unchanged";
}

TEST_F(TubeEngineLifecycle, MetersAtRestCarryTheTier)
{
    // The tier grows with the thread count: 4 threads give 0, 16 give 2 and 30 give 3, read back
    // from meter 11.
    for (const auto& [threads, tier] : {std::pair{16u, 2.0f}, std::pair{4u, 0.0f}, std::pair{30u, 3.0f}})
    {
        // Declared before the engine, so the forced count is in place when the engine is built and
        // prepared and outlives it.
        ForcedThreads forced(threads);
        auto engine = createLegacyContinuumTubeEngine();
        engine->loadModel(":lumentide:embedded:el34");
        engine->prepare(96000.0, 512);
        const auto meters = engine->meters().values;
        EXPECT_EQ(meters[11], tier);
        // No block has been processed, so these are the values left by prepare: this group rests
        // at one, slot 74 at 0.72 and the last group at zero.
        for (const size_t i :
             {size_t{10},  size_t{17},  size_t{24},  size_t{30},  size_t{36},  size_t{67},  size_t{83},
              size_t{84},  size_t{99},  size_t{100}, size_t{103}, size_t{105}, size_t{110}, size_t{112},
              size_t{114}, size_t{118}, size_t{119}, size_t{120}, size_t{121}, size_t{122}})
            EXPECT_EQ(meters[i], 1.0f) << i;
        EXPECT_EQ(meters[74], 0.72f);
        for (const size_t i : {size_t{0}, size_t{3}, size_t{4}, size_t{21}, size_t{22}, size_t{137}, size_t{138}})
            EXPECT_EQ(meters[i], 0.0f) << i;
    }
}

TEST_F(TubeEngineLifecycle, ProcessBeforePrepareLeavesTheBuffers)
{
    auto engine = createLegacyContinuumTubeEngine();
    engine->loadModel(":lumentide:embedded:el34");
    auto signal = lumentide::tube::test::sweepWithNoise(48000.0, 0.05);
    const auto original = signal;
    // Without a prior prepare the call has to leave both channels exactly as they were, not
    // silence them.
    engine->process(signal.left.data(), signal.right.data(), signal.left.size());
    EXPECT_EQ(signal.left, original.left);
    EXPECT_EQ(signal.right, original.right);
    engine->prepare(48000.0, 512);
    // Once prepared, a null pointer for either channel makes process leave the other channel
    // untouched as well.
    engine->process(nullptr, signal.right.data(), signal.right.size());
    engine->process(signal.left.data(), nullptr, signal.left.size());
    EXPECT_EQ(signal.left, original.left);
    EXPECT_EQ(signal.right, original.right);
}
} // namespace
