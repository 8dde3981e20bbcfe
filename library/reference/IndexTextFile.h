#pragma once

#include <juce_core/juce_core.h>

namespace lumentide::ui
{
// An album's note, roles or moments file in the library index, as text; `readCleanly` is false when
// its bytes are no clean UTF-8 or more than its bound (then it is not read at all).
juce::String readIndexText(const juce::File& file, juce::int64 maxBytes, bool& readCleanly);

// Empty text removes the file; anything else replaces it whole, with CRLF line ends. A file that did
// not read cleanly is kept aside first. False, with the reason, when the text would take the file past
// the bound its reader keeps (nothing is written) or the system refused.
bool writeIndexText(const juce::File& file, const juce::String& text, juce::int64 maxBytes, juce::String& reason);
} // namespace lumentide::ui
