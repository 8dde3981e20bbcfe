/*
 * Lays out the transport page, owns its panels and keeps the room controls and the bottom panel in
 * step with the model. Messages from the transport and the devices arrive in one callback, which
 * refreshes the texts and artwork and repeats the layout only when the bottom panel changes. The
 * ground is painted by a function that takes the page's rectangle, so the waveform strip can draw
 * its own piece of the same glow.
 */
#include "shell/transport/Workspace.h"

#include "playback/model/TransportModel.h"
#include "shell/frame/LibraryWindow.h"
#include "shell/transport/WorkspaceOutputDock.h"
#include "shell/transport/WorkspacePathTelemetry.h"
#include "shell/transport/WorkspaceSignalRail.h"
#include "shell/transport/WorkspaceTracklistOverlay.h"
#include "platform/ui/Palette.h"

#include <functional>

namespace lumentide::ui
{
namespace
{
constexpr int libraryLaunchHome = 0;

// The lower bound is applied last, so it wins if hi is below lo.
int clampInt(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }
} // namespace

void drawPanelLabel(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text, juce::Colour colour)
{
    g.setColour(colour);
    g.setFont(juce::Font(10.4f, juce::Font::bold));
    g.drawFittedText(text.toUpperCase(), area, juce::Justification::centredLeft, 1);
}

juce::String formatSampleRate(double rateHz)
{
    // Written as a negated comparison so that NaN is caught along with zero and negative rates.
    if (!(rateHz > 0.0))
        return "--";
    // 2822400 reads 2.8224 MHz and 44100 reads 44.1 kHz; the four decimals keep megahertz rates
    // exact to 100 Hz.
    if (rateHz >= 1000000.0)
        return juce::String(rateHz / 1000000.0, 4) + " MHz";
    return juce::String(rateHz / 1000.0, 1) + " kHz";
}

Workspace::Workspace(TransportModel& transportModel, AudioDeviceModel& deviceModel)
    : transport(transportModel), devices(deviceModel)
{
    // The ground covers the whole page, so the shell need not paint beneath a repaint on it.
    setOpaque(true);
    // These panels are created before the list below takes their pointers, and before any size or
    // message reaches the page, as resized and the callback use them unchecked.
    signalRail = std::make_unique<SignalRail>(transport, devices);
    outputDock = std::make_unique<OutputDock>(transport, devices);
    pathTelemetry = std::make_unique<PathTelemetry>(transport, devices);
    tracklistOverlay = std::make_unique<TracklistOverlay>(transport);

    for (juce::Component* child : std::initializer_list<juce::Component*>{
             signalRail.get(), outputDock.get(), &artworkCard, &trackMetadata, &waveformTransport, &modeSelector,
             pathTelemetry.get(), &auraWorkspace, &openLibraryButton, &joinRoomButton, &roomLabel})
        addAndMakeVisible(child);
    // Added last and left hidden, so it lies above the other panels once it is shown.
    addChildComponent(*tracklistOverlay);

    artworkCard.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    artworkCard.onClick = [this]
    {
        // With an empty queue a click on the artwork does nothing, not even close an open list;
        // the list's own onClose still hides it.
        if (transport.queueSize() <= 0)
            return;
        tracklistOverlay->setVisible(!tracklistOverlay->isVisible());
        if (tracklistOverlay->isVisible())
            tracklistOverlay->toFront(false);
    };
    tracklistOverlay->onClose = [this] { tracklistOverlay->setVisible(false); };

    openLibraryButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0x00000000));
    openLibraryButton.setColour(juce::TextButton::textColourOffId, palette::amber());
    openLibraryButton.setColour(juce::TextButton::buttonOnColourId, palette::cardHover());
    openLibraryButton.onClick = [this] { openLibraryWindow(transport, this, libraryLaunchHome, {}); };

    joinRoomButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0x00000000));
    joinRoomButton.setColour(juce::TextButton::textColourOffId, palette::accent());
    joinRoomButton.setColour(juce::TextButton::buttonOnColourId, palette::cardHover());
    joinRoomButton.onClick = [this] { transport.toggleRoom(); };

    roomLabel.setJustificationType(juce::Justification::centredRight);
    roomLabel.setFont(juce::Font(10.0f, juce::Font::bold));
    // updateRoomButton recolours only when the synced state changes, so this colour has to agree
    // with the starting value of roomLabelSynced.
    roomLabel.setColour(juce::Label::textColourId, juce::Colour(0xff84da45));

    transport.addChangeListener(this);
    devices.addChangeListener(this);
    // Both bottom panels were made visible above; this call hides one of them and sets the first
    // texts.
    updateRoomButton();
}

