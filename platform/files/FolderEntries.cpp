#include "platform/files/FolderEntries.h"

#include <cstdlib>
#include <memory>
#include <string_view>
#include <sys/stat.h>

namespace lumentide::platform
{
namespace
{
struct FreeText
{
    void operator()(char* text) const { std::free(text); }
};

std::unique_ptr<char, FreeText> realPath(const std::string& path)
{
    return std::unique_ptr<char, FreeText>(::realpath(path.c_str(), nullptr));
}
} // namespace

FolderEntry folderEntry(const std::string& folderPath, const dirent& entry)
{
    if (entry.d_type == DT_DIR)
        return FolderEntry::folder;
    if (entry.d_type == DT_REG)
        return FolderEntry::regularFile;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN)
        return FolderEntry::otherFile;
    const auto path = (folderPath == "/" ? folderPath : folderPath + "/") + entry.d_name;
    if (entry.d_type == DT_UNKNOWN)
    {
        // Some file systems do not say what an entry is.
        struct stat own
        {
        };
        if (::lstat(path.c_str(), &own) != 0)
            return FolderEntry::danglingLink;
        if (!S_ISLNK(own.st_mode))
            return S_ISDIR(own.st_mode)   ? FolderEntry::folder
                   : S_ISREG(own.st_mode) ? FolderEntry::regularFile
                                          : FolderEntry::otherFile;
    }
    struct stat target
    {
    };
    if (::stat(path.c_str(), &target) != 0)
        return FolderEntry::danglingLink;
    if (S_ISDIR(target.st_mode))
        return linkLeadsToAncestor(path) ? FolderEntry::linkToAncestor : FolderEntry::linkedFolder;
    return S_ISREG(target.st_mode) ? FolderEntry::regularFile : FolderEntry::otherFile;
}

bool linkLeadsToAncestor(const std::string& linkPath)
{
    const auto slash = linkPath.find_last_of('/');
    const auto folder = slash == std::string::npos ? std::string(".")
                        : slash == 0               ? std::string("/")
                                                   : linkPath.substr(0, slash);
    const auto target = realPath(linkPath), home = realPath(folder);
    if (target == nullptr || home == nullptr)
        return true; // what cannot be resolved is not followed
    const std::string_view to(target.get()), in(home.get());
    return to == "/" || in == to || (in.size() > to.size() && in.substr(0, to.size()) == to && in[to.size()] == '/');
}
} // namespace lumentide::platform
