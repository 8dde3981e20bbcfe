#pragma once

#include <juce_core/juce_core.h>

namespace lumentide::test
{
// Makes a folder read-only for the calling thread, as a read-only home or a full disk would make it,
// where the suite runs as root and a mode bit stops no write: the thread enters a mount namespace of
// its own in which the folder is bound onto itself read-only. Threads it starts meanwhile live there
// too. The thread returns to its own namespace when the object goes, once those threads have ended.
class ScopedReadOnlyFolder
{
public:
    explicit ScopedReadOnlyFolder(const juce::File& folder);
    ~ScopedReadOnlyFolder();
    ScopedReadOnlyFolder(const ScopedReadOnlyFolder&) = delete;
    ScopedReadOnlyFolder& operator=(const ScopedReadOnlyFolder&) = delete;

    // Whether the folder is read-only now; else what failed.
    bool ok() const { return failure.isEmpty(); }
    const juce::String& whatFailed() const { return failure; }

private:
    int ownNamespace = -1;
    juce::String failure;
};
} // namespace lumentide::test
