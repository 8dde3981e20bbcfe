#include "platform/files/KeepAside.h"

#include "platform/files/AtomicFileWriter.h"
#include "platform/files/FileStatus.h"
#include "platform/text/OutsideText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace lumentide::platform
{
namespace
{
// Marked files by full path, each with the file its read met; the paths that writers are replacing
// right now. Readers and writers run on several threads.
struct Marks
{
    juce::CriticalSection lock;
    std::unordered_map<std::string, FileIdentity> files;
    std::unordered_map<std::string, int> replacing;
    std::vector<FileIdentity> copied; // files gone from their path when kept, by a copy of their bytes

    bool marked(const juce::File& file) const { return files.count(file.getFullPathName().toStdString()) > 0; }
    void forget(const juce::File& file) { files.erase(file.getFullPathName().toStdString()); }
};

Marks& marks()
{
    static Marks instance;
    return instance;
}

// What was kept in this run, for telling the user; its own lock, as the listener may post a message.
struct Kept
{
    juce::CriticalSection lock;
    std::vector<KeptAsideFile> files;
    std::unordered_set<std::string> keys; // file and kept name of each of `files`
    std::function<void()> listener;
};

Kept& kept()
{
    static Kept instance;
    return instance;
}

void noteKept(const juce::File& file, const juce::File& keptAs)
{
    auto& record = kept();
    const juce::ScopedLock lock(record.lock);
    if (!record.keys.insert((file.getFullPathName() + "\n" + keptAs.getFullPathName()).toStdString()).second)
        return;
    record.files.push_back({file, keptAs});
    if (record.listener)
        record.listener();
}

// A name not yet taken: the stamped one, else the same with "-2", "-3", ... after it.
juce::File freeKeptAsideName(const juce::File& file)
{
    const auto stamped = keptAsideName(file, juce::Time::getCurrentTime());
    auto candidate = stamped;
    for (int n = 2; candidate.exists() && n < 1000; ++n)
        candidate = stamped.getSiblingFile(stamped.getFileName() + "-" + juce::String(n));
    return candidate;
}

// A kept name beside the file that already holds the very bytes of `original`, a name linked to the same
// file by an earlier read or run; none when there is no such name.
juce::File alreadyKept(const juce::File& file, const FileIdentity& original)
{
    const auto folder = file.getParentDirectory().getFullPathName().toStdString();
    const auto prefix = file.getFileName().toStdString() + ".unreadable";
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr)
        return {};
    juce::File found;
    while (const dirent* entry = found != juce::File() ? nullptr : ::readdir(directory))
    {
        struct stat other
        {
        };
        const auto path = folder + "/" + entry->d_name;
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 && isWellFormedUtf8(entry->d_name)
            && ::stat(path.c_str(), &other) == 0 && other.st_dev == original.device && other.st_ino == original.inode)
            found = file.getSiblingFile(decodeName(entry->d_name));
    }
    ::closedir(directory);
    return found;
}

// The same for the file the path names now.
juce::File alreadyKept(const juce::File& file)
{
    FileIdentity original;
    return fileIdentity(file.getFullPathName(), original) ? alreadyKept(file, original) : juce::File();
}

// Keeps the file's bytes under a kept name: a second name for them costs nothing whatever their size,
// and every write over the file replaces it by a rename, which leaves them to the kept name. A file
// system without links gets a copy, unless `linkOnly`. Empty when nothing was kept.
juce::File keepAside(const juce::File& file, bool linkOnly)
{
    const auto copy = freeKeptAsideName(file);
    if (copy.exists())
        return {};
    if (::link(file.getFullPathName().toRawUTF8(), copy.getFullPathName().toRawUTF8()) == 0)
        return copy;
    juce::MemoryBlock original;
    if (linkOnly || !file.loadFileAsData(original)
        || !replaceFileContents(copy, original.getData(), original.getSize()))
        return {};
    return copy;
}

// The file's kept name: found from before, or made now by a link; none when neither.
juce::File keptByLink(const juce::File& file)
{
    if (const auto before = alreadyKept(file); before != juce::File())
        return before;
    return keepAside(file, true);
}

// The held file's bytes, read again from its start.
bool heldBytes(const HeldFile& held, std::string& bytes)
{
    char buffer[65536];
    for (off_t at = 0;;)
    {
        const auto got = ::pread(held.fd(), buffer, sizeof buffer, at);
        if (got == 0)
            return true;
        if (got < 0 && errno != EINTR)
            return false;
        if (got > 0)
        {
            bytes.append(buffer, static_cast<size_t>(got));
            at += got;
        }
    }
}

