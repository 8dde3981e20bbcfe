/*
 * Covers the path from the system's list of audio inputs to recorded samples: which inputs the
 * panel offers, what it selects, how it opens a device and what the audio callback stores. Most
 * cases feed the harness made-up device types; the ALSA cases use the framework's own types,
 * steered by environment variables and, where pulseaudio is installed, a private server. Those
 * variables must be set before the devices are scanned and stay set while the panel lives, so the
 * scoped environment is declared ahead of the harness. The last tests drive the callback by hand
 * and destroy the panel during a capture.
 */
#include "tests/aura/support/WorkspaceHarness.h"
#include "tests/playback/output/AllocationCounter.h"
#include "tests/shell/support/SilentSoundServer.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

using namespace lumentide;
using lumentide::test::va::CaptureDeviceConfig;

namespace
{
// Sets only the name and the inputs; the other settings, such as sample rates, keep the defaults
// of CaptureDeviceConfig unless a test changes them.
CaptureDeviceConfig deviceType(const juce::String& name, juce::StringArray inputs)
{
    CaptureDeviceConfig config;
    config.typeName = name;
    config.inputNames = std::move(inputs);
    return config;
}

juce::StringArray items(const juce::ComboBox& box)
{
    juce::StringArray texts;
    for (int i = 0; i < box.getNumItems(); ++i)
        texts.add(box.getItemText(i));
    return texts;
}

// The kernel lists each card on a line that starts, after spaces, with its index, and writes a
// line without a number when there is none. A system without this file gives an empty text and so
// false.
bool machineHasSoundCard()
{
    for (const auto& line : juce::StringArray::fromLines(juce::File("/proc/asound/cards").loadFileAsString()))
        if (juce::CharacterFunctions::isDigit(line.trimStart()[0]))
            return true;
    return false;
}

// Environment variables for the scope, as a sound server's clients get them.
struct ScopedEnvironment
{
    // The third argument of setenv replaces a value that is already there. The map is kept so that
    // the destructor can remove the same names.
    explicit ScopedEnvironment(std::map<std::string, std::string> values) : set(std::move(values))
    {
        for (const auto& [name, value] : set)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : set)
            ::unsetenv(name.c_str());
    }
    std::map<std::string, std::string> set;
};

// The framework's ALSA inputs, and those AURA offers of them.
std::pair<juce::StringArray, juce::StringArray> alsaInputs()
{
    // The framework returns null where it was built without ALSA, and both lists are then empty.
    // The scan has to come before the names are read. First in the pair is what ALSA lists, second
    // what is left for AURA to offer, so a test can tell a filtered entry from one that was never
    // there.
    std::unique_ptr<juce::AudioIODeviceType> alsa(juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
    if (alsa == nullptr)
        return {};
    alsa->scanForDevices();
    return {alsa->getDeviceNames(true), platform::audio::microphoneInputNames(*alsa)};
}

// The entries by which ALSA reaches a PulseAudio server.
const juce::StringArray serverEntries{"PulseAudio Sound Server",
                                      "Playback/recording through the PulseAudio sound server", "Default ALSA Input",
                                      "Pulseaudio input"};
} // namespace

TEST(CaptureDevices, TheWindowsAudioTypeAloneIsListedOnceByName)
{
    test::WorkspaceHarness harness;
    // Four types, of which only the shared Windows Audio one is used. Its four names shrink to
    // two: the spaces around "USB Mic" are trimmed, "usb mic" is the same name in another case,
    // and the empty name is dropped.
    harness.buildWorkspace({deviceType("DirectSound", {"DS In"}), deviceType("ASIO", {"ASIO In"}),
                            deviceType("Windows Audio (Exclusive Mode)", {"Exclusive In"}),
                            deviceType("Windows Audio", {"  USB Mic ", "usb mic", "", "Line In"})});
    auto& w = *harness.workspace;
    EXPECT_EQ(items(w.microphoneBox), juce::StringArray({"USB Mic", "Line In"}));
    // Runs parallel to the box, one type name for each item, so it has two entries although both
    // are the same.
    EXPECT_EQ(w.deviceTypeNames, juce::StringArray({"Windows Audio", "Windows Audio"}));
    EXPECT_EQ(w.microphoneBox.getSelectedId(), 1);
    // The selection ran at once: the first device is chosen.
    EXPECT_EQ(w.selectedDeviceType, "Windows Audio");
    EXPECT_EQ(w.selectedDeviceName, "USB Mic");
    EXPECT_TRUE(w.validateButton.isEnabled());
    EXPECT_FALSE(w.measureButton.isEnabled());
    EXPECT_EQ(w.stateLine(), "AURA STATE  |  WAITING");
}

