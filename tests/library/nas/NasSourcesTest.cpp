#include "library/browser/AlbumBrowser.h"
#include "library/browser/LibraryWorkers.h"
#include "library/nas/NetworkConnection.h"
#include "library/nas/NetworkPaths.h"
#include "platform/files/PathKey.h"
#include "platform/nas/SecretStore.h"
#include "platform/nas/ShareMount.h"
#include "playback/model/TransportModel.h"
#include "tests/library/support/AlbumBrowserProbe.h"
#include "tests/library/nas/NasServices.h"
#include "tests/library/nas/ShareWaitWatch.h"
#include "tests/shell/support/CaughtWarnings.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <iostream>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
using State = AlbumBrowser::NetworkState;

void writeAlbum(const juce::File& folder)
{
    if (folder.getChildFile("01.wav").existsAsFile())
        return;
    folder.createDirectory();
    test::writeBytes(folder.getChildFile("01.wav"), test::pcmWav(44100, 2, 16, std::vector<int32_t>(882, 0)));
}

bool onDisplay() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr; }

juce::DialogWindow* findLibraryWindow()
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* window = dynamic_cast<juce::DialogWindow*>(juce::TopLevelWindow::getTopLevelWindow(i)))
            if (window->getName() == "Lumentide Music")
                return window;
    return nullptr;
}

// Every file below the folder that holds the text (the shares' FUSE view left out).
juce::StringArray filesHolding(const juce::File& folder, const juce::String& text)
{
    juce::StringArray found;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        if (file.getFullPathName().contains("/runtime/gvfs"))
            continue;
        juce::MemoryBlock bytes;
        if (file.getSize() < 8 * 1024 * 1024 && file.loadFileAsData(bytes) && bytes.toString().contains(text))
            found.add(file.getFullPathName());
    }
    return found;
}

struct LibraryFixture : ::testing::Test
{
    LibraryFixture()
    {
        model = std::make_unique<TransportModel>();
        model->stopTimer();
    }

    std::unique_ptr<AlbumBrowser> makeBrowser(LibraryLaunchMode mode = LibraryLaunchMode::Home)
    {
        auto browser = std::make_unique<AlbumBrowser>(*model, mode, juce::String());
        browser->setBounds(0, 0, 1440, 860);
        test::runMessageLoop(30);
        return browser;
    }

    // Puts the browser on screen in a window of its own, as the library window does.
    static void putOnScreen(AlbumBrowser& browser)
    {
        browser.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        browser.setVisible(true);
        test::runMessageLoopUntil([&] { return browser.isShowing(); });
    }

    juce::File indexFile(const juce::String& name) const
    {
        return home.dataFolder().getChildFile("LibraryIndex").getChildFile(name);
    }

    test::ScopedTestHome home;
    // A track played where there is no sound output raises a warning box, which would stay open,
    // modal, into the next test of this process.
    test::CaughtWarnings warnings;
    std::unique_ptr<TransportModel> model;
};

struct NasFixture : LibraryFixture
{
    virtual bool withKeyring() const { return true; }

    void SetUp() override
    {
        nas = test::NasServices::get(withKeyring());
        if (nas == nullptr && test::NasServices::missingHere())
            GTEST_SKIP() << "NAS services unavailable: " << test::NasServices::why();
        ASSERT_NE(nas, nullptr) << test::NasServices::why();
        writeAlbum(nas->sharedFolder("open").getChildFile("Album A"));
        writeAlbum(nas->sharedFolder("open").getChildFile("Album B"));
        writeAlbum(nas->sharedFolder("private").getChildFile("Album C"));
    }

    // A failure shows what the services said: gvfs speaks on the bus's output, Samba in its logs.
    void TearDown() override
    {
        if (nas == nullptr || !HasFailure())
            return;
        for (const auto* name : {"bus.out", "smb/smbd.out", "smb/log.smbd", "smb/log.127.0.0.1"})
        {
            juce::StringArray lines;
            nas->folder().getChildFile(name).readLines(lines);
            lines.removeRange(0, lines.size() - 40);
            std::cerr << "---- " << name << "\n" << lines.joinIntoString("\n") << "\n";
        }
    }

    // Where gvfs's FUSE bridge shows a share of the test server.
    juce::String mountedFolder(const juce::String& share) const
    {
        return nas->folder()
            .getChildFile("runtime/gvfs/smb-share:port=" + juce::String(nas->port())
                          + ",server=127.0.0.1,share=" + share)
            .getFullPathName();
    }

    // Saves a share as an earlier run left it: listed with its mounted folder, albums cached.
    void saveShare(const juce::String& share, const juce::String& root)
    {
        indexFile("network-sources.txt").getParentDirectory().createDirectory();
        indexFile("network-sources.txt").replaceWithText(share + "\t" + root);
        indexFile("sources.txt").replaceWithText(root);
        indexFile(platform::pathKey(share) + ".txt").replaceWithText("REL\tAlbum A\r\nREL\tAlbum B");
    }

    // A connect makes up to two mounts, each given a loaded machine's time (above).
    static bool connectDone(AlbumBrowserProbe& probe)
    {
        return test::runMessageLoopUntil([&] { return probe.connectHandled(); },
                                         3 * static_cast<int>(test::loadedMachineLimit.count()));
    }