// Keeps a file that was read aside from its descriptor, whether or not its path still names it: a
// second link while the file system still has it, else a copy of its bytes. Once per file.
void keepHeldAside(Marks& record, const juce::File& file, const HeldFile& held)
{
    const auto& identity = held.identity();
    if (const auto before = alreadyKept(file, identity); before != juce::File())
    {
        noteKept(file, before);
        return;
    }
    if (std::find(record.copied.begin(), record.copied.end(), identity) != record.copied.end())
        return;
    const auto copy = freeKeptAsideName(file);
    const auto linkSource = "/proc/self/fd/" + std::to_string(held.fd());
    bool kept =
        !copy.exists()
        && ::linkat(AT_FDCWD, linkSource.c_str(), AT_FDCWD, copy.getFullPathName().toRawUTF8(), AT_SYMLINK_FOLLOW) == 0;
    if (!kept && !copy.exists())
    {
        std::string bytes;
        kept = heldBytes(held, bytes) && replaceFileContents(copy, bytes.data(), bytes.size());
        if (kept)
            record.copied.push_back(identity);
    }
    if (!kept)
    {
        juce::Logger::writeToLog("Lumentide: " + file.getFullPathName()
                                 + " did not read cleanly and could not be kept aside");
        return;
    }
    noteKept(file, copy);
    juce::Logger::writeToLog("Lumentide: " + file.getFullPathName() + " did not read cleanly; the original is kept as "
                             + copy.getFullPathName());
}
} // namespace

HeldFile::~HeldFile()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

HeldFile::HeldFile(HeldFile&& other) noexcept : descriptor(std::exchange(other.descriptor, -1)), id(other.id) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept
{
    if (this != &other)
    {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = std::exchange(other.descriptor, -1);
        id = other.id;
    }
    return *this;
}

bool readHeldFile(const juce::File& file, juce::int64 maxBytes, std::string& bytes, HeldFile& held)
{
    bytes.clear();
    held = HeldFile();
    // Opened without waiting, as a pipe would hold the reader until something writes to it.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    held.descriptor = fd;
    if (!descriptorIdentity(fd, held.id) || held.id.size > static_cast<uint64_t>(std::max<juce::int64>(maxBytes, 0)))
    {
        held = HeldFile();
        return false;
    }
    bytes.reserve(static_cast<size_t>(held.id.size));
    if (heldBytes(held, bytes) && bytes.size() <= static_cast<size_t>(maxBytes))
        return true;
    bytes.clear();
    held = HeldFile();
    return false;
}

void noteFileRead(const juce::File& file, bool readCleanly)
{
    FileIdentity now;
    const bool worthKeeping = !readCleanly && fileIdentity(file.getFullPathName(), now) && now.size > 0;
    const juce::ScopedLock lock(marks().lock);
    marks().forget(file);
    if (worthKeeping)
        marks().files[file.getFullPathName().toStdString()] = now;
}

void noteFileRead(const juce::File& file, const HeldFile& read, bool readCleanly)
{
    if (!read.isOpen())
        return;
    const auto path = file.getFullPathName().toStdString();
    auto& record = marks();
    const juce::ScopedLock lock(record.lock);
    const auto mark = record.files.find(path);
    if (readCleanly || read.identity().size == 0)
    {
        if (mark != record.files.end() && mark->second == read.identity())
            record.files.erase(mark);
        return;
    }
    FileIdentity now;
    if (fileIdentity(file.getFullPathName(), now) && now == read.identity() && record.replacing.count(path) == 0)
    {
        record.files[path] = now;
        return;
    }
    // Gone from its path, or about to be: no later write would meet it.
    keepHeldAside(record, file, read);
}

void noteUsersFileRead(const juce::File& file, bool readCleanly)
{
    noteFileRead(file, readCleanly);
    const juce::ScopedLock lock(marks().lock);
    if (!marks().marked(file))
        return;
    const auto copy = keptByLink(file);
    if (copy == juce::File())
        return;
    marks().forget(file);
    noteKept(file, copy);
    juce::Logger::writeToLog("Lumentide: " + file.getFullPathName() + " did not read cleanly; the original is kept as "
                             + copy.getFullPathName());
}

