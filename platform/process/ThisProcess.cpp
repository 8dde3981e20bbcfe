/*
 * Answers questions about the running program and about whether a path can be run, asking the
 * system each time.
 */
#include "platform/process/ThisProcess.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace lumentide::platform::process
{
std::string ownProgramPath()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink cuts a long path without notice, so a full buffer counts as failure.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer)
        return {};
    return std::string(buffer, static_cast<size_t>(length));
}

int currentProcessId() { return static_cast<int>(::getpid()); }

bool isExecutableFile(const std::string& path)
{
    struct stat info
    {
    };
    // Directories can carry execute permission too, hence the regular-file test.
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
           && ::access(path.c_str(), X_OK) == 0;
}
} // namespace lumentide::platform::process
