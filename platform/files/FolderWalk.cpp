#include "platform/files/FolderWalk.h"

#include "platform/files/FolderEntries.h"
#include "platform/files/FolderListing.h"
#include "platform/text/OutsideText.h"
#include "platform/nas/ShareAsk.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <utility>
#include <vector>

namespace lumentide::platform
{
namespace
{
using DirectoryId = std::pair<dev_t, ino_t>;

bool isPseudoFileSystem(const std::string& path)
{
    struct statfs info
    {
    };
    if (::statfs(path.c_str(), &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type))
    {
    case 0x9fa0UL:     // proc
    case 0x62656572UL: // sysfs
    case 0x1cd1UL:     // devpts
    case 0x27e0ebUL:   // cgroup
    case 0x63677270UL: // cgroup2
    case 0x64626720UL: // debugfs
    case 0x74726163UL: // tracefs
    case 0x73636673UL: // securityfs
    case 0xcafe4a11UL: // bpf
    case 0x6165676cUL: // pstore
    case 0x62656570UL: // configfs
        return true;
    default:
        return false;
    }
}

std::vector<std::string> lowerExtensions(const juce::StringArray& extensions)
{
    std::vector<std::string> result;
    for (const auto& extension : extensions)
        result.push_back(extension.toLowerCase().toStdString());
    return result;
}

// The extensions are ASCII, so letter case is folded byte by byte.
bool endsWithExtension(const char* name, size_t length, const std::vector<std::string>& extensions)
{
    for (const auto& extension : extensions)
    {
        if (length < extension.size())
            continue;
        const char* tail = name + length - extension.size();
        bool same = true;
        for (size_t i = 0; same && i < extension.size(); ++i)
        {
            char c = tail[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            same = c == extension[i];
        }
        if (same)
            return true;
    }
    return false;
}

struct FolderContents
{
    bool holdsMatch = false;
    std::vector<std::string> subfolders, linkedSubfolders; // names
};

// Reads one folder. A file counts as the listing counts it: a regular file (links followed) whose
// name is UTF-8, else the folder would show as an album without tracks.
FolderContents readFolder(const std::string& path, const std::vector<std::string>& extensions, bool wantSubfolders)
{
    FolderContents contents;
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr)
        return contents;
    while (const dirent* entry = ::readdir(directory))
    {
        noteShareAnswer(); // a folder on a share that lists is a share that answers
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        // A name that is no UTF-8 has no path the player could open it by.
        if (!isWellFormedUtf8(name))
            continue;
        const auto kind = folderEntry(path, *entry);
        if (kind == FolderEntry::regularFile && !contents.holdsMatch)
        {
            contents.holdsMatch = endsWithExtension(name, std::strlen(name), extensions);
            if (contents.holdsMatch && !wantSubfolders)
                break;
        }
        else if (kind == FolderEntry::folder && wantSubfolders)
            contents.subfolders.emplace_back(name);
        else if (kind == FolderEntry::linkedFolder && wantSubfolders)
            contents.linkedSubfolders.emplace_back(name);
    }
    ::closedir(directory);
    return contents;
}

void sortByName(std::vector<std::string>& names)
{
    std::vector<std::pair<juce::String, std::string>> keyed;
    keyed.reserve(names.size());
    for (auto& name : names)
        keyed.emplace_back(decodeName(name).toUpperCase(), std::move(name));
    // Names equal but for case by their bytes, so that every walk of a folder takes the same order.
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b)
              { return a.first != b.first ? precedesByUpperCaseName(a.first, b.first) : a.second < b.second; });
    for (size_t i = 0; i < keyed.size(); ++i)
        names[i] = std::move(keyed[i].second);
}

std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}
} // namespace

bool walkFolders(const juce::File& root, const juce::StringArray& extensions,
                 const std::function<bool(const juce::File& folder, bool holdsMatch)>& visit)
{
    const auto wanted = lowerExtensions(extensions);
    std::set<DirectoryId> entered;
    struct Pending
    {
        std::string path;
        dev_t parentDevice;
    };
    // Links wait until the real folders are walked: a folder reached both ways is walked under its
    // own path, and the link then leads nowhere new.
    std::vector<Pending> folders{{withoutTrailingSlash(root.getFullPathName().toStdString()), 0}}, links;
    bool first = true;
    while (!folders.empty() || !links.empty())
    {
        auto& from = folders.empty() ? links : folders;
        const auto pending = std::move(from.back());
        from.pop_back();
        struct stat info
        {
        };
        if (::stat(pending.path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        if (!entered.insert({info.st_dev, info.st_ino}).second)
            continue;
        if (!first && info.st_dev != pending.parentDevice && isPseudoFileSystem(pending.path))
            continue;
        first = false;

        auto contents = readFolder(pending.path, wanted, true);
        if (!visit(juce::File(decodeName(pending.path)), contents.holdsMatch))
            return false;
        const auto prefix = pending.path == "/" ? std::string("/") : pending.path + "/";
        for (auto [names, into] :
             {std::pair{&contents.subfolders, &folders}, std::pair{&contents.linkedSubfolders, &links}})
        {
            sortByName(*names);
            for (auto it = names->rbegin(); it != names->rend(); ++it)
                into->push_back({prefix + *it, info.st_dev});
        }
    }
    return true;
}

bool folderHoldsFileWithExtension(const juce::File& folder, const juce::StringArray& extensions)
{
    return readFolder(folder.getFullPathName().toStdString(), lowerExtensions(extensions), false).holdsMatch;
}
} // namespace lumentide::platform