TEST(CaptureDevices, WithoutWindowsAudioTheFirstOtherTypeServes)
{
    test::WorkspaceHarness harness;
    // DirectSound and ASIO are passed over although they come first, and JACK is not added once
    // ALSA has been taken.
    harness.buildWorkspace({deviceType("DirectSound", {"DS In"}), deviceType("ASIO", {"ASIO In"}),
                            deviceType("ALSA", {"Built-in"}), deviceType("JACK", {"Jack In"})});
    EXPECT_EQ(items(harness.workspace->microphoneBox), juce::StringArray({"Built-in"}));
}

TEST(CaptureDevices, MonitorsOfOutputsAreNotOffered)
{
    test::WorkspaceHarness harness;
    // A monitor shows up under two forms, a description that begins with "Monitor of" or a source
    // name that ends in ".monitor"; both have to go.
    harness.buildWorkspace({deviceType("ALSA", {"Monitor of Built-in Audio Analog Stereo", "USB Mic",
                                                "alsa_output.pci-0000_00_1f.3.analog-stereo.monitor"})});
    EXPECT_EQ(items(harness.workspace->microphoneBox), juce::StringArray({"USB Mic"}));

    // A machine whose only input is a monitor has no microphone to validate.
    test::WorkspaceHarness monitorOnly;
    monitorOnly.buildWorkspace({deviceType("ALSA", {"Monitor of Silent"})});
    // The box is never left empty: this text fills it, and the disabled button shows that it is
    // not a device.
    EXPECT_EQ(items(monitorOnly.workspace->microphoneBox), juce::StringArray({"No active microphone found"}));
    EXPECT_FALSE(monitorOnly.workspace->validateButton.isEnabled());
}

TEST(CaptureDevices, TheSoundServerIsNotOfferedWhileItRecordsTheMonitorOfAnOutput)
{
    if (!test::SilentSoundServer::available())
        GTEST_SKIP() << "pulseaudio is not installed";
    // The run command's server: one null sink, so its default source is that sink's monitor.
    test::SilentSoundServer server;
    ASSERT_TRUE(server.isRunning()) << server.failure();
    const ScopedEnvironment client(server.environment());
    const auto [listed, offered] = alsaInputs();
    // Without this check the loop below would also pass if ALSA had not listed the server at all.
    ASSERT_TRUE(listed.contains("PulseAudio Sound Server")) << listed.joinIntoString(", ");
    for (const auto& name : serverEntries)
        EXPECT_FALSE(offered.contains(name)) << name;
}