    // Connects the guest share for the browser and waits until its two albums are listed.
    void connectOpenShare(AlbumBrowserProbe& probe)
    {
        probe.connect(nas->share("open"), true, {}, {}, false, false);
        ASSERT_TRUE(connectDone(probe));
        ASSERT_EQ(probe.shareState(nas->share("open")), State::Online);
        ASSERT_TRUE(test::runMessageLoopUntil([&] { return !probe.scanning() && probe.albumFolders().size() == 2; }));
    }

    // The server hangs (its processes halted, nothing closed) for the scope, under the player's own
    // bound for a share's answer, the message thread watched the whole time for waits on the share.
    struct HungServer
    {
        explicit HungServer(NasFixture& fixture)
            : nas(fixture.nas),
              watch(::gettid(), nas->folder().getChildFile("runtime/gvfs").getFullPathName(),
                    [services = nas] { services->resumeSamba(); })
        {
            shareAnswerLimitMs = fixture.longerLimits.answer;
            paused = nas->pauseSamba();
        }
        ~HungServer() { nas->resumeSamba(); }
        test::NasServices* nas;
        test::ShareWaitWatch watch;
        bool paused = false;
    };

    test::NasServices* nas = nullptr;
    // What a refusal is told, or what a share shows, is the point here, not the player's time limits,
    // which a loaded machine's slow share backend could reach: a mount, and a task that reads the
    // share, are given as long as the other waits.
    struct LongerLimits
    {
        const int mount = shareMountTimeoutMs.exchange(static_cast<int>(test::loadedMachineLimit.count()));
        const int answer = shareAnswerLimitMs.exchange(static_cast<int>(test::loadedMachineLimit.count()));
        ~LongerLimits()
        {
            shareMountTimeoutMs = mount;
            shareAnswerLimitMs = answer;
        }
    } longerLimits;
};

struct NasWithoutKeyring : NasFixture
{
    bool withKeyring() const override { return false; }
};

// A NAS that is down where it was: its port takes each connection and closes it at once, and
// counts them (an attempt to reach the share makes one).
class DownServer
{
public:
    explicit DownServer(int port)
    {
        if (socket.createListener(port, "127.0.0.1"))
            thread = std::thread(
                [this]
                {
                    while (!stop)
                        if (std::unique_ptr<juce::StreamingSocket> connection(socket.waitForNextConnection());
                            connection != nullptr)
                            ++made;
                });
    }
    ~DownServer()
    {
        stop = true;
        socket.close();
        if (thread.joinable())
            thread.join();
    }
    bool listening() const { return thread.joinable(); }
    int connections() const { return made.load(); }

private:
    juce::StreamingSocket socket;
    std::atomic<bool> stop{false};
    std::atomic<int> made{0};
    std::thread thread;
};
} // namespace

TEST(NetworkConnection, MessagesCodesAndAddresses)
{
    const std::pair<int, const char*> messages[] = {
        {5, "Authentication failed. Check username/password or use Anonymous / Guest for an open share."},
        {1326, "Authentication failed. Check username/password or use Anonymous / Guest for an open share."},
        {0, "The NAS/share path was not found."},
        {67, "The NAS/share path was not found."},
        {1222, "The network or NAS is currently unreachable."},
        {1231, "The network or NAS is currently unreachable."},
        {1203, "Windows SMB error 1203."},
    };
    for (const auto& [code, text] : messages)
        EXPECT_EQ(networkErrorMessage(code), text) << code;

    // gvfs passes most system errors on inside a generic failure: the text decides.
    const struct
    {
        int gioCode;
        const char* message;
        int expected;
    } failures[] = {
        {G_IO_ERROR_PERMISSION_DENIED, "", 1326},
        {G_IO_ERROR_NOT_FOUND, "", 67},
        {G_IO_ERROR_CONNECTION_REFUSED, "", 1231},
        {G_IO_ERROR_ALREADY_MOUNTED, "", 0},
        {G_IO_ERROR_NOT_SUPPORTED, "", 1222},
        {G_IO_ERROR_FAILED, "Failed to mount Windows share: Connection refused", 1231},
        {G_IO_ERROR_FAILED, "Failed to mount Windows share: No such file or directory", 67},
        {G_IO_ERROR_FAILED, "Failed to mount Windows share: Permission denied", 1326},
        {G_IO_ERROR_FAILED, "Failed to mount Windows share: Invalid argument", 1326},
        {G_IO_ERROR_FAILED, "Failed to mount Windows share: Connection timed out", 1231},
    };
    for (const auto& f : failures)
        EXPECT_EQ(platform::smb::codeForFailure(f.gioCode, f.message), f.expected) << f.message;

    EXPECT_EQ(smbAddressOf("smb://127.0.0.1:4450/music/Jazz Albums/"), "smb://127.0.0.1:4450/music/Jazz%20Albums");
    EXPECT_EQ(smbAddressOf("\\\\nas\\share"), "smb://nas/share");
    EXPECT_EQ(smbAddressOf("/home/music"), "");

    // A path that is no share is only looked up.
    test::TempFolder temp;
    EXPECT_EQ(addNetworkConnection(temp.folder().getFullPathName(), true, {}, {}), 0);
    EXPECT_EQ(addNetworkConnection(temp.file("missing").getFullPathName(), true, {}, {}), 53);
    const auto local = connectNetworkShare(temp.folder().getFullPathName(), true, {}, {}, false);
    EXPECT_TRUE(local.ok);
    EXPECT_EQ(local.root, temp.folder().getFullPathName());
}

