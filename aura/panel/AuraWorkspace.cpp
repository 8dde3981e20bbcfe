/*
 * Builds the AURA panel, lays it out and connects its controls to the workflow of choosing a
 * microphone, validating it and measuring the room. The constructor sets up the children and
 * callbacks before it scans for microphones and starts the timer; the destructor detaches the
 * audio callback before the members go. A new microphone choice discards the results held for the
 * previous one and then tries the stored profiles. Hiding the panel reuses the layout code, which
 * stops after the header when panelHidden is set.
 */
#include "aura/panel/AuraWorkspace.h"

#include "aura/panel/AuraPaint.h"
#include "platform/audio/CaptureDeviceTypes.h"
#include "platform/system/Clock.h"
#include "playback/model/TransportModel.h"

namespace lumentide::ui
{
namespace
{
const juce::Colour accent(0xff18d3da);
const juce::Colour face(0xff0d151b);
const juce::Colour text(0xffeff1f3);
const juce::Colour outline(0xff27343c);

void styleAuraStatusLabel(juce::Label& label)
{
    label.setColour(juce::Label::textColourId, text);
    label.setColour(juce::Label::backgroundColourId, face.withAlpha(static_cast<juce::uint8>(0xc7)));
    label.setColour(juce::Label::outlineColourId, outline);
    label.setJustificationType(juce::Justification::centredLeft);
    label.setFont(juce::Font(11.0f, juce::Font::plain));
}
} // namespace

AuraWorkspace::AuraWorkspace(TransportModel& transportModel) : transport(transportModel)
{
    // Devices the platform adds (virtual ones in tests) come before the framework's own.
    platform::audio::addCaptureDeviceTypes(scanDeviceManager);
    // Both managers get the added types, so a device offered through one is of a type the other
    // knows too.
    platform::audio::addCaptureDeviceTypes(captureDeviceManager);

    titleLabel.setText("AURA ROOM TWIN", juce::dontSendNotification);
    titleLabel.setFont(juce::Font(20.0f, juce::Font::bold));
    titleLabel.setColour(juce::Label::textColourId, accent);
    subtitleLabel.setText("Live room correction | measured stereo FIR | acoustic interpretation",
                          juce::dontSendNotification);
    subtitleLabel.setColour(juce::Label::textColourId, juce::Colour(0xff848e96));

    // The list needs its explicit element type because the children are of different classes. They
    // are members, so the panel shows them without owning them through pointers.
    for (juce::Component* child : std::initializer_list<juce::Component*>{
             &titleLabel, &subtitleLabel, &roomTwin, &telemetryView, &microphoneBox, &scanButton, &loadProfileButton,
             &validateButton, &measureButton, &naturalButton, &supremeButton, &hideButton, &statusLabel,
             &decisionLabel})
        addAndMakeVisible(child);

    microphoneBox.setTextWhenNothingSelected("Select measurement microphone");
    microphoneBox.setColour(juce::ComboBox::backgroundColourId, face);
    microphoneBox.setColour(juce::ComboBox::textColourId, text);
    microphoneBox.setColour(juce::ComboBox::outlineColourId, outline);
    microphoneBox.onChange = [this] { microphoneSelectionChanged(); };

    for (auto* button : {&scanButton, &loadProfileButton, &validateButton, &measureButton, &naturalButton,
                         &supremeButton, &hideButton})
        auraPaint::styleAuraButton(*button);
    for (auto* button : {&naturalButton, &supremeButton})
    {
        // A click toggles the button, and the shared radio group id switches the other one off, so
        // one mode is lit at a time. This works because both have the same parent.
        button->setClickingTogglesState(true);
        button->setRadioGroupId(9021);
    }
    // Sets the initial look without a notification, so no mode change is triggered during
    // construction.
    naturalButton.setToggleState(true, juce::dontSendNotification);
    // Its ground covers every pixel, so the page beneath need not repaint when the live views do.
    setOpaque(true);

    styleAuraStatusLabel(statusLabel);
    styleAuraStatusLabel(decisionLabel);

    scanButton.onClick = [this]
    {
        // Drops the last workflow message before a scan the user asks for; the constructor calls
        // the scan without this step.
        workflowText.clear();
        scanMicrophones();
    };
    loadProfileButton.onClick = [this] { chooseCalibrationFile(); };
    validateButton.onClick = [this] { validateButtonClicked(); };
    naturalButton.onClick = [this] { setCorrectionMode(false); };
    supremeButton.onClick = [this] { setCorrectionMode(true); };
    measureButton.onClick = [this] { startRoomMeasurement(); };
    hideButton.onClick = [this] { toggleHidden(); };
    setWorkflowMessage("WAITING - validate microphone, then measure room");
    decisionLabel.setVisible(false);
    telemetryView.onSectionClicked = [this](DetailSection section) { openDetailPopup(section); };
    roomTwin.onClick = [this] { openDetailPopup(RoomTwin); };

    roomTwin.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    telemetryView.setMouseCursor(juce::MouseCursor::PointingHandCursor);

    scanMicrophones();
    refreshLiveState();
    // Set before the timer starts, so the field holds a real time before the first callback, about
    // 100 ms later.
    lastTimerTickMs = platform::millisecondCounterHiRes();
    startTimer(100);
}

AuraWorkspace::~AuraWorkspace()
{
    // The flag goes down first, then the callback is removed, and then the device closes. Once
    // removed, the audio thread no longer calls into this object, whose members are about to be
    // destroyed.
    capturing = false;
    captureDeviceManager.removeAudioCallback(this);
    captureDeviceManager.closeAudioDevice();
    stopTimer();
}

void AuraWorkspace::paint(juce::Graphics& g)
{
    // Fills the square corners that the rounded face leaves uncovered; an opaque component has to
    // paint its whole area.
    g.fillAll(juce::Colour(0xff010406));
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    g.setGradientFill(juce::ColourGradient(face, 0.0f, 0.0f, juce::Colour(0xff070a0c), w, h, false));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 9.0f);
    g.setColour(accent.withAlpha(static_cast<juce::uint8>(0x75)));
    // The half-pixel inset centres the 1 px line on whole pixels, and the limits keep the size
    // from going negative in a tiny panel.
    g.drawRoundedRectangle(0.5f, 0.5f, std::max(0.0f, w - 1.0f), std::max(0.0f, h - 1.0f), 9.0f, 1.0f);
}