TEST(CaptureDevices, WithoutACardOrARunningServerNothingCanCaptureAndNothingIsOffered)
{
    if (machineHasSoundCard())
        GTEST_SKIP() << "this machine has a sound card";
    // ALSA's rate converters, JACK, OSS and the mixing plug-ins are listed as inputs, and so is the
    // sound server's entry, though no server runs: none of them records anything here. Nor do null
    // devices whose hint descriptions are not UTF-8 (an ALSA configuration made here): the panel reads
    // a description as the framework names the device, so each entry is judged by what it opens,
    // whatever its description's bytes, and twins that read alike are numbered alike on both sides.
    test::TempFolder nowhere;
    // A plain std::string, because the stream has to write description bytes that are not valid
    // text.
    const auto config = nowhere.file("asound.conf").getFullPathName().toStdString();
    {
        std::ofstream out(config);
        // The bytes cover different ways of being invalid: an overlong form (C0 80), a Latin-1
        // letter (E9), a sequence cut short (E2 82), and bytes that UTF-8 never uses (FF, FE).
        // "lt_real" truly contains U+FFFD, and "lt_valid" is a plain name for comparison.
        const std::pair<const char*, const char*> devices[] = {{"lt_overlong", "Null \xc0\x80 capture"},
                                                               {"lt_latin", "Caf\xe9 Mic"},
                                                               {"lt_cut", "Mic \xe2\x82"},
                                                               {"lt_twin_a", "Twin \xff"},
                                                               {"lt_twin_b", "Twin \xfe"},
                                                               {"lt_real", "Twin \xef\xbf\xbd"},
                                                               {"lt_valid", "Null valid"}};
        for (const auto& [id, description] : devices)
            out << "pcm." << id << " {\n type null\n hint {\n  show on\n  description \"" << description
                << "\"\n }\n}\n";
        ASSERT_TRUE(out.good());
    }
    const auto replaced = juce::String::charToString(0xfffd);
    // The overlong pair gives two replacement characters, the cut sequence only one. The three
    // "Twin" descriptions read alike, so they are told apart by the numbers (1) to (3).
    const juce::StringArray oddNames{"Null " + replaced + replaced + " capture",
                                     "Caf" + replaced + " Mic",
                                     "Mic " + replaced,
                                     "Twin " + replaced + " (1)",
                                     "Twin " + replaced + " (2)",
                                     "Twin " + replaced + " (3)",
                                     "Null valid"};
    // The first round uses the machine's own ALSA configuration, the second adds the null devices
    // made above.
    for (const bool odd : {false, true})
    {
        // Points the client at a socket that is never created, so a server already running on this
        // machine cannot answer in its place.
        std::map<std::string, std::string> environment{
            {"PULSE_SERVER", "unix:" + nowhere.file("none").getFullPathName().toStdString()}};
        // The variable replaces ALSA's default configuration path, so the system file has to be
        // named first, with the made one after it.
        if (odd)
            environment["ALSA_CONFIG_PATH"] = "/usr/share/alsa/alsa.conf:" + config;
        const ScopedEnvironment noServer(environment);
        const auto [listed, offered] = alsaInputs();
        for (const auto& name : odd ? oddNames : juce::StringArray())
            EXPECT_TRUE(listed.contains(name)) << name << " not in " << listed.joinIntoString(", ");
        EXPECT_TRUE(offered.isEmpty()) << offered.joinIntoString(", ") << " of " << listed.joinIntoString(", ");

        // The panel on the framework's own device types: the state of a machine without a microphone.
        test::WorkspaceHarness harness;
        // An empty list of types makes the harness use the framework's real ones instead of
        // virtual devices.
        harness.buildWorkspace({});
        auto& w = *harness.workspace;
        EXPECT_EQ(items(w.microphoneBox), juce::StringArray({"No active microphone found"})) << odd;
        EXPECT_FALSE(w.validateButton.isEnabled());
        EXPECT_FALSE(w.measureButton.isEnabled());
        EXPECT_TRUE(w.selectedDeviceName.isEmpty());
    }
}

