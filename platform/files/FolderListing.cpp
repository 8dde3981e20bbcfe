#include "platform/files/FolderListing.h"

#include "platform/files/FolderEntries.h"
#include "platform/files/Paths.h"
#include "platform/text/OutsideText.h"

#include <algorithm>
#include <dirent.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace lumentide::platform
{
bool precedesByUpperCaseName(const juce::String& upperA, const juce::String& upperB)
{
    return upperA.compare(upperB) < 0;
}

juce::Array<juce::File> filesNamedIgnoringCase(const juce::Array<juce::File>& files, const juce::String& name)
{
    juce::Array<juce::File> named;
    for (const auto& file : files)
        if (file.getFileName().equalsIgnoreCase(name))
            named.add(file);
    std::stable_partition(named.begin(), named.end(),
                          [&name](const juce::File& file) { return file.getFileName() == name; });
    return named;
}

juce::Array<juce::File> listFilesWithExtensions(const juce::File& folder, const juce::StringArray& extensions,
                                                bool recursive)
{
    // Read here rather than by the framework's iterator, which copies a name's bytes into a text
    // sized by their decoding: a name holding an overlong NUL (C0 80) writes past it.
    std::vector<std::pair<juce::String, juce::File>> byName; // upper-cased name, file
    std::set<std::pair<dev_t, ino_t>> entered;               // links back into the tree lead nowhere new
    // Links wait until the real folders are listed, so that a file reached both ways is listed under
    // its own path.
    std::vector<std::string> folders{folder.getFullPathName().toStdString()}, links;
    while (!folders.empty() || !links.empty())
    {
        auto& from = folders.empty() ? links : folders;
        const auto path = std::move(from.back());
        from.pop_back();
        struct stat info
        {
        };
        if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)
            || !entered.insert({info.st_dev, info.st_ino}).second)
            continue;
        DIR* directory = ::opendir(path.c_str());
        if (directory == nullptr)
            continue;
        const auto prefix = path == "/" ? path : path + "/";
        while (const dirent* entry = ::readdir(directory))
        {
            const std::string_view name(entry->d_name);
            // A name that is no UTF-8 has no path the player could open it by.
            if (name == "." || name == ".." || !isWellFormedUtf8(name))
                continue;
            const auto full = prefix + entry->d_name;
            const auto kind = folderEntry(path, *entry);
            if (kind == FolderEntry::folder || kind == FolderEntry::linkedFolder)
            {
                if (recursive)
                    (kind == FolderEntry::folder ? folders : links).push_back(full);
                continue;
            }
            // What can be played or read is a regular file (a link to one included): a pipe, a socket
            // or a device named like a track is no track.
            if (kind != FolderEntry::regularFile)
                continue;
            const auto text = decodeText(name);
            if (extensions.contains(paths::lowerExtension(text)))
                byName.emplace_back(text.toUpperCase(), juce::File(decodeText(full)));
        }
        ::closedir(directory);
    }
    std::sort(byName.begin(), byName.end(),
              [](const auto& a, const auto& b) { return precedesByUpperCaseName(a.first, b.first); });
    juce::Array<juce::File> files;
    files.ensureStorageAllocated(static_cast<int>(byName.size()));
    for (auto& entry : byName)
        files.add(std::move(entry.second));
    return files;
}
} // namespace lumentide::platform
