#include "playback/catalogue/OutputClassification.h"

#include "platform/audio/virtual/VirtualAudioSystem.h"

#include <gtest/gtest.h>

namespace lumentide::ui
{
namespace
{
struct KindCase
{
    const char* name;
    const char* detail;
    const char* kind;
    const char* route;
};

TEST(OutputClassification, KindAndRouteFollowTheRowOrder)
{
    const KindCase cases[] = {
        // HDMI in any letter case wins over a DAC brand named in the same text.
        {"hDmI Output (Topping D90)", "", "HDMI Audio", "HDMI / WASAPI"},
        {"Headphones", "NVIDIA High Definition Audio", "HDMI Audio", "HDMI / WASAPI"},
        {"Digital", "AMD High Definition Audio Device", "HDMI Audio", "HDMI / WASAPI"},
        {"LG TV", "Intel(R) Display Audio", "HDMI Audio", "HDMI / WASAPI"},
        // The HDMI route comes from the kind, even for a USB text.
        {"HDMI", "USB-C dock", "HDMI Audio", "HDMI / WASAPI"},
        // "realtek" (row 4) comes before "usb" (row 5); the route looks at the texts, not the kind.
        {"Realtek USB Audio", "", "Internal Audio", "USB / WASAPI"},
        {"Speakers", "USB Audio", "Internal Audio", "USB / WASAPI"},
        // "wifi speaker " holds "ifi " (row 2), tried before "speaker" (row 4).
        {"Wifi Speaker", "", "USB DAC", "WASAPI endpoint"},
        // The joined text ends in a space, so a bare "iFi" name is a DAC; "ifi-zen" is not.
        {"iFi", "", "USB DAC", "WASAPI endpoint"},
        {"iFi-Zen", "", "Audio Output", "WASAPI endpoint"},
        {"Chord Mojo", "", "USB DAC", "WASAPI endpoint"},
        {"Speakers", "Topping E30", "USB DAC", "WASAPI endpoint"},
        // An interface brand beats the speaker row.
        {"Speakers", "Focusrite USB", "Audio Interface", "USB / WASAPI"},
        {"Line Out", "Babyface Pro", "Audio Interface", "WASAPI endpoint"},
        {"Altoparlanti", "Dispositivo", "Internal Audio", "WASAPI endpoint"},
        {"USB Sound", "C-Media", "USB Audio Device", "USB / WASAPI"},
        {"Line 1", "Generic", "Audio Output", "WASAPI endpoint"},
        {"", "", "Audio Output", "WASAPI endpoint"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.name) + " | " + c.detail);
        const auto kind = classifyOutputKind(c.name, c.detail);
        EXPECT_EQ(kind, juce::String(c.kind));
        EXPECT_EQ(routeLabelFor(kind, c.name, c.detail), juce::String(c.route));
    }
}

TEST(OutputClassification, NameTokensDropSeparatorsShortTokensAndStopWords)
{
    const std::pair<const char*, juce::StringArray> cases[] = {
        {"FiiO USB DAC (v2.1)", {"fiio"}},
        {"Focusrite USB ASIO", {"focusrite"}},
        {"Speakers (Realtek(R) Audio)", {"realtek"}},
        {"RME_Fireface-UCX.II", {"rme", "fireface", "ucx"}},
        {"Topping D90 [D90]", {"topping", "d90", "d90"}},
        {"a/b\\c{d}e,fgh", {"fgh"}},
        {"Windows Professional Control Panel x64 x86 Series Output Device Driver", {}},
        {"Speaker Speakers Altoparlanti", {}},
        {"   ", {}},
    };

    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(asioNameTokens(text), expected);
    }
}

TEST(OutputClassification, VirtualDriversAreRecognisedInAnyCase)
{
    const std::pair<const char*, bool> cases[] = {
        {"ASIO4ALL v2", true},
        {"FlexASIO", true},
        {"Voicemeeter AUX", true},
        {"My VIRTUAL cable", true},
        {"Generic Low Latency ASIO Driver", true},
        {"Focusrite USB ASIO", false},
        {"Generic ASIO", false},
    };
    for (const auto& [text, isVirtual] : cases)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(isVirtualAsioDriver(text), isVirtual);
    }
}

