#include "platform/files/FolderListing.h"

#include "platform/files/Paths.h"

#include <algorithm>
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
    if (!folder.isDirectory())
        return {};
    std::vector<std::pair<juce::String, juce::File>> byName; // upper-cased name, file
    for (const auto& entry : juce::RangedDirectoryIterator(folder, recursive, "*", juce::File::findFiles,
                                                           juce::File::FollowSymlinks::noCycles))
    {
        const auto& file = entry.getFile();
        if (extensions.contains(paths::lowerExtension(file.getFileName())))
            byName.emplace_back(file.getFileName().toUpperCase(), file);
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
