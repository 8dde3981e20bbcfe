// NAS sources against a Samba server of the benchmark's own on loopback, with gvfs and a keyring on a
// private session bus (the test services): the connect time (beside gio's own "gio mount"), the
// longest message-thread stall while a share connects and reconnects, and the automatic reconnect
// of three saved shares, one of them down. Run inside a private network namespace:
//   unshare --net -- bash -c 'ip link set lo up && build/bench/library/library_bench --benchmark_filter=Nas'
#include "library/browser/AlbumBrowser.h"
#include "library/nas/NetworkConnection.h"
#include "library/nas/NetworkPaths.h"
#include "platform/files/PathKey.h"
#include "playback/model/TransportModel.h"
#include "tests/library/support/AlbumBrowserProbe.h"
#include "tests/library/nas/NasServices.h"
#include "tests/shell/support/Desktop.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
// The reconnect only runs for a browser on screen: a private X server unless one is given.
test::VirtualDisplay& display()
{
    static test::VirtualDisplay instance;
    return instance;
}
const bool displayReady = []
{
    if (std::getenv("DISPLAY") != nullptr)
        return true;
    if (!display().isRunning())
        return false;
    ::setenv("DISPLAY", display().name().c_str(), 1);
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}();

struct Nas
{
    Nas()
    {
        services = test::NasServices::get(true);
        if (services == nullptr)
            return;
        for (const auto* album : {"open/Album A", "open/Album B", "private/Album C"})
        {
            const auto folder = services->folder().getChildFile("shares").getChildFile(album);
            folder.createDirectory();
            test::writeBytes(folder.getChildFile("01.wav"), test::pcmWav(44100, 2, 16, std::vector<int32_t>(882, 0)));
        }
        model = std::make_unique<TransportModel>();
        model->stopTimer();
    }

    juce::String mounted(const juce::String& share) const
    {
        return services->folder()
            .getChildFile("runtime/gvfs/smb-share:port=" + juce::String(services->port())
                          + ",server=127.0.0.1,share=" + share)
            .getFullPathName();
    }

    juce::ScopedJuceInitialiser_GUI framework;
    test::NasServices* services = nullptr;
    std::unique_ptr<TransportModel> model;
};

Nas* nas(benchmark::State& state)
{
    static Nas instance;
    if (instance.services == nullptr || !displayReady)
    {
        state.SkipWithError(("NAS services unavailable: " + test::NasServices::why()).toRawUTF8());
        return nullptr;
    }
    instance.services->unmountShares();
    instance.services->startSamba();
    return &instance;
}

// Runs the message loop in 1 ms slices until the condition holds; returns the longest slice beyond
// its millisecond, i.e. the longest time the message thread was busy with one piece of work.
double longestStallMs(const std::function<bool()>& done, int timeoutMs)
{
    double longest = 0.0;
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (!done() && juce::Time::getMillisecondCounterHiRes() < end)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        longest = std::max(longest, juce::Time::getMillisecondCounterHiRes() - start - 1.0);
    }
    return longest;
}

std::unique_ptr<AlbumBrowser> browserOnScreen(Nas& n)
{
    auto browser = std::make_unique<AlbumBrowser>(*n.model, LibraryLaunchMode::Home, juce::String());
    browser->setBounds(0, 0, 1440, 860);
    browser->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    browser->setVisible(true);
    test::runMessageLoopUntil([&] { return browser->isShowing(); }, 3000);
    return browser;
}

