/*
 * Connects the album browser to network shares, saves them as sources and brings saved ones back
 * online. A connect the user asks for runs on NetworkConnectThread and ends in
 * networkConnectFinished, which saves the source, loads its cache and starts a scan. Saved shares
 * are retried by NetworkWakeThread, which reports each result to networkWakeFinished. The threads
 * work on copies and post their results to the message thread, where the lists, labels and states
 * are touched. connectAsk identifies the current connect, so that a result from a finished or
 * called-off one is ignored.
 */
#include "library/browser/AlbumBrowser.h"

#include "library/browser/LibraryDialogWindow.h"
#include "library/browser/LibraryWorkers.h"
#include "library/nas/NetworkPaths.h"
#include "platform/ui/Palette.h"
#include "platform/system/ThreadName.h"
#include "platform/ui/UiNotifier.h"

namespace lumentide::ui
{
namespace
{
// How many attempts the automatic reconnect makes per share.
constexpr int wakeAttempts = 4;

// A thread that has ended leaves its object behind, so a non-null pointer alone does not mean that
// a connect or wake is under way.
bool isRunning(const std::unique_ptr<juce::Thread>& thread) { return thread != nullptr && thread->isThreadRunning(); }
} // namespace

// Connects one share for the user. Works on its own copies; the weak reference to the browser is
// taken on the message thread when the thread is made.
class AlbumBrowser::NetworkConnectThread : public juce::Thread
{
public:
    NetworkConnectThread(AlbumBrowser& owner, std::shared_ptr<platform::ShareAsk> shareAsk, juce::String sharePath,
                         juce::String userName, juce::String secret, bool anonymousLogin, bool remember, bool alert,
                         bool storedCredential)
        : juce::Thread("Lumentide NAS Connect"),
          browser(&owner),
          ask(std::move(shareAsk)),
          share(std::move(sharePath)),
          user(std::move(userName)),
          password(std::move(secret)),
          anonymous(anonymousLogin),
          rememberCredentials(remember),
          alertOnFailure(alert),
          useStoredCredential(storedCredential)
    {
    }

    void run() override
    {
        platform::showCurrentThreadName(getThreadName().toStdString());
        if (useStoredCredential)
        {
            // The stored credential takes the place of whatever was passed in. With none to read,
            // the login is anonymous rather than refused.
            user = password = {};
            anonymous = !readStoredCredential(shareRootOf(share), user, password);
        }
        // From here on it waits on the share, for the ask the browser watches; the mount, bounded by
        // its own time, aside.
        const platform::ScopedShareAsk asking(ask);
        NetworkConnectResult result;
        {
            const platform::ShareCall waiting;
            result = connectNetworkShare(share, anonymous, user, password, rememberCredentials,
                                         [this] { return threadShouldExit(); });
        }
        if (threadShouldExit())
            return;
        // Taken only while it is still the browser's connect: one called off (its share removed)
        // saves nothing when the share answers.
        juce::MessageManager::callAsync(
            [safe = browser, ask = ask, done = std::move(result), alert = alertOnFailure]
            {
                if (safe != nullptr && safe->connectAsk == ask)
                    safe->networkConnectFinished(done, alert);
            });
    }

private:
    juce::Component::SafePointer<AlbumBrowser> browser;
    const std::shared_ptr<platform::ShareAsk> ask;
    const juce::String share;
    juce::String user, password;
    bool anonymous;
    const bool rememberCredentials, alertOnFailure, useStoredCredential;
};

// Reconnects saved shares one after the other, each up to four times, without ever showing a box.
class AlbumBrowser::NetworkWakeThread : public juce::Thread
{
public:
    NetworkWakeThread(AlbumBrowser& owner, juce::StringArray sharePaths)
        : juce::Thread("Lumentide NAS Auto Reconnect"), browser(&owner), shares(std::move(sharePaths))
    {
    }

