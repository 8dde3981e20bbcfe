#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

// Asking a share without waiting on it. A share that stops answering (a NAS that hangs or drops off
// the network) holds the thread that asks it in the kernel, where nothing can end that thread until
// the share's client gives up, a minute or more later.
namespace lumentide::platform
{
// How long a read of a share may go unanswered before the share counts as not answering (tests
// lengthen it where a slow answer on a loaded machine is not what they check, or shorten it).
inline std::atomic<int> shareAnswerLimitMs{3000};

// Opens the file and reads its first bytes: returns once the share has answered, whatever it said
// (the file may be gone).
void askShareFile(const juce::String& path);

// Runs the work on a thread of its own, named as given, that nothing ever waits for: one held by a
// share ends by itself once the share answers, or with the process. The work must hold what it uses.
// False, with the work not run, when no thread can be made.
bool runUnwaited(const char* name, std::function<void()> work);
} // namespace lumentide::platform