TEST_F(NasFixture, GuestShareAddedThroughTheDialogIsOnlineSavedAndCached)
{
    auto browser = makeBrowser(LibraryLaunchMode::Network);
    AlbumBrowserProbe probe(*browser);
    juce::StringArray boxes;
    probe.recordWarnings(boxes);

    probe.chooseNasFolder();
    auto* dialog = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getName(), "Add Network Source");
    ASSERT_NE(dialog->getComboBoxComponent("auth"), nullptr);
    EXPECT_EQ(dialog->getComboBoxComponent("auth")->getSelectedId(), 1);
    dialog->getTextEditor("path")->setText(" smb://127.0.0.1:" + juce::String(nas->port()) + "/open/ ");
    dialog->exitModalState(1);

    const auto share = nas->share("open");
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.connecting(); }));
    EXPECT_EQ(probe.subtitle().getText(), "NETWORK / NAS  |  Connecting " + share + " ...");
    probe.connect(share, true, {}, {}, true, true);
    EXPECT_EQ(probe.subtitle().getText(), "NETWORK / NAS  |  Connection already in progress...");

    ASSERT_TRUE(connectDone(probe));
    const auto root = mountedFolder("open");
    EXPECT_EQ(probe.shareState(share), State::Online) << boxes.joinIntoString("\n").toStdString();
    EXPECT_EQ(probe.stateOf(root), State::Online);
    EXPECT_TRUE(probe.roots().contains(root)); // the network view lists it
    EXPECT_EQ(indexFile("network-sources.txt").loadFileAsString(), share + "\t" + root);
    EXPECT_EQ(indexFile("sources.txt").loadFileAsString(), root);

    // The root is scanned through the mount; its cache is named by the share and holds REL lines.
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !probe.scanning() && probe.albumFolders().size() == 2; }));
    const auto cache = indexFile(platform::pathKey(share) + ".txt");
    EXPECT_EQ(probe.cacheFile(root), cache);
    EXPECT_EQ(cache.loadFileAsString(), "ALBUMS\t2\r\nREL\tAlbum A\r\nREL\tAlbum B\r\nEND");
    EXPECT_TRUE(boxes.isEmpty()) << boxes.joinIntoString("\n").toStdString();
}

TEST_F(NasFixture, UserCredentialIsStoredAndForgotten)
{
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    const auto share = nas->share("private"), user = test::NasServices::user();
    const auto target = credentialTargetFor(shareRootOf(share));

    probe.connect(share, false, user, test::NasServices::password(), true, true);
    ASSERT_TRUE(connectDone(probe));
    ASSERT_EQ(probe.shareState(share), State::Online);
    juce::String storedUser, storedPassword;
    ASSERT_TRUE(readStoredCredential(shareRootOf(share), storedUser, storedPassword));
    EXPECT_EQ(storedUser, user);
    EXPECT_EQ(storedPassword, test::NasServices::password());
    // The item as the desktop's own tools see it: the target and the user as attributes.
    juce::ChildProcess search;
    ASSERT_TRUE(search.start(juce::StringArray{"secret-tool", "search", "--all", "target", target}));
    const auto listing = search.readAllProcessOutput();
    ASSERT_EQ(search.getExitCode(), 0u) << "secret-tool (libsecret-tools) did not run";
    EXPECT_TRUE(listing.contains("attribute.target = " + target)) << listing;
    EXPECT_TRUE(listing.contains("attribute.user = " + user)) << listing;

    // An anonymous success with remembering (the share is reached already) deletes it.
    probe.connect(share, true, {}, {}, true, true);
    ASSERT_TRUE(connectDone(probe));
    EXPECT_EQ(probe.shareState(share), State::Online);
    EXPECT_FALSE(readStoredCredential(shareRootOf(share), storedUser, storedPassword));

    // So does removing the source.
    probe.connect(share, false, user, test::NasServices::password(), true, true);
    ASSERT_TRUE(connectDone(probe));
    ASSERT_TRUE(readStoredCredential(shareRootOf(share), storedUser, storedPassword));
    const int row = probe.roots().indexOf(mountedFolder("private"));
    ASSERT_GE(row, 0);
    probe.rootList().selectRow(row);
    probe.removeSourceButton().triggerClick();
    test::runMessageLoop(20);
    EXPECT_EQ(indexFile("network-sources.txt").loadFileAsString(), "");
    EXPECT_TRUE(test::runMessageLoopUntil(
        [&]
        {
            juce::String u, p;
            return !readStoredCredential(shareRootOf(share), u, p);
        }));

    // A password outside the basic plane comes back whole.
    const juce::String odd = juce::CharPointer_UTF8("p\xc3\xa4ss-\xf0\x9d\x84\x9e");
    ASSERT_TRUE(platform::secrets::store(target, "test", "someone", odd));
    juce::String readUser, readPassword;
    ASSERT_TRUE(readStoredCredential(shareRootOf(share), readUser, readPassword));
    EXPECT_EQ(readPassword, odd);
    deleteStoredCredential(shareRootOf(share));
}

