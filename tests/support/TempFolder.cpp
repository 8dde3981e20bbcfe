#include "tests/support/TempFolder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace lumentide::test
{
TempFolder::TempFolder()
{
    // mkdtemp picks and creates the name in one step, so test processes running side by side never
    // share (and then delete) one another's folder.
    auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                       .getChildFile("lumentide-test-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    if (::mkdtemp(pattern.data()) != nullptr)
        root = juce::File(pattern);
}

TempFolder::~TempFolder() { removeTree(root); }

void removeTree(const juce::File& folder)
{
    // By the bytes of each name: the framework reads a name that is not UTF-8 as another one, which
    // it could not delete.
    std::error_code ignored;
    if (folder != juce::File())
        std::filesystem::remove_all(folder.getFullPathName().toStdString(), ignored);
}

ScopedTestHome::ScopedTestHome()
{
    const std::pair<const char*, juce::String> variables[] = {
        {"HOME", home().getFullPathName()},
        {"XDG_DATA_HOME", home().getChildFile(".local/share").getFullPathName()},
        {"XDG_STATE_HOME", home().getChildFile(".local/state").getFullPathName()},
        {"XDG_CONFIG_HOME", home().getChildFile(".config").getFullPathName()},
        {"XDG_CACHE_HOME", home().getChildFile(".cache").getFullPathName()},
        // A sound server client (ALSA's "default" asks whether one runs) keeps its runtime folder
        // here too, else it makes one under /tmp that outlives the test.
        {"PULSE_RUNTIME_PATH", home().getChildFile(".pulse").getFullPathName()},
        {"LOCALAPPDATA", {}},
    };
    for (const auto& [name, value] : variables)
    {
        const char* previous = std::getenv(name);
        saved[name] = {previous != nullptr, previous != nullptr ? previous : ""};
        if (value.isEmpty())
            ::unsetenv(name);
        else
            ::setenv(name, value.toRawUTF8(), 1);
    }
}

ScopedTestHome::~ScopedTestHome()
{
    for (const auto& [name, value] : saved)
    {
        if (value.first)
            ::setenv(name.c_str(), value.second.c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

bool writeBytes(const juce::File& file, const std::vector<uint8_t>& bytes)
{
    file.getParentDirectory().createDirectory();
    return file.replaceWithData(bytes.data(), bytes.size());
}

RawNamedFile::RawNamedFile(const juce::File& folder, const std::string& name)
    : path(folder.getFullPathName().toStdString() + "/" + name)
{
    folder.createDirectory();
    if (std::FILE* file = std::fopen(path.c_str(), "w"))
        created = std::fclose(file) == 0;
}

RawNamedFile::~RawNamedFile() { std::remove(path.c_str()); }
} // namespace lumentide::test
