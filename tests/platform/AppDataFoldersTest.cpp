#include "platform/files/AppDataFolders.h"
#include "platform/files/AtomicFileWriter.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

using namespace lumentide;

TEST(AppDataFolders, FollowXdgVariablesAndCreateTheDataFolderOnUse)
{
    test::ScopedTestHome home;
    const auto data = platform::lumentideDataFolder();
    EXPECT_EQ(data, home.dataFolder());
    EXPECT_TRUE(data.isDirectory());
    EXPECT_EQ(platform::localAppDataRoot(), home.home().getChildFile(".local/state"));

    ::setenv("LOCALAPPDATA", home.home().getChildFile("Local").getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ(platform::localAppDataRoot(), home.home().getChildFile("Local"));

    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(platform::roamingAppDataRoot(), home.home().getChildFile(".local/share"));
}

namespace
{
// The names in a folder, by their bytes.
std::set<std::string> entriesOf(const juce::File& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.getFullPathName().toStdString()))
        names.insert(entry.path().filename().string());
    return names;
}
} // namespace

// A variable naming the player's folders by bytes that are not UTF-8 names a folder no path the
// player holds could name: read in another encoding, or with U+FFFD, it would be another folder made
// beside the user's. Such a folder is not used: nothing is found below what stands for it and nothing
// made, the save of a file there says why it failed, and the start's text names each variable.
TEST(AppDataFolders, AFolderNamedByBytesNotUtf8IsLeftUnusedAndTold)
{
    test::ScopedTestHome home;
    const auto root = home.home().getFullPathName().toStdString();
    const std::string users = root + "/xd-\xC0\x80";
    ASSERT_TRUE(std::filesystem::create_directories(users + "/Lumentide/LibraryIndex"));
    {
        std::ofstream(users + "/Lumentide/LibraryIndex/sources.txt") << "/music";
    }
    const auto before = entriesOf(home.home());
    const auto replaced = juce::String::charToString(0xfffd);
    // As the framework would have read it, a folder that may well exist: it is not used either.
    ASSERT_TRUE(home.home().getChildFile("xd-" + replaced + replaced).getChildFile("Lumentide").createDirectory());

    ::setenv("XDG_DATA_HOME", users.c_str(), 1);
    EXPECT_TRUE(platform::isUnusableFolder(platform::roamingAppDataRoot()));
    const auto data = platform::lumentideDataFolder();
    EXPECT_TRUE(platform::isUnusableFolder(data));
    EXPECT_FALSE(data.getChildFile("LibraryIndex/sources.txt").exists());
    juce::String failure;
    EXPECT_FALSE(platform::replaceFileText(data.getChildFile("LibraryIndex/sources.txt"), "/elsewhere",
                                           platform::LineEnds::crlf, &failure));
    EXPECT_TRUE(failure.contains("not UTF-8")) << failure;
    EXPECT_FALSE(data.getChildFile("LibraryIndex").createDirectory().wasOk());
    EXPECT_EQ(platform::folderVariablesNotUtf8(), juce::StringArray("XDG_DATA_HOME"));
    const auto text = platform::foldersNotUtf8Text();
    EXPECT_TRUE(text.contains("XDG_DATA_HOME names: its path is not UTF-8 text")) << text;
    EXPECT_TRUE(text.contains("no saved library")) << text;
    EXPECT_TRUE(text.endsWith("\nXDG_DATA_HOME = " + home.home().getFullPathName() + "/xd-" + replaced + replaced))
        << text;
    auto after = entriesOf(home.home());
    after.erase("xd-\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(after, before);
    EXPECT_EQ(entriesOf(home.home().getChildFile("xd-" + replaced + replaced).getChildFile("Lumentide")).size(), 0u);
    std::ifstream kept(users + "/Lumentide/LibraryIndex/sources.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "/music");

    // Which variables are told: those the player uses. A relative one is not used (XDG rule), nor
    // XDG_STATE_HOME where LOCALAPPDATA is set.
    const std::string other = root + "/Caf\xE9";
    struct Case
    {
        std::map<std::string, std::string> environment;
        juce::StringArray told;
        bool savedState;
    };
    const auto homeText = home.home().getFullPathName().toStdString();
    for (const auto& c :
         {Case{{{"XDG_DATA_HOME", "xd-\xC0\x80"}}, {}, false},
          Case{
              {{"HOME", other}, {"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", ""}, {"XDG_CACHE_HOME", ""}}, {"HOME"}, true},
          Case{{{"HOME", other}}, {"HOME"}, false},
          Case{{{"LOCALAPPDATA", other}, {"XDG_STATE_HOME", other}}, {"LOCALAPPDATA"}, false},
          Case{{{"LOCALAPPDATA", homeText}, {"XDG_STATE_HOME", other}}, {}, false},
          Case{{{"XDG_STATE_HOME", other}, {"XDG_CONFIG_HOME", other}, {"XDG_CACHE_HOME", other}},
               {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"},
               false}})
    {
        test::ScopedTestHome fresh;
        for (const auto& [name, value] : c.environment)
            value.empty() ? ::unsetenv(name.c_str()) : ::setenv(name.c_str(), value.c_str(), 1);
        const auto what = c.told.joinIntoString(",");
        EXPECT_EQ(platform::folderVariablesNotUtf8(), c.told) << what;
        EXPECT_EQ(platform::isUnusableFolder(platform::lumentideDataFolder()), c.savedState) << what;
        const auto told = platform::foldersNotUtf8Text();
        EXPECT_EQ(told.isEmpty(), c.told.isEmpty()) << what;
        EXPECT_EQ(told.contains("no saved library"), c.savedState) << told;
        EXPECT_EQ(platform::isUnusableFolder(platform::localAppDataRoot()),
                  c.told.contains("LOCALAPPDATA") || c.told.contains("XDG_STATE_HOME") || c.savedState)
            << what;
        EXPECT_EQ(platform::isUnusableFolder(platform::userCacheRoot()),
                  c.told.contains("XDG_CACHE_HOME") || c.savedState)
            << what;
        if (c.told.contains("HOME"))
            EXPECT_EQ(platform::userMusicFolder(), juce::File()) << what;
    }
}