TEST_F(NasFixture, FailedConnectsSayWhy)
{
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    juce::StringArray boxes;
    probe.recordWarnings(boxes);

    juce::StreamingSocket unused;
    ASSERT_TRUE(unused.createListener(0, "127.0.0.1"));
    const auto closedPort = "\\\\127.0.0.1:" + juce::String(unused.getBoundPort()) + "\\open";
    unused.close();

    const juce::String refused =
        "Authentication failed. Check username/password or use Anonymous / Guest for an open share.";
    const struct
    {
        juce::String share;
        bool anonymous;
        juce::String password;
        juce::String message;
    } cases[] = {
        {nas->share("private"), false, "wrong", refused},
        {nas->share("private"), true, {}, refused}, // refused, then refused as Guest
        {nas->share("nosuch"), true, {}, "The NAS/share path was not found."},
        {closedPort, true, {}, "The network or NAS is currently unreachable."},
    };
    for (const auto& c : cases)
    {
        boxes.clear();
        probe.connect(c.share, c.anonymous, test::NasServices::user(), c.password, true, true);
        ASSERT_TRUE(connectDone(probe)) << c.share;
        ASSERT_EQ(boxes.size(), 1) << c.share;
        EXPECT_EQ(boxes[0], "NAS connection failed|" + c.message) << c.share;
        EXPECT_EQ(probe.subtitle().getText(), "NETWORK / NAS  |  OFFLINE  |  " + c.share);
    }
    juce::String user, password;
    EXPECT_FALSE(readStoredCredential(shareRootOf(nas->share("private")), user, password));
    EXPECT_EQ(indexFile("network-sources.txt").loadFileAsString(), "");

    // The dialog with an empty path.
    boxes.clear();
    probe.chooseNasFolder();
    auto* dialog = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
    ASSERT_NE(dialog, nullptr);
    dialog->getTextEditor("user")->setText("someone");
    dialog->exitModalState(1);
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !boxes.isEmpty(); }));
    EXPECT_EQ(boxes[0], "NAS path required|Enter a NAS/share path first.");
    EXPECT_FALSE(probe.connecting());
}

TEST_F(NasFixture, SavedShareThatIsDownIsTriedFourTimesThenOfflineFromItsCache)
{
    ASSERT_TRUE(onDisplay());
    const auto share = nas->share("open"), root = mountedFolder("open");
    saveShare(share, root);
    nas->stopSamba();
    // The server's port now takes each connection and closes it: every attempt fails at once, and
    // is counted.
    DownServer down(nas->port());
    ASSERT_TRUE(down.listening());

    // A browser that is never shown does not reconnect.
    auto hidden = makeBrowser();
    AlbumBrowserProbe hiddenProbe(*hidden);
    hidden->activateNetworkSources();
    ASSERT_TRUE(test::handlePostedMessages());
    EXPECT_EQ(down.connections(), 0);
    EXPECT_FALSE(hiddenProbe.networkActivated());
    EXPECT_FALSE(hiddenProbe.wakeMade());
    EXPECT_EQ(hiddenProbe.shareState(share), State::Saved);

    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    putOnScreen(*browser);
    probe.rootList().selectRow(probe.roots().indexOf(root)); // the cached albums are shown
    ASSERT_EQ(probe.albumFolders().size(), 2);

    const auto start = juce::Time::getMillisecondCounter();
    browser->activateNetworkSources();
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.waking(); }));
    EXPECT_EQ(probe.shareState(share), State::Connecting);
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.shareState(share) == State::Offline; }));
    const auto elapsed = juce::Time::getMillisecondCounter() - start;
    EXPECT_EQ(down.connections(), 4);
    EXPECT_GE(elapsed, 3u * 2500u - 100u); // three pauses between the attempts
    EXPECT_EQ(probe.info(), "2 albums available from local cache");
    EXPECT_EQ(probe.subtitle().getText(), "open  |  OFFLINE  |  cached library ready");
    EXPECT_EQ(probe.rowDetail(root).upToFirstOccurrenceOf(" ", false, false), "OFFLINE");
}

