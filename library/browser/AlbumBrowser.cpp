/*
 * Builds the library browser, wires its controls and takes it down again; the filtering, scanning,
 * note and playlist work they start is called from here. The constructor prepares the children,
 * connects them, reads the lists and selects a first source, then posts firstShow, which applies
 * the launch mode and the initial search. Filter state lives twice, as a number and as a combo box
 * id, and the code here changes both together. Callbacks that can outlive the browser hold a weak
 * pointer or the model gate, and the destructor closes that gate before it stops the workers.
 */
#include "library/browser/AlbumBrowser.h"

#include "library/browser/LibraryDialogWindow.h"
#include "library/browser/LibraryNavLookAndFeel.h"
#include "library/browser/LibraryWorkers.h"
#include "library/reference/ReferenceConsole.h"
#include "platform/files/DriveFolders.h"
#include "platform/files/FileStatus.h"
#include "platform/ui/Palette.h"
#include "playback/model/TransportModel.h"

namespace lumentide::ui
{
namespace
{
void styleCaption(juce::Label& label, juce::Colour colour, float height, bool bold)
{
    label.setColour(juce::Label::textColourId, colour);
    label.setFont(juce::Font(height, bold ? juce::Font::bold : juce::Font::plain));
}

void styleEditor(juce::TextEditor& editor, juce::Colour background, juce::Colour focusedOutline)
{
    editor.setColour(juce::TextEditor::backgroundColourId, background);
    editor.setColour(juce::TextEditor::textColourId, palette::textBright());
    editor.setColour(juce::TextEditor::outlineColourId, palette::rule());
    editor.setColour(juce::TextEditor::focusedOutlineColourId, focusedOutline);
}

// Item ids start at 1 because JUCE uses id 0 for "nothing selected". The first item is chosen
// without a notification, so building the box starts no filtering.
void styleFilterBox(juce::ComboBox& box, const juce::StringArray& items)
{
    box.addItemList(items, 1);
    box.setSelectedId(1, juce::dontSendNotification);
    box.setColour(juce::ComboBox::backgroundColourId, palette::cardHover());
    box.setColour(juce::ComboBox::textColourId, palette::textBright());
    box.setColour(juce::ComboBox::outlineColourId, palette::rule());
    box.setColour(juce::ComboBox::arrowColourId, palette::accent().withAlpha(0.82f));
}

// All four colours come from one tint: a faint ground when off, a stronger one of the caller's
// choice when on, and full colour for the text in both states.
void styleTintedButton(juce::TextButton& button, juce::Colour colour, float onAlpha)
{
    button.setColour(juce::TextButton::buttonColourId, colour.withAlpha(0.09f));
    button.setColour(juce::TextButton::buttonOnColourId, colour.withAlpha(onAlpha));
    button.setColour(juce::TextButton::textColourOffId, colour);
    button.setColour(juce::TextButton::textColourOnId, colour);
}

void styleList(juce::ListBox& list, juce::Colour background, int rowHeight)
{
    list.setColour(juce::ListBox::backgroundColourId, background);
    list.setRowHeight(rowHeight);
}
} // namespace

AlbumBrowser::AlbumBrowser(TransportModel& transportModel, LibraryLaunchMode mode, juce::String search)
    : transport(transportModel), launchMode(mode), initialSearch(std::move(search))
{
    // The chooser works asynchronously, so the fileChooser member must keep it alive until the
    // user answers; a new call replaces the one before. When the user cancels, done still runs and
    // is given an empty file, so it has to cope with that.
    launchFolderChooser = [this](const juce::File& start, std::function<void(const juce::File&)> done)
    {
        fileChooser =
            std::make_unique<juce::FileChooser>("Choose the folder that contains your music", start, "*", true);
        fileChooser->launchAsync(
            juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
            [done = std::move(done)](const juce::FileChooser& chooser) { done(chooser.getResult()); });
    };
    buildChildren();
    styleChildren();

    // The browser owns this look-and-feel while the chips merely point to it, which is why the
    // destructor detaches the chips first.
    navLookAndFeel = std::make_unique<LibraryNavLookAndFeel>();
    const std::pair<juce::TextButton*, const char*> chips[] = {{&collectionButton, "collection"},
                                                               {&favoritesButton, "favorites"},
                                                               {&referenceButton, "reference"},
                                                               {&playlistsButton, "playlists"}};
    for (const auto& [chip, id] : chips)
    {
        chip->setComponentID(id);
        chip->setLookAndFeel(navLookAndFeel.get());
    }

    connectHandlers();
    connectPlaylistHandlers();
    // A worker left running past the browser's end keeps its copy of this: the gate, closed by the
    // destructor, keeps it from asking a model that may be gone by then.
    modelGate->model = &transport;
    networkAlbumPlaying = [gate = modelGate]
    {
        // The lock is held for the whole question, so the destructor cannot clear the model
        // between the null check and the calls. Once it is cleared, the answer is false.
        const juce::ScopedLock lock(gate->lock);
        return gate->model != nullptr && gate->model->isNetworkTrack() && gate->model->isPlaying();
    };
    // buildChildren has made each child visible, so these controls must be hidden afterwards.
    for (auto* hidden : {&newPlaylistButton, &playlistOptionsButton, &renameButton, &deleteButton, &addToPlaylistButton,
                         &removeTrackButton})
        hidden->setVisible(false);

    loadLibraryLists();
    rebuildRoots();

    subtitleLabel.setText("Add a music folder, drop one here, or open Favorites", juce::dontSendNotification);
    favoriteButton.setEnabled(false);
    markReferenceButton.setEnabled(false);
    removeButton.setEnabled(false);

    // This has to come after the lists are loaded and the roots rebuilt, since before that there
    // are no rows to select.
    selectFirstLocalSource(); // the roots model opens it

    // Posted rather than called, so that the code creating the browser finishes its own setup
    // before the launch mode and the search take effect. The weak pointer covers a browser deleted
    // before the message arrives.
    juce::MessageManager::callAsync(
        [safe = juce::Component::SafePointer<AlbumBrowser>(this)]
        {
            if (safe != nullptr)
                safe->firstShow();
        });
}

void AlbumBrowser::buildChildren()
{
    // The grid is a member, so the false keeps the viewport from deleting it as well.
    albumViewport.setViewedComponent(&albumGrid, false);
    rootList.setModel(&rootsModel);
    trackList.setModel(&trackModel);
    momentList.setModel(&momentModel);

    addAndMakeVisible(rootList);
    addAndMakeVisible(albumViewport);
    addAndMakeVisible(trackList);
    for (auto* label : {&titleLabel, &subtitleLabel, &albumTitleLabel, &albumInfoLabel, &summaryLabel,
                        &albumDetailLabel, &listenForLabel, &yourMomentsLabel, &listeningNotesLabel})
        addAndMakeVisible(label);
    addAndMakeVisible(searchEditor);
    addAndMakeVisible(notesEditor);
    addAndMakeVisible(momentNoteEditor);
    for (auto* button :
         {&backButton,        &albumsButton,          &refreshButton,       &playButton,     &closeButton,
          &collectionButton,  &addSourceButton,       &sourceOptionsButton, &removeButton,   &favoritesButton,
          &referenceButton,   &referenceToolsButton,  &playlistsButton,     &favoriteButton, &markReferenceButton,
          &newPlaylistButton, &playlistOptionsButton, &renameButton,        &deleteButton,   &addToPlaylistButton,
          &removeTrackButton})
        addAndMakeVisible(button);
    addAndMakeVisible(filterLabel);
    addAndMakeVisible(technicalLabel);
    addAndMakeVisible(technicalStatusLabel);
    addAndMakeVisible(collectionFilterBox);
    addAndMakeVisible(formatFilterBox);
    for (auto& role : roleButtons)
        addAndMakeVisible(role);
    addAndMakeVisible(momentList);
    addAndMakeVisible(saveMomentButton);
    addAndMakeVisible(removeMomentButton);
    addAndMakeVisible(momentsButton);
}

void AlbumBrowser::styleChildren()
{
    const auto bright = palette::textBright(), dim = palette::textDim(), teal = palette::accent();
    titleLabel.setText("LUMENTIDE MUSIC", juce::dontSendNotification);
    styleCaption(titleLabel, bright, 21.0f, true);
    subtitleLabel.setColour(juce::Label::textColourId, dim);
    styleCaption(albumTitleLabel, bright, 30.0f, true);
    styleCaption(albumInfoLabel, teal.withAlpha(0.94f), 13.0f, false);
    styleCaption(summaryLabel, palette::amber().withAlpha(0.92f), 10.5f, true);
    styleCaption(albumDetailLabel, teal.withAlpha(0.9f), 10.5f, false);
    const std::pair<juce::Label*, const char*> captions[] = {{&listenForLabel, "LISTEN FOR"},
                                                             {&yourMomentsLabel, "YOUR MOMENTS"},
                                                             {&listeningNotesLabel, "LISTENING NOTES"},
                                                             {&filterLabel, "FILTER"},
                                                             {&technicalLabel, "TECHNICAL"},
                                                             {&technicalStatusLabel, "TECH INDEX | READY"}};
    for (const auto& [label, text] : captions)
    {
        label->setText(text, juce::dontSendNotification);
        styleCaption(*label, dim, 10.5f, true);
    }
    technicalStatusLabel.setJustificationType(juce::Justification::centredRight);

    styleList(rootList, palette::cardBase(), 48);
    styleList(trackList, palette::cardHover(), 42);
    styleList(momentList, palette::cardHover(), 32);
    trackList.getViewport()->setScrollBarsShown(true, false);
    trackList.getViewport()->setScrollBarThickness(15);
    auto& trackBar = trackList.getVerticalScrollBar();
    // Without auto-hide the bar stays in place even when all tracks fit.
    trackBar.setAutoHide(false);
    trackBar.setColour(juce::ScrollBar::backgroundColourId, palette::background().withAlpha(0.92f));
    trackBar.setColour(juce::ScrollBar::trackColourId, palette::cardHover());
    trackBar.setColour(juce::ScrollBar::thumbColourId, teal.withAlpha(0.86f));
    albumViewport.setScrollBarsShown(true, false);
    albumViewport.getVerticalScrollBar().setColour(juce::ScrollBar::thumbColourId, teal.withAlpha(0.58f));

    searchEditor.setTextToShowWhenEmpty("Search albums or tracks...", dim);
    styleEditor(searchEditor, palette::cardBase(), teal.withAlpha(0.72f));
    const auto noteGround = palette::background().withAlpha(0.58f), noteFocus = palette::amber().withAlpha(0.78f);
    notesEditor.setTextToShowWhenEmpty("What do you hear, remember or love about this record?", dim.withAlpha(0.68f));
    notesEditor.setMultiLine(true, true);
    notesEditor.setReturnKeyStartsNewLine(true);
    notesEditor.setScrollbarsShown(true);
    // Typed or pasted, a note stays within its file's bound: a character takes at most 4 bytes there.
    notesEditor.setInputRestrictions(static_cast<int>(maxAlbumNoteBytes / 4));
    styleEditor(notesEditor, noteGround, noteFocus);
    momentNoteEditor.setTextToShowWhenEmpty("Optional note for this moment...", dim.withAlpha(0.72f));
    momentNoteEditor.setMultiLine(false);
    styleEditor(momentNoteEditor, noteGround, noteFocus);

    styleFilterBox(collectionFilterBox, {"All albums", "Lossless", "DSD", "Recent", "Rediscover"});
    styleFilterBox(formatFilterBox,
                   {"Any format", "Hi-Res", "192 kHz+", "DSD64", "DSD128+", "DSD256+", "Multichannel", "PCM"});

    styleTintedButton(albumsButton, teal, 0.16f);
    sourceOptionsButton.setTooltip("Source options");
    sourceOptionsButton.setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    sourceOptionsButton.setColour(juce::TextButton::buttonOnColourId, teal.withAlpha(0.07f));
    sourceOptionsButton.setColour(juce::TextButton::textColourOffId, dim);
    sourceOptionsButton.setColour(juce::TextButton::textColourOnId, teal);
    styleTintedButton(favoriteButton, teal, 0.18f);
    styleTintedButton(markReferenceButton, palette::amber(), 0.18f);
    for (auto* chip : {&collectionButton, &favoritesButton, &referenceButton, &playlistsButton})
    {
        chip->setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        chip->setColour(juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    }
    const char* roles[] = {"VOCALS", "BASS", "STAGE", "DYNAMICS", "DECAY"};
    // Index i ties three things together: the caption here, the button, and the dnaRoles entry
    // that the click handler writes. The order of the captions must therefore not change on its
    // own.
    for (size_t i = 0; i < roleButtons.size(); ++i)
    {
        roleButtons[i].setButtonText(roles[i]);
        // JUCE flips the toggle before it calls onClick, so the handler already reads the new
        // state.
        roleButtons[i].setClickingTogglesState(true);
    }
    removeMomentButton.setEnabled(false);
}

// The handlers capture this without a weak pointer because the children that hold them are members
// and end with the browser. The menus and posted messages further down can outlive it and need
// one.
void AlbumBrowser::connectHandlers()
{
    // Controls whose work belongs to the scan, detail, notes, playlist, NAS and reference console
    // code stay unconnected until that code is here: a click on them does nothing.
    notesEditor.onTextChange = [this]
    {
        // A change made while noteLoading is set, or without an available album folder, neither
        // marks the note dirty nor starts the timer.
        if (noteLoading || !folderAvailable(currentAlbum))
            return;
        noteDirty = true;
        // Each change restarts the countdown, so timerCallback comes only once typing has paused
        // for 650 ms, not after each key.
        startTimer(650);
    };
    momentsButton.onClick = [this]
    {
        saveAlbumNote();
        momentsShown = !momentsShown;
        updateAlbumActionButtons(); // hidden again, the caption counts the album's moments
        resized();
    };
    searchEditor.onTextChange = [this] { applyFilters(); };
    collectionFilterBox.onChange = [this]
    {
        // The box ids and the filter numbers are one apart: ids 2 to 5 stand for filters 3 to 6.
        // Choosing "DSD", id 3, sets filter 4, the same pair that applyLaunchMode uses for its Dsd
        // mode, so both places must change together.
        switch (collectionFilterBox.getSelectedId())
        {
        case 2:
            collectionFilter = 3;
            break;
        case 3:
            collectionFilter = 4;
            break;
        case 4:
            collectionFilter = 5;
            break;
        case 5:
            collectionFilter = 6;
            break;
        // Taken for "All albums" and also for an empty selection, which is put back to the first
        // item. setComboId does not notify, so this handler is not entered again.
        default:
            collectionFilter = 0;
            setComboId(collectionFilterBox, 1);
            break;
        }
        applyFilters();
    };
    // Here the filter is simply the id less one: "DSD64" is the fourth item and gives filter 3.
    // Reordering the items would change the meaning of the numbers in applyLaunchMode.
    formatFilterBox.onChange = [this] { setFormatFilter(formatFilterBox.getSelectedId() - 1); };
    for (size_t i = 0; i < roleButtons.size(); ++i)
        roleButtons[i].onClick = [this, i]
        {
            // Without an available folder the click leaves dnaRoles as it was; the save and the
            // refresh of the buttons run either way.
            if (folderAvailable(currentAlbum))
                dnaRoles[i] = roleButtons[i].getToggleState();
            saveDnaRoles();
            refreshDnaButtons();
        };
    momentNoteEditor.onTextChange = [this] { momentHintShown = false; };
    saveMomentButton.onClick = [this] { captureMoment(); };
    removeMomentButton.onClick = [this] { removeSelectedMoment(); };
    closeButton.onClick = [this] { closeLibraryWindow(); };
    addSourceButton.onClick = [this]
    {
        // The mode is looked at on each click, so one button serves both the network and the local
        // view.
        if (networkMode)
            chooseNasFolder({});
        else
            chooseLibraryFolder();
    };
    refreshButton.onClick = [this] { reconnectSelectedSource(); };
    sourceOptionsButton.onClick = [this] { showSourceOptionsMenu(); };
    removeButton.onClick = [this] { removeSelectedSource(); };
    backButton.onClick = [this] { goBack(); };
    albumsButton.onClick = [this] { closeAlbumDetail(); };
    collectionButton.onClick = [this] { showAlbumsView(); };
    favoritesButton.onClick = [this] { showFavoritesView(); };
    referenceButton.onClick = [this] { showReferenceView(); };
    referenceToolsButton.onClick = [this] { openReferenceConsole(); };
    playButton.onClick = [this] { playSelectedAlbum(); };
    favoriteButton.onClick = [this] { toggleAlbumList(LibraryList::albumFavorites); };
    markReferenceButton.onClick = [this] { toggleAlbumList(LibraryList::references); };
    playlistOptionsButton.onClick = [this] { showPlaylistOptionsMenu(); };
}

// The order matters. The note is saved while the editor and the album state still exist, and the
// timer is stopped before the workers are. The gate is closed ahead of the stopping too, so a
// worker that is left running can no longer reach the transport model.
AlbumBrowser::~AlbumBrowser()
{
    sharedLists->leave(*this);
    saveAlbumNote();
    // JUCE expects that no component still uses a look-and-feel when it is deleted, so the chips
    // let go of theirs before the reset.
    for (auto* chip : {&collectionButton, &favoritesButton, &referenceButton, &playlistsButton})
        chip->setLookAndFeel(nullptr);
    navLookAndFeel.reset();
    stopTimer();
    {
        // Waits for a question a worker is just asking, then makes all later ones answer false
        // without touching the model.
        const juce::ScopedLock lock(modelGate->lock);
        modelGate->model = nullptr;
    }
    // A worker that may sit in a call on a share is never waited for: the connect and reconnect
    // threads always ask shares, the others do while any share is listed. Each one left works on its
    // own copies and posts only through a weak reference.
    const std::pair<std::unique_ptr<juce::Thread>*, int> threads[] = {{&scanThread, workerStopLimit(1500)},
                                                                      {&cacheReadThread, 1500},
                                                                      {&artworkThread, workerStopLimit(1500)},
                                                                      {&technicalIndexThread, workerStopLimit(2500)},
                                                                      {&indexNamesThread, workerStopLimit(1500)},
                                                                      {&networkConnectThread, 0},
                                                                      {&networkWakeThread, 0}};
    // The threads are stopped one after another, so the limits can add up to a noticeable pause
    // when several are slow to end.
    for (const auto& [thread, limitMs] : threads)
        stopLibraryWorker(*thread, limitMs);
    for (auto* slot : shareSlots())
        stopLibraryWorker(slot->thread, 0);
    trackArtworkCache.clear();
    fileChooser.reset();
}

void AlbumBrowser::embedInShell()
{
    // Set before the layout and repaint below, so that both already run for an embedded browser.
    embedded = true;
    closeButton.setVisible(false);
    closeButton.setBounds({});
    titleLabel.setText("LUMENTIDE MUSIC", juce::dontSendNotification);
    resized();
    repaint();
}

// The launch mode goes first, because it may reset the filters and change the view; the search
// then narrows what that mode shows. With no initial search the keyboard focus is left as the mode
// set it.
void AlbumBrowser::firstShow()
{
    applyLaunchMode();
    if (initialSearch.isEmpty())
        return;
    // The true makes the editor report the change, which reaches applyFilters through
    // onTextChange.
    searchEditor.setText(initialSearch, true);
    searchEditor.grabKeyboardFocus();
    // With the whole text selected, the first key typed replaces the search.
    searchEditor.selectAll();
}

// Changes a box without notifying, so its onChange does not run. A caller therefore has to set the
// matching filter number and call applyFilters itself; this also lets the collection box's own
// handler correct its selection without a loop.
void AlbumBrowser::setComboId(juce::ComboBox& box, int id)
{
    if (box.getSelectedId() != id)
        box.setSelectedId(id, juce::dontSendNotification);
}

// Puts both filter numbers and both boxes back to their first choice. As the boxes change
// silently, nothing would be filtered again without the calls to applyFilters here.
void AlbumBrowser::clearBothFilters()
{
    collectionFilter = 0;
    setComboId(collectionFilterBox, 1);
    applyFilters();
    formatFilter = 0;
    setComboId(formatFilterBox, 1);
    applyFilters();
}

// Turns the launch mode into a view, filters and captions. Most modes return from their own case;
// Home, and DriveD without a volume, break out of the switch and share the plain library setup at
// the end. A mode that sets a filter must give the box the id its handler pairs with that number,
// or the box would show another choice than the one applied.
void AlbumBrowser::applyLaunchMode()
{
    const auto title = [this](const char* text) { titleLabel.setText(text, juce::dontSendNotification); };
    const auto subtitle = [this](const char* text) { subtitleLabel.setText(text, juce::dontSendNotification); };
    switch (launchMode)
    {
    case LibraryLaunchMode::Albums:
        view = 0;
        title("LUMENTIDE ALBUMS");
        subtitle("ALBUMS  |  browse the selected library source");
        clearBothFilters();
        return;
    case LibraryLaunchMode::Recent:
        title("LUMENTIDE RECENT");
        view = 0;
        // Filter 5 belongs to box id 4, "Recent", as in the handler of the collection box.
        collectionFilter = 5;
        setComboId(collectionFilterBox, 4);
        applyFilters();
        // Written after applyFilters, so this text is the one that stands when the case ends.
        subtitle("RECENT  |  albums heard in the last 30 days");
        return;
    case LibraryLaunchMode::HiRes:
        // Only the format changes; title, view and collection filter stay as they were.
        formatFilter = 1;
        setComboId(formatFilterBox, 2);
        applyFilters();
        return;
    case LibraryLaunchMode::Pcm:
        // Format ids are one above the filter, so filter 7 needs id 8, the last item, "PCM".
        formatFilter = 7;
        setComboId(formatFilterBox, 8);
        applyFilters();
        subtitle("PCM VIEW  |  cached technical index");
        return;
    case LibraryLaunchMode::Dsd:
        collectionFilter = 4;
        setComboId(collectionFilterBox, 3);
        applyFilters();
        return;
    case LibraryLaunchMode::Folders:
        title("LUMENTIDE FOLDERS");
        view = 0;
        subtitle("LIBRARY SOURCES  |  choose, add, remove or refresh a music location");
        rootList.grabKeyboardFocus();
        return;
    case LibraryLaunchMode::DriveC:
        scanRoot(platform::primaryDriveFolder().getFullPathName(), false);
        return;
    case LibraryLaunchMode::DriveD:
        // Without a mounted data volume the mode acts as Home.
        if (const auto volume = platform::secondaryDriveFolder(); volume.isDirectory())
        {
            scanRoot(volume.getFullPathName(), false);
            return;
        }
        break;
    case LibraryLaunchMode::Network:
        showNetworkView();
        return;
    case LibraryLaunchMode::Artists:
        // The argument picks the index: 1 for artists, 2 for genres and 3 for playlists.
        showIndexView(1);
        return;
    case LibraryLaunchMode::Genres:
        showIndexView(2);
        return;
    case LibraryLaunchMode::Playlists:
        showIndexView(3);
        return;
    case LibraryLaunchMode::Favorites:
        view = 0;
        showFavoritesView();
        return;
    case LibraryLaunchMode::Home:
        break;
    }
    view = 0;
    title("LUMENTIDE MUSIC LIBRARY");
    clearBothFilters();
}

void AlbumBrowser::showSourceOptionsMenu()
{
    juce::PopupMenu menu;
    menu.addItem(1, "Refresh this source", selectedRoot.isNotEmpty());
    // Removing needs more than a selection: a root can be open without being a saved source, as
    // when a drive mode scans it directly.
    menu.addItem(2, "Remove this source from Lumentide", selectedRoot.isNotEmpty() && isLibrarySource(selectedRoot));
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&sourceOptionsButton),
                       [safe = juce::Component::SafePointer<AlbumBrowser>(this)](int result)
                       {
                           // The menu answers later, when the browser may be gone. Dismissing it
                           // gives result 0, which matches neither item.
                           if (safe == nullptr)
                               return;
                           if (result == 1)
                               safe->reconnectSelectedSource();
                           else if (result == 2)
                               safe->removeSelectedSource();
                       });
}

