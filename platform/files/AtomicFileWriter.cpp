#include "platform/files/AtomicFileWriter.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumentide::platform
{
namespace
{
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
} // namespace

bool replaceFileContents(const juce::File& target, const void* data, size_t size)
{
    const auto folder = target.getParentDirectory();
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
        return false;
    if (target.isDirectory())
        return false;

    const auto pattern = folder.getChildFile("." + target.getFileName() + ".XXXXXX.tmp").getFullPathName().toStdString();
    std::string temporaryPath = pattern;
    const int fd = ::mkstemps(temporaryPath.data(), 4);
    if (fd < 0)
        return false;

    bool ok = writeAll(fd, static_cast<const char*>(data), size) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
    {
        // Keep the usual permissions of a user file rather than mkstemp's 0600.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(temporaryPath.c_str(), 0666 & ~mask);
        ok = ::rename(temporaryPath.c_str(), target.getFullPathName().toRawUTF8()) == 0;
    }
    if (!ok)
        ::unlink(temporaryPath.c_str());
    return ok;
}

bool replaceFileText(const juce::File& target, const juce::String& text, LineEnds lineEnds)
{
    auto normalised = text.replace("\r\n", "\n");
    if (lineEnds == LineEnds::crlf)
        normalised = normalised.replace("\n", "\r\n");
    const auto utf8 = normalised.toStdString();
    return replaceFileContents(target, utf8.data(), utf8.size());
}
} // namespace lumentide::platform
