/*
 * Sets up what AURA's panel tests run on: a virtual output, a transport model on it, and virtual
 * microphones that hear that output through a synthetic room. A caller takes a microphone config,
 * passes it to buildWorkspace and then works on the panel. At a speed other than 1, each delivered
 * block adds its length to a counter at file scope, and the platform's millisecond counter reads
 * from it. That counter is shared, so two harnesses with altered speed must not overlap.
 */
#include "tests/aura/support/WorkspaceHarness.h"

#include "platform/system/Clock.h"
#include "tests/support/WavWriter.h"

#include <atomic>
#include <cmath>

namespace lumentide::test
{
namespace
{
// AURA's clock while a harness runs faster than real time: the audio the virtual microphones have
// delivered, so the panel's timing follows the capture even when a loaded machine slows it down.
std::atomic<double> capturedMs{0.0};
// Starts from the real counter, so time goes on without a jump when the captured clock takes over.
double clockStart = 0.0;

double capturedClock() { return clockStart + capturedMs.load(); }
} // namespace

ScopedCaptureTypes::ScopedCaptureTypes(std::vector<va::CaptureDeviceConfig> configs)
{
    std::vector<platform::audio::CaptureDeviceTypeFactory> factories;
    // Each factory captures its own copy of the config, because the vector is gone once the
    // constructor returns.
    for (auto& config : configs)
        factories.push_back([config] { return std::make_unique<va::VirtualCaptureDeviceType>(config); });
    platform::audio::setCaptureDeviceTypesForTesting(std::move(factories), false);
}

ScopedCaptureTypes::~ScopedCaptureTypes() { platform::audio::setCaptureDeviceTypesForTesting({}); }

WorkspaceHarness::WorkspaceHarness(double timeSpeed) : speed(timeSpeed)
{
    va::EndpointConfig config;
    // Four sample layouts at three rates give twelve exclusive formats; 24-bit samples come both
    // in 24-bit and in 32-bit containers.
    for (auto [container, valid, isFloat] :
         {std::tuple{16, 16, false}, std::tuple{24, 24, false}, std::tuple{32, 24, false}, std::tuple{32, 32, true}})
        for (uint32_t rate : {44100u, 48000u, 96000u})
            config.exclusiveFormats.push_back(
                va::stereoFormat(rate, static_cast<uint16_t>(container), static_cast<uint16_t>(valid), isFloat));
    endpoint = audio->addEndpoint(config);
    audio->setDefaultEndpoint(endpoint->config().id);
    model = std::make_unique<ui::TransportModel>();
    if (speed != 1.0)
    {
        // Both values are set before the clock is installed, so no reading includes audio counted
        // for an earlier harness.
        clockStart = juce::Time::getMillisecondCounterHiRes();
        capturedMs = 0.0;
        platform::setMillisecondCounterForTesting(capturedClock);
    }
}

WorkspaceHarness::~WorkspaceHarness()
{
    // The panel refers to the model, so it goes first. The explicit resets also keep the captured
    // clock in place until all three are gone; members would otherwise outlive this body.
    workspace.reset();
    types.reset();
    model.reset();
    platform::setMillisecondCounterForTesting(nullptr);
}

va::CaptureDeviceConfig WorkspaceHarness::roomMicrophone(const RoomDesign& design) const
{
    va::CaptureDeviceConfig config;
    config.loudspeakers = endpoint;
    config.room = std::make_shared<SyntheticRoom>(design);
    // The rates measurement microphones and interfaces offer; AURA opens the first it asks for.
    config.sampleRates = {44100.0, 48000.0, 96000.0};
    config.timeScale = speed;
    // A block of 0.01 s moves AURA's clock by 10 ms.
    if (speed != 1.0)
        config.onBlockDelivered = [](double seconds) { capturedMs.fetch_add(seconds * 1000.0); };
    return config;
}

void WorkspaceHarness::buildWorkspace(std::vector<va::CaptureDeviceConfig> configs)
{
    types = std::make_unique<ScopedCaptureTypes>(std::move(configs));
    workspace = std::make_unique<ui::AuraWorkspace>(*model);
    workspace->setBounds(0, 0, 900, 500);
    workspace->setVisible(true); // as on its page: a hidden panel leaves its live view behind
}

void WorkspaceHarness::buildWorkspaceWithoutMicrophones()
{
    va::CaptureDeviceConfig noInputs;
    noInputs.inputNames.clear();
    buildWorkspace({noInputs});
}

juce::File WorkspaceHarness::toneFile(const juce::String& name, double seconds) const
{
    const auto frames = static_cast<size_t>(48000 * seconds);
    std::vector<int32_t> values(frames * 2);
    for (size_t i = 0; i < frames; ++i)
        values[2 * i] = values[2 * i + 1] =
            static_cast<int32_t>(3000.0 * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * i / 48000.0));
    return musicFile(name, 48000, values);
}

juce::File WorkspaceHarness::noiseFile(const juce::String& name, int rate, double seconds) const
{
    std::vector<int32_t> values(static_cast<size_t>(rate * seconds) * 2);
    // The seed must not be zero: these shifts and XORs would then give zero for ever.
    uint32_t state = 2463534242u;
    for (auto& v : values)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The remainder is 0 to 16000, so samples lie between -8000 and 8000, within 16 bits.
        v = static_cast<int32_t>(state % 16001u) - 8000;
    }
    return musicFile(name, rate, values);
}

juce::File WorkspaceHarness::musicFile(const juce::String& name, int rate, const std::vector<int32_t>& values) const
{
    const auto file = home.home().getChildFile("Music").getChildFile(name);
    writeBytes(file, pcmWav(rate, 2, 16, values));
    return file;
}
} // namespace lumentide::test
