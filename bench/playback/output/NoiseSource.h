#pragma once

#include "playback/output/WasapiDuplexEngine.h"

#include <memory>
#include <random>

namespace lumentide::app::bench
{
// An in-memory 24-bit source of uniform noise at half scale, the same on every run.
inline std::shared_ptr<WasapiDuplexEngine::AudioFileData> noiseSource(uint32_t rate, size_t frames)
{
    auto record = std::make_shared<WasapiDuplexEngine::AudioFileData>();
    std::mt19937 random(1);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    record->left.resize(frames);
    record->right.resize(frames);
    for (size_t i = 0; i < frames; ++i)
    {
        record->left[i] = uniform(random);
        record->right[i] = uniform(random);
    }
    record->sampleRate = rate;
    record->bitsPerSample = 24;
    return record;
}
} // namespace lumentide::app::bench