// REFRESH on a share whose large cache is shown (read on a worker) goes as it does with a cache read
// at once: its albums stay in view while the share is reached and the cache read again, then the
// scan runs with "N albums ready  |  updating in background", neither covers nor the technical index
// reading the share meanwhile, and its result shows the share as it is now. An album the cache still
// lists but the share no longer holds says so when clicked, its folder looked for on a worker.
TEST_F(NasFixture, RefreshingAShareWithALargeCacheKeepsItsAlbumsInViewUntilTheScanEnds)
{
    const auto share = nas->share("open"), root = mountedFolder("open");
    saveShare(share, root);
    juce::StringArray lines{"REL\tAlbum A", "REL\tAlbum B"};
    const auto longName = juce::String::repeatedString("long name ", 20).trimEnd();
    for (int i = 0; i < 1198; ++i)
        lines.add("REL\tArtist " + juce::String(i % 30) + "/Album " + juce::String(i) + " " + longName);
    const auto cache = indexFile(platform::pathKey(share) + ".txt");
    ASSERT_TRUE(cache.replaceWithText(lines.joinIntoString("\r\n")));
    ASSERT_GT(cache.getSize(), 256 * 1024);

    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    juce::StringArray boxes;
    probe.recordWarnings(boxes);
    probe.rootList().selectRow(probe.roots().indexOf(root));
    ASSERT_TRUE(
        test::runMessageLoopUntil([&] { return probe.info() == "1200 albums loaded instantly from local cache"; }));

    juce::StringArray subtitles, infos;
    bool emptied = false;
    const auto watch = [&]
    {
        if (subtitles.isEmpty() || subtitles[subtitles.size() - 1] != probe.subtitle().getText())
            subtitles.add(probe.subtitle().getText());
        if (infos.isEmpty() || infos[infos.size() - 1] != probe.info())
            infos.add(probe.info());
        emptied = emptied || probe.albumFolders().isEmpty() || probe.albumTitleText() == "Reading albums...";
    };
    watch();
    probe.holdScans();
    probe.reconnectSelectedSource();
    watch();
    ASSERT_TRUE(test::runMessageLoopUntil(
        [&]
        {
            watch();
            return probe.scanHeld();
        }));
    EXPECT_EQ(probe.shareState(share), State::Online);
    EXPECT_EQ(probe.albumFolders().size(), 1200);
    EXPECT_EQ(probe.albumTitleText(), "Select an album");
    EXPECT_FALSE(probe.artworkRunning());
    EXPECT_FALSE(probe.technicalRunning());
    const juce::StringArray shownInfos{"1200 albums loaded instantly from local cache",
                                       "1200 albums ready  |  updating in background"};
    EXPECT_EQ(infos, shownInfos) << infos.joinIntoString("\n");

    // Meanwhile an album of the cache that the share does not hold is clicked.
    const auto gone = root + "/Artist 3/Album 3 " + longName;
    ASSERT_EQ(probe.albumFolders()[5], gone);
    probe.openAlbumAt(5);
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !boxes.isEmpty(); }));
    EXPECT_EQ(boxes, juce::StringArray("Album not found|" + gone
                                       + "\n\nThis album's folder is no longer there. \"Refresh this source\" shows "
                                         "the source as it is now."));
    EXPECT_FALSE(probe.albumOpen());

    probe.releaseScans();
    ASSERT_TRUE(test::runMessageLoopUntil(
        [&]
        {
            watch();
            return probe.info().contains("albums indexed");
        }));
    EXPECT_FALSE(emptied);
    const juce::StringArray shownSubtitles{"open  |  SAVED  |  cached library ready",
                                           "NETWORK / NAS  |  Connecting " + share + " ...",
                                           "open  |  ONLINE  |  updating library...", "open  |  ONLINE"};
    EXPECT_EQ(subtitles, shownSubtitles) << subtitles.joinIntoString("\n");
    EXPECT_EQ(probe.info(), "2 albums indexed  |  local cache updated");
    const juce::StringArray scanned{root + "/Album A", root + "/Album B"};
    EXPECT_EQ(probe.albumFolders(), scanned);
    EXPECT_EQ(boxes.size(), 1);
}

// A server that stops answering (its processes halted, nothing closed) never holds the window:
// each action shows what the browser has and reads the share on a worker, and the share then
// reads as offline, as a reconnect that failed leaves it. The message thread is watched for waits
// on the share the whole time the server hangs, and has to handle all it is given meanwhile.
TEST_F(NasFixture, AShareThatHangsNeverHoldsTheMessageThread)
{
    const auto share = nas->share("open"), root = mountedFolder("open");
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    connectOpenShare(probe);
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.technicalStatus().startsWith("TECH INDEX | READY"); }));
    const auto album = probe.albumFolders()[0];
    ASSERT_TRUE(probe.change(LibraryList::albumFavorites, album, true));

    const HungServer hung(*this);
    ASSERT_TRUE(hung.paused);
    const auto& watch = hung.watch;
    const auto act = [&](const char* what, const std::function<void()>& action)
    {
        SCOPED_TRACE(what);
        const auto heldBefore = watch.held();
        action();
        EXPECT_TRUE(test::handlePostedMessages()) << "the window handles what it was given";
        EXPECT_EQ(watch.held(), heldBefore) << watch.lastHold();
    };

    act("FAVORITES", [&] { probe.chips()[1]->onClick(); });
    EXPECT_TRUE(probe.albumFolders().contains(album)) << "shown until a check says otherwise";
    act("artist index", [&] { probe.showIndexView(1); });
    act("COLLECTION (the share's albums)", [&] { probe.chips()[0]->onClick(); });
    EXPECT_EQ(probe.selectedRoot(), root);
    act("Lossless filter", [&] { probe.collectionBox().setSelectedId(2, juce::sendNotificationSync); });
    act("opening an album", [&] { probe.openAlbumAt(0); });
    EXPECT_TRUE(probe.albumOpen());

    const auto heldBefore = watch.held();
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.shareState(share) == State::Offline; }));
    EXPECT_EQ(watch.held(), heldBefore) << "while the share went offline: " << watch.lastHold();
    EXPECT_EQ(probe.rowDetail(root).upToFirstOccurrenceOf(" ", false, false), "OFFLINE");
    std::printf("[ hung share ] the message thread looked at %llu times, held by the share %llu times\n",
                static_cast<unsigned long long>(watch.looks()), static_cast<unsigned long long>(watch.held()));
    EXPECT_GT(watch.looks(), 0u);
}

