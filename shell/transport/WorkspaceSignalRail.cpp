/*
 * Turns the transport's playback state and the selected output into three lines of text on a
 * strip, and repaints the strip when that state changes. Control runs one way:
 * SignalRailState::read takes a snapshot of both models, signalRailTexts words and colours it,
 * signalRailBoxes splits the width, and paint draws the result. A timer takes a fresh snapshot at
 * each tick and asks for a repaint only if drawn finds it different.
 */
#include "shell/transport/WorkspaceSignalRail.h"

#include "playback/model/TransportModel.h"
#include "platform/ui/Palette.h"

namespace lumentide::ui
{
namespace
{
const juce::Colour stateGreen(0xff84da45);

juce::String decimal(uint64_t value) { return juce::String(static_cast<juce::uint64>(value)); }
} // namespace

SignalRailState SignalRailState::read(const TransportModel& transport, const AudioDeviceModel& devices)
{
    SignalRailState s;
    s.mode = transport.playbackMode();
    s.active = transport.isPlaying() || transport.isRadioActive();
    s.dsdSource = transport.isDsdSource();
    s.nativeDop = transport.isNativeDopActive();
    s.asioPcmOpen = transport.isAsioPcmOpen();
    s.asioPcmRunning = transport.isAsioPcmRunning();
    s.sourceRate = static_cast<double>(transport.sourceSampleRate());
    s.engineLabel = transport.engineLabel();
    s.bufferFrames = transport.bufferFrames();
    s.shareStalled = transport.streamWaitsOnShare();
    // An ASIO PCM device that has not called back yet has no counters worth showing.
    if (!s.asioPcmOpen || s.asioPcmRunning)
    {
        // When these reads are skipped the counters keep the zeros of their initialisers, so they
        // cause no repaint while the device is starting.
        s.xruns = transport.xrunCount();
        s.dspLate = transport.dspLateCount();
        s.timingMisses = transport.timingMissCount();
        s.starvation = transport.starveCount();
    }
    const auto output = devices.getSelectedDevice();
    s.outputId = output.id;
    s.outputName = output.name;
    return s;
}

SignalRailTexts signalRailTexts(const SignalRailState& s)
{
    SignalRailTexts t;
    t.signalColour = (s.mode == TUBE || s.mode == VINYL) ? palette::amber() : palette::accent();
    t.signal = "SIGNAL  |  ";
    // Both flags are needed for BIT-PERFECT, and that form carries no rate. Otherwise the rate
    // follows the label unless it is 0, which adds nothing.
    if (s.dsdSource && s.nativeDop)
        t.signal << "BIT-PERFECT " << s.engineLabel;
    else
    {
        t.signal << s.engineLabel;
        if (s.sourceRate != 0.0)
            t.signal << " / " << formatSampleRate(s.sourceRate);
    }

    t.dacOut = "DAC OUT  |  " + (s.outputName.isNotEmpty() ? s.outputName : juce::String("No output selected"));
    // The tag depends on the id, not the name: an output with an id but an empty name still gets
    // its tag after "No output selected".
    if (s.outputId.isNotEmpty())
        t.dacOut << ((s.nativeDop || s.asioPcmOpen) ? "  [ASIO ACTIVE]" : "  [WASAPI ACTIVE]");

    // Applies the same condition as read, so a state filled in some other way also prints zeros
    // and cannot report STARVE before the device runs.
    const bool started = !s.asioPcmOpen || s.asioPcmRunning;
    const uint64_t xruns = started ? s.xruns : 0, dspLate = started ? s.dspLate : 0;
    const uint64_t timing = started ? s.timingMisses : 0, starve = started ? s.starvation : 0;
    juce::String word;
    t.stateColour = stateGreen;
    // The first match wins, so the order ranks the states: a stalled share hides STARTING, and a
    // single starve outranks any number of timing misses. With only timing at 2 the word is TIMING
    // CHECK in amber.
    if (!s.active)
        word = "IDLE";
    else if (s.shareStalled)
        word = "NAS NOT ANSWERING", t.stateColour = palette::amber();
    else if (!started)
        word = "STARTING";
    else if (xruns > 0 || starve > 0)
        word = "STARVE", t.stateColour = palette::amber();
    else if (dspLate > 0 || timing > 0)
        word = "TIMING CHECK", t.stateColour = palette::amber();
    else
        word = "STABLE";

    t.stream = "STREAM  |  " + word;
    if (s.asioPcmOpen)
        t.stream << "    ASIO VOLUME GUARDIAN";
    t.stream << "    BUF " << decimal(s.bufferFrames) << "    XRUN " << decimal(xruns) << "    DSP-LATE "
             << decimal(dspLate) << "    TIMING " << decimal(timing) << "    STARVE " << decimal(starve);
    return t;
}

// The first box takes a third up to 430, the second two thirds of the rest up to 560, the last
// what remains. For w = 1032 the widths are 333, 444 and 223, starting at 16, 349 and 793.
std::array<juce::Rectangle<int>, 3> signalRailBoxes(int w, int h)
{
    const int iw = std::max(0, w - 32);
    const int w1 = std::min(iw, std::min(iw / 3, 430));
    const int r = iw - w1;
    const int w2 = std::min(r, std::min(2 * r / 3, 560));
    return {juce::Rectangle<int>(16, 0, w1, h), juce::Rectangle<int>(16 + w1, 0, w2, h),
            juce::Rectangle<int>(16 + w1 + w2, 0, r - w2, h)};
}

Workspace::SignalRail::SignalRail(TransportModel& transportModel, AudioDeviceModel& deviceModel)
    : transport(transportModel), devices(deviceModel)
{
    setOpaque(true); // it fills its whole bounds
    startTimer(125);
}

Workspace::SignalRail::~SignalRail() { stopTimer(); }

void Workspace::SignalRail::timerCallback()
{
    if (drawn.differs(SignalRailState::read(transport, devices)))
        repaint();
}

void Workspace::SignalRail::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll(palette::topBarGround());
    if (w > 0)
    {
        // The cast picks the overload with alpha from 0 to 255; a plain int would be ambiguous
        // with the float one.
        g.setColour(palette::rule().withAlpha(static_cast<juce::uint8>(0xb8)));
        g.fillRect(0, h - 1, w, 1);
    }
    // One read serves both drawn and the texts, as a second could return newer values than those
    // recorded.
    const auto state = SignalRailState::read(transport, devices);
    drawn.painted(g, *this, state);
    const auto texts = signalRailTexts(state);
    const auto boxes = signalRailBoxes(w, h);
    g.setFont(juce::Font(10.2f, juce::Font::bold));
    g.setColour(texts.signalColour);
    g.drawFittedText(texts.signal, boxes[0], juce::Justification::centredLeft, 1);
    g.setColour(palette::textBright().withAlpha(static_cast<juce::uint8>(0xe0)));
    g.drawFittedText(texts.dacOut, boxes[1], juce::Justification::centredLeft, 1);
    g.setColour(texts.stateColour);
    g.drawFittedText(texts.stream, boxes[2], juce::Justification::centredRight, 1);
}
} // namespace lumentide::ui
