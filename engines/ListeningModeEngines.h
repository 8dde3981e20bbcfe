#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace lumentide
{
// The TUBE mode's engine as the audio path sees it. Construction, setParameters and loadModel run
// on the message thread; prepare and reset on the thread that opens an output, before its audio
// thread starts; process only on that audio thread (no allocation, no lock, no system call).
class TubeEngine
{
public:
    struct Params
    {
        float inputGainDb = 0.0f;  // clamped to -24..+12 where used
        float amount = 1.0f;       // 0..1
        float mix = 1.0f;          // 0..1
        float outputGainDb = 0.0f; // clamped to -24..+6 where used
        bool bypass = false;
        bool circuitOnly = false; // takes precedence over bypass
    };

    // Peak levels first (input L/R, output L/R), then the engine's control values.
    struct Meters
    {
        std::array<float, 139> values{};
    };

    virtual ~TubeEngine() = default;
    virtual void prepare(double sampleRate, size_t maxBlockFrames) = 0;
    virtual void reset() = 0;
    // What reset gives, from the audio thread: no allocation, no lock, no file. Whatever reset would
    // load or build is made ready by prepare and loadModel; engines whose reset qualifies keep it.
    virtual void resetInPlace() { reset(); }
    virtual void setParameters(const Params& params) = 0;
    // The built-in model by ":lumentide:embedded:el34", else a model file; false keeps the old model.
    virtual bool loadModel(const std::string& pathOrId) = 0;
    virtual std::string modelName() const = 0;
    virtual void process(float* left, float* right, size_t frames) = 0;
    virtual Meters meters() const = 0;
};

// The VINYL mode's engine; same thread rules as TubeEngine.
class VinylEngine
{
public:
    struct Params
    {
        float mix = 1.0f;              // 0..1
        float textureAmount = 0.0015f; // 0..1.5; at or below 0.0001 the surface stage does not run
        float motionAmount = 0.16f;    // 0..1.5
        float outputGainDb = 0.0f;     // not clamped
        bool bypass = false;           // leaves buffers and meters untouched
    };

    struct Meters
    {
        std::array<float, 22> values{};
    };

    virtual ~VinylEngine() = default;
    virtual void prepare(double sampleRate, size_t maxBlockFrames) = 0;
    virtual void reset() = 0;
    virtual void setParameters(const Params& params) = 0;
    virtual void process(float* left, float* right, size_t frames) = 0;
    virtual Meters meters() const = 0;
};
} // namespace lumentide
