#include "platform/files/KeepAside.h"

#include "platform/files/AtomicFileWriter.h"
#include "platform/files/FileStatus.h"
#include "platform/text/OutsideText.h"

#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <unordered_set>
#include <sys/stat.h>
#include <unistd.h>

namespace lumentide::platform
{
namespace
{
// Marked files by full path; readers and writers run on several threads.
struct Marks
{
    juce::CriticalSection lock;
    juce::StringArray paths;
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

// A kept name beside the file that already holds its very bytes, a name linked to the same file by an
// earlier read or run; none when there is no such name.
juce::File alreadyKept(const juce::File& file)
{
    struct stat original
    {
    };
    const auto folder = file.getParentDirectory().getFullPathName().toStdString();
    const auto prefix = file.getFileName().toStdString() + ".unreadable";
    DIR* directory = ::stat(file.getFullPathName().toRawUTF8(), &original) == 0 ? ::opendir(folder.c_str()) : nullptr;
    if (directory == nullptr)
        return {};
    juce::File found;
    while (const dirent* entry = found != juce::File() ? nullptr : ::readdir(directory))
    {
        struct stat other
        {
        };
        const auto path = folder + "/" + entry->d_name;
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 && ::stat(path.c_str(), &other) == 0
            && other.st_dev == original.st_dev && other.st_ino == original.st_ino)
            found = file.getSiblingFile(decodeText(std::string_view(entry->d_name)));
    }
    ::closedir(directory);
    return found;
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
} // namespace

void noteFileRead(const juce::File& file, bool readCleanly)
{
    const auto path = file.getFullPathName();
    const bool worthKeeping = !readCleanly && file.existsAsFile() && file.getSize() > 0;
    const juce::ScopedLock lock(marks().lock);
    marks().paths.removeString(path);
    if (worthKeeping)
        marks().paths.add(path);
}

void noteUsersFileRead(const juce::File& file, bool readCleanly)
{
    noteFileRead(file, readCleanly);
    const juce::ScopedLock lock(marks().lock);
    if (!marks().paths.contains(file.getFullPathName()))
        return;
    const auto copy = keptByLink(file);
    if (copy == juce::File())
        return;
    marks().paths.removeString(file.getFullPathName());
    noteKept(file, copy);
    juce::Logger::writeToLog("Lumentide: " + file.getFullPathName() + " did not read cleanly; the original is kept as "
                             + copy.getFullPathName());
}

bool keepAsideBeforeWrite(const juce::File& file)
{
    const auto path = file.getFullPathName();
    const juce::ScopedLock lock(marks().lock);
    if (!marks().paths.contains(path))
        return true;
    if (!file.existsAsFile())
    {
        marks().paths.removeString(path);
        return true;
    }
    if (const auto before = alreadyKept(file); before != juce::File())
    {
        marks().paths.removeString(path);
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
    marks().paths.removeString(path);
    noteKept(file, copy);
    juce::Logger::writeToLog("Lumentide: " + path + " did not read cleanly; the original is kept as "
                             + copy.getFullPathName());
    return true;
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
