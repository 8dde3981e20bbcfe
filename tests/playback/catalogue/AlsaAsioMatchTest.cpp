/*
 * Checks that a driver entry made from an ALSA playback device scores highest against the endpoint
 * entry made from the same device. Every endpoint is built first, then each driver is scored
 * against them all, so a device competes with its near twins. The same pass checks that the
 * drivers' key names are repeatable and distinct, and that no driver counts as virtual.
 */
#include "platform/asio/alsa/AlsaAsioDrivers.h"
#include "playback/catalogue/OutputClassification.h"

#include <gtest/gtest.h>

namespace
{
using lumentide::ui::AudioDeviceModel;
namespace alsa = lumentide::platform::audio::alsa;
namespace asioalsa = lumentide::platform::asio::alsa;

juce::String text(const std::string& utf8) { return juce::String::fromUTF8(utf8.c_str()); }

// The catalogue's view of a card's endpoint and of its driver, as the scans build them.
AudioDeviceModel::OutputDevice endpointOf(const alsa::PlaybackDevice& device)
{
    AudioDeviceModel::OutputDevice entry;
    entry.name = text(alsa::endpointFriendlyName(device));
    entry.description = text(alsa::endpointInterfaceName(device));
    return entry;
}

AudioDeviceModel::OutputDevice driverOf(const alsa::PlaybackDevice& device)
{
    AudioDeviceModel::OutputDevice entry;
    entry.name = asioalsa::asioDescription(device);
    entry.description = asioalsa::asioKeyName(device);
    return entry;
}

TEST(AlsaAsioMatch, EachDriverMatchesItsOwnCardsEndpointBest)
{
    // The first four entries differ only in PCM name and last number. The last two share card name
    // and PCM name, so only the card number, the id and the USB port in the long name tell them
    // apart.
    const std::vector<alsa::PlaybackDevice> cards{
        {0, "PCH", "HDA Intel PCH", "HDA Intel PCH at 0xf7f10000 irq 33", "ALC892 Analog", 0},
        {0, "PCH", "HDA Intel PCH", "HDA Intel PCH at 0xf7f10000 irq 33", "ALC892 Digital", 1},
        {0, "PCH", "HDA Intel PCH", "HDA Intel PCH at 0xf7f10000 irq 33", "HDMI 0", 3},
        {0, "PCH", "HDA Intel PCH", "HDA Intel PCH at 0xf7f10000 irq 33", "HDMI 1", 7},
        {1, "D10", "D10", "Topping D10 at usb-0000:00:14.0-2, high speed", "USB Audio", 0},
        {2, "DAC", "USB Audio DAC", "Generic USB Audio DAC at usb-0000:00:14.0-1, full speed", "USB Audio", 0},
        {3, "DAC_1", "USB Audio DAC", "Generic USB Audio DAC at usb-0000:00:14.0-4, full speed", "USB Audio", 0},
    };
    // Kept in the order of cards: the loops below use one index for both.
    std::vector<AudioDeviceModel::OutputDevice> endpoints;
    for (const auto& card : cards)
        endpoints.push_back(endpointOf(card));

    // Holds the keys of the cards already visited, so each pair is compared once. The comparison
    // ignores case: keys differing only in case count as duplicates.
    juce::StringArray keys;
    for (size_t own = 0; own < cards.size(); ++own)
    {
        SCOPED_TRACE(cards[own].cardId + " " + cards[own].pcmName);
        const auto driver = driverOf(cards[own]);
        const int ownScore = lumentide::ui::scoreEndpointMatch(endpoints[own], driver);
        EXPECT_GE(ownScore, lumentide::ui::minimumMatchScore);
        for (size_t other = 0; other < cards.size(); ++other)
        {
            if (other != own)
            {
                // Strictly less: a tie fails too, since it would leave the choice between two
                // endpoints open.
                EXPECT_LT(lumentide::ui::scoreEndpointMatch(endpoints[other], driver), ownScore) << other;
            }
        }

        const auto key = asioalsa::asioKeyName(cards[own]);
        EXPECT_EQ(key, asioalsa::asioKeyName(cards[own])); // the same on every scan
        EXPECT_FALSE(keys.contains(key, true));
        keys.add(key);
        EXPECT_FALSE(lumentide::ui::isVirtualAsioDriver(driver.name + " " + key));
    }
}
} // namespace
