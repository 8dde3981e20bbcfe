#include "platform/system/ThreadName.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <sys/syscall.h>

namespace platform = lumentide::platform;

namespace
{
std::string shownName(pid_t thread)
{
    std::ifstream comm("/proc/self/task/" + std::to_string(thread) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// A framework thread that names itself as the player's threads do, and reports its id.
class NamingThread final : public juce::Thread
{
public:
    explicit NamingThread(const juce::String& name) : juce::Thread(name) {}
    void run() override
    {
        platform::showCurrentThreadName(getThreadName().toStdString());
        id = static_cast<pid_t>(::syscall(SYS_gettid));
        named.signal();
        while (!threadShouldExit())
            wait(-1);
    }
    juce::WaitableEvent named;
    pid_t id = 0;
};
} // namespace

TEST(ThreadName, LongNamesAreCutWhereTheSystemCutsThemAndNeverInsideACharacter)
{
    const struct
    {
        std::string name, shown;
    } cases[] = {
        {"Lumentide track prefetch", "Lumentide track"},
        {"Lumentide Album Scan", "Lumentide Album"},
        {"short", "short"},
        {"exactly15-bytes", "exactly15-bytes"},
        {"Lumentide Radi\xc3\xb6", "Lumentide Radi"}, // ö would straddle the 15th byte
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::systemThreadName(c.name), c.shown) << c.name;

    // Through the framework: its own naming gives up on the long name; this one shows.
    NamingThread thread("Lumentide track prefetch");
    ASSERT_TRUE(thread.startThread());
    ASSERT_TRUE(thread.named.wait(5000));
    EXPECT_EQ(shownName(thread.id), "Lumentide track");
    thread.signalThreadShouldExit();
    thread.notify();
    thread.stopThread(5000);
}
