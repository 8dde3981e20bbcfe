#pragma once

#include "aura/panel/AuraWorkspace.h"
#include "platform/ui/FrameTimer.h"

#include <array>
#include <functional>

namespace lumentide::ui
{
// What the microphone validation wizard shows at one poll. Plain value.
struct AuraWorkspace::MicValidationSnapshot
{
    juce::String deviceName;
    juce::String deviceTypeName;
    juce::String stepTitle{"WAITING"};
    juce::String stepText{"Connect a microphone and press VALIDATE MIC."};
    juce::String statusText;
    double rmsDb = -120.0;
    double peakDb = -120.0;
    double snrDb = 0.0;
    double confidence = 0.0;
    double sampleRate = 0.0;
    double probeLevelDb = -30.0;
    int attempt = 0;
    int attemptCount = 4;
    bool capturing = false;
    bool micValidated = false;
    bool needsHelp = false;
};

// The microphone validation wizard: five steps, the device, the automatic level search, the live
// level with its recent history and the validation metrics. It owns everything it holds and learns
// about the workspace only through its source, polled every 50 ms. Message thread.
class AuraWorkspace::MicValidationPopupContent : public juce::Component, public platform::FrameTimer
{
public:
    static constexpr int historyLength = 96;

    explicit MicValidationPopupContent(std::function<MicValidationSnapshot()> source);
    ~MicValidationPopupContent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    // One poll: the next snapshot, one more history entry, a repaint.
    void timerCallback() override;

    const MicValidationSnapshot& currentSnapshot() const { return snapshot; }
    // History entry i, oldest first.
    float historyAt(int i) const;
    juce::TextButton& closeControl() { return closeButton; }

    // What the cards write for a snapshot.
    static juce::String deviceTitle(const MicValidationSnapshot& s);
    static juce::String rateText(double sampleRate);
    static juce::String deviceLine(const MicValidationSnapshot& s);
    static juce::String attemptLine(const MicValidationSnapshot& s);
    static juce::Colour stepTitleColour(const MicValidationSnapshot& s);
    // The live level's colour and the share of the level bar it fills.
    static juce::Colour levelColour(double rmsDb);
    static double levelFraction(double rmsDb);
    // The history entry of a level, 0..1.
    static float historyValue(double rmsDb);

private:
    std::function<MicValidationSnapshot()> snapshotSource;
    MicValidationSnapshot snapshot;
    juce::TextButton closeButton;
    std::array<float, historyLength> levelHistory{};
    int historyIndex = 0;
};
} // namespace lumentide::ui
