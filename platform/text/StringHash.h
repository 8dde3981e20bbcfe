#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <unordered_map>
#include <unordered_set>

namespace lumentide::platform
{
// Texts as keys of the standard hashed containers, compared exactly.
struct StringHash
{
    size_t operator()(const juce::String& text) const noexcept { return static_cast<size_t>(text.hashCode64()); }
};

using StringSet = std::unordered_set<juce::String, StringHash>;
template <typename Value>
using StringMap = std::unordered_map<juce::String, Value, StringHash>;
} // namespace lumentide::platform
