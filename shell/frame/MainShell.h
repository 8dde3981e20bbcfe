#pragma once

#include "library/browser/AlbumBrowser.h"
#include "playback/catalogue/AudioDeviceModel.h"
#include "playback/model/TransportModel.h"
#include "shell/guide/GuideOverlay.h"
#include "shell/inspector/Inspector.h"
#include "shell/radio/RadioPanel.h"
#include "shell/frame/Sidebar.h"
#include "shell/frame/KeptFilesNotice.h"
#include "shell/frame/StatusBar.h"
#include "shell/frame/TopBar.h"
#include "shell/transport/Workspace.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace lumentide::ui
{
// What the shell remembers of the playback model's radio and room state, so that it switches pages
// only when that state changes.
struct PageFollowing
{
    bool roomFollowKnown = false;  // a room programme has been seen since the last reset
    bool roomWasRadio = false;     // whether that programme was radio
    bool radioFollowKnown = false; // the local radio state has been seen since the last reset
    bool radioWasActive = false;   // whether local radio was active then

    // The model's state as one change message finds it.
    struct Observation
    {
        bool linkFollower = false;
        bool hasRoomProgramme = false;
        bool roomProgrammeIsRadio = false;
        bool radioActive = false;
    };

    // Updates the memory and returns the page to switch to, if any. Outside a room the first local
    // radio state seen only switches towards RADIO; inside a room the first programme state always
    // sets the page.
    std::optional<int> follow(const Observation& now);
};

// The library view (a LibraryLaunchMode value) a sidebar action code opens; codes outside 1..13
// open the library home.
int libraryModeForSidebarAction(int code);

// The root of the user interface: owns both models and every view of the main window, follows the
// output selection into the playback model, decides which page is shown and lays everything out
// on the fixed design canvas.
class MainShell : public juce::Component, public juce::ChangeListener
{
public:
    MainShell();
    ~MainShell() override;

    // Shows TRANSPORT (0), LIBRARY (1) or RADIO (2) and marks it in the top bar.
    void showPage(int page);
    int getCurrentPage() const { return currentPage; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    AudioDeviceModel& getAudioDeviceModel() { return audioDevices; }
    TransportModel& getTransportModel() { return transport; }
    // The output id last handed to the playback model.
    const juce::String& getOutputId() const { return outputId; }
    TopBar& getTopBar() { return topBar; }
    LumentideGuideOverlay* getGuide() { return guide.get(); }
    // The component of page 0, 1 or 2.
    juce::Component& getPageComponent(int page);
    AlbumBrowser& getLibraryPage() { return libraryPage; }
    Sidebar& getSidebar() { return sidebar; }
    StatusBar& getStatusBar() { return statusBar; }
    Inspector& getInspector() { return inspector; }

private:
    void openGuide();
    void followSelectedOutput();
    PageFollowing::Observation observeTransport() const;

    PageFollowing following;
    juce::String outputId;
    AudioDeviceModel audioDevices;
    TransportModel transport;
    TopBar topBar;
    Sidebar sidebar{transport, audioDevices};
    Workspace transportPage{transport, audioDevices};
    AlbumBrowser libraryPage{transport, LibraryLaunchMode::Home, {}};
    RadioPanel radioPage{transport, audioDevices};
    int currentPage = TopBar::Transport;
    Inspector inspector{audioDevices, transport};
    StatusBar statusBar{audioDevices, transport};
    std::unique_ptr<LumentideGuideOverlay> guide;
    // Last: it tells what the models and views kept aside while they were built.
    KeptFilesNotice keptFilesNotice{transport, radioPage};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainShell)
};
} // namespace lumentide::ui
