#include "playback/catalogue/AudioDeviceModel.h"

#include "platform/asio/AsioDeviceType.h"
#include "platform/asio/Registry.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/SizeBound.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace juce
{
inline void PrintTo(const StringArray& texts, std::ostream* out) { *out << "{" << texts.joinIntoString(" | ") << "}"; }
} // namespace juce

namespace lumentide::ui
{
namespace
{
using lumentide::test::ChangeCounter;

namespace va = platform::audio::virtualaudio;
namespace reg = platform::registry;
using reg::Root;
using reg::View;

// An ASIO host that lists whatever the test says.
class ListedAsioType final : public juce::AudioIODeviceType
{
public:
    explicit ListedAsioType(juce::StringArray listed) : juce::AudioIODeviceType("ASIO"), names(std::move(listed)) {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override { return names; }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice*, bool) const override { return -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice(const juce::String&, const juce::String&) override { return nullptr; }

private:
    juce::StringArray names;
};

class AudioDeviceModelTest : public ::testing::Test
{
protected:
    void SetUp() override { reg::store().clear(); }

    void TearDown() override
    {
        if (model != nullptr)
            model->removeChangeListener(&changes);
        model.reset();
        reg::store().clear();
        platform::asio::setAsioDeviceTypeFactoryForTesting({});
    }

    std::shared_ptr<va::VirtualEndpoint> addEndpoint(const wchar_t* id, const wchar_t* name, const wchar_t* detail)
    {
        va::EndpointConfig config;
        config.id = id;
        config.friendlyName = name;
        config.interfaceName = detail;
        return audio->addEndpoint(config);
    }

    void listHostDrivers(juce::StringArray names)
    {
        platform::asio::setAsioDeviceTypeFactoryForTesting([names] { return new ListedAsioType(names); });
    }

    AudioDeviceModel& start()
    {
        model = std::make_unique<AudioDeviceModel>();
        model->addChangeListener(&changes);
        return *model;
    }

    // Rescans and delivers the change message, if one was sent; returns how many arrived.
    int rescan()
    {
        model->refresh();
        return deliveredChanges();
    }

    int deliveredChanges()
    {
        const auto before = changes.count;
        model->dispatchPendingMessages();
        return changes.count - before;
    }

    juce::File selectionFile() const { return home.dataFolder().getChildFile("audio-output.txt"); }

    std::string selectionBytes() const
    {
        juce::MemoryBlock block;
        if (!selectionFile().loadFileAsData(block))
            return "<missing>";
        return std::string(static_cast<const char*>(block.getData()), block.getSize());
    }

    static juce::StringArray ids(const std::vector<AudioDeviceModel::OutputDevice>& list)
    {
        juce::StringArray result;
        for (const auto& entry : list)
            result.add(entry.id);
        return result;
    }