bool keepAsideBeforeWrite(const juce::File& file)
{
    const auto path = file.getFullPathName();
    auto& record = marks();
    const juce::ScopedLock lock(record.lock);
    const auto mark = record.files.find(path.toStdString());
    if (mark == record.files.end())
        return true;
    // The file the mark belongs to no longer holds the path: what is there now is not kept for it.
    FileIdentity now;
    if (!fileIdentity(path, now) || !(now == mark->second))
    {
        record.files.erase(mark);
        return true;
    }
    if (const auto before = alreadyKept(file, now); before != juce::File())
    {
        record.files.erase(mark);
        noteKept(file, before);
        return true;
    }
    const auto copy = keepAside(file, false);
    if (copy == juce::File())
    {
        juce::Logger::writeToLog("Lumentide: " + path
                                 + " did not read cleanly and could not be kept aside; it is left as it is");
        return false;
    }
    record.forget(file);
    noteKept(file, copy);
    juce::Logger::writeToLog("Lumentide: " + path + " did not read cleanly; the original is kept as "
                             + copy.getFullPathName());
    return true;
}

ReplacingFile::ReplacingFile(const juce::File& target)
    : path(target.getFullPathName().toStdString()),
      mayWrite(
          [&target, this]
          {
              const juce::ScopedLock lock(marks().lock);
              const bool ok = keepAsideBeforeWrite(target);
              if (ok)
                  ++marks().replacing[path];
              return ok;
          }())
{
}

ReplacingFile::~ReplacingFile()
{
    if (!mayWrite)
        return;
    const juce::ScopedLock lock(marks().lock);
    if (const auto writer = marks().replacing.find(path); writer != marks().replacing.end() && --writer->second <= 0)
        marks().replacing.erase(writer);
}

bool withinSizeBound(const juce::File& file, juce::int64 maxBytes)
{
    PathStatus status;
    if (!pathStatus(file.getFullPathName(), status) || status.isDirectory)
        return true;
    if (!status.isRegularFile)
        return false;
    if (maxBytes >= 0 && status.size <= static_cast<uint64_t>(maxBytes))
        return true;
    // Kept aside at once where that costs nothing, else before the first write over it.
    const juce::ScopedLock lock(marks().lock);
    const auto what = file.getFullPathName() + " holds " + juce::String(status.size) + " bytes, more than the "
                      + juce::String(maxBytes) + " such a file can; it is not read";
    if (const auto before = alreadyKept(file); before != juce::File())
    {
        noteKept(file, before);
        juce::Logger::writeToLog("Lumentide: " + what + " (kept aside before)");
        return false;
    }
    if (const auto copy = keepAside(file, true); copy != juce::File())
    {
        noteKept(file, copy);
        juce::Logger::writeToLog("Lumentide: " + what + ", and kept as " + copy.getFullPathName());
        return false;
    }
    juce::Logger::writeToLog("Lumentide: " + what);
    noteFileRead(file, false);
    return false;
}

std::vector<KeptAsideFile> keptAsideFiles(size_t from)
{
    auto& record = kept();
    const juce::ScopedLock lock(record.lock);
    if (from >= record.files.size())
        return {};
    return {record.files.begin() + static_cast<std::ptrdiff_t>(from), record.files.end()};
}

void setKeptAsideListener(std::function<void()> listener)
{
    auto& record = kept();
    const juce::ScopedLock lock(record.lock);
    record.listener = std::move(listener);
}

juce::File keptAsideName(const juce::File& file, juce::Time time)
{
    const std::time_t seconds = static_cast<std::time_t>(time.toMilliseconds() / 1000);
    std::tm utc{};
    char stamp[32] = {};
    if (::gmtime_r(&seconds, &utc) == nullptr || std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc) == 0)
        return file.getSiblingFile(file.getFileName() + ".unreadable");
    return file.getSiblingFile(file.getFileName() + ".unreadable-" + juce::String(stamp));
}

bool isCleanUtf8Text(const juce::MemoryBlock& bytes)
{
    auto* data = static_cast<const char*>(bytes.getData());
    auto size = bytes.getSize();
    if (size >= 3 && std::memcmp(data, "\xef\xbb\xbf", 3) == 0)
    {
        data += 3;
        size -= 3;
    }
    return std::memchr(data, 0, size) == nullptr && isWellFormedUtf8({data, size});
}
juce::String pastBoundText(juce::int64 maxBytes)
{
    constexpr juce::int64 kilo = 1024, mega = kilo * kilo;
    const auto size = maxBytes >= mega && maxBytes % mega == 0   ? juce::String(maxBytes / mega) + " MB"
                      : maxBytes >= kilo && maxBytes % kilo == 0 ? juce::String(maxBytes / kilo) + " KB"
                                                                 : juce::String(maxBytes) + " bytes";
    return "The file would grow past " + size + ", more than Lumentide reads back.";
}
} // namespace lumentide::platform