AudioDeviceModel::OutputDevice endpoint(const char* name, const char* description = "")
{
    AudioDeviceModel::OutputDevice device;
    device.name = name;
    device.description = description;
    return device;
}

AudioDeviceModel::OutputDevice driver(const char* name, const char* description, bool isVirtual = false)
{
    AudioDeviceModel::OutputDevice device;
    device.name = name;
    device.description = description;
    device.isVirtual = isVirtual;
    device.isAsio = true;
    return device;
}

TEST(OutputClassification, MatchScoreTable)
{
    struct ScoreCase
    {
        const char* endpointName;
        const char* endpointDescription;
        const char* driverName;
        const char* driverDescription;
        int score;
    };
    const ScoreCase cases[] = {
        // One brand (12) plus the two "focusrite" tokens of the driver text (4 each).
        {"Speakers (Focusrite USB Audio)", "", "Focusrite USB ASIO", "Focusrite USB ASIO", 20},
        // One shared token of 3 to 5 code points: 2, below the match threshold.
        {"Speakers (Zen Stream)", "", "Zen", "ASIO", 2},
        // Two long tokens (4 + 4), a long and a short (4 + 2), three short ones (2 each).
        {"Digital (Scarlett Maestro)", "", "Scarlett Maestro", "", 8},
        {"Digital (Scarlett Duo)", "", "Scarlett Duo", "", 6},
        {"Line (Abc Def Ghi)", "", "Abc Def Ghi", "", 6},
        // Tokens are compared whole: "d90" does not equal "d90se".
        {"Line (D90SE)", "", "D90", "", 0},
        // Brands are plain substrings, without word boundaries.
        {"Warmer Speaker", "", "RME Fireface", "", 12},
        {"ifixit", "", "ifi stream", "", 12},
        // Tone2: either spelling on both sides, or Khadas and "tone" on the driver side.
        {"Tone2 Pro", "", "Khadas Tone ASIO", "", 24},
        {"Speakers (Tone 2 Pro)", "", "tone2 pro", "", 26},
        {"Speakers (KHADAS Tone 2 Pro)", "", "Khadas USB Audio", "", 16},
        // Nothing in common.
        {"Speakers (Realtek(R) Audio)", "", "Focusrite USB ASIO", "", 0},
        // The endpoint side also reads its description.
        {"Speakers", "Topping E30", "Topping USB ASIO", "Topping", 20},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.endpointName) + " <- " + c.driverName);
        EXPECT_EQ(scoreEndpointMatch(endpoint(c.endpointName, c.endpointDescription),
                                     driver(c.driverName, c.driverDescription)),
                  c.score);
    }
}

TEST(OutputClassification, AVirtualDriverScoresExactlyOneHundredLess)
{
    const auto target = endpoint("Speakers (Focusrite USB Audio)");
    const auto real = driver("Focusrite USB ASIO", "Focusrite USB ASIO");
    auto wrapped = real;
    wrapped.isVirtual = true;

    EXPECT_EQ(scoreEndpointMatch(target, wrapped), scoreEndpointMatch(target, real) - 100);
    EXPECT_LT(scoreEndpointMatch(target, wrapped), minimumMatchScore);
}
TEST(OutputClassification, EndpointIdOfReadsTheDeviceId)
{
    namespace va = platform::audio::virtualaudio;
    EXPECT_EQ(endpointIdOf(nullptr), "");

    va::ScopedVirtualAudio audio;
    va::EndpointConfig config;
    config.id = L"{0.0.0.00000000}.{b3f8fa53-0004-438e-9003-51a46e139bfc}";
    audio->addEndpoint(config);

    std::unique_ptr<platform::audio::DeviceEnumerator> enumerator;
    ASSERT_EQ(platform::audio::createDeviceEnumerator(enumerator), platform::audio::S_OK);
    std::unique_ptr<platform::audio::Device> device;
    ASSERT_EQ(enumerator->getDefaultAudioEndpoint(platform::audio::Role::multimedia, device), platform::audio::S_OK);
    EXPECT_EQ(endpointIdOf(device.get()), "{0.0.0.00000000}.{b3f8fa53-0004-438e-9003-51a46e139bfc}");
}
} // namespace
} // namespace lumentide::ui
