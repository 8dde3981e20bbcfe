#include "tests/support/ReadOnlyFolder.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace lumentide::test
{
ScopedReadOnlyFolder::ScopedReadOnlyFolder(const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    const auto fail = [this](const char* step)
    { failure = juce::String(step) + ": " + juce::String(std::strerror(errno)); };
    ownNamespace = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (ownNamespace < 0)
        fail("the thread's mount namespace");
    else if (::unshare(CLONE_NEWNS) != 0)
        fail("a mount namespace of the thread's own");
    // Nothing done here may reach the mounts of the rest of the machine.
    else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("private mounts");
    else if (::mount(path.toRawUTF8(), path.toRawUTF8(), nullptr, MS_BIND, nullptr) != 0)
        fail("binding the folder");
    else if (::mount(nullptr, path.toRawUTF8(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        fail("making it read-only");
}

ScopedReadOnlyFolder::~ScopedReadOnlyFolder()
{
    if (ownNamespace < 0)
        return;
    // The private namespace goes with the last thread in it. The way back is refused while a thread
    // started meanwhile still shares the thread's file-system context, as it does until it has quite
    // ended (also a moment after it was joined).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (::setns(ownNamespace, CLONE_NEWNS) != 0 && errno == EINVAL && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::close(ownNamespace);
}
} // namespace lumentide::test
