/*
 * Draws the microphone validation wizard from polled snapshots. Each timer tick replaces the
 * snapshot, writes its level into a ring of past levels and asks for a repaint; paint then only
 * reads these members. The static helpers turn snapshot values into texts, colours and fractions
 * without using the popup's state. The cards are cut from the top of the remaining area one after
 * another, and the last one takes whatever is left.
 */
#include "aura/popups/MicValidationPopupContent.h"

#include "aura/panel/AuraColours.h"
#include "aura/panel/AuraPaint.h"
#include "aura/popups/AuraPopupWindow.h"
#include "aura/panel/PlainNumber.h"

#include <algorithm>

namespace lumentide::ui
{
using Popup = AuraWorkspace::MicValidationPopupContent;
using Snapshot = AuraWorkspace::MicValidationSnapshot;
namespace palette = auraColours;
using namespace auraPaint;

namespace
{
// Padding inside each card. The card helper limits it to half the card's size, so a tiny window
// yields empty areas and not negative ones.
constexpr float inset = 15.0f;

// A wizard card, and the area inside it.
Area card(juce::Graphics& g, Area r)
{
    box(g, r, palette::card.withAlpha(static_cast<juce::uint8>(0xeb)), 9.0f, 1.0);
    return r.reduced(std::min(inset, r.getWidth() / 2.0f), std::min(inset, r.getHeight() / 2.0f));
}

void line(juce::Graphics& g, const juce::String& s, Area cell, float size, bool bold, juce::Colour colour)
{
    text(g, s, cell, size, bold, colour, juce::Justification::centredLeft, 3);
}
} // namespace

Popup::MicValidationPopupContent(std::function<MicValidationSnapshot()> source) : snapshotSource(std::move(source))
{
    addCloseButton(*this, closeButton);
    // Gives the first paint real values. The history gets no entry here, so the trace starts as a
    // flat line of zeros and fills with the timer ticks.
    if (snapshotSource)
        snapshot = snapshotSource();
    startTimer(50);
}

Popup::~MicValidationPopupContent() { stopTimer(); }

void Popup::timerCallback()
{
    if (snapshotSource)
        snapshot = snapshotSource();
    // The entry is written before the index advances, so afterwards historyIndex points at the
    // oldest entry, which the next tick overwrites. historyAt relies on this order.
    levelHistory[static_cast<size_t>(historyIndex)] = historyValue(snapshot.rmsDb);
    historyIndex = (historyIndex + 1) % historyLength;
    repaint();
}

// After three ticks historyIndex is 3: entry 0 reads slot 3, the oldest, and entry 95 reads slot
// 98 % 96 = 2, the newest. The 96 entries at 50 ms cover about 4.8 seconds.
float Popup::historyAt(int i) const { return levelHistory[static_cast<size_t>((historyIndex + i) % historyLength)]; }

void Popup::resized() { closeButton.setBounds(closeButtonBounds(getWidth())); }

juce::String Popup::deviceTitle(const MicValidationSnapshot& s)
{
    return s.deviceName.isEmpty() ? juce::String("No microphone selected") : s.deviceName;
}

juce::String Popup::rateText(double sampleRate)
{
    // A rate of 1000 or less, including the default 0, counts as not known yet. 44100 reads as
    // "44.1 kHz".
    return sampleRate > 1000.0 ? fixedNumber(sampleRate / 1000.0, 1) + " kHz" : juce::String("rate pending");
}

juce::String Popup::deviceLine(const MicValidationSnapshot& s)
{
    const auto type = s.deviceTypeName.isEmpty() ? juce::String("Windows audio") : s.deviceTypeName;
    return type + "   |   " + rateText(s.sampleRate) + "   |   AURA AUTO SETUP";
}

juce::String Popup::attemptLine(const MicValidationSnapshot& s)
{
    return "attempt " + juce::String(s.attempt) + "/" + juce::String(s.attemptCount) + "   probe "
           + plainNumber(s.probeLevelDb) + " dBFS";
}

juce::Colour Popup::stepTitleColour(const MicValidationSnapshot& s)
{
    // Validation comes before the request for help, so a validated microphone shows the accent
    // colour even if both flags are set.
    return s.micValidated ? palette::accent : s.needsHelp ? palette::amber : palette::bright;
}

juce::Colour Popup::levelColour(double rmsDb) { return rmsDb > -12.0 ? palette::amber : palette::accent; }

// Maps -100..0 dB to 0..1 and clamps outside that range: -40 dB fills 0.6 of the bar.
double Popup::levelFraction(double rmsDb) { return std::clamp((rmsDb + 100.0) / 100.0, 0.0, 1.0); }

// Uses a narrower range than the level bar, -72 to -18 dB, so ordinary changes of level show
// clearly in the trace. -45 dB gives 0.5, and the default of -120 gives 0.
float Popup::historyValue(double rmsDb) { return static_cast<float>(std::clamp((rmsDb + 72.0) / 54.0, 0.0, 1.0)); }

void Popup::paint(juce::Graphics& g)
{
    const auto& s = snapshot;
    g.fillAll(palette::background);
    const float w = std::max(0.0f, static_cast<float>(getWidth()) - 44.0f);
    // At the initial height of 640 the margins leave 596. The cards and gaps above the last card
    // use 469 of it, so 127 remain for the policy card; making a card taller takes that space from
    // it.
    Area rest(22.0f, 22.0f, w, std::max(0.0f, static_cast<float>(getHeight()) - 44.0f));

    line(g, "AURA MICROPHONE VALIDATION", takeTop(rest, 38.0f), 24.0f, true, palette::accent);
    line(g,
         "Connect the microphone. AURA configures Windows capture, levels the test probe, validates the chain and "
         "saves a persistent profile.",
         takeTop(rest, 42.0f), 12.5f, false, palette::dim);

    takeTop(rest, 10.0f);
    auto device = card(g, takeTop(rest, 74.0f));
    line(g, deviceTitle(s), takeTop(device, 25.0f), 15.0f, true, palette::bright);
    line(g, deviceLine(s), device, 10.5f, false, palette::dim);

    takeTop(rest, 10.0f);
    auto step = card(g, takeTop(rest, 125.0f));
    line(g, s.stepTitle, takeTop(step, 28.0f), 15.0f, true, stepTitleColour(s));
    line(g, s.stepText, takeTop(step, 45.0f), 12.0f, s.needsHelp, s.needsHelp ? palette::amber : palette::dim);
    auto level = takeTop(step, 20.0f);
    line(g, "AUTO LEVEL", takeLeft(level, std::min(level.getWidth(), 90.0f)), 9.5f, true, palette::dim);
    line(g, attemptLine(s), level, 10.5f, true, palette::bright);

    takeTop(rest, 10.0f);
    auto meters = card(g, takeTop(rest, 150.0f));
    const float contentWidth = meters.getWidth();
    // The left column takes 56 percent of the width for level and trace; the metrics use the rest,
    // after a gap of 14.
    auto left = takeLeft(meters, std::min(contentWidth, 0.56f * contentWidth));
    const float columnWidth = left.getWidth();
    const auto colour = levelColour(s.rmsDb);
    line(g, "LIVE MICROPHONE LEVEL", takeTop(left, 22.0f), 10.0f, true, palette::dim);
    line(g, fixedNumber(s.rmsDb, 1) + " dBFS", takeTop(left, 29.0f), 20.0f, true, colour);
    const auto barLine = takeTop(left, 13.0f);
    const Area bar(barLine.getX() + 1.0f, barLine.getY() + 1.0f, std::max(0.0f, barLine.getWidth() - 2.0f),
                   std::max(0.0f, barLine.getHeight() - 2.0f));
    meterBar(g, bar, levelFraction(s.rmsDb), juce::Colour(0xff242628), colour, bar.getHeight() / 2.0f);
    takeTop(left, 8.0f);
    juce::Path trace;
    for (int i = 0; i < historyLength; ++i)
    {
        // The 95 is historyLength - 1, which puts the oldest entry on the left edge and the newest
        // exactly on the right. It has to change together with the length.
        const float x = left.getX() + columnWidth * static_cast<float>(i) / 95.0f;
        // Screen y grows downwards, so the value is subtracted from the bottom: 0 lies on the
        // bottom edge and 1 on the top.
        const float y = left.getBottom() - left.getHeight() * historyAt(i);
        if (i == 0)
            trace.startNewSubPath(x, y);
        else
            trace.lineTo(x, y);
    }
    g.setColour(palette::accent.withAlpha(static_cast<juce::uint8>(0xbf)));
    g.strokePath(trace, juce::PathStrokeType(1.4f));

    takeLeft(meters, 14.0f);
    line(g, "VALIDATION METRICS", takeTop(meters, 22.0f), 10.0f, true, palette::dim);
    for (const auto& metric :
         {"Peak        " + fixedNumber(s.peakDb, 1) + " dBFS", "SNR         " + fixedNumber(s.snrDb, 1) + " dB",
          "Confidence  " + fixedNumber(100.0 * s.confidence, 1) + "%"})
        line(g, metric, takeTop(meters, 25.0f), 11.5f, true, palette::bright);

    takeTop(rest, 10.0f);
    auto policy = card(g, rest);
    const bool ready = s.micValidated;
    line(g, ready ? "MICROPHONE READY - ROOM MEASUREMENT UNLOCKED" : "AURA HANDS-OFF POLICY", takeTop(policy, 26.0f),
         13.0f, true, ready ? palette::accent : palette::amber);
    line(g,
         ready ? "This device is now remembered. On future sessions AURA restores the profile automatically."
               : "Do not open Windows sound settings. AURA changes its own probe level automatically. It asks for "
                 "amplifier/speaker volume only if the acoustic level remains too low.",
         takeTop(policy, 48.0f), 11.5f, false, palette::dim);
    // The status goes into what the two texts above leave of the card, about 23 at the initial
    // size.
    if (s.statusText.isNotEmpty())
        line(g, s.statusText, policy, 10.5f, false, palette::bright);
}
} // namespace lumentide::ui