TEST(CaptureDevices, TheSoundServerIsOfferedWhileItsDefaultSourceIsAMicrophone)
{
    if (!test::SilentSoundServer::available())
        GTEST_SKIP() << "pulseaudio is not installed";
    // Unlike the server built without an argument above, this one has to have its entry offered.
    test::SilentSoundServer server(true);
    ASSERT_TRUE(server.isRunning()) << server.failure();
    const ScopedEnvironment client(server.environment());
    const auto [listed, offered] = alsaInputs();
    EXPECT_TRUE(offered.contains("PulseAudio Sound Server")) << listed.joinIntoString(", ");
    // On a machine with a sound card other inputs may rightly be offered, so the names are held to
    // the server's entries only where there is no card.
    for (const auto& name : offered)
        EXPECT_TRUE(serverEntries.contains(name) || machineHasSoundCard()) << name;

    // The panel offers it first, and it records.
    test::WorkspaceHarness harness;
    harness.buildWorkspace({});
    auto& w = *harness.workspace;
    ASSERT_TRUE(offered.contains(w.selectedDeviceName)) << w.selectedDeviceName;
    EXPECT_TRUE(w.validateButton.isEnabled());
    ASSERT_TRUE(w.openMicrophone()) << w.workflowMessage();
    // 4800 samples are 0.1 s at 48 kHz, enough to show that the chosen entry really delivers
    // sound.
    EXPECT_TRUE(test::runMessageLoopUntil([&] { return w.captureWritePosition.load() > 4800; }));
    w.closeMicrophone();
}

TEST(CaptureDevices, NoDeviceLeavesValidationDisabled)
{
    // Two ways to end without a device: a type that is never used, even when it is the only one,
    // and a usable type without inputs.
    for (const auto& types : {std::vector<CaptureDeviceConfig>{deviceType("ASIO", {"ASIO In"})},
                              std::vector<CaptureDeviceConfig>{deviceType("Windows Audio", {})}})
    {
        test::WorkspaceHarness harness;
        harness.buildWorkspace(types);
        auto& w = *harness.workspace;
        EXPECT_EQ(items(w.microphoneBox), juce::StringArray({"No active microphone found"}));
        // The placeholder is selected like a real item, so the selected id does not tell whether
        // there is a microphone; the empty device name does.
        EXPECT_EQ(w.microphoneBox.getSelectedId(), 1);
        EXPECT_TRUE(w.selectedDeviceName.isEmpty());
        EXPECT_TRUE(w.selectedDeviceType.isEmpty());
        EXPECT_FALSE(w.validateButton.isEnabled());
        EXPECT_FALSE(w.measureButton.isEnabled());
        EXPECT_EQ(w.state, ui::AuraWorkspace::Waiting);

        // Called directly, since the disabled button could not be clicked; the handler has to
        // check for a device itself.
        w.validateButtonClicked();
        EXPECT_EQ(w.workflowMessage(), "No microphone selected");
    }
}

TEST(CaptureDevices, ADeviceRefusingTheUsualRatesOpensAtItsOwn)
{
    test::WorkspaceHarness harness;
    auto config = deviceType("Windows Audio", {"Odd Mic"});
    // The device lists four rates but refuses the first three when opened, so only 32000 is left.
    // Listing a rate is therefore no proof that it can be used.
    config.sampleRates = {96000.0, 48000.0, 44100.0, 32000.0};
    config.refusedRates = {96000.0, 48000.0, 44100.0};
    config.ownRate = 32000.0;
    auto plain = deviceType("Windows Audio", {"Plain Mic"});
    plain.sampleRates = {44100.0, 48000.0};
    harness.buildWorkspace({config});
    auto& w = *harness.workspace;
    ASSERT_TRUE(w.openMicrophone());
    EXPECT_EQ(w.captureSampleRate.load(), 32000.0);
    EXPECT_TRUE(w.capturing.load());
    // At 32000 Hz these 9216000 samples last 288 s.
    EXPECT_EQ(w.captureBuffer.size(), 9216000u);
    // The capture records what the device delivers.
    ASSERT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
    const auto start = juce::Time::getMillisecondCounter();
    // 320 samples are 10 ms at 32 kHz. The 5 s limit keeps a silent device from hanging the test,
    // and the unsigned subtraction stays right when the counter wraps.
    while (w.captureWritePosition.load() < 320 && juce::Time::getMillisecondCounter() - start < 5000)
        juce::Thread::sleep(5);
    EXPECT_GE(w.captureWritePosition.load(), 320u);
    w.closeMicrophone();
    EXPECT_FALSE(w.capturing.load());
    EXPECT_EQ(w.captureDeviceManager.getCurrentAudioDevice(), nullptr);

    // A device that does not offer 96 kHz opens at its current rate (the framework's choice).
    test::WorkspaceHarness second;
    second.buildWorkspace({plain});
    ASSERT_TRUE(second.workspace->openMicrophone());
    EXPECT_EQ(second.workspace->captureSampleRate.load(), 44100.0);
}

