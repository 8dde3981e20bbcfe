#include "platform/files/AtomicFileWriter.h"

#include "platform/files/AppDataFolders.h"
#include "platform/files/KeepAside.h"
#include "platform/text/OutsideText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumentide::platform
{
namespace
{
// The process umask, read without changing it where the kernel reports it (the set-and-restore
// pair is only a fallback for kernels without it).
mode_t readProcessUmask()
{
    if (std::FILE* status = std::fopen("/proc/self/status", "r"))
    {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return static_cast<mode_t>(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

mode_t processUmask()
{
    static const mode_t mask = readProcessUmask();
    return mask;
}

constexpr const char* temporarySuffix = ".tmp";
constexpr size_t temporaryRandomLength = 6; // mkstemps' XXXXXX

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write(fd, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool lockFile(int fd, int operation)
{
    int result = 0;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

// "." + target name + "." + six letters or digits + ".tmp": the names this helper gives its
// temporary files for the target; any target's when the name is empty.
bool isTemporaryNameFor(const std::string& name, const std::string& targetName)
{
    const size_t suffixLength = std::strlen(temporarySuffix);
    const size_t tail = 1 + temporaryRandomLength + suffixLength;
    const size_t head = 1 + std::max<size_t>(targetName.size(), 1);
    if (name.size() < head + tail || (!targetName.empty() && name.size() != head + tail) || name[0] != '.'
        || name.compare(1, targetName.size(), targetName) != 0 || name[name.size() - tail] != '.'
        || name.compare(name.size() - suffixLength, suffixLength, temporarySuffix) != 0)
        return false;
    for (size_t i = name.size() - tail + 1; i < name.size() - suffixLength; ++i)
    {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// prefix + eight hexadecimal digits as createNamedTemporary writes them + suffix.
bool isNamedTemporary(const std::string& name, const TemporaryFileName& naming)
{
    const auto prefix = naming.prefix.toStdString(), suffix = naming.suffix.toStdString();
    constexpr size_t digits = 8;
    if (name.size() != prefix.size() + digits + suffix.size() || name.compare(0, prefix.size(), prefix) != 0
        || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                       name.begin() + static_cast<std::ptrdiff_t>(prefix.size() + digits),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes the temporary files, named as `isLeftover` tells, that a writer left behind when it died. A
// live writer holds an exclusive lock on its file from creation to rename, so a file whose lock can be
// taken has no writer any more.
template <typename Named>
void removeLeftoverTemporaries(const std::string& folder, Named isLeftover)
{
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr)
        return;
    while (const dirent* entry = ::readdir(directory))
    {
        const std::string name = entry->d_name;
        if (!isLeftover(name))
            continue;
        const std::string path = folder + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat info
        {
        };
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && lockFile(fd, LOCK_EX | LOCK_NB))
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(directory);
}

// For caches: every target's leftovers in the folder go at the first write of the run into it, rather
// than the target's own at each write, which lists the folder: a folder of a hundred thousand index
// files would be listed a hundred thousand times in one pass.
void removeLeftoverTemporariesOnce(const std::string& folder)
{
    static std::mutex lock;
    static std::set<std::string> cleaned;
    {
        const std::lock_guard held(lock);
        if (!cleaned.insert(folder).second)
            return;
    }
    removeLeftoverTemporaries(folder, [](const std::string& name) { return isTemporaryNameFor(name, {}); });
}

// Locks a temporary file just made, for its writer. Another copy of the player clearing leftovers
// may have taken the lock and removed the name between the creation and this lock: such a file is
// closed (false), and its writer makes a new one.
bool lockNewTemporary(int fd, const std::string& path)
{
    if (!lockFile(fd, LOCK_EX))
    {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) == 0 && info.st_nlink > 0)
        return true;
    ::close(fd);
    return false;
}

// A new temporary file for the target, locked; -1 on failure.
int createLockedTemporary(const std::string& pattern, std::string& path)
{
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        path = pattern;
        const int fd = ::mkstemps(path.data(), static_cast<int>(std::strlen(temporarySuffix)));
        if (fd < 0)
            return -1;
        if (lockNewTemporary(fd, path))
            return fd;
    }
    return -1;
}

// A new temporary file named prefix + eight hex digits + suffix, locked; -1 on failure.
int createNamedTemporary(const juce::File& folder, const TemporaryFileName& naming, std::string& path)
{
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto hex = juce::String::toHexString(juce::Random::getSystemRandom().nextInt()).paddedLeft('0', 8);
        path = folder.getChildFile(naming.prefix + hex + naming.suffix).getFullPathName().toStdString();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        if (lockNewTemporary(fd, path))
            return fd;
    }
    return -1;
}

// Why a step failed, in the system's words; the error number is read before anything can change it.
void noteFailure(juce::String* failure, int error)
{
    if (failure != nullptr)
        *failure = systemErrorText(error);
}

const char* const notKeptAside = "It did not read cleanly, and its original could not be kept aside.";

// A cache the player rebuilds is not flushed to disk before its rename: one cut short by a crash
// reads as damaged and is built again, and a flush per file made a pass over a large library wait on
// the disk a hundred thousand times.
enum class Durability
{
    flushed,
    cache
};

// Writes, flushes (unless a cache) and renames the locked temporary over the target; removes it on
// failure.
bool finishReplacement(int fd, const std::string& temporaryPath, const juce::File& target, const void* data,
                       size_t size, juce::String* failure, Durability durability = Durability::flushed)
{
    // The usual permissions of a user file rather than mkstemp's 0600, set on our own descriptor:
    // the process umask is never touched.
    bool ok = writeAll(fd, static_cast<const char*>(data), size) && ::fchmod(fd, 0666 & ~processUmask()) == 0
              && (durability == Durability::cache || ::fsync(fd) == 0);
    if (ok)
        ok = ::rename(temporaryPath.c_str(), target.getFullPathName().toRawUTF8()) == 0;
    if (!ok)
    {
        noteFailure(failure, errno);
        ::unlink(temporaryPath.c_str());
    }
    // Closing releases the lock only now, so no cleaner ever takes a live writer's file for a leftover.
    ::close(fd);
    return ok;
}

// Makes the folder and any missing parent, with the usual permissions of a user's folder.
bool makeFolder(const juce::File& folder, juce::String* failure)
{
    if (isUnusableFolder(folder))
    {
        if (failure != nullptr)
            *failure = "Lumentide writes nothing in this folder in this run: the path the environment gives "
                       "for it is not UTF-8 text.";
        return false;
    }
    if (folder.isDirectory())
        return true;
    const auto parent = folder.getParentDirectory();
    if (parent == folder)
    {
        noteFailure(failure, ENOENT);
        return false;
    }
    if (!makeFolder(parent, failure))
        return false;
    if (::mkdir(folder.getFullPathName().toRawUTF8(), 0777) == 0)
        return true;
    const int error = errno;
    if (error == EEXIST && folder.isDirectory())
        return true; // made by another writer meanwhile
    // A file where the folder should be is what the system calls no folder.
    noteFailure(failure, error == EEXIST ? ENOTDIR : error);
    return false;
}

// The target's folder exists (made when missing) and the target is no folder; a target that did not
// read cleanly has been kept aside (`replacing`, held until the rename).
bool prepareTarget(const juce::File& target, const ReplacingFile& replacing, juce::String* failure)
{
    if (!makeFolder(target.getParentDirectory(), failure))
        return false;
    if (target.isDirectory())
    {
        noteFailure(failure, EISDIR);
        return false;
    }
    if (!replacing.ready())
    {
        if (failure != nullptr)
            *failure = notKeptAside;
        return false;
    }
    return true;
}
} // namespace

std::string textFileBytes(const juce::String& text, LineEnds lineEnds)
{
    // One pass: the framework's replace copies the whole text once per line end.
    const auto utf8 = text.toStdString();
    std::string normalised;
    normalised.reserve(utf8.size() + utf8.size() / 16);
    for (size_t i = 0; i < utf8.size(); ++i)
    {
        if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')
            continue;
        if (utf8[i] == '\n' && lineEnds == LineEnds::crlf)
            normalised += '\r';
        normalised += utf8[i];
    }
    return normalised;
}

void removeLeftoverTemporaries(const juce::File& target, const TemporaryFileName& naming)
{
    removeLeftoverTemporaries(target.getParentDirectory().getFullPathName().toStdString(),
                              [&naming](const std::string& name) { return isNamedTemporary(name, naming); });
}

bool replaceFileContents(const juce::File& target, const void* data, size_t size, const TemporaryFileName& naming,
                         juce::String* failure)
{
    const ReplacingFile replacing(target);
    if (!prepareTarget(target, replacing, failure))
        return false;
    removeLeftoverTemporaries(target, naming);
    std::string temporaryPath;
    const int fd = createNamedTemporary(target.getParentDirectory(), naming, temporaryPath);
    if (fd < 0)
    {
        noteFailure(failure, errno);
        return false;
    }
    return finishReplacement(fd, temporaryPath, target, data, size, failure);
}

bool replaceFileText(const juce::File& target, const juce::String& text, LineEnds lineEnds,
                     const TemporaryFileName& naming)
{
    const auto utf8 = textFileBytes(text, lineEnds);
    return replaceFileContents(target, utf8.data(), utf8.size(), naming);
}

namespace
{
bool replaceContents(const juce::File& target, const void* data, size_t size, juce::String* failure,
                     Durability durability)
{
    const ReplacingFile replacing(target);
    if (!prepareTarget(target, replacing, failure))
        return false;

    const auto folder = target.getParentDirectory();
    const auto folderPath = folder.getFullPathName().toStdString();
    if (durability == Durability::cache)
        removeLeftoverTemporariesOnce(folderPath);
    else
        removeLeftoverTemporaries(folderPath, [targetName = target.getFileName().toStdString()](const std::string& name)
                                  { return isTemporaryNameFor(name, targetName); });

    const auto pattern =
        folder.getChildFile("." + target.getFileName() + ".XXXXXX" + temporarySuffix).getFullPathName().toStdString();
    std::string temporaryPath;
    const int fd = createLockedTemporary(pattern, temporaryPath);
    if (fd < 0)
    {
        noteFailure(failure, errno);
        return false;
    }
    return finishReplacement(fd, temporaryPath, target, data, size, failure, durability);
}
} // namespace

bool replaceFileContents(const juce::File& target, const void* data, size_t size, juce::String* failure)
{
    return replaceContents(target, data, size, failure, Durability::flushed);
}

bool replaceFileText(const juce::File& target, const juce::String& text, LineEnds lineEnds, juce::String* failure)
{
    const auto utf8 = textFileBytes(text, lineEnds);
    return replaceFileContents(target, utf8.data(), utf8.size(), failure);
}

bool removeFile(const juce::File& target, juce::String* failure)
{
    const ReplacingFile removing(target);
    if (!removing.ready())
    {
        if (failure != nullptr)
            *failure = notKeptAside;
        return false;
    }
    // Asked first: a read-only file system refuses even the removal of a file that is not there.
    const auto path = target.getFullPathName();
    struct stat info
    {
    };
    if ((::lstat(path.toRawUTF8(), &info) != 0 && errno == ENOENT) || ::unlink(path.toRawUTF8()) == 0
        || errno == ENOENT)
        return true;
    noteFailure(failure, errno);
    return false;
}

juce::String systemErrorText(int error)
{
    char text[256] = {};
    // The GNU form returns its text, which may or may not be the buffer.
    return decodeText(std::string_view(::strerror_r(error, text, sizeof text)));
}

bool replaceCacheText(const juce::File& target, const juce::String& text, LineEnds lineEnds, juce::int64 maxBytes)
{
    const auto bytes = textFileBytes(text, lineEnds);
    if (maxBytes >= 0 && bytes.size() <= static_cast<size_t>(maxBytes))
        return replaceContents(target, bytes.data(), bytes.size(), nullptr, Durability::cache);
    juce::Logger::writeToLog("Lumentide: " + target.getFullPathName() + " would hold " + juce::String(bytes.size())
                             + " bytes, more than the " + juce::String(maxBytes)
                             + " its reader takes; it is not written, and no older one is kept");
    if (target.existsAsFile())
        removeFile(target);
    return false;
}
} // namespace lumentide::platform
