#include "platform/files/FileStatus.h"

#include <sys/stat.h>

namespace lumentide::platform
{
bool regularFileSize(std::FILE* file, uint64_t& bytes)
{
    struct stat info {};
    if (file == nullptr || ::fstat(::fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    bytes = static_cast<uint64_t>(info.st_size);
    return true;
}
} // namespace lumentide::platform
