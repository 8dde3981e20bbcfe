/*
 * Checks the path helpers on plain text, so none of the paths has to exist. Splitting into name,
 * extension, stem and parent is tried with both separator styles, then network paths are
 * recognised by their form, and last "." and ".." steps are resolved.
 */
#include "platform/files/Paths.h"

#include <gtest/gtest.h>

using namespace lumentide::platform;

TEST(Paths, NameExtensionAndParent)
{
    struct Case
    {
        const char* path;
        const char* name;
        const char* ext;
        const char* stem;
        const char* parent;
    };
    // The extension starts at the last dot of the name alone, so the dots in "x.y" and "dir.v2" do
    // not count and "c.tar.gz" gives ".gz". A name starting with its only dot is all extension,
    // with an empty stem. In "/a\\b/c.tar.gz" the backslash belongs to a folder's name and does
    // not split it.
    const Case cases[] = {
        {"/music/a/track.FLAC", "track.FLAC", ".FLAC", "track", "/music/a"},
        {"C:\\Music\\x.y\\song", "song", "", "song", "C:\\Music\\x.y"},
        {"/music/dir.v2/noext", "noext", "", "noext", "/music/dir.v2"},
        {"/a\\b/c.tar.gz", "c.tar.gz", ".gz", "c.tar", "/a\\b"},
        {"plain.wav", "plain.wav", ".wav", "plain", ""},
        {"/music/.hidden", ".hidden", ".hidden", "", "/music"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(paths::fileName(juce::String(c.path)), c.name);
        EXPECT_EQ(paths::extension(juce::String(c.path)), c.ext);
        EXPECT_EQ(paths::fileStem(juce::String(c.path)), c.stem);
        EXPECT_EQ(paths::parentPath(juce::String(c.path)), c.parent);
        EXPECT_EQ(paths::extension(std::wstring(juce::String(c.path).toWideCharPointer())),
                  std::wstring(juce::String(c.ext).toWideCharPointer()));
    }
    EXPECT_EQ(paths::lowerExtension(std::wstring(L"/x/Y.DsF")), L".dsf");
}

TEST(Paths, NetworkPaths)
{
    EXPECT_TRUE(paths::isNetworkPath("\\\\nas\\music\\a.flac"));
    EXPECT_TRUE(paths::isNetworkPath("//nas/music/a.flac"));
    EXPECT_TRUE(paths::isNetworkPath("/run/user/1000/gvfs/smb-share:server=nas,share=music/a.flac"));
    EXPECT_FALSE(paths::isNetworkPath("/home/me/music/a.flac"));
    // One separator is too short to be the double one that opens a share path.
    EXPECT_FALSE(paths::isNetworkPath("\\"));
}

TEST(Paths, DotStepsAreFollowedInOnePass)
{
    // Only a step of exactly "." or ".." is followed, so "..b", "c.." and "..." stay as names.
    // Climbing stops at the root, and doubled or trailing slashes vanish.
    const std::pair<const char*, const char*> cases[] = {
        {"/music/Lists/../Album/./01.flac", "/music/Album/01.flac"},
        {"/music//Album/", "/music/Album"},
        {"/../../etc", "/etc"},
        {"/a/..", "/"},
        {"/a/..b/c../.../x", "/a/..b/c../.../x"},
    };
    for (const auto& [path, followed] : cases)
        EXPECT_EQ(paths::withDotStepsFollowed(path), followed) << path;

    // A line of a hundred thousand steps, which the framework's own handling takes minutes over.
    const auto many =
        "/music" + juce::String::repeatedString("/a/..", 100000) + juce::String::repeatedString("/.", 100000);
    // Each "/a" is undone by the ".." after it and each "/." stays put, so some 700,000 characters
    // shrink to "/music" before juce::File sees them.
    EXPECT_EQ(juce::File(paths::withDotStepsFollowed(many)).getFullPathName(), "/music");
}