    test::ScopedTestHome home;
    va::ScopedVirtualAudio audio;
    ChangeCounter changes;
    std::unique_ptr<AudioDeviceModel> model;
};

TEST_F(AudioDeviceModelTest, OneEndpointIsListedSelectedAndSavedOnTheFirstRun)
{
    addEndpoint(L"{0.0.0.00000000}.{7a1c}", L"Speakers", L"Realtek(R) Audio");
    auto& catalogue = start();

    const auto devices = catalogue.getDevices();
    ASSERT_EQ(devices.size(), 1u);
    const auto& speakers = devices[0];
    EXPECT_EQ(speakers.id, "{0.0.0.00000000}.{7a1c}");
    EXPECT_EQ(speakers.name, "Speakers");
    EXPECT_EQ(speakers.description, "Realtek(R) Audio");
    EXPECT_EQ(speakers.kind, "Internal Audio");
    EXPECT_EQ(speakers.route, "WASAPI endpoint");
    EXPECT_TRUE(speakers.isSystemDefault && speakers.isActive && speakers.hostConfirmed && speakers.reachable);
    EXPECT_FALSE(speakers.isAsio || speakers.isVirtual || speakers.isRegisteredDriver);
    EXPECT_TRUE(speakers.note.isEmpty() && speakers.asioDriverName.isEmpty() && speakers.spareText1.isEmpty());

    EXPECT_EQ(catalogue.selectedDeviceId(), speakers.id);
    EXPECT_EQ(catalogue.getSelectedDevice().id, speakers.id);
    EXPECT_EQ(selectionBytes(), "{0.0.0.00000000}.{7a1c}");

    EXPECT_TRUE(catalogue.isTimerRunning());
    EXPECT_EQ(catalogue.getTimerInterval(), 1250);
}

TEST_F(AudioDeviceModelTest, WithoutAnyOutputTheListIsEmptyAndNothingIsWritten)
{
    auto& catalogue = start();

    EXPECT_TRUE(catalogue.getDevices().empty());
    EXPECT_TRUE(catalogue.getAsioDrivers().empty());
    EXPECT_TRUE(catalogue.selectedDeviceId().isEmpty());
    const auto none = catalogue.getSelectedDevice();
    EXPECT_TRUE(none.id.isEmpty() && none.name.isEmpty() && none.kind.isEmpty());
    EXPECT_FALSE(none.isSystemDefault || none.isAsio || none.isActive || none.reachable || none.hostConfirmed);
    EXPECT_FALSE(selectionFile().exists());

    // An output-less machine stays quiet.
    EXPECT_EQ(rescan(), 0);
    EXPECT_FALSE(selectionFile().exists());
}

TEST_F(AudioDeviceModelTest, MatchedDriversLeadTheSortedListDressedAsTheirEndpoint)
{
    addEndpoint(L"ep-realtek", L"Speakers", L"Realtek(R) Audio"); // the first one is the default
    addEndpoint(L"ep-topping", L"Topping E30", L"USB Audio");
    addEndpoint(L"ep-hdmi", L"LG TV", L"NVIDIA High Definition Audio");
    addEndpoint(L"ep-unnamed", L"", L"Mystery Adapter");

    auto& r = reg::store();
    r.addAsioDriver(Root::localMachine, View::view64, "Realtek ASIO", "Realtek ASIO", "{R-CLSID}");
    // An empty description shows the key name; only the 32-bit view holds this one.
    r.addAsioDriver(Root::localMachine, View::view32, "Topping USB ASIO", "", "{T-CLSID}");
    // Repeats of one driver: the same key name in another root, the same CLSID under another name.
    r.addAsioDriver(Root::currentUser, View::view64, "REALTEK ASIO", "Realtek again", "{X-CLSID}");
    r.addAsioDriver(Root::localMachine, View::view32, "Realtek Legacy", "Realtek legacy", "{r-clsid}");
    // Virtual drivers are never offered, however well they score.
    r.addAsioDriver(Root::localMachine, View::view64, "ASIO4ALL v2", "ASIO4ALL Realtek Speakers", "{A-CLSID}");
    // Hardware that is not plugged in matches no endpoint.
    r.addAsioDriver(Root::localMachine, View::view64, "Focusrite USB ASIO", "", "{F-CLSID}");

    auto& catalogue = start();
    const auto devices = catalogue.getDevices();
    EXPECT_EQ(ids(devices), juce::StringArray({"asio:Realtek ASIO", "asio:Topping USB ASIO", "ep-realtek", "ep-hdmi",
                                               "ep-topping", "ep-unnamed"}));
    ASSERT_EQ(devices.size(), 6u);

    const auto& realtek = devices[0];
    EXPECT_EQ(realtek.name, "Realtek ASIO");
    EXPECT_EQ(realtek.description, "Speakers");
    EXPECT_EQ(realtek.kind, "Internal Audio");
    EXPECT_EQ(realtek.route, "ASIO driver");
    EXPECT_EQ(realtek.note, "Matched active endpoint: Speakers");
    EXPECT_EQ(realtek.asioDriverName, "Realtek ASIO");
    EXPECT_EQ(realtek.asioClsid, "{R-CLSID}");
    EXPECT_TRUE(realtek.isAsio && realtek.isSystemDefault && realtek.isActive && realtek.isRegisteredDriver);
    EXPECT_TRUE(realtek.hostConfirmed && realtek.reachable);
    EXPECT_FALSE(realtek.isVirtual);

    const auto& topping = devices[1];
    EXPECT_EQ(topping.name, "Topping USB ASIO");
    EXPECT_EQ(topping.description, "Topping E30");
    EXPECT_EQ(topping.kind, "USB DAC");
    EXPECT_EQ(topping.note, "Matched active endpoint: Topping E30");
    EXPECT_FALSE(topping.isSystemDefault);
    EXPECT_TRUE(topping.isActive && topping.hostConfirmed && topping.reachable);

    EXPECT_EQ(devices[3].kind, "HDMI Audio");
    EXPECT_EQ(devices[3].route, "HDMI / WASAPI");
    EXPECT_EQ(devices[4].route, "USB / WASAPI");
    EXPECT_EQ(devices[5].name, "Unnamed Windows audio endpoint");
    EXPECT_EQ(devices[5].description, "Mystery Adapter");

    // Every driver found, matched or not; virtual ones last. The built-in ASIO host lists the
    // machine's 64-bit drivers, which confirms them; the 32-bit-only one stays unconfirmed.
    const auto drivers = catalogue.getAsioDrivers();
    EXPECT_EQ(ids(drivers), juce::StringArray({"asio:Focusrite USB ASIO", "asio:Realtek ASIO", "asio:Topping USB ASIO",
                                               "asio:ASIO4ALL v2"}));
    ASSERT_EQ(drivers.size(), 4u);
    EXPECT_TRUE(drivers[0].hostConfirmed && drivers[0].reachable);
    EXPECT_FALSE(drivers[0].isActive);
    EXPECT_FALSE(drivers[2].hostConfirmed || drivers[2].reachable);
    EXPECT_TRUE(drivers[3].isVirtual);
    EXPECT_TRUE(drivers[2].note.isEmpty());

    // First run: the ASIO driver on the default endpoint is chosen and saved.
    EXPECT_EQ(catalogue.selectedDeviceId(), "asio:Realtek ASIO");
    EXPECT_EQ(selectionBytes(), "asio:Realtek ASIO");
}

TEST_F(AudioDeviceModelTest, HostListedDriversConfirmRegistryEntriesOrStandAlone)
{
    addEndpoint(L"ep-tone", L"Tone2 Pro", L"");
    addEndpoint(L"ep-speakers", L"Speakers", L"Realtek(R) Audio");
    reg::store().addAsioDriver(Root::currentUser, View::view64, "RealtekASIO", "Realtek HD Audio ASIO", "{R}");
    listHostDrivers({"realtek hd audio asio", "  ", "Khadas Tone ASIO", "FlexASIO"});

    auto& catalogue = start();
    const auto drivers = catalogue.getAsioDrivers();
    ASSERT_EQ(drivers.size(), 3u);
    EXPECT_EQ(ids(drivers), juce::StringArray({"asio:Khadas Tone ASIO", "asio:RealtekASIO", "asio:FlexASIO"}));

    // Listed under the registry driver's display name: confirmed, not repeated.
    EXPECT_TRUE(drivers[1].hostConfirmed && drivers[1].reachable);
    EXPECT_EQ(drivers[1].note, "");

    const auto& khadas = drivers[0];
    EXPECT_EQ(khadas.name, "Khadas Tone ASIO");
    EXPECT_EQ(khadas.description, "Khadas Tone ASIO");
    EXPECT_EQ(khadas.asioDriverName, "Khadas Tone ASIO");
    EXPECT_EQ(khadas.kind, "USB DAC");
    EXPECT_EQ(khadas.note, "Discovered directly by JUCE ASIO host");
    EXPECT_TRUE(khadas.asioClsid.isEmpty());
    EXPECT_TRUE(khadas.isAsio && khadas.isRegisteredDriver && khadas.hostConfirmed && khadas.reachable);
    EXPECT_FALSE(khadas.isActive || khadas.isSystemDefault || khadas.isVirtual);
    EXPECT_TRUE(drivers[2].isVirtual);

    // The Khadas driver reaches the (default) Tone2 endpoint through the Tone2 rule, the Realtek
    // driver the speakers through its brand.
    const auto devices = catalogue.getDevices();
    EXPECT_EQ(ids(devices), juce::StringArray({"asio:Khadas Tone ASIO", "asio:RealtekASIO", "ep-tone", "ep-speakers"}));
    EXPECT_EQ(devices[0].note, "Matched active endpoint: Tone2 Pro");
    EXPECT_TRUE(devices[0].isSystemDefault);
    EXPECT_EQ(devices[1].description, "Speakers");
}

TEST_F(AudioDeviceModelTest, EachDriverTakesItsFirstBestEndpointFromAScoreOfSix)
{
    // Enumeration order, not name order, breaks a tie.
    addEndpoint(L"ep-zone", L"Zone Speakers", L"Realtek(R) Audio");
    addEndpoint(L"ep-desk", L"Desk Speakers", L"Realtek(R) Audio");
    addEndpoint(L"ep-line", L"Line (Abc Def Ghi)", L"");
    auto& r = reg::store();
    r.addAsioDriver(Root::localMachine, View::view64, "Realtek ASIO", "", "{1}");
    r.addAsioDriver(Root::localMachine, View::view64, "Realtek Second ASIO", "", "{2}");
    // The key name joins the description in the driver text: three short shared tokens (6), two (4).
    r.addAsioDriver(Root::localMachine, View::view64, "key1", "Abc Def Ghi", "{3}");
    r.addAsioDriver(Root::localMachine, View::view64, "key2", "Abc Def", "{4}");

    auto& catalogue = start();
    const auto devices = catalogue.getDevices();
    EXPECT_EQ(ids(devices), juce::StringArray({"asio:Realtek ASIO", "asio:Realtek Second ASIO", "asio:key1", "ep-zone",
                                               "ep-desk", "ep-line"}));
    ASSERT_EQ(devices.size(), 6u);
    // Both Realtek drivers sit on the default endpoint, so they sort before the one on the line.
    EXPECT_EQ(devices[0].description, "Zone Speakers");
    EXPECT_EQ(devices[1].description, "Zone Speakers");
    EXPECT_EQ(devices[2].description, "Line (Abc Def Ghi)");
    EXPECT_EQ(catalogue.getAsioDrivers().size(), 4u);
}

TEST_F(AudioDeviceModelTest, AMissingAsioHostAddsNothing)
{
    addEndpoint(L"ep", L"Speakers", L"");
    platform::asio::setAsioDeviceTypeFactoryForTesting([] { return nullptr; });
    auto& catalogue = start();
    EXPECT_EQ(ids(catalogue.getDevices()), juce::StringArray("ep"));
    EXPECT_TRUE(catalogue.getAsioDrivers().empty());
}

TEST_F(AudioDeviceModelTest, SelectingWritesExactlyTheIdAndSendsOneChange)
{
    addEndpoint(L"ep-a", L"Speakers", L"");
    addEndpoint(L"ep-\u00fc", L"Kopfh\u00f6rer", L"");
    auto& catalogue = start();
    ASSERT_EQ(catalogue.selectedDeviceId(), "ep-a");

    catalogue.selectDevice(juce::String(juce::CharPointer_UTF8("ep-\xc3\xbc")));
    EXPECT_EQ(deliveredChanges(), 1);
    EXPECT_EQ(selectionBytes(), "ep-\xc3\xbc"); // UTF-8, no byte-order mark, no line end
    EXPECT_EQ(catalogue.getSelectedDevice().name, juce::String(juce::CharPointer_UTF8("Kopfh\xc3\xb6rer")));

    // Ids compare exactly: another letter case or an unknown id changes nothing.
    for (const auto* id : {"EP-A", "ep-b", ""})
    {
        catalogue.selectDevice(id);
        EXPECT_EQ(deliveredChanges(), 0) << id;
    }
    EXPECT_EQ(selectionBytes(), "ep-\xc3\xbc");
    EXPECT_EQ(catalogue.selectedDeviceId(), juce::String(juce::CharPointer_UTF8("ep-\xc3\xbc")));

    // Selecting the current choice again still saves and tells.
    catalogue.selectDevice("ep-a");
    catalogue.selectDevice("ep-a");
    EXPECT_EQ(deliveredChanges(), 1); // coalesced
    EXPECT_EQ(selectionBytes(), "ep-a");
    // No temporary file is left beside it.
    EXPECT_EQ(home.dataFolder().getNumberOfChildFiles(
                  juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
              1);
    EXPECT_EQ(home.dataFolder().getNumberOfChildFiles(juce::File::findFiles, "*.tmp"), 0);
}

TEST_F(AudioDeviceModelTest, ALineFeedInsideAnIdIsWrittenAsCrLf)
{
    addEndpoint(L"first\nsecond", L"Speakers", L"");
    start();
    EXPECT_EQ(selectionBytes(), "first\r\nsecond");
}

TEST_F(AudioDeviceModelTest, TheSavedChoiceIsReadTrimmedAndNotRewritten)
{
    addEndpoint(L"ep-a", L"Speakers", L"");
    addEndpoint(L"ep-b", L"Headphones", L"");
    ASSERT_TRUE(test::writeBytes(selectionFile(), {'e', 'p', '-', 'b', '\r', '\n'}));

    auto& catalogue = start();
    EXPECT_EQ(catalogue.selectedDeviceId(), "ep-b");
    EXPECT_EQ(catalogue.getSelectedDevice().name, "Headphones");
    EXPECT_EQ(selectionBytes(), "ep-b\r\n");
}

// Bytes that are no id are replaced by the next choice only once kept aside; an id of an output that
// has gone is replaced as it stands.
TEST_F(AudioDeviceModelTest, ASelectionThatHeldNoIdIsKeptAsideBeforeItIsReplaced)
{
    addEndpoint(L"ep-a", L"Speakers", L"");
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        bool keptAside;
    };
    const Case cases[] = {
        {"random bytes", {0x9f, 0x00, 0xc3, 0x28, 0xff, 0x1b, 0x80, 0x41, 0xfe, 0x00, 0x0d, 0x7f}, true},
        {"Latin-1 text", {'C', 'a', 'f', 0xe9}, true},
        {"an output gone", {'e', 'p', '-', 'g', 'o', 'n', 'e'}, false},
    };
    for (const auto& c : cases)
    {
        for (const auto& kept : test::keptAsideCopies(selectionFile()))
            kept.deleteFile();
        ASSERT_TRUE(test::writeBytes(selectionFile(), c.bytes)) << c.what;
        auto& catalogue = start();
        EXPECT_EQ(catalogue.selectedDeviceId(), "ep-a") << c.what;
        EXPECT_EQ(selectionBytes(), "ep-a") << c.what;
        const auto kept = test::keptAsideCopies(selectionFile());
        ASSERT_EQ(kept.size(), c.keptAside ? 1 : 0) << c.what;
        if (c.keptAside)
        {
            juce::MemoryBlock original;
            ASSERT_TRUE(kept[0].loadFileAsData(original));
            EXPECT_TRUE(original.matches(c.bytes.data(), c.bytes.size())) << c.what;
        }
        model->removeChangeListener(&changes);
        model.reset();
    }
}

TEST_F(AudioDeviceModelTest, TheSelectionIsReadWithinItsSizeBound)
{
    addEndpoint(L"ep-a", L"Speakers", L"");
    addEndpoint(L"ep-b", L"Headphones", L"");
    const auto read = [this]
    {
        model.reset();
        return start().selectedDeviceId() == "ep-b";
    };
    test::expectSizeBoundsHold(
        {{"audio-output.txt", selectionFile(), AudioDeviceModel::maxSelectionFileBytes, "ep-b", "", read}});
}

TEST_F(AudioDeviceModelTest, ASelectionFileThatIsAFolderIsRepairedInMemoryOnly)
{
    addEndpoint(L"ep-a", L"Speakers", L"");
    ASSERT_TRUE(selectionFile().createDirectory().wasOk());

    auto& catalogue = start();
    EXPECT_EQ(catalogue.selectedDeviceId(), "ep-a");
    EXPECT_TRUE(selectionFile().isDirectory());
    catalogue.selectDevice("ep-a");
    EXPECT_EQ(catalogue.selectedDeviceId(), "ep-a");
    EXPECT_TRUE(selectionFile().isDirectory());
}

TEST_F(AudioDeviceModelTest, RescansTellOnlyWhatTheViewsShowAndRepairAVanishedChoice)
{
    addEndpoint(L"ep-speakers", L"Speakers", L"Realtek(R) Audio");
    addEndpoint(L"ep-dac", L"Topping E30", L"USB Audio");
    auto& r = reg::store();
    r.addAsioDriver(Root::localMachine, View::view64, "Realtek ASIO", "Realtek ASIO", "{R1}");
    r.addAsioDriver(Root::localMachine, View::view64, "ASIO4ALL v2", "", "{A}");

    auto& catalogue = start();
    ASSERT_EQ(catalogue.selectedDeviceId(), "asio:Realtek ASIO");
    catalogue.selectDevice("ep-dac");
    ASSERT_EQ(deliveredChanges(), 1);

    // Nothing new: no message.
    EXPECT_EQ(rescan(), 0);

    // Fields the views do not compare: a new CLSID, one virtual driver swapped for another.
    r.addAsioDriver(Root::localMachine, View::view64, "Realtek ASIO", "Realtek ASIO", "{R2}");
    r.deleteKey(Root::localMachine, View::view64, "SOFTWARE\\ASIO\\ASIO4ALL v2");
    r.addAsioDriver(Root::localMachine, View::view64, "FlexASIO", "", "{F}");
    EXPECT_EQ(rescan(), 0);
    EXPECT_EQ(catalogue.getDevices()[0].asioClsid, "{R2}");

    // One more (virtual) driver changes the size of the driver list.
    r.addAsioDriver(Root::currentUser, View::view64, "Voicemeeter AUX", "", "{V}");
    EXPECT_EQ(rescan(), 1);

    // A new default endpoint changes a shown flag.
    audio->setDefaultEndpoint(L"ep-dac");
    EXPECT_EQ(rescan(), 1);
    EXPECT_EQ(catalogue.selectedDeviceId(), "ep-dac");
    audio->setDefaultEndpoint(L"ep-speakers");
    EXPECT_EQ(rescan(), 1);

    // The chosen DAC is unplugged: the ASIO driver on the default endpoint takes over, is saved,
    // and one message goes out.
    audio->removeEndpoint(L"ep-dac");
    EXPECT_EQ(rescan(), 1);
    EXPECT_EQ(catalogue.selectedDeviceId(), "asio:Realtek ASIO");
    EXPECT_EQ(selectionBytes(), "asio:Realtek ASIO");

    // The driver is uninstalled: the default endpoint is next.
    r.deleteKey(Root::localMachine, View::view64, "SOFTWARE\\ASIO\\Realtek ASIO");
    EXPECT_EQ(rescan(), 1);
    EXPECT_EQ(selectionBytes(), "ep-speakers");

    // Without a default endpoint the first entry is chosen.
    addEndpoint(L"ep-usb", L"A USB Speaker", L"");
    audio->setDefaultEndpoint(L"");
    audio->removeEndpoint(L"ep-speakers");
    EXPECT_EQ(rescan(), 1);
    EXPECT_EQ(catalogue.selectedDeviceId(), "ep-usb");
    EXPECT_FALSE(catalogue.getDevices()[0].isSystemDefault);
    EXPECT_EQ(selectionBytes(), "ep-usb");

    // Everything gone: the list empties, the selection with it, the file keeps the last choice.
    audio->removeEndpoint(L"ep-usb");
    EXPECT_EQ(rescan(), 1);
    EXPECT_TRUE(catalogue.getDevices().empty());
    EXPECT_TRUE(catalogue.selectedDeviceId().isEmpty());
    EXPECT_EQ(selectionBytes(), "ep-usb");
    EXPECT_EQ(rescan(), 0);
}

TEST_F(AudioDeviceModelTest, TheTimerScansOnlyWhenTheHotPlugSummaryOrTheDriverRegistryChanged)
{
    addEndpoint(L"ep-speakers", L"Speakers", L"Realtek(R) Audio");
    audio->setDeviceChangeToken("cards 1");
    auto& catalogue = start();
    ASSERT_EQ(ids(catalogue.getDevices()), juce::StringArray({"ep-speakers"}));

    // An endpoint the summary does not show yet is not scanned for.
    addEndpoint(L"ep-dac", L"Topping E30", L"USB Audio");
    catalogue.refreshIfChanged();
    EXPECT_EQ(catalogue.getDevices().size(), 1u);

    audio->setDeviceChangeToken("cards 2");
    catalogue.refreshIfChanged();
    EXPECT_EQ(catalogue.getDevices().size(), 2u);

    // A driver registered or removed is a change of its own.
    reg::store().addAsioDriver(Root::localMachine, View::view64, "Voicemeeter AUX", "", "{V}");
    catalogue.refreshIfChanged();
    EXPECT_EQ(catalogue.getAsioDrivers().size(), 1u);

    // A backend that cannot tell is scanned at every tick.
    audio->setDeviceChangeToken("");
    audio->removeEndpoint(L"ep-dac");
    catalogue.refreshIfChanged();
    EXPECT_EQ(catalogue.getDevices().size(), 1u);
}

TEST_F(AudioDeviceModelTest, EnumerationFailuresLeaveOutOnlyWhatFailed)
{
    addEndpoint(L"ep-a", L"Speakers", L"");
    addEndpoint(L"ep-b", L"Headphones", L"");
    audio->failNext(va::Call::getDefaultAudioEndpoint, platform::audio::E_NOTFOUND);
    auto& catalogue = start();

    // No default: no flag, and the first entry by name is chosen.
    auto devices = catalogue.getDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_FALSE(devices[0].isSystemDefault || devices[1].isSystemDefault);
    EXPECT_EQ(catalogue.selectedDeviceId(), "ep-b");

    // A failed enumeration empties the list for one scan; the next one restores it.
    audio->failNext(va::Call::enumerate, platform::audio::E_FAIL);
    EXPECT_EQ(rescan(), 1);
    EXPECT_TRUE(catalogue.getDevices().empty());
    EXPECT_EQ(rescan(), 1);
    EXPECT_EQ(catalogue.getDevices().size(), 2u);
    EXPECT_EQ(catalogue.selectedDeviceId(), "ep-a"); // the default is back and wins

    audio->failNext(va::Call::createEnumerator, platform::audio::E_FAIL);
    EXPECT_EQ(rescan(), 1);
    EXPECT_TRUE(catalogue.getDevices().empty());
}
} // namespace
} // namespace lumentide::ui