// One connect of the guest share, fresh each time, beside gio's own mount command.
void BM_NasConnectGuestShare(benchmark::State& state)
{
    auto* n = nas(state);
    if (n == nullptr)
        return;
    const auto share = n->services->share("open");
    double ours = 0.0, peer = 0.0;
    for (auto _ : state)
    {
        n->services->unmountShares();
        auto start = juce::Time::getMillisecondCounterHiRes();
        const auto result = connectNetworkShare(share, true, {}, {}, false);
        const double elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        if (!result.ok)
            state.SkipWithError(result.message.toRawUTF8());
        state.SetIterationTime(elapsed / 1000.0);
        ours += elapsed;

        n->services->unmountShares();
        start = juce::Time::getMillisecondCounterHiRes();
        juce::ChildProcess gio;
        gio.start(juce::StringArray{"gio", "mount", "-a", smbAddressOf(share)}, 0);
        gio.waitForProcessToFinish(30000);
        peer += juce::Time::getMillisecondCounterHiRes() - start;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["ours ms"] = ours / runs;
    state.counters["gio mount ms"] = peer / runs;
    state.counters["ours / gio"] = ours / peer;
}
BENCHMARK(BM_NasConnectGuestShare)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The longest message-thread stall while the user's connect runs and its result opens the share,
// and while the automatic reconnect brings a saved share back.
void BM_NasMessageThreadStall(benchmark::State& state)
{
    auto* n = nas(state);
    if (n == nullptr)
        return;
    const auto share = n->services->share("open");
    double connectStall = 0.0, reconnectStall = 0.0;
    for (auto _ : state)
    {
        test::ScopedTestHome home;
        n->services->unmountShares();
        {
            auto browser = browserOnScreen(*n);
            AlbumBrowserProbe probe(*browser);
            probe.connect(share, true, {}, {}, false, false);
            connectStall = std::max(
                connectStall,
                longestStallMs([&]
                               { return !probe.connecting() && !probe.scanning() && probe.albumFolders().size() == 2; },
                               30000));
        }
        n->services->unmountShares();
        {
            auto browser = browserOnScreen(*n);
            AlbumBrowserProbe probe(*browser);
            browser->activateNetworkSources();
            reconnectStall = std::max(
                reconnectStall,
                longestStallMs(
                    [&] { return probe.wakeMade() && !probe.waking() && !probe.connecting() && !probe.scanning(); },
                    30000));
        }
    }
    state.counters["connect stall ms"] = connectStall;
    state.counters["reconnect stall ms"] = reconnectStall;
}
BENCHMARK(BM_NasMessageThreadStall)->Iterations(3)->Unit(benchmark::kMillisecond);

// The automatic reconnect of three saved shares: the guest share, the user share with its stored
// credential and one on a port nobody listens on (four attempts, 2.5 s apart).
void BM_NasReconnectThreeSharesOneDown(benchmark::State& state)
{
    auto* n = nas(state);
    if (n == nullptr)
        return;
    juce::StreamingSocket unused;
    unused.createListener(0, "127.0.0.1");
    const auto down = "\\\\127.0.0.1:" + juce::String(unused.getBoundPort()) + "\\open";
    unused.close();
    const juce::StringArray shares{n->services->share("open"), n->services->share("private"), down};
    const auto privateRoot = shareRootOf(n->services->share("private"));
    for (auto _ : state)
    {
        state.PauseTiming();
        test::ScopedTestHome home;
        n->services->unmountShares();
        const auto index = home.dataFolder().getChildFile("LibraryIndex");
        index.createDirectory();
        juce::StringArray lines;
        for (const auto& share : shares)
            lines.add(share + "\t" + share);
        index.getChildFile("network-sources.txt").replaceWithText(lines.joinIntoString("\r\n"));
        juce::String user = test::NasServices::user(), password = test::NasServices::password();
        connectNetworkShare(n->services->share("private"), false, user, password, true); // stores the credential
        n->services->unmountShares();
        auto browser = browserOnScreen(*n);
        AlbumBrowserProbe probe(*browser);
        state.ResumeTiming();

        browser->activateNetworkSources();
        test::runMessageLoopUntil(
            [&]
            {
                for (const auto& share : shares)
                    if (probe.shareState(share) == AlbumBrowser::NetworkState::Saved
                        || probe.shareState(share) == AlbumBrowser::NetworkState::Connecting)
                        return false;
                return true;
            },
            60000);
        for (int i = 0; i < shares.size(); ++i)
            state.counters["share " + std::to_string(i + 1) + " online"] =
                probe.shareState(shares[i]) == AlbumBrowser::NetworkState::Online ? 1 : 0;
        state.PauseTiming();
        deleteStoredCredential(privateRoot);
        browser.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_NasReconnectThreeSharesOneDown)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
