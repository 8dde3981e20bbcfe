/*
 * Exercises InboundPipe from within one process: the test plays the connecting program through a
 * plain Unix stream socket, while the pipe listens, accepts and reads. The order is create,
 * waitForConnection, then read; cancel comes from the test's thread while another one blocks. The
 * result tells the outcomes apart: a Wait value for the connection, and for read a byte count, 0
 * once the writer has closed, or -1 for a time-out or a cancel.
 */
#include "platform/ipc/InboundPipe.h"
#include "platform/process/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using lumentide::platform::ipc::InboundPipe;
using lumentide::platform::process::ChildProcess;

namespace
{
// The process id keeps apart test programs running at the same time, the counter keeps apart the
// names within one.
std::string uniqueName(const char* what)
{
    static int counter = 0;
    return std::string("LumentidePipeTest_") + what + "_" + std::to_string(::getpid()) + "_"
           + std::to_string(counter++);
}

// Connects from this process, as a stranger would.
int connectTo(const std::string& path)
{
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf ends the path in a NUL even if it has to cut it to fit sun_path.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        ::close(socket);
        return -1;
    }
    return socket;
}
} // namespace

TEST(InboundPipe, LivesInAPrivateFolderUntilItsOneConnection)
{
    InboundPipe pipe;
    ASSERT_TRUE(pipe.create(uniqueName("listen"), 65536));
    const std::string path = pipe.path();
    EXPECT_EQ(InboundPipe::runtimeFolder() + "/", path.substr(0, path.rfind('/') + 1));
    struct stat folder
    {
    };
    ASSERT_EQ(0, ::stat(InboundPipe::runtimeFolder().c_str(), &folder));
    // The mask 077 picks the bits of group and others: mode 0700 gives 0, while 0750 would give
    // 050 and fail.
    EXPECT_EQ(0u, folder.st_mode & 077);

    // The connecting process must be the expected one: this process is not.
    const int stranger = connectTo(path);
    ASSERT_GE(stranger, 0);
    // The connection is made but comes from the wrong process id, so it must not count: the wait
    // runs out its 100 ms. The pipe has to go on listening, as the next connection uses the same
    // path.
    EXPECT_EQ(InboundPipe::Wait::timedOut, pipe.waitForConnection(::getpid() + 100000, -1, 100));
    ::close(stranger);

    // The kernel queues a connection to a listening socket, so one thread can connect first and
    // wait for it afterwards.
    const int writer = connectTo(path);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(InboundPipe::Wait::connected, pipe.waitForConnection(::getpid(), -1, 1000));
    EXPECT_FALSE(std::filesystem::exists(path)) << "the path goes once connected";
    EXPECT_EQ(-1, connectTo(path));

    const char bytes[] = "abcdef";
    ASSERT_EQ(6, ::send(writer, bytes, 6, 0));
    char got[16] = {};
    EXPECT_EQ(6, pipe.read(got, sizeof got, 1000));
    EXPECT_EQ(-1, pipe.read(got, sizeof got, 50)) << "nothing more yet: timed out";
    ::close(writer);
    EXPECT_EQ(0, pipe.read(got, sizeof got, 1000)) << "the writer closed";
}

TEST(InboundPipe, CancelFromAnotherThreadWakesAWaitAndARead)
{
    {
        InboundPipe pipe;
        ASSERT_TRUE(pipe.create(uniqueName("cancel"), 65536));
        auto waiting = std::async(std::launch::async, [&pipe] { return pipe.waitForConnection(::getpid(), -1, -1); });
        // Gives the other thread time to enter the wait, so that cancel meets a blocked call.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pipe.cancel();
        // The future joins its thread when destroyed. Being declared after the pipe it goes first,
        // so the thread cannot outlive the pipe it refers to.
        ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(5)));
        EXPECT_EQ(InboundPipe::Wait::cancelled, waiting.get());
        const std::string path = pipe.path();
        // No connection removed the path here, so close has to.
        pipe.close();
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    InboundPipe pipe;
    ASSERT_TRUE(pipe.create(uniqueName("read"), 65536));
    const int writer = connectTo(pipe.path());
    ASSERT_EQ(InboundPipe::Wait::connected, pipe.waitForConnection(::getpid(), -1, 1000));
    auto reading = std::async(std::launch::async,
                              [&pipe]
                              {
                                  char byte = 0;
                                  return pipe.read(&byte, 1);
                              });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pipe.cancel();
    ASSERT_EQ(std::future_status::ready, reading.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(-1, reading.get());
    ::close(writer);
}

TEST(InboundPipe, TheWaitEndsWhenTheWatchedChildEnds)
{
    InboundPipe pipe;
    ASSERT_TRUE(pipe.create(uniqueName("watch"), 65536));
    ChildProcess child;
    ASSERT_TRUE(child.start("/bin/true", {"true"}));
    // Nobody connects; the child's exit has to end the wait, well before the 10 seconds are up.
    EXPECT_EQ(InboundPipe::Wait::watchEnded, pipe.waitForConnection(child.id(), child.exitWatchHandle(), 10000));
    EXPECT_EQ(0u, child.exitCode());
}
