/*
 * Wires the two models to the views and keeps the page, the output and the layout in step with
 * them. Change messages enter at changeListenerCallback(): those from the device model hand a new
 * output id to the playback model, those from the playback model pass through PageFollowing, which
 * may name a page. Clicks in the top bar reach showPage() directly. showPage() records the page
 * before it lays out, because resized() places only the page held in currentPage.
 */
#include "shell/frame/MainShell.h"
#include "shell/painting/CoveredRepaintGate.h"

#include "platform/ui/Palette.h"
#include "shell/frame/LibraryWindow.h"
#include "shell/frame/ShellGeometry.h"

namespace lumentide::ui
{
// At most one of the two blocks names a page, since the first does so only outside a room and the
// second only inside one. Being in a room forgets the local radio state, and leaving it or losing
// the programme forgets the room's, so each side starts afresh next time. With radio already on
// when the room is left, the next message switches to RADIO; with radio off the page stays.
std::optional<int> PageFollowing::follow(const Observation& now)
{
    std::optional<int> page;

    // Local radio: the page follows radio starting and stopping, but only outside a room.
    if (now.linkFollower)
    {
        radioFollowKnown = false;
    }
    else if (!radioFollowKnown)
    {
        radioFollowKnown = true;
        radioWasActive = now.radioActive;
        if (now.radioActive)
            page = TopBar::Radio;
    }
    else if (now.radioActive != radioWasActive)
    {
        radioWasActive = now.radioActive;
        page = now.radioActive ? TopBar::Radio : TopBar::Transport;
    }

    // In a room the page follows the leader's programme.
    if (now.linkFollower && now.hasRoomProgramme)
    {
        // The first programme counts as a change even when it equals the stale roomWasRadio, which
        // is why the known flag is tested as well.
        const bool changed = !roomFollowKnown || now.roomProgrammeIsRadio != roomWasRadio;
        roomFollowKnown = true;
        roomWasRadio = now.roomProgrammeIsRadio;
        if (changed)
            page = now.roomProgrammeIsRadio ? TopBar::Radio : TopBar::Transport;
    }
    else
    {
        roomFollowKnown = false;
    }
    return page;
}

int libraryModeForSidebarAction(int code)
{
    using Mode = LibraryLaunchMode;
    // Indexed by action code: 10 gives Albums, while 0 and 14 both end at Home. The order must
    // match the codes in Sidebar.cpp's action tables, so a new mode cannot go in the middle.
    static const Mode modes[] = {Mode::Home,   Mode::Favorites, Mode::Recent,  Mode::HiRes,    Mode::Pcm,
                                 Mode::Dsd,    Mode::Folders,   Mode::Network, Mode::DriveC,   Mode::DriveD,
                                 Mode::Albums, Mode::Artists,   Mode::Genres,  Mode::Playlists};
    return static_cast<int>(code >= 1 && code <= 13 ? modes[code] : Mode::Home);
}

MainShell::MainShell()
{
    setOpaque(true);
    audioDevices.addChangeListener(this);
    transport.addChangeListener(this);

    // The start's selection is handed over here and remembered, so that followSelectedOutput()
    // does not select the same id again.
    if (const auto initial = audioDevices.getSelectedDevice().id; initial.isNotEmpty())
    {
        transport.selectOutputDevice(initial);
        outputId = initial;
    }

    addAndMakeVisible(topBar);
    addAndMakeVisible(sidebar);
    addAndMakeVisible(transportPage);
    addAndMakeVisible(libraryPage);
    addAndMakeVisible(radioPage);

    libraryPage.embedInShell();
    // Showing TRANSPORT activates nothing, so this is the whole of the page switch.
    libraryPage.onPlaybackStarted = [this] { showPage(TopBar::Transport); };
    libraryPage.setVisible(false);
    radioPage.setVisible(false);

    sidebar.onSearch = [this](const juce::String& text)
    { openLibraryWindow(transport, this, static_cast<int>(LibraryLaunchMode::Home), text); };
    sidebar.onAction = [this](int code) { openLibraryWindow(transport, this, libraryModeForSidebarAction(code), {}); };
    topBar.onPageSelected = [this](TopBar::Page page) { showPage(page); };

    addAndMakeVisible(inspector);
    addAndMakeVisible(statusBar);

    // Added after the views, so it lies above them, and created before the gates below, which take
    // a reference to it. Each view owns the gate it is given and deletes it.
    guide = std::make_unique<LumentideGuideOverlay>();
    addAndMakeVisible(*guide);
    guide->setVisible(false);
    // The guide covers the whole shell: nothing beneath it redraws while it is open.
    for (juce::Component* view : std::initializer_list<juce::Component*>{
             &topBar, &sidebar, &transportPage, &libraryPage, &radioPage, &inspector, &statusBar})
        view->setCachedComponentImage(new CoveredRepaintGate(*view, *guide));
    topBar.onGuideRequested = [this] { openGuide(); };

    // Built and kept up to date, but never on screen.
    sidebar.setVisible(false);
    inspector.setVisible(false);
    statusBar.setVisible(false);

    // Comes last because it calls resized(), which sizes the guide only once it exists.
    setSize(designWidth, designHeight);
}

// The listeners go first, so no change message reaches a shell whose views are being destroyed.
MainShell::~MainShell()
{
    transport.removeChangeListener(this);
    audioDevices.removeChangeListener(this);
    guide.reset();
}

// Any number other than TRANSPORT or LIBRARY gives the radio page.
juce::Component& MainShell::getPageComponent(int page)
{
    if (page == TopBar::Transport)
        return transportPage;
    if (page == TopBar::Library)
        return libraryPage;
    return radioPage;
}

void MainShell::showPage(int page)
{
    topBar.setPage(page);
    currentPage = page;
    transportPage.setVisible(page == TopBar::Transport);
    libraryPage.setVisible(page == TopBar::Library);
    radioPage.setVisible(page == TopBar::Radio);
    sidebar.setVisible(false);
    inspector.setVisible(false);
    statusBar.setVisible(false);
    resized();
    if (page == TopBar::Library)
        libraryPage.activateNetworkSources();
}

void MainShell::openGuide()
{
    if (guide == nullptr)
        return;
    guide->setPage(currentPage == TopBar::Transport ? 1 : currentPage == TopBar::Library ? 2 : 5);
    guide->setVisible(true);
    guide->toFront(false);
    guide->grabKeyboardFocus();
}

void MainShell::paint(juce::Graphics& g) { g.fillAll(palette::background()); }

void MainShell::resized()
{
    const int w = getWidth(), h = getHeight();
    const int top = std::min(h, 64);
    topBar.setBounds(0, 0, w, top);

    sidebar.setBounds({});
    inspector.setBounds({});
    statusBar.setBounds({});

    // At 1680 x 980 the page is placed at 12, 76 with a size of 1656 x 892, which leaves 12 free
    // on each side below the bar. The hidden pages keep their old bounds until showPage() lays
    // them out.
    getPageComponent(currentPage).setBounds(12, top + 12, std::max(0, w - 24), std::max(0, h - top - 24));

    if (guide != nullptr)
        guide->setBounds(0, 0, w, h);
}

bool MainShell::keyPressed(const juce::KeyPress& key)
{
    // X11 delivers Ctrl+K with a control character as its text, so the key code counts as well.
    const auto character = key.getTextCharacter();
    const auto code = key.getKeyCode();
    const bool isK = character == 'K' || character == 'k' || code == 'K' || code == 'k';
    if (key.getModifiers().isCtrlDown() && isK)
    {
        sidebar.focusSearch();
        return true;
    }
    return false;
}

void MainShell::followSelectedOutput()
{
    const auto selected = audioDevices.selectedDeviceId();
    if (selected.isEmpty() || selected == outputId)
        return;
    // An id that is not listed (yet) is left for a later message to retry.
    for (const auto& device : audioDevices.getDevices())
    {
        if (device.id == selected)
        {
            transport.selectOutputDevice(selected);
            outputId = selected;
            return;
        }
    }
}

PageFollowing::Observation MainShell::observeTransport() const
{
    PageFollowing::Observation now;
    now.linkFollower = transport.linkNode.joined.load() != 0;
    now.hasRoomProgramme = transport.programmeReceived.load();
    now.roomProgrammeIsRadio = transport.programmeIsRadio.load();
    now.radioActive = transport.isRadioActive();
    return now;
}

void MainShell::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == &audioDevices)
        followSelectedOutput();
    if (source != &transport)
        return;

    // The layout reads only the shell's size and the page shown, so a message lays out only when it
    // switches the page.
    if (const auto page = following.follow(observeTransport()))
        showPage(*page);
}
} // namespace lumentide::ui
