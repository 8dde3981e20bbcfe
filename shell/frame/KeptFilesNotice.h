#pragma once

#include "platform/files/KeepAside.h"

#include <juce_events/juce_events.h>

#include <vector>

namespace lumentide::ui
{
class TransportModel;
class RadioPanel;

// Tells the user of every file of theirs the player could not take as it was and kept aside in this
// run (the library's lists, the Reference Shelf, the listening history, the radio state, playlists),
// naming each and where its original is: one box for all kept while the window was built, and one
// more for any kept later, each file once. Caches the player rebuilds by itself are not told, as
// nothing of the user's is lost there. A large listening history, and a large radio state, are read
// on threads of their own: the first box waits for them, and names the history first and the radio
// state after the files kept while the window was built, as a start that reads them at once does.
// The start's box comes after the warnings the last run kept for this start (NextStartWarnings), each
// in a box of its own. Message thread.
class KeptFilesNotice : private juce::AsyncUpdater, private juce::ChangeListener
{
public:
    KeptFilesNotice(TransportModel& transport, RadioPanel& radio);
    ~KeptFilesNotice() override;

    // The box's text for those of the files that hold what the user made; empty when none does.
    static juce::String textFor(const std::vector<platform::KeptAsideFile>& files);

    static constexpr const char* title = "Lumentide kept files aside";

private:
    void handleAsyncUpdate() override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override { triggerAsyncUpdate(); }

    TransportModel& model;
    RadioPanel& radioPage;
    size_t told = 0; // of platform::keptAsideFiles(), those looked at
    const size_t keptWhileBuilt = platform::keptAsideFiles().size();
    bool startTold = false;

    JUCE_DECLARE_NON_COPYABLE(KeptFilesNotice)
};
} // namespace lumentide::ui
