/*
 * Turns an InspectorState into the title and rows of the report card. inspectorReport picks one of
 * four row builders, with radio ahead of the playback mode; each builder returns its rows in
 * display order with their colours already chosen. Two shared helpers give the TUBE and VINYL
 * reports the same rate and real-time rows. The models are not consulted here, so the values shown
 * are those of the given state.
 */
#include "shell/inspector/Inspector.h"

#include "platform/ui/Palette.h"
#include "shell/painting/MeterFigures.h"

#include <cmath>

namespace lumentide::ui
{
namespace
{
juce::String kilohertz(double rateHz) { return oneDecimal(rateHz / 1000.0); }

juce::String orText(const juce::String& text, const char* fallback) { return text.isNotEmpty() ? text : fallback; }

// One nonzero counter, xruns or dspLate, is enough for CHECK; the row reads STABLE only while both
// are 0.
ReportRow realTimeRow(const InspectorState& s)
{
    if (s.xruns != 0 || s.dspLate != 0)
        return {"Real-time state", "CHECK", palette::amber()};
    return {"Real-time state", "STABLE", palette::accent()};
}

ReportRow sourceOutputRow(const InspectorState& s)
{
    // Written as a negated comparison so that a NaN output rate also ends in dashes.
    if (s.sourceRate == 0 || !(s.outputRate > 0.0))
        return {"Source / output", "--", palette::textBright()};
    return {"Source / output", kilohertz(s.sourceRate) + " -> " + kilohertz(s.outputRate) + " kHz PCM",
            palette::textBright()};
}

std::vector<ReportRow> radioRows(const InspectorState& s)
{
    const auto teal = palette::accent(), bright = palette::textBright();
    // MP3 at 128 gives "MP3 / 128 kbps"; a bitrate of 0 adds nothing, so with no codec either the
    // row falls back to "Network PCM".
    juce::String stream = s.codec;
    if (s.bitrateKbps > 0)
        stream << " / " << juce::String(s.bitrateKbps) << " kbps";
    static const char* const paths[] = {"DIRECT", "TUBE", "VINYL", "AURA"};
    // Turns true with the first live frame rendered; the pipeline row shows WAITING until then.
    const bool locked = s.liveFrames != 0;
    // A liveMode outside 1..3 shows as DIRECT, which keeps the array index in range. The track
    // falls back to radioTitle and stays blank if that is empty too.
    return {
        {"Station", orText(s.stationName, "LIVE RADIO"), teal},
        {"Country", orText(s.country, "--"), bright},
        {"Stream", orText(stream, "Network PCM"), bright},
        {"Decoder", orText(s.decoderText, "Probing"), bright},
        {"Artist", orText(s.artist, "Metadata pending"), bright},
        {"Track", s.nowPlayingTitle.isNotEmpty() ? s.nowPlayingTitle : s.radioTitle, bright},
        {"Processing path", paths[s.liveMode >= 1 && s.liveMode <= 3 ? s.liveMode : 0], teal},
        {"DSP pipeline", locked ? "LOCKED / VERIFIED" : "WAITING", locked ? teal : palette::amber()},
    };
}

// The Engine, Mode and Telemetry texts are fixed; the other rows follow the meters, rates and
// counters in the state.
std::vector<ReportRow> tubeRows(const InspectorState& s)
{
    const auto f = MeterFigures::of(s.meters);
    const auto bright = palette::textBright();
    return {
        {"Engine", "Signature Analog Engine", palette::amber()},
        {"Mode", "Tube processing active", palette::accent()},
        {"Output level", f.outputLevelText(), bright},
        {"Peak headroom", f.headroomText(), bright},
        {"Dynamic crest", f.crestText(), bright},
        {"Air energy", f.airText(), bright},
        {"Stage activity", f.stageText(), bright},
        sourceOutputRow(s),
        realTimeRow(s),
        {"Telemetry", "Signal-derived / live", bright},
    };
}

// Output level, headroom, rates and real-time state come from the readings; the other rows are
// fixed text.
std::vector<ReportRow> vinylRows(const InspectorState& s)
{
    const auto f = MeterFigures::of(s.meters);
    const auto teal = palette::accent(), bright = palette::textBright();
    return {
        {"Source", "REFERENCE TURNTABLE", palette::amber()},
        {"Stylus contact", "Dynamic groove tracking", teal},
        {"Suspension", "Velocity / compliance coupled", bright},
        {"Phono stage", "RIAA / valve-coupled", teal},
        {"Timebase", "Physical fractional transport", bright},
        {"Valve stage", "Living Valve active", bright},
        {"Output level", f.outputLevelText(), bright},
        {"Peak headroom", f.headroomText(), bright},
        sourceOutputRow(s),
        realTimeRow(s),
        {"Signal path", "PHONO -> VALVE -> OUTPUT", bright},
    };
}

std::vector<ReportRow> directRows(const InspectorState& s)
{
    const auto teal = palette::accent(), amber = palette::amber(), bright = palette::textBright();
    const bool dop = s.nativeDop;
    // Native DoP counts as exclusive whatever s.exclusive says, so the driver path and exclusive
    // mode rows agree.
    const bool exclusive = dop || s.exclusive;
    std::vector<ReportRow> rows = {
        {"Output device", orText(s.selected.name, "Not available"), teal},
        {"Device class", orText(s.selected.kind, "--"), bright},
        {"Device association", orText(s.selected.route, "--"), bright},
        {"Endpoint role", s.selected.isSystemDefault ? "System default" : "Selected in Lumentide", bright},
        {"Driver path",
         dop         ? "ASIO raw / DoP"
         : exclusive ? "WASAPI Exclusive"
                     : "WASAPI Shared fallback",
         bright},
    };
    if (!s.outputActive)
        rows.push_back({"Exclusive mode", "Not opened", amber});
    else if (exclusive)
        rows.push_back({"Exclusive mode", "Engine active / bit-perfect capable", teal});
    else
        rows.push_back({"Exclusive mode", "Fallback active / system mixer", amber});
    rows.push_back({"Source format",
                    s.sourceRate == 0 ? juce::String("--")
                                      : kilohertz(s.sourceRate) + " kHz / " + juce::String(s.sourceBits) + " bit",
                    bright});

    const bool outputOpen = s.outputRate > 0.0;
    if (s.dsdSource && dop)
    {
        juce::String signal = "DSD";
        // DSD rates are named by their multiple of 44.1 kHz: 2822400 / 44100 = 64, which gives
        // "DSD64 / 2.8224 MHz".
        const auto multiple = juce::roundToInt(static_cast<double>(s.sourceRate) / 44100.0);
        if (s.sourceRate != 0 && multiple >= 1)
            signal << juce::String(multiple);
        signal << " / " << juce::String(static_cast<double>(s.sourceRate) / 1.0e6, 4) << " MHz";
        rows.push_back({"Output signal", signal, teal});
        rows.push_back({"Transport", "ASIO Raw DoP", bright});
        // DoP packs 16 DSD bits into each 24-bit sample, so the carrier for DSD64 runs at 2822400
        // / 16 = 176400 Hz.
        rows.push_back(
            {"Carrier", outputOpen ? kilohertz(s.outputRate) + " kHz / 24-bit" : juce::String("--"), bright});
        rows.push_back({"DAC lock", "Not exposed by driver", amber});
        rows.push_back({"Conversion", "None - DSD payload preserved", teal});
    }
    else
    {
        rows.push_back(
            {"Output format", outputOpen ? kilohertz(s.outputRate) + " kHz PCM" : juce::String("--"), bright});
        if (s.dsdSource)
        {
            rows.push_back({"DSD transport", "Safe PCM compatibility", amber});
            rows.push_back({"Conversion", "DSD -> PCM high-rate", bright});
        }
        else
        {
            // The output rate is a floating-point value, so rates less than 1 Hz apart count as
            // equal: 44100 against 44100.5 is OFF, against 48000 a mismatch.
            const bool match = s.sourceRate != 0 && outputOpen && std::abs(s.outputRate - s.sourceRate) < 1.0;
            rows.push_back({"Resampling",
                            match        ? "OFF / native rate"
                            : outputOpen ? "RATE MISMATCH"
                                         : "--",
                            match ? teal : amber});
        }
    }
    rows.push_back({"DSP path", "Bypassed / Direct", bright});
    return rows;
}
} // namespace

// A station heard in TUBE or VINYL mode still gets the radio rows. Other modes, AURA included, end
// in the direct report, though paintState returns before asking for one in the AURA layout.
InspectorReport inspectorReport(const InspectorState& s)
{
    if (s.radioActive)
        return {"LUMENTIDE LIVE RADIO", radioRows(s)};
    if (s.mode == TUBE)
        return {"LUMENTIDE LIVING VALVE", tubeRows(s)};
    if (s.mode == VINYL)
        return {"REFERENCE PHONO SOURCE", vinylRows(s)};
    return {"DIRECT PATH", directRows(s)};
}
} // namespace lumentide::ui
