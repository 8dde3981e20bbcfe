/*
 * Puts named pipes and socket nodes into the file system, and checks that a read of such a pipe
 * returns in time, releasing a blocked one.
 */
#include "tests/support/NamedPipe.h"

#include <algorithm>
#include <fcntl.h>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace lumentide::test
{
bool makeNamedPipe(const juce::File& path) { return ::mkfifo(path.getFullPathName().toRawUTF8(), 0600) == 0; }

bool makeSocketNode(const juce::File& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto name = path.getFullPathName().toStdString();
    // A name must leave room for the closing zero, which the zeroed address supplies.
    if (name.size() >= sizeof(address.sun_path))
        return false;
    std::copy(name.begin(), name.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

bool returnsWithoutWaitingOnPipe(const juce::File& pipe, const std::function<void()>& read,
                                 std::chrono::milliseconds bound)
{
    // The future from std::async waits for its thread when destroyed, so a blocked read has to be
    // released before this function can return.
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(bound) == std::future_status::ready)
        return true;
    // Each open for writing releases one reader blocked in open; it sees end of file at once.
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
    {
        // With O_NONBLOCK the open fails at once when no reader has the pipe open, instead of
        // blocking here.
        const int fd = ::open(pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    return false;
}
} // namespace lumentide::test
