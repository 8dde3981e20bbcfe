#include "platform/files/FolderListing.h"

#include "platform/files/FolderEntries.h"
#include "platform/files/Paths.h"
#include "platform/text/OutsideText.h"
#include "platform/nas/ShareAsk.h"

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
namespace
{
// Folders equal but for case are told apart by their exact paths, so that each stays whole.
int compareTrackFolders(const juce::String& upperA, const juce::String& a, const juce::String& upperB,
                        const juce::String& b)
{
    if (const int byName = upperA.compare(upperB); byName != 0)
        return byName;
    return a.compare(b);
}
} // namespace

bool precedesByUpperCaseName(const juce::String& upperA, const juce::String& upperB)
{
    return upperA.compare(upperB) < 0;
}

void sortTrackEntries(std::vector<TrackEntry>& entries, TrackNameOrder names)
{
    struct Keyed
    {
        juce::String upperFolder, upperName; // upperName: only for the upper-case name order
        TrackEntry entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (auto& entry : entries)
    {
        auto upperFolder = entry.folder.toUpperCase();
        auto upperName = names == TrackNameOrder::upperCase ? entry.name.toUpperCase() : juce::String();
        keyed.push_back({std::move(upperFolder), std::move(upperName), std::move(entry)});
    }
    std::sort(keyed.begin(), keyed.end(),
              [names](const Keyed& a, const Keyed& b)
              {
                  if (const int byFolder =
                          compareTrackFolders(a.upperFolder, a.entry.folder, b.upperFolder, b.entry.folder);
                      byFolder != 0)
                      return byFolder < 0;
                  const int byName = names == TrackNameOrder::upperCase ? a.upperName.compare(b.upperName)
                                                                        : a.entry.name.compareNatural(b.entry.name);
                  if (byName != 0)
                      return byName < 0;
                  return a.entry.path.compare(b.entry.path) < 0;
              });
    for (size_t i = 0; i < keyed.size(); ++i)
        entries[i] = std::move(keyed[i].entry);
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
            noteShareAnswer(); // a folder on a share that lists is a share that answers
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
            const auto text = decodeName(name);
            if (extensions.contains(paths::lowerExtension(text)))
                byName.emplace_back(text.toUpperCase(), juce::File(decodeName(full)));
        }
        ::closedir(directory);
    }
    // Names equal but for case by their exact paths, so that every listing of a folder is the same.
    std::sort(byName.begin(), byName.end(),
              [](const auto& a, const auto& b)
              {
                  if (a.first != b.first)
                      return precedesByUpperCaseName(a.first, b.first);
                  return a.second.getFullPathName().compare(b.second.getFullPathName()) < 0;
              });
    juce::Array<juce::File> files;
    files.ensureStorageAllocated(static_cast<int>(byName.size()));
    for (auto& entry : byName)
        files.add(std::move(entry.second));
    return files;
}
} // namespace lumentide::platform
