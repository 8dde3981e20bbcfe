/*
 * Makes a share answer by opening and reading a file on it, and runs work on detached threads so
 * that the caller does not wait.
 */
#include "platform/nas/ShareAnswer.h"

#include "platform/system/ThreadName.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <system_error>
#include <thread>

namespace lumentide::platform
{
void askShareFile(const juce::String& path)
{
    const int fd = ::open(path.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    // A refused open is an answer too.
    if (fd < 0)
        return;
    std::array<char, 4096> first{};
    [[maybe_unused]] const auto got = ::read(fd, first.data(), first.size());
    ::close(fd);
}

bool runUnwaited(const char* name, std::function<void()> work)
{
    try
    {
        // The catch covers only starting the thread; an exception leaving work would end the
        // process.
        std::thread(
            [name, work = std::move(work)]
            {
                showCurrentThreadName(name);
                work();
            })
            .detach();
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
}
} // namespace lumentide::platform
