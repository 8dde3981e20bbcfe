#pragma once

#include <cstdint>

namespace lumentide::app
{
// What the transport asks of whichever output engine runs. Any thread; each answer is a load of
// the engine's own state, so a view may mix values of two blocks.
class OutputEngineStatus
{
public:
    virtual ~OutputEngineStatus() = default;
    // An output path is open.
    virtual bool isRunning() const = 0;
    // Where the engine's own stream is, in seconds.
    virtual double positionSeconds() const = 0;
    // The rate the device runs at, 0 while closed.
    virtual double outputSampleRate() const = 0;
    // Output errors and underruns, and blocks whose processing came late.
    virtual uint64_t xrunCount() const = 0;
    virtual uint64_t dspLateCount() const = 0;
};
} // namespace lumentide::app
