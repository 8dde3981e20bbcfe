#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <string>

namespace lumentide::test
{
// A fresh folder under the system temp folder, deleted with the object.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const juce::File& folder() const { return root; }
    juce::File file(const juce::String& relativePath) const { return root.getChildFile(relativePath); }

private:
    juce::File root;
};

// Deletes a folder and everything in it, whatever the names' bytes (links are deleted, not followed).
void removeTree(const juce::File& folder);

// Points HOME and the XDG folders at a temporary folder for the scope, so a test never touches the
// user's own data; restores the previous values afterwards.
class ScopedTestHome
{
public:
    ScopedTestHome();
    ~ScopedTestHome();

    const juce::File& home() const { return temp.folder(); }
    juce::File dataFolder() const { return temp.file(".local/share/Lumentide"); }

private:
    TempFolder temp;
    std::map<std::string, std::pair<bool, std::string>> saved;
};

bool writeBytes(const juce::File& file, const std::vector<uint8_t>& bytes);

// An empty file whose name is raw bytes (no UTF-8, say) in `folder`, which is created; removed with
// the object, as the framework's own removal cannot name it.
class RawNamedFile
{
public:
    RawNamedFile(const juce::File& folder, const std::string& name);
    ~RawNamedFile();
    RawNamedFile(const RawNamedFile&) = delete;
    RawNamedFile& operator=(const RawNamedFile&) = delete;

    bool made() const { return created; }

private:
    std::string path;
    bool created = false;
};
} // namespace lumentide::test
