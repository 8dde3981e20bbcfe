/*
 * Spawns a program with the caller's environment and leaves a detached thread to wait for it, so
 * the caller never blocks on the child.
 */
#include "platform/system/DetachedProcess.h"

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lumentide::platform
{
bool startDetachedProcess(const juce::StringArray& arguments)
{
    if (arguments.isEmpty() || arguments[0].isEmpty())
        return false;
    // Owns the characters argv points into, so it must be complete before the pointers are taken
    // and outlive the spawn.
    std::vector<std::string> storage;
    storage.reserve(static_cast<size_t>(arguments.size()));
    for (const auto& argument : arguments)
        storage.emplace_back(argument.toStdString());
    std::vector<char*> argv;
    for (auto& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    // Without this wait an ended child would stay a zombie; EINTR just repeats it.
    std::thread(
        [pid]
        {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
            {
            }
        })
        .detach();
    return true;
}
} // namespace lumentide::platform