void AlbumBrowser::showPlaylistOptionsMenu()
{
    const int row = rootList.getSelectedRow();
    // The selected row serves as an index into playlistFiles. No selection gives -1, and that or a
    // row past the list greys out both items, so neither action starts without a playlist.
    const bool playlistSelected = row >= 0 && row < playlistFiles.size();
    juce::PopupMenu menu;
    menu.addItem(1, "Rename playlist", playlistSelected);
    menu.addItem(2, "Delete playlist", playlistSelected);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&playlistOptionsButton),
                       [safe = juce::Component::SafePointer<AlbumBrowser>(this)](int result)
                       {
                           if (safe == nullptr)
                               return;
                           if (result == 1)
                               safe->renameSelectedPlaylist();
                           else if (result == 2)
                               safe->deleteSelectedPlaylist();
                       });
}

void AlbumBrowser::openReferenceConsole()
{
    auto console = std::make_unique<ReferenceConsole>(transport);
    // Sized before it is handed over, because the dialog window takes its first size from its
    // content.
    console->setSize(1380, 780);
    launchLibraryDialogWindow(std::move(console), "Lumentide Reference Listening", this);
}

void AlbumBrowser::closeLibraryWindow()
{
    // A browser outside a dialog window, such as an embedded one, finds no such parent and the
    // call does nothing. A window started with launchAsync is deleted by JUCE once its modal state
    // ends, and its content goes with it.
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState(0);
}

