#pragma once

#include <juce_core/juce_core.h>

// A user's file that did not read cleanly (a parse error, a refused depth, an unreadable encoding) is
// never silently replaced: its reader notes it, and before the first write over it the original is
// kept beside it as "<name>.unreadable-<UTC stamp>" and the place is logged.
namespace lumentide::platform
{
// Records how a read of the file went. An unclean read of a missing or empty file marks nothing (there
// is nothing to lose); a clean read forgets an earlier mark.
void noteFileRead(const juce::File& file, bool readCleanly);

// Before writing over (or deleting) the file: a marked file is first copied beside itself and the mark
// forgotten. False when the copy failed, and then the write must not go ahead.
bool keepAsideBeforeWrite(const juce::File& file);

// The copy's name for a time: "<name>.unreadable-YYYYMMDDTHHMMSSZ" beside the file.
juce::File keptAsideName(const juce::File& file, juce::Time time);

// Whether bytes are text the player reads without loss: UTF-8 without NUL, after an optional
// byte-order mark.
bool isCleanUtf8Text(const juce::MemoryBlock& bytes);
} // namespace lumentide::platform
