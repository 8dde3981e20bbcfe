/*
 * Decodes the fixed header of the host's pipe records and turns its stage and codec numbers, or a
 * candidate's codec text, into display names. Numbers outside the tables give a fallback text
 * instead of an index past the end.
 */
#include "radio/session/RadioPipeRecords.h"

#include <cwctype>

namespace lumentide::app
{
namespace radiopipe
{
namespace
{
// Builds the value from single bytes, so neither alignment nor the machine's byte order matters:
// 50 52 54 4C gives 0x4C545250.
uint32_t readU32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8
           | static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
} // namespace

Header decodeHeader(const uint8_t bytes[headerBytes])
{
    return {readU32(bytes), readU32(bytes + 4), readU32(bytes + 8), readU32(bytes + 12)};
}

std::wstring errorStageLabel(uint32_t stage)
{
    static const wchar_t* const labels[] = {L"MFStartup",  L"OPEN SOURCE",  L"NATIVE TYPE", L"FLOAT NATIVE",
                                            L"FLOAT AUTO", L"PCM16 NATIVE", L"PCM AUTO"};
    return stage < std::size(labels) ? labels[stage] : L"UNKNOWN";
}
} // namespace radiopipe

std::wstring codecDisplayName(uint32_t value)
{
    static const wchar_t* const names[] = {L"", L"MP3", L"AAC", L"FLAC", L"VORBIS", L"OPUS"};
    return value < std::size(names) ? names[value] : L"";
}

bool containsText(const std::wstring& text, const wchar_t* word) { return text.find(word) != std::wstring::npos; }

// The first matching rule wins, so the container word "ogg" stands after the codecs it may carry:
// "audio/ogg; codecs=opus" gives OPUS, plain "audio/ogg" gives VORBIS. Matching is case-sensitive
// and expects lower-case text.
std::wstring codecFromCodecText(const std::wstring& text)
{
    static const std::pair<const wchar_t*, const wchar_t*> rules[] = {
        {L"flac", L"FLAC"}, {L"opus", L"OPUS"}, {L"vorbis", L"VORBIS"}, {L"ogg", L"VORBIS"},
        {L"aac", L"AAC"},   {L"mp3", L"MP3"},   {L"mpeg", L"MP3"}};
    for (const auto& [word, name] : rules)
        if (containsText(text, word))
            return name;
    return {};
}

std::wstring toLowerText(const std::wstring& text)
{
    std::wstring lower(text);
    for (auto& c : lower)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return lower;
}
} // namespace lumentide::app