Workspace::~Workspace()
{
    // Both models hold a pointer to this page, and both are held by reference, so they must
    // outlive it.
    devices.removeChangeListener(this);
    transport.removeChangeListener(this);
}

juce::Component& Workspace::signalRailComponent() const { return *signalRail; }
juce::Component& Workspace::outputDockComponent() const { return *outputDock; }
juce::Component& Workspace::pathTelemetryComponent() const { return *pathTelemetry; }
juce::Component& Workspace::tracklistOverlayComponent() const { return *tracklistOverlay; }

void Workspace::updateRoomButton()
{
    // Shared texts: this runs at every message of the model.
    static const juce::String leave("LEAVE ROOM"), end("END ROOM"), join("JOIN ROOM");
    const bool follower = transport.linkNode.joined.load() != 0;
    // Having joined a room comes first, then having followers; with neither, the button offers to
    // join.
    joinRoomButton.setButtonText(follower ? leave : transport.linkNode.followerCount.load() > 0 ? end : join);
    roomLabel.setText(transport.roomStatusLine(), juce::dontSendNotification);
    if (const bool synced = transport.roomStateText() == "SYNCED"; synced != roomLabelSynced)
    {
        roomLabelSynced = synced;
        roomLabel.setColour(juce::Label::textColourId, synced ? juce::Colour(0xff84da45) : juce::Colour(0xff18d3da));
    }
    // A running measurement plays its sweep in DIRECT; its panel stays on screen until it ends.
    const bool aura = transport.playbackMode() == AURA || auraWorkspace.isMeasuring();
    // Exactly one of the two panels is visible. resized tests the same condition to choose which
    // one gets bounds, so the two tests must stay alike.
    auraWorkspace.setVisible(aura);
    pathTelemetry->setVisible(!aura);
}

void Workspace::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // The page itself paints only its ground; the panels with timers or listeners of their own
    // repaint when what they show changes, so a position tick leaves them alone. Of the layout only
    // the bottom panel's place follows the model.
    const bool auraBefore = auraWorkspace.isVisible();
    updateRoomButton();
    artworkCard.refresh();
    trackMetadata.refresh();
    if (auraWorkspace.isVisible() != auraBefore)
        resized();
}

void Workspace::paint(juce::Graphics& g)
{
    // The panels' timers repaint parts of the page many times a second; the glow under them is
    // copied rather than computed again.
    ground.draw(
        g, getLocalBounds(), {}, [this](juce::Graphics& layer) { paintGround(layer, getLocalBounds()); },
        positionInWindow(*this));
}

void Workspace::paintGround(juce::Graphics& g, juce::Rectangle<int> page)
{
    // The rectangle need not start at zero: the waveform strip passes one with negative offsets to
    // line its piece up with the page.
    const auto x = static_cast<float>(page.getX()), y = static_cast<float>(page.getY());
    const auto w = static_cast<float>(page.getWidth()), h = static_cast<float>(page.getHeight());
    g.setColour(palette::background());
    g.fillRect(page);
    // A radial glow centred 48% across and 38% down, fading out at the bottom edge's distance. On
    // a page of 1000 by 800 the centre is (480, 304) and the radius 496.
    g.setGradientFill(juce::ColourGradient(juce::Colour(0x570d151b), x + 0.48f * w, y + 0.38f * h,
                                           palette::background().withAlpha(0.0f), x + 0.48f * w, y + h, true));
    g.fillRect(page);
}

