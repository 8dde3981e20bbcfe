/*
 * Builds the radio page's controls, lays them out and decides when its timer runs. The constructor
 * styles the controls and wires their callbacks, then loads the stored state, brings the filter
 * row in line and asks for the top stations; the destructor ends background work and saves before
 * it leaves the broadcasters. The flags `filtersVisible` and `artworkExpanded` and the current
 * view steer what is shown. `resized`, `heroTop` and `listPanelTop` each work out the same
 * vertical positions from their own constants, so a changed row height or gap must be changed in
 * all of them.
 */
#include "shell/radio/RadioPanel.h"

#include "platform/ui/Palette.h"
#include "shell/radio/RadioTextLinkLookAndFeel.h"

namespace lumentide::ui
{
namespace
{
const juce::Colour brightText(0xffeff1f3);

void styleEditor(juce::TextEditor& editor, const juce::String& placeholder)
{
    editor.setTextToShowWhenEmpty(placeholder, palette::textDim());
    editor.setColour(juce::TextEditor::backgroundColourId, palette::cardBase());
    editor.setColour(juce::TextEditor::outlineColourId, palette::rule());
    editor.setColour(juce::TextEditor::focusedOutlineColourId, palette::accent().withAlpha(0.55f));
}

// Item ids count from 1, because a ComboBox uses 0 for "nothing selected". The first entry is
// therefore id 1 and the starting choice: in the codec box ANY CODEC is 1 and FLAC is 4.
// Reordering the items changes what each id means.
void fillBox(juce::ComboBox& box, const juce::StringArray& items, juce::Colour outline)
{
    box.addItemList(items, 1);
    box.setSelectedId(1, juce::dontSendNotification);
    box.setColour(juce::ComboBox::backgroundColourId, palette::cardBase());
    box.setColour(juce::ComboBox::outlineColourId, outline);
    box.setColour(juce::ComboBox::textColourId, brightText);
    box.setColour(juce::ComboBox::arrowColourId, palette::accent());
}

// A `minimumScale` of 0 leaves the label's own setting alone. Above 0 it is how far a long text
// may be squeezed before it is cut with an ellipsis: 0.72 allows glyphs down to 72 percent of
// their width.
void styleLabel(juce::Label& label, float size, bool bold, juce::Colour colour, float minimumScale = 0.0f)
{
    label.setFont(juce::Font(size, bold ? juce::Font::bold : juce::Font::plain));
    label.setColour(juce::Label::textColourId, colour);
    label.setJustificationType(juce::Justification::centredLeft);
    if (minimumScale > 0.0f)
        label.setMinimumHorizontalScale(minimumScale);
}

// Cuts a strip of n pixels (or what is left) off the top or the left.
juce::Rectangle<int> takeTop(juce::Rectangle<int>& area, int n)
{
    // The area shrinks in place, so the order of the calls is the layout. With 20 pixels left, a
    // request for 36 returns 20 and leaves none, and later requests return empty strips rather
    // than negative ones.
    return area.removeFromTop(std::min(n, area.getHeight()));
}
juce::Rectangle<int> takeLeft(juce::Rectangle<int>& area, int n)
{
    return area.removeFromLeft(std::min(n, area.getWidth()));
}
} // namespace

RadioPanel::RadioPanel(TransportModel& transportModel, AudioDeviceModel& deviceModel,
                       RadioDirectoryConfig directoryConfig, juce::String musicSearchBaseUrl)
    : transport(transportModel),
      devices(deviceModel),
      directory(std::move(directoryConfig)),
      musicSearchBase(std::move(musicSearchBaseUrl))
{
    setName("RadioPanel");
    transport.addChangeListener(this);
    devices.addChangeListener(this);

    styleLabel(titleLabel, 23.0f, true, palette::accent());
    styleLabel(subtitleLabel, 14.0f, false, palette::textDim());

    styleEditor(searchEditor, "Search station, city, country or genre");
    searchEditor.onReturnKey = [this] { beginSearch(); };
    searchButton.onClick = [this] { beginSearch(); };
    topStationsButton.onClick = [this] { refreshTopStations(); };
    filtersButton.onClick = [this]
    {
        // The flag flips first, since both calls below read it: one shows or hides the row, the
        // other gives its controls bounds or takes them away. `resized` is called by hand because
        // the page's own size has not changed, and the repaint is for the painted hero, which
        // moves by 44 pixels.
        filtersVisible = !filtersVisible;
        updateFilterControls();
        resized();
        repaint();
    };
    const std::pair<juce::TextButton*, const char*> genres[] = {{&jazzButton, "jazz"},
                                                                {&classicalButton, "classical"},
                                                                {&electronicButton, "electronic"},
                                                                {&newsButton, "news"}};
    for (const auto& [button, text] : genres)
        button->onClick = [this, genre = juce::String(text)]
        {
            searchEditor.setText(genre, juce::dontSendNotification);
            beginSearch();
        };
    const std::pair<juce::TextButton*, View> views[] = {
        {&discoverButton, Discover}, {&favoritesButton, Favorites}, {&recentButton, Recent}, {&historyButton, History}};
    // `target = target` makes a copy inside the callback. C++17 does not let a lambda capture a
    // structured binding directly, and a reference would dangle once the constructor returns.
    for (const auto& [button, target] : views)
        button->onClick = [this, target = target] { setView(target); };

    styleEditor(countryEditor, "COUNTRY");
    styleEditor(languageEditor, "LANGUAGE");
    for (auto* editor : {&countryEditor, &languageEditor})
    {
        editor->onTextChange = [this] { applyFilters(); };
        editor->onReturnKey = [this] { applyFilters(); };
    }

    fillBox(codecFilterBox, {"ANY CODEC", "AAC", "MP3", "FLAC", "OPUS", "OGG"}, palette::rule());
    fillBox(bitrateFilterBox, {"ANY BITRATE", "128+ kbps", "192+ kbps", "256+ kbps", "320+ kbps"}, palette::rule());
    fillBox(qualityPolicyBox, {"AUTO BEST", "LOSSLESS / NATIVE", "COMPATIBILITY"}, palette::accent().withAlpha(0.52f));
    codecFilterBox.onChange = [this] { applyFilters(); };
    bitrateFilterBox.onChange = [this] { applyFilters(); };
    qualityPolicyBox.onChange = [this]
    {
        // The id is taken at the click, not inside the change, because the change may run a second
        // time after a state file has been read and has put its own policy in the box. Setting the
        // id silently keeps that replay from firing `onChange` again.
        changeState(
            [this, id = qualityPolicyBox.getSelectedId()]
            {
                qualityPolicyBox.setSelectedId(id, juce::dontSendNotification);
                saveState();
            });
    };
    resetFiltersButton.onClick = [this]
    {
        // setText also clears the editors' undo history.
        countryEditor.setText({}, false);
        languageEditor.setText({}, false);
        codecFilterBox.setSelectedId(1, juce::dontSendNotification);
        bitrateFilterBox.setSelectedId(1, juce::dontSendNotification);
        // The four resets above send no change messages, so the filters are applied once here
        // instead of once per control. The quality policy is not among them and keeps its choice.
        applyFilters();
    };
    playButton.onClick = [this] { playSelectedStation(); };
    favoriteButton.onClick = [this] { toggleFavorite(); };

    juce::TextButton* const buttons[] = {&searchButton,    &topStationsButton, &filtersButton, &jazzButton,
                                         &classicalButton, &electronicButton,  &newsButton,    &discoverButton,
                                         &favoritesButton, &recentButton,      &historyButton, &resetFiltersButton,
                                         &playButton,      &favoriteButton};
    // These shared colours come first; the chip loops and single settings below override some of
    // them, so moving this loop down would undo those.
    for (auto* button : buttons)
    {
        button->setMouseCursor(juce::MouseCursor::PointingHandCursor);
        button->setColour(juce::TextButton::buttonColourId, palette::cardHover());
        // The cast picks the overload of `withAlpha` that takes a byte: 0x2b is 43 of 255, about
        // 17 percent. The float overload, used elsewhere here, takes 0 to 1.
        button->setColour(juce::TextButton::buttonOnColourId, palette::accent().withAlpha(uint8_t(0x2b)));
        button->setColour(juce::TextButton::textColourOffId, brightText);
        button->setColour(juce::TextButton::textColourOnId, palette::accent());
    }
    for (auto* chip : {&discoverButton, &favoritesButton, &recentButton, &historyButton})
    {
        chip->setLookAndFeel(&sharedRadioTextLinkLookAndFeel());
        chip->setColour(juce::TextButton::textColourOffId, juce::Colour(0xff919aa1));
    }
    for (auto* chip : {&jazzButton, &classicalButton, &electronicButton, &newsButton})
    {
        chip->setLookAndFeel(&sharedRadioTextLinkLookAndFeel());
        chip->setColour(juce::TextButton::textColourOffId, brightText.withAlpha(uint8_t(0xb8)));
    }
    filtersButton.setColour(juce::TextButton::textColourOffId, palette::accent());
    topStationsButton.setColour(juce::TextButton::textColourOffId, brightText.withAlpha(uint8_t(0xe0)));
    favoriteButton.setColour(juce::TextButton::textColourOffId, palette::accent());
    playButton.setColour(juce::TextButton::buttonColourId, palette::accent().withAlpha(uint8_t(0x1c)));
    playButton.setColour(juce::TextButton::textColourOffId, palette::accent());

    styleLabel(stationNameLabel, 24.0f, true, brightText, 0.72f);
    styleLabel(nowPlayingCaption, 10.5f, true, palette::accent().withAlpha(uint8_t(0xe0)));
    styleLabel(nowPlayingTitleLabel, 20.0f, true, palette::accent(), 0.68f);
    styleLabel(nowPlayingArtistLabel, 13.5f, false, brightText.withAlpha(uint8_t(0xeb)), 0.72f);
    styleLabel(stationDetailLabel, 12.0f, false, palette::textDim());

    juce::Component* const children[] = {
        &titleLabel,         &subtitleLabel,    &searchEditor,      &searchButton,         &topStationsButton,
        &filtersButton,      &jazzButton,       &classicalButton,   &electronicButton,     &newsButton,
        &discoverButton,     &favoritesButton,  &recentButton,      &historyButton,        &countryEditor,
        &languageEditor,     &codecFilterBox,   &bitrateFilterBox,  &qualityPolicyBox,     &resetFiltersButton,
        &stationList,        &stationNameLabel, &nowPlayingCaption, &nowPlayingTitleLabel, &nowPlayingArtistLabel,
        &stationDetailLabel, &playButton,       &favoriteButton};
    for (auto* child : children)
        addAndMakeVisible(child);
    // `addAndMakeVisible` has just shown every child, so the filter controls are hidden again to
    // match `filtersVisible`, which starts false. The casts give the braced list one element type.
    for (juce::Component* filter :
         {static_cast<juce::Component*>(&countryEditor), static_cast<juce::Component*>(&languageEditor),
          static_cast<juce::Component*>(&codecFilterBox), static_cast<juce::Component*>(&bitrateFilterBox),
          static_cast<juce::Component*>(&qualityPolicyBox), static_cast<juce::Component*>(&resetFiltersButton)})
        filter->setVisible(false);

    stationList.setRowHeight(58);
    stationList.getVerticalScrollBar().setSingleStepSize(20.0 / 58.0);
    stationList.getHorizontalScrollBar().setSingleStepSize(58.0);
    stationList.setColour(juce::ListBox::backgroundColourId, palette::background());
    stationList.setOutlineThickness(0);

    // Comes after the boxes are filled, because the stored policy is put into `qualityPolicyBox`,
    // which needs its items by then.
    loadState();
    updateFilterControls();
    keepTimerWhileNeeded();
    refreshTopStations();
}

RadioPanel::~RadioPanel()
{
    // The lookups' transfers are cut at once. One left running would outlive the page, and at a quit
    // the process's exit would destroy what it still uses.
    lookups.stopAll();
    // A read still under way ends by itself, a few hundred ms at its bound: it is taken in, with the
    // changes made meanwhile, so that the file ends holding every change the page showed.
    going = true;
    takeInStateRead();
    // A `std::thread` destroyed while still joinable ends the process, so no path may leave the
    // destructor with the reader unjoined.
    if (stateReader.joinable())
        stateReader.join();
    // Each change saves as it is made, so the file holds the last state once this is done.
    saveLastState();
    // `setLookAndFeel` does not take ownership: the chips let go of the shared object here, so
    // that none still refers to it when it is destroyed.
    for (auto* chip : {&discoverButton, &favoritesButton, &recentButton, &historyButton, &jazzButton, &classicalButton,
                       &electronicButton, &newsButton})
        chip->setLookAndFeel(nullptr);
    stopTimer();
    directory.stopCurrentJob();
    // Both models are held by reference and are not owned by the page; left registered, they would
    // call a destroyed listener at their next change.
    devices.removeChangeListener(this);
    transport.removeChangeListener(this);
}

bool RadioPanel::isLinkFollower() const { return transport.linkNode.joined.load() != 0; }

// The sender is ignored: a change in either model refreshes the hero, and may also mean that a
// station started or stopped, which decides whether the timer is needed.
void RadioPanel::changeListenerCallback(juce::ChangeBroadcaster*)
{
    updateHero();
    keepTimerWhileNeeded();
}

// The timer follows a playing station (its titles, artwork and history) wherever the page is, and
// keeps the page's hero current while it is shown; hidden with nothing playing, it has nothing to do.
void RadioPanel::keepTimerWhileNeeded()
{
    if (isVisible() || transport.isRadioActive())
    {
        // An interval of 83 ms gives about 12 ticks a second. A running timer is left alone, so
        // frequent change messages do not restart its interval.
        if (!isTimerRunning())
            startTimer(83);
    }
    else if (isTimerRunning())
    {
        // One last tick before the timer stops, so that `timerCallback` still sees that the
        // station has ended while the page is hidden.
        timerCallback();
        stopTimer();
    }
}

void RadioPanel::visibilityChanged()
{
    // A page shown with its timer stopped is brought up to date at once instead of 83 ms later.
    // This has to come before `keepTimerWhileNeeded`, which starts the timer and would make the
    // test false.
    if (isVisible() && !isTimerRunning())
        timerCallback();
    keepTimerWhileNeeded();
}

// Derives the visibility, enabling and caption of the filter controls from the view,
// `filtersVisible` and the filters in use, so it can be called again at any time. It sets no
// bounds: a caller that changed `filtersVisible` must also call `resized`.
void RadioPanel::updateFilterControls()
{
    const bool discover = view == Discover;
    for (auto* chip : {&jazzButton, &classicalButton, &electronicButton, &newsButton, &filtersButton})
        chip->setVisible(discover);
    filtersButton.setToggleState(filtersVisible, juce::dontSendNotification);
    const juce::String caption = hasActiveFilters() ? "FILTERS ON" : "FILTERS";
    if (filtersButton.getButtonText() != caption)
    {
        filtersButton.setButtonText(caption);
        filtersButton.repaint();
    }
    // The row needs both the DISCOVER view and the open state, whereas the layout goes by
    // `filtersVisible` alone.
    const bool rowShown = discover && filtersVisible;
    for (juce::Component* filter :
         {static_cast<juce::Component*>(&countryEditor), static_cast<juce::Component*>(&languageEditor),
          static_cast<juce::Component*>(&codecFilterBox), static_cast<juce::Component*>(&bitrateFilterBox),
          static_cast<juce::Component*>(&qualityPolicyBox), static_cast<juce::Component*>(&resetFiltersButton)})
        filter->setVisible(rowShown);
    for (juce::Component* filter :
         {static_cast<juce::Component*>(&countryEditor), static_cast<juce::Component*>(&languageEditor),
          static_cast<juce::Component*>(&codecFilterBox), static_cast<juce::Component*>(&bitrateFilterBox)})
        filter->setEnabled(discover);
    resetFiltersButton.setEnabled(discover && hasActiveFilters());
}

// The 172 is the sum of the strips `resized` cuts above the hero: 30 + 18 + 7 + 36 + 8 + 31 + 4 +
// 28 + 10. An open filter row adds 34 + 10, giving 216. The outer 20 is the page margin, so a tall
// enough page has its hero at 192 or 236.
int RadioPanel::heroTop() const { return 20 + std::min(std::max(0, getHeight() - 40), filtersVisible ? 216 : 172); }

int RadioPanel::listPanelTop() const
{
    const int top = heroTop();
    // `top - 20` is the height already used inside the margin, so the hero gets what is left, up
    // to 224. On a page 900 high with the filters closed: 192 + 224 + 14 = 430.
    return top + std::min(std::max(0, getHeight() - 40) - (top - 20), 224) + 14;
}

void RadioPanel::resized()
{
    auto area = getLocalBounds().reduced(20);
    area.setSize(std::max(0, getWidth() - 40), std::max(0, getHeight() - 40));
    titleLabel.setBounds(takeTop(area, 30));
    subtitleLabel.setBounds(takeTop(area, 18));
    takeTop(area, 7);

    auto row = takeTop(area, 36);
    // The field takes the row less 360 pixels for the buttons, but at least 340 while the row has
    // them. A 960-pixel row gives it 600; a 500-pixel row gives it 340, and the buttons to its
    // right are cut short or end up empty.
    searchEditor.setBounds(takeLeft(row, std::min(row.getWidth(), std::max(340, row.getWidth() - 360))));
    takeLeft(row, 8);
    searchButton.setBounds(takeLeft(row, 112));
    takeLeft(row, 8);
    topStationsButton.setBounds(takeLeft(row, 128));
    takeLeft(row, 8);
    filtersButton.setBounds(takeLeft(row, 104));

    takeTop(area, 8);
    row = takeTop(area, 31);
    // A null component stands for a gap: its width is cut from the row and nothing is placed
    // there. The genre and filter rows below work the same way.
    const std::pair<juce::Component*, int> viewRow[] = {
        {&discoverButton, 100}, {nullptr, 10}, {&favoritesButton, 104}, {nullptr, 10},
        {&recentButton, 78},    {nullptr, 10}, {&historyButton, 90}};
    for (const auto& [component, width] : viewRow)
    {
        const auto cell = takeLeft(row, width);
        if (component != nullptr)
            component->setBounds(cell);
    }

    takeTop(area, 4);
    row = takeTop(area, 28);
    const std::pair<juce::Component*, int> genreRow[] = {
        {nullptr, 88}, {&jazzButton, 68},       {nullptr, 10}, {&classicalButton, 92},
        {nullptr, 10}, {&electronicButton, 96}, {nullptr, 10}, {&newsButton, 68}};
    for (const auto& [component, width] : genreRow)
    {
        const auto cell = takeLeft(row, width);
        if (component != nullptr)
            component->setBounds(cell);
    }

    takeTop(area, 10);
    const std::pair<juce::Component*, int> filterRow[] = {
        {&countryEditor, 160},    {nullptr, 7}, {&languageEditor, 150},   {nullptr, 7},
        {&codecFilterBox, 140},   {nullptr, 7}, {&bitrateFilterBox, 145}, {nullptr, 7},
        {&qualityPolicyBox, 190}, {nullptr, 7}, {&resetFiltersButton, 92}};
    if (filtersVisible)
    {
        row = takeTop(area, 34);
        for (const auto& [component, width] : filterRow)
        {
            const auto cell = takeLeft(row, width);
            if (component != nullptr)
                component->setBounds(cell);
        }
        takeTop(area, 10);
    }
    else
    {
        for (const auto& [component, width] : filterRow)
            if (component != nullptr)
                component->setBounds({});
    }

    const auto hero = takeTop(area, 224);
    // With the usual left edge of 20 this is 20 + 18 + 170 = 208, the x at which the buttons below
    // are fixed; change them together. The 176 kept free on the right holds the artwork slot: on a
    // page 1000 wide the text runs from 208 to 804 and the slot starts at 814.
    const int textX = hero.getX() + 18 + std::min(std::max(0, hero.getWidth() - 36), 170);
    const int textWidth = std::max(0, hero.getRight() - 176 - textX);
    auto column = juce::Rectangle<int>(textX, hero.getY() + 18, textWidth, std::max(0, hero.getHeight() - 36));
    stationNameLabel.setBounds(takeTop(column, 32));
    stationDetailLabel.setBounds(takeTop(column, 18));
    takeTop(column, 4);
    nowPlayingCaption.setBounds(takeTop(column, 14));
    nowPlayingTitleLabel.setBounds(takeTop(column, 28));
    nowPlayingArtistLabel.setBounds(takeTop(column, 18));
    favoriteButton.setBounds(208, hero.getBottom() - 82, 126, 32);
    playButton.setBounds(344, hero.getBottom() - 82, 138, 32);

    takeTop(area, 14);
    // Leaves room for the list panel's header, which is painted and not a child. `listPanelTop` is
    // the y just above this strip.
    takeTop(area, 42);
    stationList.setBounds(area.reduced(8, 2));
}

void RadioPanel::restoreChildVisibility()
{
    // Shows everything first and then lets `updateFilterControls` hide what the view and the
    // filter row do not call for; in the other order the hidden controls would reappear.
    for (auto* child : getChildren())
        child->setVisible(true);
    updateFilterControls();
}

void RadioPanel::mouseUp(const juce::MouseEvent& event)
{
    // While the artwork is enlarged the children are hidden, so a click anywhere reaches the page
    // and closes it. The early return keeps that same click from opening it again when it lands on
    // the slot.
    if (artworkExpanded)
    {
        artworkExpanded = false;
        restoreChildVisibility();
        resized();
        repaint();
        return;
    }
    // The slot is 132 pixels square and 28 below the hero's top. On a page 1000 wide with the
    // filters closed it covers x 814 to 946 and y 220 to 352. Only a track cover can be enlarged.
    const juce::Rectangle<int> slot(std::max(0, getWidth() - 40) - 146, heroTop() + 28, 132, 132);
    if (trackArtwork.isValid() && slot.contains(event.getPosition()))
    {
        artworkExpanded = true;
        for (auto* child : getChildren())
            child->setVisible(false);
        repaint();
    }
}
} // namespace lumentide::ui
