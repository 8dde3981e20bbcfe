/*
 * Paints a one-line strip from two models and keeps no text of its own. Each paint copies the
 * transport's current values into a snapshot, formats that with a free function that needs no
 * component, and draws it to the right of the selected output's name. A change message from either
 * model does no more than ask for a repaint, so the text is worked out again when the strip is
 * next drawn.
 */
#include "shell/frame/StatusBar.h"

#include "playback/catalogue/AudioDeviceModel.h"
#include "playback/model/TransportModel.h"
#include "platform/ui/Palette.h"

namespace lumentide::ui
{
StatusReadings StatusReadings::read(const TransportModel& model)
{
    StatusReadings r;
    r.mode = model.playbackMode();
    r.sourceRate = model.sourceSampleRate();
    r.dsdSource = model.isDsdSource();
    r.nativeDop = model.isNativeDopActive();
    r.outputRate = model.outputSampleRate();
    r.bufferFrames = model.bufferFrames();
    r.xruns = model.xrunCount();
    r.dspLate = model.dspLateCount();
    r.timingMisses = model.timingMissCount();
    r.starves = model.starveCount();
    r.worstDspMicros = model.worstDspMicros();
    r.worstJitterMicros = model.worstJitterMicros();
    return r;
}

juce::String statusPathText(const StatusReadings& r)
{
    const char* const modes[] = {"DIRECT", "TUBE", "VINYL REF", "AURA"};
    // Modes 1 to 3 pick their own name; 0, negative and larger values all read as DIRECT, so the
    // index cannot leave the table.
    const juce::String mode = r.mode >= 1 && r.mode <= 3 ? modes[r.mode] : modes[0];
    const juce::String source =
        r.sourceRate == 0 ? juce::String("--") : juce::String(r.sourceRate / 1000.0, 1) + " kHz";
    juce::String output = "--";
    // A native DSD stream is named by its multiple of 44100: a source rate of 2822400 gives 64 and
    // reads "DSD64 / 2.8224 MHz". DSD without native output falls through to the plain output
    // rate, and a rate of 0 keeps the dashes.
    if (r.dsdSource && r.nativeDop && r.sourceRate != 0)
        output = "DSD" + juce::String(juce::roundToInt(r.sourceRate / 44100.0)) + " / "
                 + juce::String(r.sourceRate / 1000000.0, 4) + " MHz";
    else if (r.outputRate > 0.0)
        output = juce::String(r.outputRate / 1000.0, 1) + " kHz";
    const auto count = [](uint64_t value) { return juce::String(static_cast<juce::uint64>(value)); };
    // Microseconds become milliseconds with two decimals, so 1500 reads 1.50.
    const auto ms = [](uint64_t micros) { return juce::String(static_cast<double>(micros) / 1000.0, 2); };

    return "PATH: " + mode + "   SOURCE: " + source + "   OUTPUT: " + output + "   BUFFER: "
           + juce::String(r.bufferFrames) + "   XRUN API: " + count(r.xruns) + "   DSP LATE: " + count(r.dspLate)
           + "   TIMING MISS: " + count(r.timingMisses) + "   STARVE: " + count(r.starves)
           + "   DSP WORST: " + ms(r.worstDspMicros) + " ms" + "   JITTER WORST: " + ms(r.worstJitterMicros) + " ms";
}

StatusBar::StatusBar(AudioDeviceModel& devices_, TransportModel& transport_)
    : juce::Component("StatusBar"), devices(devices_), transport(transport_)
{
    // Both models are held by reference and called again in the destructor, so they must outlive
    // the strip.
    devices.addChangeListener(this);
    transport.addChangeListener(this);
}

StatusBar::~StatusBar()
{
    devices.removeChangeListener(this);
    transport.removeChangeListener(this);
}

juce::String StatusBar::outputText() const
{
    const auto name = devices.getSelectedDevice().name;
    return "OUTPUT TARGET: " + (name.isEmpty() ? juce::String("No output") : name);
}

void StatusBar::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    // The text width leaves 16 pixels free at each side and never goes negative.
    const int a = std::max(0, w - 32);
    g.fillAll(palette::topBarGround());
    if (w > 0)
    {
        g.setColour(palette::rule());
        g.fillRect(0, 0, w, 1);
    }
    // Too narrow for text: the ground and rule are all there is.
    if (a == 0)
        return;

    g.setFont(juce::Font(10.5f, juce::Font::bold));
    // The output name takes up to 500 pixels and the path gets the rest. At a width of 1000 that
    // is 500 and 468; at 532 or less the path has no room and is not drawn.
    const int left = std::min(a, 500);
    g.setColour(palette::accent());
    g.drawText(outputText(), 16, 0, left, h, juce::Justification::centredLeft, true);
    g.setColour(palette::textDim());
    g.drawFittedText(pathText(), 16 + left, 0, a - left, h, juce::Justification::centredLeft, 1);
}
} // namespace lumentide::ui