TEST_F(NasWithoutKeyring, UserShareConnectsWithoutSecretServiceAndThePasswordIsNowhere)
{
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    juce::StringArray boxes;
    probe.recordWarnings(boxes);
    const auto share = nas->share("private");
    probe.connect(share, false, test::NasServices::user(), test::NasServices::password(), true, true);
    ASSERT_TRUE(connectDone(probe));
    EXPECT_EQ(probe.shareState(share), State::Online) << boxes.joinIntoString("\n");
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !probe.scanning() && probe.albumFolders().size() == 1; }));

    juce::String user, password;
    EXPECT_FALSE(readStoredCredential(shareRootOf(share), user, password));
    EXPECT_EQ(filesHolding(home.home(), test::NasServices::password()), juce::StringArray());
    EXPECT_EQ(filesHolding(nas->folder(), test::NasServices::password()), juce::StringArray());
}

TEST_F(NasFixture, ClosingTheWindowDuringAReconnectPauseEndsQuietly)
{
    ASSERT_TRUE(onDisplay());
    test::TempFolder local;
    writeAlbum(local.file("Local/Album"));
    saveShare(nas->share("open"), mountedFolder("open"));
    indexFile("sources.txt").replaceWithText(local.file("Local").getFullPathName() + "\r\n" + mountedFolder("open"));
    nas->stopSamba();
    DownServer down(nas->port());
    ASSERT_TRUE(down.listening());
    // A pause far longer than the window waits for its workers when it closes: one that did not end
    // on the stop request would be left running.
    AlbumBrowserProbe::ScopedReconnectPause pause(10 * 60 * 1000);

    AlbumBrowser::openLibraryWindow(*model, nullptr, LibraryLaunchMode::Home, {});
    juce::Component::SafePointer<juce::DialogWindow> window(findLibraryWindow());
    ASSERT_NE(window, nullptr);
    auto* browser = dynamic_cast<AlbumBrowser*>(window->getContentComponent());
    ASSERT_NE(browser, nullptr);
    AlbumBrowserProbe probe(*browser);
    juce::Component::SafePointer<AlbumBrowser> safe(browser);
    // The local source stays selected; the share reconnects in the background, fails at once and
    // pauses.
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return down.connections() == 1; }));
    ASSERT_TRUE(probe.waking());

    window->exitModalState(0);
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return safe == nullptr; }));
    // The window does not wait for the reconnect's thread, which may be in a call on the share; its
    // pause ends on the stop request.
    EXPECT_TRUE(test::runMessageLoopUntil([] { return lateLibraryWorkerCount() == 0; }))
        << "the pause ends on the stop request";
    EXPECT_EQ(down.connections(), 1);
    ASSERT_TRUE(test::handlePostedMessages()); // a result would arrive here
    EXPECT_EQ(findLibraryWindow(), nullptr);
}

TEST_F(LibraryFixture, NetworkViewWithoutSourcesInvitesAShare)
{
    auto browser = makeBrowser(LibraryLaunchMode::Network);
    AlbumBrowserProbe probe(*browser);
    EXPECT_EQ(probe.title().getText(), "LUMENTIDE NETWORK");
    EXPECT_EQ(probe.albumTitleText(), "Your network music");
    EXPECT_EQ(probe.info(), "Add an SMB share once. Lumentide will remember it and reconnect automatically.");
    EXPECT_EQ(probe.subtitle().getText(), "No saved NAS sources");
    EXPECT_EQ(probe.addSourceButton().getButtonText(), "+ NAS");
    EXPECT_EQ(probe.searchPlaceholder(), "Search this network library...");
    EXPECT_TRUE(probe.roots().isEmpty());
    EXPECT_TRUE(probe.selectedRoot().isEmpty());
    EXPECT_TRUE(probe.chips()[0]->getToggleState());
    for (size_t i = 1; i < 4; ++i)
        EXPECT_FALSE(probe.chips()[i]->getToggleState());
}

