#include "platform/files/AppDataFolders.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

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
