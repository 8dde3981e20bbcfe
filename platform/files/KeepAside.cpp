#include "platform/files/KeepAside.h"

#include "platform/files/AtomicFileWriter.h"
#include "platform/text/OutsideText.h"

#include <cstring>
#include <ctime>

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

// A name not yet taken: the stamped one, else the same with "-2", "-3", ... after it.
juce::File freeKeptAsideName(const juce::File& file)
{
    const auto stamped = keptAsideName(file, juce::Time::getCurrentTime());
    auto candidate = stamped;
    for (int n = 2; candidate.exists() && n < 1000; ++n)
        candidate = stamped.getSiblingFile(stamped.getFileName() + "-" + juce::String(n));
    return candidate;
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

bool keepAsideBeforeWrite(const juce::File& file)
{
    const auto path = file.getFullPathName();
    const juce::ScopedLock lock(marks().lock);
    if (!marks().paths.contains(path))
        return true;
    juce::MemoryBlock original;
    if (!file.existsAsFile() || !file.loadFileAsData(original))
    {
        marks().paths.removeString(path);
        return !file.existsAsFile();
    }
    const auto copy = freeKeptAsideName(file);
    if (copy.exists() || !replaceFileContents(copy, original.getData(), original.getSize()))
    {
        juce::Logger::writeToLog("Lumentide: " + path
                                 + " did not read cleanly and could not be kept aside; it is left as it is");
        return false;
    }
    marks().paths.removeString(path);
    juce::Logger::writeToLog("Lumentide: " + path + " did not read cleanly; the original is kept as "
                             + copy.getFullPathName());
    return true;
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
} // namespace lumentide::platform
