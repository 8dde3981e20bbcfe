#include "platform/text/FoldedText.h"

#include "platform/text/OutsideText.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>

#include <cstring>
#include <string>
#include <string_view>

namespace lumentide::platform
{
namespace
{
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Decomposed before folding and composed after, as Unicode's caseless matching does: a letter whose
// composed form folds differently from its parts folds the same either way. Empty when ICU refuses.
std::string foldedUtf8(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const auto* decomposing = icu::Normalizer2::getNFDInstance(status);
    const auto* composing = icu::Normalizer2::getNFCInstance(status);
    std::string decomposed, folded, composed;
    {
        icu::StringByteSink<std::string> sink(&decomposed, static_cast<int32_t>(text.size()));
        if (U_SUCCESS(status))
            decomposing->normalizeUTF8(0, text, sink, nullptr, status);
    }
    {
        icu::StringByteSink<std::string> sink(&folded, static_cast<int32_t>(decomposed.size()));
        if (U_SUCCESS(status))
            icu::CaseMap::utf8Fold(0, decomposed, sink, nullptr, status);
    }
    {
        icu::StringByteSink<std::string> sink(&composed, static_cast<int32_t>(folded.size()));
        if (U_SUCCESS(status))
            composing->normalizeUTF8(0, folded, sink, nullptr, status);
    }
    return U_SUCCESS(status) ? composed : std::string();
}
} // namespace

bool isAsciiText(const char* text)
{
    for (; *text != 0; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80)
            return false;
    return true;
}

juce::String foldedText(const juce::String& text)
{
    const char* bytes = text.toRawUTF8();
    if (isAsciiText(bytes))
        return text.toLowerCase(); // the framework lower-cases ASCII exactly
    const auto folded = foldedUtf8(bytes);
    return folded.empty() ? text.toLowerCase() : decodeText(folded);
}

bool foldedTextHolds(const char* folded, bool ascii, const juce::String& foldedPart)
{
    const char* part = foldedPart.toRawUTF8();
    if (!ascii)
        return std::strstr(folded, part) != nullptr;
    // A folded part is lower case wherever it is ASCII; a part holding anything else is in no ASCII text.
    const auto length = std::strlen(part);
    for (; *folded != 0; ++folded)
    {
        size_t i = 0;
        while (i < length && folded[i] != 0 && lowerAscii(folded[i]) == part[i])
            ++i;
        if (i == length)
            return true;
    }
    return length == 0;
}

bool textHoldsFolded(const juce::String& text, const juce::String& foldedPart)
{
    const char* bytes = text.toRawUTF8();
    if (isAsciiText(bytes))
        return foldedTextHolds(bytes, true, foldedPart);
    return foldedTextHolds(foldedText(text).toRawUTF8(), false, foldedPart);
}
} // namespace lumentide::platform
