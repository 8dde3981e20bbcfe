/*
 * Checks how the host program is located and how pipe names are formed, using real files in a
 * temporary folder. The search test adds candidates from the farthest to the nearest without
 * removing any, so each new result also proves precedence over those already there. The process id
 * in the folder name keeps parallel runs apart.
 */
#include "radio/session/RadioHostLauncher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace lumentide::app;

namespace
{
void makeProgram(const fs::path& path, bool executable)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}
} // namespace

// Beside the player first, then two and three folders up in "Release"; only executable files count.
TEST(RadioHostLauncher, FindsTheHostBesideThePlayerThenInTheBuildFolders)
{
    const fs::path root = fs::temp_directory_path() / ("lt-radio-find-" + std::to_string(::getpid()));
    const std::string player = (root / "a/b/c/lumentide").string();
    const std::string name = radiohost::programName;
    fs::create_directories(root / "a/b/c");
    EXPECT_EQ("", radiohost::findHostProgram(player));

    makeProgram(root / "Release" / name, true);
    // The expected text keeps its ".." parts, since the result is the player's folder with a
    // relative path appended, not a normalised path. From a/b/c, three folders up is the root and
    // two is a.
    EXPECT_EQ(player.substr(0, player.rfind('/') + 1) + "../../../Release/" + name, radiohost::findHostProgram(player));
    makeProgram(root / "a/Release" / name, true);
    EXPECT_EQ(player.substr(0, player.rfind('/') + 1) + "../../Release/" + name, radiohost::findHostProgram(player));
    makeProgram(root / "a/b/c" / name, false);
    EXPECT_EQ(player.substr(0, player.rfind('/') + 1) + "../../Release/" + name, radiohost::findHostProgram(player))
        << "a file that cannot run is passed over";
    makeProgram(root / "a/b/c" / name, true);
    EXPECT_EQ((root / "a/b/c" / name).string(), radiohost::findHostProgram(player));
    fs::remove_all(root);
}

TEST(RadioHostLauncher, PipeNamesNeverRepeat)
{
    const std::string first = radiohost::nextPipeName("LumentideRadio_");
    const std::string second = radiohost::nextPipeName("LumentideRadio_");
    EXPECT_NE(first, second);
    // Only the prefix and process id are fixed; what follows the last underscore must make the
    // names differ.
    EXPECT_EQ(0u, first.rfind("LumentideRadio_" + std::to_string(::getpid()) + "_", 0));
    EXPECT_EQ("\\\\.\\pipe\\" + first, radiohost::pipeArgument(first));
}
