#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// What the player could not tell where it happened, as a view goes at a quit and no box would be
// seen: kept in a file of its own in "Lumentide/Warnings" under the local data folder (the crash
// reports' folder, apart from the files whose saves fail), and told at the next start. Any thread.
namespace lumentide::platform
{
struct NextStartWarning
{
    juce::String title, text;
};

// The most bytes a kept warning's file may hold; a larger one is no warning the player kept.
inline constexpr juce::int64 maxNextStartWarningBytes = 64 * 1024;

// False, and the warning logged, when it could not be kept.
bool keepWarningForNextStart(const NextStartWarning& warning);

// The warnings earlier runs kept, oldest first, each once: a file goes once it is read.
std::vector<NextStartWarning> takeWarningsForNextStart();

// The warning a kept file's text holds: the first line is its title, the rest its text.
NextStartWarning nextStartWarningFromText(const juce::String& text);
} // namespace lumentide::platform
