#pragma once

namespace lumentide::platform
{
// Best effort throughout: a refusal by the system (no privileges) is not an error.

// Raises the calling thread above normal priority.
bool raiseCurrentThreadAboveNormal();

// Execution-speed throttling does not exist here; kept so callers read as intended.
void optCurrentThreadOutOfPowerThrottling();

// Raises the whole process above normal priority.
bool raiseProcessAboveNormal();

// Real-time class for an audio thread for the scope's lifetime (the "Pro Audio" task).
class ProAudioScope
{
public:
    ProAudioScope();
    ~ProAudioScope();
    ProAudioScope(const ProAudioScope&) = delete;
    ProAudioScope& operator=(const ProAudioScope&) = delete;

    bool registered() const { return isRegistered; }

private:
    bool isRegistered = false;
    int previousPolicy = 0;
    int previousPriority = 0;
};
} // namespace lumentide::platform