TEST_F(LibraryFixture, DroppedFilesAddTheirFolderOnce)
{
    test::TempFolder temp;
    const auto album = temp.file("Music/Album");
    writeAlbum(album);
    const auto music = temp.file("Music").getFullPathName();
    indexFile("sources.txt").getParentDirectory().createDirectory();
    indexFile("sources.txt").replaceWithText(music.toUpperCase());

    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    EXPECT_FALSE(browser->isInterestedInFileDrag({}));
    EXPECT_FALSE(browser->isInterestedInFileDrag({temp.file("gone.wav").getFullPathName(), "/no/such/folder"}));
    EXPECT_TRUE(browser->isInterestedInFileDrag({"/no/such/folder", album.getChildFile("01.wav").getFullPathName()}));

    // A file stands for its folder; only the first path counts.
    browser->fileDragEnter({album.getFullPathName()}, 10, 10);
    browser->filesDropped({album.getChildFile("01.wav").getFullPathName(), temp.folder().getFullPathName()}, 10, 10);
    EXPECT_EQ(indexFile("sources.txt").loadFileAsString(), music.toUpperCase() + "\r\n" + album.getFullPathName());
    EXPECT_EQ(probe.selectedRoot(), album.getFullPathName());

    // Listed only in another letter case: another folder on this system, so it is added and opened.
    browser->filesDropped({music}, 10, 10);
    const auto listed = music.toUpperCase() + "\r\n" + album.getFullPathName() + "\r\n" + music;
    EXPECT_EQ(indexFile("sources.txt").loadFileAsString(), listed);
    EXPECT_EQ(probe.selectedRoot(), music);

    // Listed already: not added again, but opened.
    browser->filesDropped({album.getFullPathName()}, 10, 10);
    EXPECT_EQ(indexFile("sources.txt").loadFileAsString(), listed);
    EXPECT_EQ(probe.selectedRoot(), album.getFullPathName());
}

TEST_F(LibraryFixture, LibraryWindowIsModalAndClosesOnEscapeOrPlayback)
{
    ASSERT_TRUE(onDisplay());
    test::TempFolder temp;
    writeAlbum(temp.file("Music/Album"));
    indexFile("sources.txt").getParentDirectory().createDirectory();
    indexFile("sources.txt").replaceWithText(temp.file("Music").getFullPathName());

    juce::Component main;
    main.setSize(400, 300);
    main.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    main.setVisible(true);

    AlbumBrowser::openLibraryWindow(*model, &main, LibraryLaunchMode::Home, {});
    juce::Component::SafePointer<juce::DialogWindow> window(findLibraryWindow());
    ASSERT_NE(window, nullptr);
    test::runMessageLoop(100);
    EXPECT_EQ(window->getContentComponent()->getWidth(), 1440);
    EXPECT_EQ(window->getContentComponent()->getHeight(), 860);
    EXPECT_EQ(window->getBounds().getWidth(), 1440); // the frame is the desktop's, not counted
    EXPECT_EQ(window->getBounds().getHeight(), 860);
    EXPECT_EQ(window->getBackgroundColour(), juce::Colour(0xff010406));
    EXPECT_TRUE(window->isCurrentlyModal());
    EXPECT_TRUE(main.isCurrentlyBlockedByAnotherModalComponent());
    static_cast<juce::Component*>(window.getComponent())->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return window == nullptr; }));
    EXPECT_FALSE(main.isCurrentlyBlockedByAnotherModalComponent());

    // Playing a track from a library window closes it.
    AlbumBrowser::openLibraryWindow(*model, &main, LibraryLaunchMode::Home, {});
    window = findLibraryWindow();
    ASSERT_NE(window, nullptr);
    AlbumBrowserProbe probe(*dynamic_cast<AlbumBrowser*>(window->getContentComponent()));
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.albumFolders().size() == 1; }));
    probe.openAlbumAt(0);
    ASSERT_EQ(probe.tracks().size(), 1);
    probe.playTrack(0);
    EXPECT_TRUE(test::runMessageLoopUntil([&] { return window == nullptr; }));
    test::runMessageLoop(100);
    EXPECT_EQ(findLibraryWindow(), nullptr);
    model->stop();
}

// An album opened while its server hangs says that the share does not answer, in the album's own
// layout, rather than count no tracks; PLAY asked meanwhile is told it cannot play. Once the server
// answers again the album comes back whole and plays, the share is online again without the page
// being left, and the albums view is there as before.
TEST_F(NasFixture, AnAlbumOpenedWhileItsShareHangsComesBackWholeOnceItAnswers)
{
    const auto share = nas->share("open"), root = mountedFolder("open");
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    juce::StringArray boxes;
    probe.recordWarnings(boxes);
    connectOpenShare(probe);
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.technicalStatus().startsWith("TECH INDEX | READY"); }));

    const HungServer hung(*this);
    ASSERT_TRUE(hung.paused);
    const auto& watch = hung.watch;
    probe.openAlbumAt(0);
    EXPECT_TRUE(probe.detailShown());
    EXPECT_EQ(probe.info(), "Reading the album from the network...");
    probe.playSelectedAlbum();
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.shareState(share) == State::Offline; }));
    EXPECT_TRUE(probe.detailShown()) << "the album's layout stays";
    EXPECT_EQ(probe.info(), "The network or NAS is not answering.");
    EXPECT_FALSE(probe.info().contains("TRACKS"));
    EXPECT_EQ(boxes, juce::StringArray("Lumentide Library|The network or NAS is not answering.\n\nAlbum A"));
    EXPECT_FALSE(model->showsTrack());
    // PLAY once the share is known not to answer is told at once.
    probe.playSelectedAlbum();
    EXPECT_EQ(boxes.size(), 2);

    nas->resumeSamba();
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.tracks().size() == 1; }));
    EXPECT_TRUE(probe.detailShown());
    EXPECT_TRUE(probe.info().contains("1 TRACK")) << probe.info();
    EXPECT_EQ(probe.shareState(share), State::Online);
    EXPECT_EQ(probe.rowDetail(root).upToFirstOccurrenceOf(" ", false, false), "ONLINE");
    EXPECT_EQ(probe.subtitle().getText(), "open  |  ONLINE");
    probe.closeAlbumDetail();
    EXPECT_FALSE(probe.detailShown());
    EXPECT_EQ(probe.albumFolders().size(), 2);
    EXPECT_TRUE(probe.roots().contains(root));
    EXPECT_EQ(boxes.size(), 2);
    EXPECT_EQ(watch.held(), 0u) << watch.lastHold();
}