void AuraWorkspace::resized()
{
    const int a = std::max(0, getWidth() - 18);
    const int b = std::max(0, getHeight() - 18);
    juce::Rectangle<int> area(9, 9, a, b);

    auto header = area.removeFromTop(std::min(b, 25));
    // The title leaves 88 px for the hide button but keeps at least 100 px where there is room: an
    // inner width of 600 gives 512 and 88, one of 150 gives 100 and 50.
    const int c = std::min(a, std::max(100, a - 88));
    titleLabel.setBounds(header.removeFromLeft(c));
    hideButton.setBounds(header);
    // The other children keep their old bounds while hidden; toggleHidden calls this again when
    // they return.
    if (panelHidden)
        return;

    subtitleLabel.setBounds(area.removeFromTop(15));
    area.removeFromTop(4);

    auto row = area.removeFromTop(27);
    // At an inner width of 600 the box gets 312 px, and the two buttons share the rest as 140 px
    // each with 4 px gaps.
    microphoneBox.setBounds(row.removeFromLeft(std::min(a, juce::roundToInt(a * 0.52))));
    row.removeFromLeft(4);
    const int rest = row.getWidth();
    scanButton.setBounds(row.removeFromLeft(std::min(rest, (rest - 4) / 2)));
    row.removeFromLeft(4);
    loadProfileButton.setBounds(row);
    area.removeFromTop(4);

    row = area.removeFromTop(27);
    // Three gaps of 4 px separate four buttons. The last takes what is left, including the
    // remainder of the division: at 602 three get 147 px and the last 149.
    const int quarter = std::max(0, (a - 12) / 4);
    for (auto* button : {&validateButton, &measureButton, &naturalButton})
    {
        button->setBounds(row.removeFromLeft(quarter));
        row.removeFromLeft(4);
    }
    supremeButton.setBounds(row);
    area.removeFromTop(5);

    statusLabel.setBounds(area.removeFromTop(22));
    // Empty bounds keep this label from taking space even after toggleHidden has made it visible
    // with the others.
    decisionLabel.setBounds(0, 0, 0, 0);
    area.removeFromTop(5);

    roomTwin.setBounds(area.removeFromLeft(std::min(a, juce::roundToInt(a * 0.57))));
    area.removeFromLeft(8);
    telemetryView.setBounds(area);
}

void AuraWorkspace::toggleHidden()
{
    // The flag changes first because resized reads it. The title and the hide button are missing
    // from the list below on purpose: without the button the panel could not be brought back.
    panelHidden = !panelHidden;
    hideButton.setButtonText(panelHidden ? "SHOW AURA" : "HIDE PANEL");
    for (juce::Component* child : std::initializer_list<juce::Component*>{
             &subtitleLabel, &roomTwin, &telemetryView, &microphoneBox, &scanButton, &loadProfileButton,
             &validateButton, &measureButton, &naturalButton, &supremeButton, &statusLabel, &decisionLabel})
        child->setVisible(!panelHidden);
    resized();
    repaint();
}

void AuraWorkspace::microphoneSelectionChanged()
{
    // Item ids start at 1, since 0 means nothing is selected; id n stands for entry n - 1 of the
    // name lists. A device without a matching type entry gets an empty type.
    const int n = microphoneBox.getSelectedId();
    if (n >= 1 && n <= deviceNames.size())
    {
        selectedDeviceType = n - 1 < deviceTypeNames.size() ? deviceTypeNames[n - 1] : juce::String();
        selectedDeviceName = deviceNames[n - 1];
    }
    else
    {
        selectedDeviceType.clear();
        selectedDeviceName.clear();
    }
    // These results belong to the previous microphone. The reset has to come before the profile
    // loads below, or it would wipe whatever of these fields they set.
    micReady = false;
    calibrationFileLoaded = false;
    roomMeasured = false;
    repeatability = 0.0;
    measurementConfidence = 0.0;
    correctionAuthority = 0.0;
    measureButton.setEnabled(false);
    // The room profile is tried just when a microphone is chosen and its own profile has loaded.
    // The refresh comes last so that it shows the final state.
    if (selectedDeviceName.isNotEmpty() && loadMicProfile())
        loadRoomProfile();
    refreshLiveState();
}
} // namespace lumentide::ui
