#include "platform/files/PathKey.h"

namespace lumentide::platform
{
juce::String pathKey(const juce::String& text)
{
    return juce::String::toHexString(static_cast<juce::int64>(text.hashCode64())).toLowerCase();
}

uint64_t lumentideFnv1a64(const juce::String& text)
{
    uint64_t hash = 0x14650fb0739d0383ull;
    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        hash ^= static_cast<uint8_t>(*p);
        hash *= 0x100000001b3ull;
    }
    return hash;
}
} // namespace lumentide::platform
