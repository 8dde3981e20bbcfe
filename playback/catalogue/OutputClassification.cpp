/*
 * Sorts device texts by looking for fixed lower-case keywords in them, and rates how well an ASIO
 * driver fits an endpoint. The kind is worked out before the route label, which takes it as input.
 * Matching cuts both texts into tokens, adds points for shared tokens and brands, and takes points
 * off for virtual drivers. No state is kept between calls, so row order and point values decide
 * the outcome.
 */
#include "playback/catalogue/OutputClassification.h"

#include "platform/audio/AudioSystem.h"

#include <array>
#include <initializer_list>

namespace lumentide::ui
{
namespace
{
struct KindRow
{
    std::initializer_list<const char*> keywords;
    const char* kind;
};

// Tried in order; the first row with a keyword in the text wins, so HDMI beats a DAC brand and
// "realtek" beats "usb". "ifi " keeps its trailing space on purpose (it also hits "wifi ").
const std::array<KindRow, 5> kindRows{{
    {{"hdmi", "display audio", "nvidia high definition", "amd high definition"}, "HDMI Audio"},
    {{"dac", "topping", "khadas", "tone2", "chord", "smsl", "schiit", "ifi "}, "USB DAC"},
    {{"rme", "focusrite", "motu", "audient", "presonus", "steinberg", "babyface", "audio interface"},
     "Audio Interface"},
    {{"speaker", "altoparlanti", "realtek", "internal"}, "Internal Audio"},
    {{"usb"}, "USB Audio Device"},
}};

constexpr const char* fallbackKind = "Audio Output";

// Each of these becomes a space rather than being removed, so "D90/USB" splits in two instead of
// fusing into one token.
constexpr const char* tokenSeparators = "()[]{}_-.,/\\";

// Compared with whole tokens: "usb" is dropped, "usb2" stays. Without this list, words that
// unrelated devices share would earn points.
constexpr std::array<const char*, 18> tokenStopWords{
    "asio",   "driver",  "audio",        "device",  "usb",   "dac", "speakers", "speaker", "altoparlanti",
    "output", "windows", "professional", "control", "panel", "v2",  "x64",      "x86",     "series"};

constexpr std::array<const char*, 5> virtualDriverMarks{"asio4all", "flexasio", "voicemeeter", "virtual",
                                                        "generic low latency"};

constexpr std::array<const char*, 18> matchBrands{"topping", "khadas",   "realtek",   "rme",   "focusrite", "motu",
                                                  "audient", "presonus", "steinberg", "fiio",  "smsl",      "gustard",
                                                  "amanero", "thesycon", "xmos",      "chord", "schiit",    "ifi"};

constexpr int minimumTokenLength = 3;
constexpr int longTokenLength = 6;
// One long shared token (4) or two short ones (2 + 2) stay under minimumMatchScore; a long and a
// short one together reach 6, and a shared brand passes alone with 12.
constexpr int longTokenPoints = 4;
constexpr int shortTokenPoints = 2;
constexpr int brandPoints = 12;
constexpr int toneTwoPoints = 24;
constexpr int virtualPenalty = 100;

juce::String joinedLower(const juce::String& a, const juce::String& b) { return (a + " " + b).toLowerCase(); }

// The needles must be lower case, because the callers lower the text first and the test is
// case-sensitive.
bool containsAny(const juce::String& text, std::initializer_list<const char*> needles)
{
    for (const auto* needle : needles)
        if (text.contains(needle))
            return true;
    return false;
}

bool namesToneTwo(const juce::String& text) { return containsAny(text, {"tone2", "tone 2"}); }
} // namespace

juce::String classifyOutputKind(const juce::String& name, const juce::String& detail)
{
    const auto text = joinedLower(name, detail);
    for (const auto& row : kindRows)
        if (containsAny(text, row.keywords))
            return row.kind;
    return fallbackKind;
}

juce::String routeLabelFor(const juce::String& kind, const juce::String& name, const juce::String& detail)
{
    // Compares with the exact text from kindRows, so a change there must be repeated here. The USB
    // test below reads the names, not the kind: a "Topping DAC" with no "usb" in its texts is a
    // "USB DAC" with the route "WASAPI endpoint".
    if (kind == "HDMI Audio")
        return "HDMI / WASAPI";
    if (joinedLower(name, detail).contains("usb"))
        return "USB / WASAPI";
    return "WASAPI endpoint";
}

juce::StringArray asioNameTokens(juce::String text)
{
    text = text.toLowerCase();
    for (const auto* c = tokenSeparators; *c != 0; ++c)
        text = text.replaceCharacter(static_cast<juce::juce_wchar>(*c), ' ');

    juce::StringArray pieces;
    pieces.addTokens(text, " ", "");

    juce::StringArray tokens;
    for (const auto& piece : pieces)
    {
        // "Speakers (2- Topping D90)" yields "topping" and "d90": "speakers" is a stop word, and
        // "2" and the empty pieces between adjoining spaces are too short.
        const auto token = piece.trim();
        if (token.length() < minimumTokenLength)
            continue;
        bool stopWord = false;
        for (const auto* word : tokenStopWords)
            stopWord = stopWord || token == word;
        if (!stopWord)
            tokens.add(token);
    }
    return tokens;
}

bool isVirtualAsioDriver(const juce::String& text)
{
    const auto lower = text.toLowerCase();
    for (const auto* mark : virtualDriverMarks)
        if (lower.contains(mark))
            return true;
    return false;
}

int scoreEndpointMatch(const AudioDeviceModel::OutputDevice& endpoint, const AudioDeviceModel::OutputDevice& driver)
{
    const auto endpointText = (endpoint.name + " " + endpoint.description + " " + endpoint.spareText1).toLowerCase();
    const auto driverText = joinedLower(driver.name, driver.description);

    const auto endpointTokens = asioNameTokens(endpointText);
    const auto driverTokens = asioNameTokens(driverText);

    int score = 0;
    // Walks the driver's tokens with their repeats, so a word in both its name and its description
    // scores twice.
    for (const auto& token : driverTokens)
        if (endpointTokens.contains(token, false))
            score += token.length() >= longTokenLength ? longTokenPoints : shortTokenPoints;

    for (const auto* brand : matchBrands)
        if (endpointText.contains(brand) && driverText.contains(brand))
            score += brandPoints;

    // A driver may leave out the "2": endpoint "Khadas Tone2 Pro" and driver "Khadas Tone" get 4
    // for the token, 12 for the brand and 24 here, 40 in all. A virtual driver with the same texts
    // ends at -60.
    if (namesToneTwo(endpointText)
        && (namesToneTwo(driverText) || (driverText.contains("khadas") && driverText.contains("tone"))))
        score += toneTwoPoints;

    if (driver.isVirtual)
        score -= virtualPenalty;
    return score;
}
juce::String endpointIdOf(platform::audio::Device* device)
{
    if (device == nullptr)
        return {};
    std::wstring id;
    // A failed read gives the same empty text as a null device, so callers cannot tell the two
    // apart.
    if (platform::audio::failed(device->getId(id)))
        return {};
    return juce::String(id.c_str());
}
} // namespace lumentide::ui