TEST(CaptureDevices, TheCallbackSplitsTheBandsAndStopsAtTheBufferEnd)
{
    test::WorkspaceHarness harness;
    // A type without inputs leaves no device running, so no audio thread writes to the fields that
    // are set by hand here.
    harness.buildWorkspace({deviceType("Windows Audio", {})});
    auto& w = *harness.workspace;
    // The buffer takes 1000 samples and each block brings 600, so the second block fits only in
    // part.
    w.captureBuffer.assign(1000, 0.0f);
    w.captureSampleRate = 48000.0;
    w.capturing = true;
    std::vector<float> block(600);
    // A 5 kHz tone: almost all of it above 1800 Hz.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 5000.0 * static_cast<double>(i) / 48000.0));
    const float* inputs[] = {block.data()};
    {
        // The audio thread must not wait for the heap, so the callback may not allocate. The inner
        // scope limits the count to this one call.
        test::AllocationCounter counter;
        w.audioDeviceIOCallbackWithContext(inputs, 1, nullptr, 0, 600, {});
        EXPECT_EQ(counter.allocations(), 0u);
    }
    EXPECT_EQ(w.captureWritePosition.load(), 600u);
    // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. The block holds 62.5
    // periods, a whole number of half periods, so its end does not distort the value.
    EXPECT_NEAR(w.fullBandRms.load(), 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_GT(w.highBandRms.load(), 0.8 * w.fullBandRms.load());
    EXPECT_LT(w.lowBandRms.load(), 0.1 * w.fullBandRms.load());
    w.audioDeviceIOCallbackWithContext(inputs, 1, nullptr, 0, 600, {});
    EXPECT_EQ(w.captureWritePosition.load(), 1000u);
    // After 600 samples only 400 places are left, so the last place holds sample 399 of the second
    // block and the other 200 are dropped.
    EXPECT_EQ(w.captureBuffer[999], block[399]);
    // An empty block stores zero levels; no capture flag, nothing happens.
    w.audioDeviceIOCallbackWithContext(inputs, 1, nullptr, 0, 0, {});
    EXPECT_EQ(w.fullBandRms.load(), 0.0);
    // The level is zero from the empty block, so a tone block that was processed in spite of the
    // cleared flag could show up here.
    w.capturing = false;
    w.audioDeviceIOCallbackWithContext(inputs, 1, nullptr, 0, 600, {});
    EXPECT_EQ(w.fullBandRms.load(), 0.0);
}

TEST(CaptureDevices, DestructionStopsTheCaptureAndDropsAPendingRetry)
{
    test::WorkspaceHarness harness;
    harness.buildWorkspace({harness.roomMicrophone(test::RoomDesign())});
    auto& w = *harness.workspace;
    ASSERT_TRUE(w.openMicrophone());
    test::runMessageLoopUntil([&] { return w.captureWritePosition.load() > 960; });
    EXPECT_GT(w.captureWritePosition.load(), 960u);

    // A weak result schedules the next attempt; the panel goes before it is due.
    w.state = ui::AuraWorkspace::CalibratingMic;
    // Called by hand on a short capture, which counts as weak: the attempt number rises to 1 and
    // the device is closed.
    w.finishMicrophoneCalibration();
    EXPECT_EQ(w.validationAttempt, 1);
    EXPECT_FALSE(w.capturing.load());
    // Opened again so that the panel is destroyed with a live device.
    ASSERT_TRUE(w.openMicrophone());
    harness.workspace.reset(); // while the device still calls back
    // Gives a retry left behind the time to run. It would act on a destroyed panel, or suspend the
    // player for a new sweep.
    test::runMessageLoop(600);
    EXPECT_FALSE(harness.model->suspendedForAura);
}
