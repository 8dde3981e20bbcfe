// The RADIO page going while its logo and artwork lookups wait for a name server that never answers:
// the page goes at once and the process exits cleanly, with the system's lookups still under way.
#include "tests/shell/support/RadioPanelHarness.h"
#include "tests/support/Spawn.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lumentide;
using namespace lumentide::test;

namespace
{
constexpr const char* reportVariable = "LUMENTIDE_RESOLVER_CHILD_REPORT";

// A name server on 127.0.0.1:53 that reads every question and never answers.
class SilentNameServer
{
public:
    SilentNameServer()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~SilentNameServer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    bool ok() const { return bound; }

    // The names asked about so far.
    const std::set<std::string>& names()
    {
        unsigned char packet[1500];
        for (;;)
        {
            const auto length = ::recv(fd, packet, sizeof packet, 0);
            if (length <= 12)
                break;
            std::string name;
            for (size_t at = 12; at < static_cast<size_t>(length) && packet[at] != 0 && packet[at] < 64;)
            {
                const size_t label = packet[at];
                if (at + 1 + label > static_cast<size_t>(length))
                    break;
                name += (name.empty() ? "" : ".") + std::string(reinterpret_cast<const char*>(packet) + at + 1, label);
                at += 1 + label;
            }
            asked.insert(name);
        }
        return asked;
    }

private:
    int fd = -1;
    bool bound = false;
    std::set<std::string> asked;
};

} // namespace

// Runs only as the child process of the test below, in a mount namespace where the system's resolver
// asks 127.0.0.1 alone.
TEST(RadioPanelResolverChild, Run)
{
    const char* reportPath = std::getenv(reportVariable);
    if (reportPath == nullptr)
        GTEST_SKIP() << "started by RadioPanelResolver.ThePageGoesAtOnceWhileItsLookupsWaitForANameServer";
    const juce::File report(juce::String::fromUTF8(reportPath));
    SilentNameServer nameServer;
    ASSERT_TRUE(nameServer.ok());
    {
        ScopedTestHome home;
        TransportModel transport;
        transport.stopTimer();
        AudioDeviceModel devices;
        FakeDirectory fake;
        fake.serveAll(topStationsTarget, jsonRoute(stationsJson(topStations())));
        auto page =
            std::make_unique<ui::RadioPanel>(transport, devices, fake.config(), "http://artwork.unanswered.test");
        ASSERT_TRUE(runMessageLoopUntil([&] { return page->getVisibleStations().size() == 33; }));
        RadioPanelProbe probe{*page};
        probe.loadLogo("Unanswered", "http://logo.unanswered.test/icon.png", "", "");
        probe.loadTrackArtwork("Artist", "Title");
        ASSERT_TRUE(runMessageLoopUntil(
            [&]
            {
                const auto& asked = nameServer.names();
                return asked.count("logo.unanswered.test") > 0 && asked.count("artwork.unanswered.test") > 0;
            }));
        const auto start = std::chrono::steady_clock::now();
        page.reset();
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(report.replaceWithText("destroyed " + juce::String(static_cast<juce::int64>(took)) + "\n"));
    }
    // The lookups' resolver threads still wait on the name server while the process exits.
    report.appendText("left\n");
}

TEST(RadioPanelResolver, ThePageGoesAtOnceWhileItsLookupsWaitForANameServer)
{
    TempFolder temp;
    const auto resolverConf = temp.file("resolv.conf");
    // Without an answer the system's lookup waits a minute and a half before it gives up.
    ASSERT_TRUE(resolverConf.replaceWithText("nameserver 127.0.0.1\noptions timeout:30 attempts:3\n"));
    const auto report = temp.file("report.txt");
    const pid_t pid = spawn({"unshare", "--mount", "--", "sh", "-c",
                             "mount --bind \"$1\" /etc/resolv.conf && exec \"$2\" "
                             "--gtest_filter=RadioPanelResolverChild.Run",
                             "sh", resolverConf.getFullPathName().toStdString(), ownExecutable()},
                            {{reportVariable, report.getFullPathName().toStdString()}});
    ASSERT_GT(pid, 0);
    int status = -1;
    const bool ended = waitForExit(pid, static_cast<int>(loadedMachineLimit.count()), &status);
    if (!ended)
        stopProcess(pid);
    ASSERT_TRUE(ended) << "the process did not end while its lookups waited: " << report.loadFileAsString();
    // Ended by its own exit, with its test passed: no abort on the way out.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    juce::StringArray lines;
    report.readLines(lines);
    lines.removeEmptyStrings();
    ASSERT_EQ(lines.size(), 2) << report.loadFileAsString();
    ASSERT_TRUE(lines[0].startsWith("destroyed "));
    EXPECT_LE(lines[0].fromFirstOccurrenceOf(" ", false, false).getIntValue(), 100) << lines[0];
    EXPECT_EQ(lines[1], "left");
}
