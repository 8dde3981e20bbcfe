/*
 * Works out a socket path from a pipe name, connects to the listener there and sends bytes until
 * the pipe is closed. connect() must succeed before write() can send; fd is -1 while there is no
 * connection. A failed write sets failed, which neither close() nor a new connect() resets, so one
 * check at the end covers the whole run.
 */
#include "radio-host/RadioPipe.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumentide::radiohost
{

namespace
{
constexpr int connectAttempts = 50;
constexpr auto connectPause = std::chrono::milliseconds(20);

// The folder must be ours and closed to everybody else, or a stranger could stand in for the player.
bool isPrivateFolder(const std::string& folder)
{
    struct stat info
    {
    };
    // lstat looks at the entry itself, so a symbolic link to a folder is refused. Mode 0700 passes
    // the test below, while 0750 leaves 050 under the mask and fails.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    return info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}
} // namespace

RadioPipe::~RadioPipe() { close(); }

std::string RadioPipe::runtimeFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0')
        return std::string(runtime) + "/lumentide";
    const char* temp = std::getenv("TMPDIR");
    std::string base = (temp != nullptr && *temp != '\0') ? temp : "/tmp";
    return base + "/lumentide-" + std::to_string(::getuid());
}

std::string RadioPipe::socketPathFor(const std::string& pipeName)
{
    static const std::string prefix = "\\\\.\\pipe\\";
    std::string name = pipeName.compare(0, prefix.size(), prefix) == 0 ? pipeName.substr(prefix.size()) : pipeName;
    // The name has to stay one path component, and an embedded NUL would cut the C string short.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
        || name.find('\0') != std::string::npos)
        return {};
    return runtimeFolder() + "/" + name;
}

bool RadioPipe::connect(const std::string& pipeName)
{
    close();
    const std::string path = socketPathFor(pipeName);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The strict comparison leaves room for the terminating NUL that memcpy copies along.
    const bool nameFits = !path.empty() && path.size() < sizeof(address.sun_path);
    if (nameFits)
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const std::string folder = nameFits ? path.substr(0, path.rfind('/')) : std::string();

    for (int attempt = 0; attempt < connectAttempts; ++attempt)
    {
        if (attempt > 0)
            std::this_thread::sleep_for(connectPause);
        // The folder is checked again on each attempt, since it may appear while the host waits.
        // An unusable name also runs through the 49 pauses, about 980 ms, before false comes back.
        if (!nameFits || !isPrivateFolder(folder))
            continue;
        const int candidate = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (candidate < 0)
            continue;
        if (::connect(candidate, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        {
            fd = candidate;
            return true;
        }
        ::close(candidate);
    }
    return false;
}

bool RadioPipe::write(const void* bytes, std::size_t length)
{
    if (fd < 0)
    {
        failed = true;
        return false;
    }
    const auto* cursor = static_cast<const char*>(bytes);
    while (length > 0)
    {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
        // reader into an error return instead of a SIGPIPE, which by default ends the process.
        const ssize_t sent = ::send(fd, cursor, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
        {
            failed = true;
            return false;
        }
        cursor += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

void RadioPipe::flushAndClose()
{
    if (fd >= 0)
        ::shutdown(fd, SHUT_WR);
    close();
}

void RadioPipe::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace lumentide::radiohost