bool AlbumBrowser::isInterestedInFileDrag(const juce::StringArray& files)
{
    // One usable path is enough to accept the drag. A name that is not UTF-8 counts as usable here
    // so that the drop arrives and can be refused with a message, instead of being ignored without
    // a word.
    for (const auto& path : files)
        if (juce::File::isAbsolutePath(path) && (juce::File(path).exists() || platform::holdsNameNotUtf8(path)))
            return true;
    return false;
}

void AlbumBrowser::fileDragEnter(const juce::StringArray&, int, int)
{
    // The flag must also be cleared in filesDropped, since a drop need not be followed by
    // fileDragExit.
    dragHover = true;
    repaint();
}

void AlbumBrowser::fileDragExit(const juce::StringArray&)
{
    dragHover = false;
    repaint();
}

void AlbumBrowser::filesDropped(const juce::StringArray& files, int, int)
{
    dragHover = false;
    repaint();
    // Only the first path counts; a file stands for its folder.
    auto path = files.isEmpty() ? juce::String() : files[0];
    // An empty or relative path is dropped silently; it names no definite place on disk.
    if (path.isEmpty() || !juce::File::isAbsolutePath(path))
        return;
    // A name that is not UTF-8 is refused with a box, not taken for the folder around it.
    if (platform::holdsNameNotUtf8(path))
    {
        addLocalSource(path);
        return;
    }
    // Dropping "/music/A/01.flac" adds "/music/A". A path that does not exist is also replaced by
    // its parent, which is why the result is checked once more before it is added.
    if (!juce::File(path).isDirectory())
        path = juce::File(path).getParentDirectory().getFullPathName();
    if (folderExists(path))
        addLocalSource(path);
}
} // namespace lumentide::ui