// PLAY on an album whose share is still reading its tracks plays it once they are read.
TEST_F(NasFixture, PlayAskedWhileAnAlbumIsReadPlaysItOnceRead)
{
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    connectOpenShare(probe);
    probe.openAlbumAt(1);
    ASSERT_TRUE(probe.tracks().isEmpty()) << "read on a worker";
    probe.playSelectedAlbum();
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return model->currentTrackPath().endsWith("Album B/01.wav"); }));
    model->stop();
}

// REFRESH of a share whose server hangs ends within the bound, told as a failed connect is, and the
// window goes on; going then leaves the connect's thread where it waits on the share rather than
// wait for it.
TEST_F(NasFixture, RefreshOfAShareThatHangsIsToldAndAQuitDoesNotWaitForIt)
{
    const auto share = nas->share("open"), root = mountedFolder("open");
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    juce::StringArray boxes;
    probe.recordWarnings(boxes);
    connectOpenShare(probe);

    const HungServer hung(*this);
    ASSERT_TRUE(hung.paused);
    const auto& watch = hung.watch;
    ASSERT_EQ(probe.selectedRoot(), root);
    probe.reconnectSelectedSource();
    ASSERT_TRUE(probe.connecting());
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !boxes.isEmpty(); }));
    EXPECT_EQ(boxes, juce::StringArray("NAS connection failed|The network or NAS is not answering."));
    EXPECT_EQ(probe.shareState(share), State::Offline);
    EXPECT_EQ(probe.albumFolders().size(), 2) << "its cached albums stay in view";
    EXPECT_FALSE(probe.scanning());

    // Asked again while the first is still held by the share: a new connect, held in its turn.
    probe.reconnectSelectedSource();
    ASSERT_TRUE(probe.connecting());
    const auto going = std::chrono::steady_clock::now();
    browser.reset();
    // Only a guard against a wait for the thread: the old limit was 3.5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - going, std::chrono::seconds(2));
    EXPECT_EQ(watch.held(), 0u) << watch.lastHold();
    nas->resumeSamba();
    EXPECT_TRUE(test::runMessageLoopUntil([] { return lateLibraryWorkerCount() == 0; }));
    ASSERT_TRUE(test::handlePostedMessages()); // the late connect's result would arrive here
    EXPECT_EQ(boxes.size(), 1);
}

// A share removed while a REFRESH's connect waits on it stays removed: the connect is called off, and
// its answer, once the share gives it, saves nothing.
TEST_F(NasFixture, AShareRemovedWhileItsConnectWaitsIsNotSavedAgainWhenItAnswers)
{
    const auto share = nas->share("open"), root = mountedFolder("open");
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    juce::StringArray boxes;
    probe.recordWarnings(boxes);
    connectOpenShare(probe);
    probe.rootList().selectRow(probe.roots().indexOf(root));
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.removeSourceButton().isEnabled() && !probe.scanning(); }));
    {
        const HungServer hung(*this);
        ASSERT_TRUE(hung.paused);
        // Long enough that the connect is still under way when the share answers again.
        shareAnswerLimitMs = static_cast<int>(test::loadedMachineLimit.count());
        ASSERT_EQ(probe.selectedRoot(), root);
        probe.reconnectSelectedSource();
        ASSERT_TRUE(probe.connecting());
        probe.removeSourceButton().triggerClick();
        ASSERT_TRUE(test::runMessageLoopUntil([&] { return !probe.roots().contains(root); }));
        EXPECT_FALSE(probe.connecting());
        EXPECT_EQ(hung.watch.held(), 0u) << hung.watch.lastHold();
    }
    EXPECT_TRUE(test::runMessageLoopUntil([] { return lateLibraryWorkerCount() == 0; }));
    ASSERT_TRUE(test::handlePostedMessages()); // the connect's answer would arrive here
    EXPECT_FALSE(probe.roots().contains(root));
    EXPECT_EQ(probe.shareState(share), State::Saved) << "no longer listed";
    EXPECT_EQ(indexFile("network-sources.txt").loadFileAsString(), "");
    EXPECT_FALSE(indexFile("sources.txt").loadFileAsString().contains(root));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.joinIntoString("\n");
}
