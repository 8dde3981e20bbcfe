/*
 * Answers questions about files through POSIX stat calls, by path or by open descriptor, and opens
 * regular files without waiting on a pipe. Results go to output parameters that are written only
 * once the checks have passed. Nothing is shared between calls, so each answer holds for the
 * moment it was taken.
 */
#include "platform/files/FileStatus.h"

#include "platform/text/OutsideText.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumentide::platform
{
bool regularFileSize(std::FILE* file, uint64_t& bytes)
{
    struct stat info
    {
    };
    if (file == nullptr || ::fstat(::fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    bytes = static_cast<uint64_t>(info.st_size);
    return true;
}

bool pathStatus(const juce::String& path, PathStatus& status)
{
    struct stat info
    {
    };
    if (path.isEmpty() || ::stat(path.toRawUTF8(), &info) != 0)
        return false;
    status.isDirectory = S_ISDIR(info.st_mode);
    status.isRegularFile = S_ISREG(info.st_mode);
    status.size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    // Truncation shows before 1970: -1 s plus 999950000 ns is -500 ticks, which becomes 0 ms, not
    // -1.
    const int64_t ticks = static_cast<int64_t>(info.st_mtim.tv_sec) * 10000000 + info.st_mtim.tv_nsec / 100;
    status.lastWriteMillis = ticks / 10000;
    return true;
}

namespace
{
bool identityOf(const struct stat& info, FileIdentity& identity)
{
    if (!S_ISREG(info.st_mode))
        return false;
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.inode = static_cast<uint64_t>(info.st_ino);
    identity.size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    identity.modifiedNanos = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}
} // namespace

bool fileIdentity(const juce::String& path, FileIdentity& identity)
{
    struct stat info
    {
    };
    return path.isNotEmpty() && ::stat(path.toRawUTF8(), &info) == 0 && identityOf(info, identity);
}

bool descriptorIdentity(int descriptor, FileIdentity& identity)
{
    struct stat info
    {
    };
    return descriptor >= 0 && ::fstat(descriptor, &info) == 0 && identityOf(info, identity);
}

namespace
{
// Whether the folder holds an entry whose bytes are not UTF-8 and which reads as `name`.
bool holdsLookAlike(const juce::String& folder, const juce::String& name)
{
    DIR* directory = ::opendir(folder.toRawUTF8());
    if (directory == nullptr)
        return false;
    bool found = false;
    // Once an entry matches, the condition yields null without another read, so the loop still
    // ends at closedir.
    while (const dirent* entry = found ? nullptr : ::readdir(directory))
    {
        const std::string_view bytes(entry->d_name);
        found = !isWellFormedUtf8(bytes) && decodeName(bytes) == name;
    }
    ::closedir(directory);
    return found;
}
} // namespace

bool holdsNameNotUtf8(const juce::String& path)
{
    constexpr juce::juce_wchar replaced = 0xfffd;
    // Each name holding U+FFFD, outermost first: one stands for other bytes when its folder is there
    // and it is not, and may stand for them when it is there beside an entry of such bytes.
    for (int at = path.indexOfChar(replaced); at >= 0; at = path.indexOfChar(at + 1, replaced))
    {
        const int end = path.indexOfChar(at, '/');
        const auto name = end < 0 ? path : path.substring(0, end);
        const int slash = name.lastIndexOfChar('/');
        // A name directly under the root is looked up in "/", a relative one without a slash in
        // the current folder.
        const auto folder = slash > 0 ? name.substring(0, slash) : juce::String(slash == 0 ? "/" : ".");
        struct stat info
        {
        };
        // lstat does not follow links, so a dangling link counts as present. A missing name
        // without any slash gives false.
        if (::lstat(name.toRawUTF8(), &info) != 0)
            return slash >= 0 && ::stat(folder.toRawUTF8(), &info) == 0 && S_ISDIR(info.st_mode);
        if (holdsLookAlike(folder, name.substring(slash + 1)))
            return true;
        if (end < 0)
            return false;
        // Resuming at the slash checks a name with several U+FFFD once.
        at = end;
    }
    return false;
}

bool isRegularFile(const juce::String& path)
{
    PathStatus status;
    return pathStatus(path, status) && status.isRegularFile;
}

std::FILE* openRegularFileForReading(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info
    {
    };
    // The flags are read so that only O_NONBLOCK is cleared; later reads then behave as after a
    // plain fopen.
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0
        || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    // When fdopen fails the descriptor is still open and must be closed here; on success the
    // stream owns it and fclose closes it.
    if (file == nullptr)
        ::close(fd);
    return file;
}

bool setLastWriteMillis(const juce::String& path, int64_t millisSince1970)
{
    int64_t seconds = millisSince1970 / 1000;
    int64_t millis = millisSince1970 % 1000;
    // Nanoseconds must not be negative: -1500 ms divides into -1 s and -500 ms, which becomes -2 s
    // and 500 ms.
    if (millis < 0)
    {
        millis += 1000;
        seconds -= 1;
    }
    // UTIME_OMIT leaves the access time as it is.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(millis * 1000000)}};
    return ::utimensat(AT_FDCWD, path.toRawUTF8(), times, 0) == 0;
}
} // namespace lumentide::platform
