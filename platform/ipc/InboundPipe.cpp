/*
 * Listens on a Unix stream socket in a per-user folder, accepts one peer by its process id and
 * reads its bytes under a time limit. create comes first, waitForConnection then trades the
 * listener for the connection, and read works on that connection. The descriptors are
 * non-blocking, so waiting happens in waitReadable, which polls an eventfd beside them. cancel
 * sets a flag and writes that eventfd; neither is reset, so a cancelled pipe stays cancelled even
 * after close and another create.
 */
#include "platform/ipc/InboundPipe.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumentide::platform::ipc
{
namespace
{
using Clock = std::chrono::steady_clock;

// The folder must be ours and closed to everybody else, or a stranger could stand in for the host.
bool makePrivateFolder(const std::string& folder)
{
    // An existing folder is accepted here and judged by the checks below. mkdir makes only the
    // last part of the path, so its parent must be there already.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info
    {
    };
    // lstat does not follow a symbolic link, so a link at this path is refused whatever folder it
    // points to.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    // The mask keeps the group and other bits: 0755 gives 055 and leads to the chmod, while 0700
    // gives 0 and is left as it is.
    return (info.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

int remainingMs(Clock::time_point deadline)
{
    // The cast drops fractions, so less than a whole millisecond left counts as 0 and the next
    // poll returns at once.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

void closeHandle(int& handle)
{
    // Setting -1 makes a second call do nothing, so an explicit close() followed by the destructor
    // closes each descriptor once.
    if (handle >= 0)
        ::close(handle);
    handle = -1;
}
} // namespace

InboundPipe::~InboundPipe()
{
    // close() leaves the eventfd open, so a cancel() arriving after it still has its descriptor to
    // write to; that one ends only with the object.
    close();
    closeHandle(wakeHandle);
}

std::string InboundPipe::runtimeFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0')
        return std::string(runtime) + "/lumentide";
    const char* temp = std::getenv("TMPDIR");
    const std::string base = (temp != nullptr && *temp != '\0') ? temp : "/tmp";
    return base + "/lumentide-" + std::to_string(::getuid());
}

bool InboundPipe::create(const std::string& name, int receiveBufferBytes)
{
    // A slash in the name would lead out of the private folder. An open listener or connection
    // must be closed before creating again.
    if (listener >= 0 || connection >= 0 || name.empty() || name.find('/') != std::string::npos)
        return false;
    const std::string folder = runtimeFolder();
    const std::string path = folder + "/" + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The >= keeps room for the terminating zero: with the 108 bytes Linux gives sun_path, 107
    // characters fit. The length is tested first, so a path too long creates no folder.
    if (path.size() >= sizeof address.sun_path || !makePrivateFolder(folder))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    if (wakeHandle < 0)
        wakeHandle = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (wakeHandle < 0 || socket < 0)
    {
        if (socket >= 0)
            ::close(socket);
        return false;
    }
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    ::unlink(path.c_str());
    // bind refuses a path that exists, which is why a leftover socket file is unlinked just
    // before.
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        ::close(socket);
        return false;
    }
    // Set once bind has made the file, so close() unlinks only a path this object created.
    socketPath = path;
    if (::listen(socket, 1) != 0)
    {
        ::close(socket);
        ::unlink(path.c_str());
        socketPath.clear();
        return false;
    }
    listener = socket;
    return true;
}

int InboundPipe::waitReadable(int descriptor, int extraDescriptor, int timeoutMs, bool& extraReady)
{
    extraReady = false;
    pollfd waits[3] = {{descriptor, POLLIN, 0}, {wakeHandle, POLLIN, 0}, {extraDescriptor, POLLIN, 0}};
    const nfds_t count = extraDescriptor >= 0 ? 3 : 2;
    for (;;)
    {
        if (cancelled.load())
            return -1;
        const int ready = ::poll(waits, count, timeoutMs < 0 ? -1 : timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        // A cancel and a failed poll both give -1; waitForConnection reads the flag to tell them
        // apart.
        if (ready < 0 || cancelled.load() || waits[1].revents != 0)
            return -1;
        if (ready == 0)
            return 0;
        // Any event counts, a hang-up as well as readable data. The result 1 may come from the
        // extra descriptor alone, so callers must still try their own non-blocking call.
        extraReady = count == 3 && waits[2].revents != 0;
        return 1;
    }
}

InboundPipe::Wait InboundPipe::waitForConnection(int expectedPeer, int watchHandle, int timeoutMs)
{
    if (connection >= 0)
        return Wait::connected;
    if (listener < 0)
        return Wait::failed;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;)
    {
        bool watchReady = false;
        const int ready = waitReadable(listener, watchHandle, timeoutMs < 0 ? -1 : remainingMs(deadline), watchReady);
        if (ready < 0)
            return cancelled.load() ? Wait::cancelled : Wait::failed;
        // A connection already queued wins over the end of the process that made it.
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted >= 0)
        {
            ucred peer{};
            socklen_t length = sizeof peer;
            // The kernel recorded this process id when the peer connected. A peer with another id
            // is closed and the wait goes on towards the same deadline.
            if (::getsockopt(accepted, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid != expectedPeer)
            {
                ::close(accepted);
                continue;
            }
            connection = accepted;
            // With the listener gone nobody else can connect. Clearing the path keeps a later
            // close() from unlinking a file that another pipe has since made under the same name.
            closeHandle(listener);
            ::unlink(socketPath.c_str());
            socketPath.clear();
            return Wait::connected;
        }
        // These codes mean only that there is nothing to accept right now: an empty queue, a
        // signal, or a peer that left before it was accepted.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
            return Wait::failed;
        if (watchReady)
            return Wait::watchEnded;
        // With timeoutMs 0 there is one poll and one accept before this returns timedOut.
        if (ready == 0 || (timeoutMs >= 0 && remainingMs(deadline) == 0))
            return Wait::timedOut;
    }
}

long InboundPipe::read(void* destination, std::size_t capacity, int timeoutMs)
{
    if (connection < 0)
        return -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;)
    {
        if (cancelled.load())
            return -1;
        // Tried before any poll, so bytes that have already arrived are returned even with
        // timeoutMs 0.
        const ssize_t got = ::recv(connection, destination, capacity, 0);
        if (got >= 0)
            return static_cast<long>(got);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        bool unused = false;
        if (waitReadable(connection, -1, timeoutMs < 0 ? -1 : remainingMs(deadline), unused) <= 0)
            return -1;
    }
}

void InboundPipe::cancel()
{
    // The flag is set before the wake-up, so a thread woken by the eventfd finds it true. Before
    // create there is no eventfd, and the flag alone stops later waits.
    cancelled = true;
    if (wakeHandle >= 0)
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeHandle, &one, sizeof one);
    }
}

void InboundPipe::close()
{
    closeHandle(connection);
    closeHandle(listener);
    if (!socketPath.empty())
        ::unlink(socketPath.c_str());
    socketPath.clear();
}
} // namespace lumentide::platform::ipc