// Heights are taken one after another from what is left, each capped by it, so a small window
// shrinks the lower parts to zero instead of making them negative. At 1280 by 800 the top band
// gets 390, the mode row 58 and the bottom panel 264, ending 14 px above the page's edge.
void Workspace::resized()
{
    const int W = getWidth(), H = getHeight();

    const int rail = std::min(40, H);
    signalRail->setBounds(0, 0, W, rail);

    const int cw = std::max(0, W - 40);
    const int ch = std::max(0, H - rail - 28);
    const int y0 = rail + 14;

    // At 800 high, 0.48 * 732 rounds to 351 and is raised to 390; the outer min still keeps the
    // band within ch.
    const int top = std::min(clampInt(juce::roundToInt(0.48f * static_cast<float>(ch)), 390, 460), ch);
    int rest = ch - top;
    const int topGap = std::min(10, rest);
    rest -= topGap;
    const int y1 = y0 + top + topGap;

    const int side = clampInt(W / 6, 250, 310);
    const int dw = std::min(side, cw);
    outputDock->setBounds(20 + cw - dw, rail + 16, dw, std::max(0, top - 4));
    const int leftPart = cw - dw;
    const int lw = leftPart - std::min(18, leftPart);

    const int a = clampInt(top - 12, 230, 330);
    const int aw = std::min(lw, a);
    // The artwork keeps its side a even when only aw is free; it is then centred on that narrower
    // slot and overlaps both sides equally.
    artworkCard.setBounds(20 + (aw - a) / 2, y0 + (top - a) / 2, a, a);

    const int g = std::min(28, lw - aw);
    const int mx = 20 + aw + g;
    const int mw = lw - aw - g;

    const int bh = std::min(30, top);
    int rowRemaining = mw;
    int rowRight = mx + mw;
    // Places controls from right to left, so when the row is too narrow the room label, placed
    // last, loses its width first.
    const auto takeFromRight = [&](juce::Component& c, int wanted)
    {
        const int width = std::min(wanted, rowRemaining);
        rowRight -= width;
        rowRemaining -= width;
        c.setBounds(rowRight, y0, width, bh);
    };
    const auto gapFromRight = [&](int wanted)
    {
        const int width = std::min(wanted, rowRemaining);
        rowRight -= width;
        rowRemaining -= width;
    };
    takeFromRight(openLibraryButton, 126);
    gapFromRight(8);
    takeFromRight(joinRoomButton, 112);
    gapFromRight(8);
    takeFromRight(roomLabel, 230);

    int bandLeft = top - bh;
    const int rowGap = std::min(4, bandLeft);
    bandLeft -= rowGap;
    const int r = bandLeft;
    // Leaving 168 gives the waveform strip 164 after the gap, enough for its play button, which
    // ends at 96 + 2 + 54 = 152. With r = 356 the metadata gets 188.
    const int th = std::min(r, clampInt(r - 168, 142, 202));
    trackMetadata.setBounds(mx, y0 + bh + rowGap, mw, th);
    bandLeft -= th;
    const int waveGap = std::min(4, bandLeft);
    bandLeft -= waveGap;
    waveformTransport.setBounds(mx, y0 + bh + rowGap + th + waveGap, mw, bandLeft);

    const int mh = std::min(clampInt(juce::roundToInt(0.055f * static_cast<float>(H)), 58, 72), rest);
    const int inset = clampInt(cw / 14, 20, 86);
    modeSelector.setBounds(20 + inset, y1 + 5, std::max(0, cw - 2 * inset), std::max(0, mh - 10));
    rest -= mh;
    const int bottomGap = std::min(10, rest);
    rest -= bottomGap;

    const juce::Rectangle<int> bottom(20, y1 + mh + bottomGap, cw, rest);
    if (transport.playbackMode() == AURA || auraWorkspace.isMeasuring())
        auraWorkspace.setBounds(bottom);
    else
        pathTelemetry->setBounds(bottom);

    const auto card = artworkCard.getBounds();
    const int ow = clampInt(W / 4, 350, 470);
    const int oh = clampInt(card.getHeight() + 40, 310, 450);
    int ox = card.getRight() - 12;
    // If the list would run into the output dock's side, it opens over the artwork instead of
    // beside it.
    if (ox + ow > W - side - 36)
        ox = card.getX() + 18;
    tracklistOverlay->setBounds(ox, card.getY() + 4, ow, oh);
    if (tracklistOverlay->isVisible())
        tracklistOverlay->toFront(false);
}
} // namespace lumentide::ui
