#include "tests/support/NamedPipe.h"

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace lumentide::test
{
bool makeNamedPipe(const juce::File& path) { return ::mkfifo(path.getFullPathName().toRawUTF8(), 0600) == 0; }

bool returnsWithoutWaitingOnPipe(const juce::File& pipe, const std::function<void()>& read,
                                 std::chrono::milliseconds bound)
{
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(bound) == std::future_status::ready)
        return true;
    // Each open for writing releases one reader blocked in open; it sees end of file at once.
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
    {
        const int fd = ::open(pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    return false;
}
} // namespace lumentide::test