    void run() override
    {
        platform::showCurrentThreadName(getThreadName().toStdString());
        for (const auto& share : shares)
        {
            if (threadShouldExit())
                return;
            juce::String user, password;
            // Read once per share and kept for all its attempts; without a stored credential the
            // share is tried as a guest.
            const bool anonymous = !readStoredCredential(shareRootOf(share), user, password);
            NetworkConnectResult result;
            // A share that stays away gets four connects with three pauses between them: the last
            // failure breaks out before the wait, and its result is the one reported.
            for (int attempt = 1; attempt <= wakeAttempts && !threadShouldExit(); ++attempt)
            {
                result =
                    connectNetworkShare(share, anonymous, user, password, false, [this] { return threadShouldExit(); });
                if (result.ok || attempt == wakeAttempts)
                    break;
                // Thread::wait can be ended early by notify, which stopThread sends, so a stop
                // need not sit out the pause.
                wait(wakeRetryPauseMs.load());
            }
            if (threadShouldExit())
                return;
            juce::MessageManager::callAsync(
                [safe = browser, share, ok = result.ok, root = result.root, message = result.message]
                {
                    if (safe != nullptr)
                        safe->networkWakeFinished(share, root, ok, message);
                });
        }
    }

private:
    juce::Component::SafePointer<AlbumBrowser> browser;
    const juce::StringArray shares;
};

void AlbumBrowser::startNetworkConnect(const juce::String& sharePath, bool anonymous, const juce::String& user,
                                       const juce::String& password, bool rememberCredentials, bool alertOnFailure,
                                       bool useStoredCredential)
{
    const auto share = normaliseNetworkPath(sharePath);
    if (share.isEmpty())
        return;
    // One connect at a time: a further one is refused, not queued, and the share it named keeps
    // its state.
    if (isRunning(networkConnectThread))
    {
        subtitleLabel.setText("NETWORK / NAS  |  Connection already in progress...", juce::dontSendNotification);
        return;
    }
    networkConnectThread.reset();
    connectPending = true;
    setNetworkState(share, NetworkState::Connecting);
    subtitleLabel.setText("NETWORK / NAS  |  Connecting " + share + " ...", juce::dontSendNotification);
    // A new ask for each attempt, set before the thread starts. The thread's result and the
    // silence callback both compare their copy with it; whichever comes first leads to
    // networkConnectFinished, which clears connectAsk, so the other no longer matches and is
    // dropped.
    connectAsk = std::make_shared<platform::ShareAsk>();
    connectShare = share;
    networkConnectThread = std::make_unique<NetworkConnectThread>(
        *this, connectAsk, share, user, password, anonymous, rememberCredentials, alertOnFailure, useStoredCredential);
    networkConnectThread->startThread(juce::Thread::Priority::normal);
    // A share that leaves the connect unanswered fails it within the bound, told as a failed connect
    // is; the thread is let go, and says nothing more.
    platform::watchShareSilence(
        connectAsk,
        [safe = juce::Component::SafePointer<AlbumBrowser>(this), ask = connectAsk, share, alertOnFailure]
        {
            if (safe == nullptr || safe->connectAsk != ask)
                return;
            stopLibraryWorker(safe->networkConnectThread, 0);
            NetworkConnectResult silent;
            silent.sharePath = share;
            silent.message = platform::shareNotAnsweringText;
            safe->networkConnectFinished(silent, alertOnFailure);
        });
}

void AlbumBrowser::networkConnectFinished(const NetworkConnectResult& result, bool alertOnFailure)
{
    if (connectAsk != nullptr)
        connectAsk->drop();
    connectAsk.reset();
    if (result.ok)
    {
        // A source that could not be saved is not opened as one.
        const bool saved = markNetworkSourceOnline(result.sharePath, result.root);
        // Read before it is cleared. A connect that saves its source while connectPending is off
        // brings it online but neither loads its cache nor scans it.
        const bool open = connectPending && saved;
        connectPending = false;
        if (open)
        {
            const auto root = juce::File(result.root).getFullPathName();
            // A share whose albums are shown keeps them in view while its cache is read again.
            loadAlbumCache(root, CacheRefused::nothing, root == selectedRoot && !albumFolders.isEmpty());
            // The scan is part of what the user asked: a share that leaves it unanswered is told.
            scanTellsSilence = alertOnFailure;
            scanRoot(root, true);
        }
        return;
    }
    // Offline in place of Connecting lets startNetworkWake pick a saved share up again.
    setNetworkState(result.sharePath, NetworkState::Offline);
    subtitleLabel.setText("NETWORK / NAS  |  OFFLINE  |  " + result.sharePath, juce::dontSendNotification);
    if (alertOnFailure)
        platform::showWarningBox("NAS connection failed", result.message.isNotEmpty()
                                                              ? result.message
                                                              : juce::String("The NAS/share is unavailable."));
    connectPending = false;
}

void AlbumBrowser::callOffConnectOf(const juce::String& share)
{
    if (connectAsk == nullptr || share.isEmpty() || !connectShare.equalsIgnoreCase(share))
        return;
    // The ask is cleared here at once, so even a result already posted but not yet run no longer
    // matches.
    connectAsk->drop();
    connectAsk.reset();
    connectPending = false;
    stopLibraryWorker(networkConnectThread, 0);
}

bool AlbumBrowser::markNetworkSourceOnline(const juce::String& sharePath, const juce::String& rootPath)
{
    const auto share = normaliseNetworkPath(sharePath);
    const auto rootText = rootPath.trim();
    if (share.isEmpty() || rootText.isEmpty() || !juce::File::isAbsolutePath(rootText))
        return false;
    // The full path loses a trailing slash: "/mnt/nas/music/" becomes "/mnt/nas/music". The text
    // as given then differs from root, and the chain below removes it from sources, so that the
    // folder is not listed under both spellings.
    const auto root = juce::File(rootText).getFullPathName();

    // Copied before the first change, which gives the share its new root. If the share moved from
    // /mnt/a to /mnt/b, sources loses /mnt/a and gains /mnt/b; if the root is the same, the test
    // for equal paths skips the removal and the chain goes on.
    juce::String oldRoot;
    if (const int index = findNetworkSourceByShare(share); index >= 0)
        oldRoot = lists.networkSources.getReference(index).root;
    // Each list is re-read, changed by this one entry and written back (other browsers share them). The
    // first change that cannot be saved is told and ends the attempt; the lists show what the files hold.
    const bool saved = changeNetworkSources({share, root, NetworkState::Online}, true)
                       && (oldRoot.isEmpty() || oldRoot.equalsIgnoreCase(root)
                           || changeLibraryList(LibraryList::sources, oldRoot, false))
                       && (rootText.equalsIgnoreCase(root) || changeLibraryList(LibraryList::sources, rootText, false))
                       && changeLibraryList(LibraryList::sources, root, true);
    // Set even when saving failed, because the share did connect. The false returned below keeps
    // networkConnectFinished from opening it.
    setNetworkState(share, NetworkState::Online);
    rebuildRoots();
    if (!saved)
    {
        subtitleLabel.setText("NETWORK / NAS  |  NOT SAVED  |  " + share, juce::dontSendNotification);
        return false;
    }

    subtitleLabel.setText(sourceDisplayName(root) + "  |  ONLINE", juce::dontSendNotification);
    albumTitleLabel.setText("Network source ready", juce::dontSendNotification);
    albumInfoLabel.setText("Saved locally. Library cache opens instantly on the next launch.",
                           juce::dontSendNotification);
    return true;
}

void AlbumBrowser::reconnectSelectedSource()
{
    if (selectedRoot.isEmpty())
        return;
    // A source that is no network source has nothing to connect: it is scanned again if its folder
    // is there.
    if (findNetworkSourceByRoot(selectedRoot) < 0)
    {
        if (folderExists(selectedRoot))
            scanRoot(selectedRoot, true);
        return;
    }
    // The guest login and the empty name and password do not last: useStoredCredential, the last
    // argument, makes the thread overwrite them. Nothing is remembered anew, and a failure is
    // shown in a box.
    startNetworkConnect(sharePathForRoot(selectedRoot), true, {}, {}, false, true, true);
}

void AlbumBrowser::activateNetworkSources()
{
    if (lists.networkSources.isEmpty() || networkActivationScheduled)
        return;
    // Holds off a second timer until this one has run, so several calls within the 180 ms lead to
    // one wake.
    networkActivationScheduled = true;
    juce::Timer::callAfterDelay(180,
                                [safe = juce::Component::SafePointer<AlbumBrowser>(this)]
                                {
                                    if (safe == nullptr)
                                        return;
                                    // Cleared before the showing test, so a browser hidden at this
                                    // moment can be scheduled again later.
                                    safe->networkActivationScheduled = false;
                                    if (!safe->isShowing())
                                        return;
                                    safe->networkActivated = true;
                                    // A row picked in the meantime is kept; the first is chosen
                                    // only when none is selected.
                                    if (safe->rootList.getSelectedRow() < 0 && !safe->roots.isEmpty())
                                        safe->rootList.selectRow(0, true);
                                    safe->startNetworkWake();
                                });
}

void AlbumBrowser::startNetworkWake()
{
    if (!networkActivated || !isShowing() || lists.networkSources.isEmpty() || isRunning(networkWakeThread))
        return;
    juce::StringArray shares;
    // By reference, because the state is changed in the list itself. With shares that are Saved,
    // Online and Offline, the first and third are taken; marked Connecting, they are passed over
    // by a later call until their result comes in.
    for (auto& source : lists.networkSources)
        if (source.state == NetworkState::Saved || source.state == NetworkState::Offline)
        {
            source.state = NetworkState::Connecting;
            shares.add(source.sharePath);
        }
    if (shares.isEmpty())
        return;
    repaint();
    networkWakeThread.reset();
    networkWakeThread = std::make_unique<NetworkWakeThread>(*this, shares);
    networkWakeThread->startThread(juce::Thread::Priority::low);
}

void AlbumBrowser::networkWakeFinished(const juce::String& sharePath, const juce::String& newRoot, bool ok,
                                       const juce::String& message)
{
    // A share can be removed while its wake is running; its result then finds no entry and changes
    // nothing.
    const int index = findNetworkSourceByShare(sharePath);
    if (index < 0)
        return;
    // A copy, since the changes below go through the lists and may replace the entry it came from.
    auto source = lists.networkSources[index];
    // Settled before source.root can change below; compared afterwards, the new root would not
    // match a selectedRoot that still holds the old one.
    const bool shown =
        source.root.equalsIgnoreCase(selectedRoot) || sharePathForRoot(selectedRoot).equalsIgnoreCase(source.sharePath);
    // The share may come back mounted elsewhere, say at /mnt/b instead of /mnt/a. Its entry in
    // sources and the network source are both moved to the new root, and a view showing the share
    // follows it.
    if (ok && newRoot.isNotEmpty() && !newRoot.equalsIgnoreCase(source.root))
    {
        const auto root = juce::File(newRoot).getFullPathName();
        replaceLibraryListEntry(LibraryList::sources, source.root, root);
        changeNetworkSources({source.sharePath, root, source.state}, true);
        source.root = root;
        if (shown)
            selectedRoot = lastRoot = root;
    }
    // The state from before this result, normally Connecting from startNetworkWake. If it is
    // already Online, for instance because a connect by hand finished first, no second scan is
    // started.
    const auto before = source.state;
    setNetworkState(source.sharePath, ok ? NetworkState::Online : NetworkState::Offline);
    rebuildRoots();
    if (!shown)
        return;
    const auto name = sourceDisplayName(source.root);
    if (ok)
    {
        subtitleLabel.setText(name + "  |  ONLINE", juce::dontSendNotification);
        if (before != NetworkState::Online)
            scanRoot(source.root, true);
        return;
    }
    subtitleLabel.setText(name + "  |  OFFLINE  |  cached library ready", juce::dontSendNotification);
    // `message` only decides whether the hint appears when no albums are cached; its own text is
    // not shown.
    if (!albumFolders.isEmpty())
        albumInfoLabel.setText(juce::String(albumFolders.size()) + " albums available from local cache",
                               juce::dontSendNotification);
    else if (message.isNotEmpty())
        albumInfoLabel.setText(
            "Saved source is offline. Your library index will remain available after the first successful scan.",
            juce::dontSendNotification);
}

void AlbumBrowser::chooseNasFolder(juce::String initialPath)
{
    auto* window = new juce::AlertWindow("Add Network Source",
                                         "Enter a Windows UNC share (\\\\server\\share\\music) or "
                                         "smb://server/share/music.\n"
                                         "Password is optional. Anonymous / Guest never stores a password.",
                                         juce::MessageBoxIconType::NoIcon);
    window->addTextEditor("path", normaliseNetworkPath(initialPath), "Path / Share");
    window->addComboBox("auth", {"Anonymous / Guest", "Username / Password"}, "Authentication");
    // addComboBox numbers its items from 1, so id 1 is the guest login, which the test on `auth`
    // below relies on too.
    window->getComboBoxComponent("auth")->setSelectedId(1, juce::dontSendNotification);
    window->addTextEditor("user", {}, "Username (optional)");
    window->addTextEditor("password", {}, "Password (optional)", true);
    window->addButton("ADD SOURCE", 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton("CANCEL", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    window->enterModalState(true,
                            juce::ModalCallbackFunction::create(
                                [safe = juce::Component::SafePointer<AlbumBrowser>(this), window](int result)
                                {
                                    // The window deletes itself once this has run.
                                    if (safe == nullptr || result != 1)
                                        return;
                                    // The fields are read while the window still exists. Blank
                                    // text, or a path that normalises to nothing, leads to the
                                    // warning and starts no connect.
                                    const auto path =
                                        normaliseNetworkPath(window->getTextEditorContents("path").trim());
                                    const auto user = window->getTextEditorContents("user");
                                    const auto password = window->getTextEditorContents("password");
                                    const auto* auth = window->getComboBoxComponent("auth");
                                    const bool anonymous = auth == nullptr || auth->getSelectedId() == 1;
                                    if (path.isNotEmpty())
                                        safe->startNetworkConnect(path, anonymous, user, password, true, true);
                                    else
                                        platform::showWarningBox("NAS path required", "Enter a NAS/share path first.");
                                }),
                            true);
}

void AlbumBrowser::showNetworkView()
{
    // Comes before the album is closed and the tracks are cleared below, while the note still has
    // its album.
    saveAlbumNote();
    networkMode = true;
    favoritesView = referenceView = albumOpen = false;
    view = 0;
    indexEntryNames.clear();
    indexEntryItems.clear();
    titleLabel.setText("LUMENTIDE NETWORK", juce::dontSendNotification);
    searchEditor.setTextToShowWhenEmpty("Search this network library...", palette::textDim());
    addSourceButton.setButtonText("+ NAS");
    rebuildRoots();
    activateNetworkSources();

    // Deselecting first makes the selection a real change: JUCE does not report a row selected
    // again while it already is, and the view would keep its earlier content.
    rootList.deselectAllRows();
    if (!roots.isEmpty())
        rootList.selectRow(0, true);
    else
    {
        // With no row to select, no source brings new content, so what the earlier view left is
        // cleared by hand. The data goes first, then the grid repaints and the track list asks for
        // its row count again.
        selectedRoot = {};
        albumFolders.clear();
        visibleAlbums.clear();
        albumArtwork.clear();
        tracks.clear();
        albumTitleLabel.setText("Your network music", juce::dontSendNotification);
        albumInfoLabel.setText("Add an SMB share once. Lumentide will remember it and reconnect automatically.",
                               juce::dontSendNotification);
        subtitleLabel.setText("No saved NAS sources", juce::dontSendNotification);
        albumGrid.repaint();
        trackList.updateContent();
    }
    updateNavChipStates();
    resized();
}

void AlbumBrowser::openLibraryWindow(TransportModel& transport, juce::Component* centreAround, LibraryLaunchMode mode,
                                     juce::String searchText)
{
    auto browser = std::make_unique<AlbumBrowser>(transport, mode, std::move(searchText));
    browser->setSize(1440, 860);
    // The reference is taken before ownership moves to the window; the browser object itself stays
    // where it is, so the reference still holds for the call after the launch.
    auto& shown = *browser;
    launchLibraryDialogWindow(std::move(browser), "Lumentide Music", centreAround);
    // Called after the launch, as the delayed activation gives up when the browser is not showing.
    shown.activateNetworkSources();
}
} // namespace lumentide::ui
