#pragma once

#include "platform/ui/FrameTimer.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <vector>

namespace lumentide::ui
{
// The catalogue of outputs the player can play to (sound-output endpoints and the ASIO drivers
// matched to one of them), with the user's saved choice. Re-scans every 1250 ms on the message
// thread; the getters may be called from any thread and return copies.
class AudioDeviceModel : public platform::FrameTimer, public juce::ChangeBroadcaster
{
public:
    // One output. A default-constructed entry (all texts empty, all flags false) means no output.
    struct OutputDevice
    {
        juce::String id; // endpoint id, or "asio:" + driver key name
        juce::String name;
        juce::String description;
        juce::String kind;
        juce::String route;
        juce::String spareText1; // carried, never filled
        juce::String spareText2; // carried, never filled
        juce::String asioDriverName;
        juce::String asioClsid;
        juce::String note;

        bool isSystemDefault = false;
        bool isAsio = false;
        bool isActive = false;
        bool isVirtual = false;
        bool isRegisteredDriver = false;
        bool hostConfirmed = false;
        bool reachable = false;

        bool operator==(const OutputDevice&) const = default;
    };

    // Loads the saved choice, scans once and starts the 1250 ms re-scan. Message thread.
    AudioDeviceModel();
    ~AudioDeviceModel() override;

    AudioDeviceModel(const AudioDeviceModel&) = delete;
    AudioDeviceModel& operator=(const AudioDeviceModel&) = delete;

    // Copy of the visible list. Any thread.
    std::vector<OutputDevice> getDevices() const;

    // The saved choice, else an ASIO driver on the default endpoint, else the default endpoint,
    // else the first entry, else a default-constructed entry. Any thread.
    OutputDevice getSelectedDevice() const;

    // The saved id as it stands (empty only while the list is empty). Any thread.
    juce::String selectedDeviceId() const;

    // Selects and saves a listed id; an id that is not listed is ignored. Message thread.
    void selectDevice(const juce::String& id);

    // The full re-scan: endpoints, registry drivers, host-listed drivers, matching, sorting, then
    // the change test and the repair of a selection that has gone away. Message thread.
    void refresh();

    // The timer's tick: the full re-scan only when the backend's hot-plug summary or the driver
    // registry changed since the last scan (or the backend cannot tell). Message thread.
    void refreshIfChanged();

    // Every driver the last scan found, matched or not (only its size counts as a change).
    std::vector<OutputDevice> getAsioDrivers() const;

    static constexpr int rescanIntervalMs = 1250;
    // The most bytes "audio-output.txt" may hold: an id is a device or driver name behind a short
    // prefix (a driver's registry name runs to 512 UTF-16 units, 1,541 bytes of UTF-8 with "asio:").
    static constexpr juce::int64 maxSelectionFileBytes = 4096;

private:
    void timerCallback() override;

    juce::CriticalSection deviceLock;
    std::vector<OutputDevice> devices;
    std::vector<OutputDevice> asioDrivers;
    juce::String selectedId;
    // What getSelectedDevice answers, found again only when the list or the choice changes: the
    // views ask several times a second.
    OutputDevice selected;
    void findSelected();
    std::string scannedToken; // what the last full scan saw; message thread
};
} // namespace lumentide::ui
