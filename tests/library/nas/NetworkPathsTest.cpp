/*
 * Checks that typed addresses become backslash paths, that the server and share are cut from them,
 * and that such a root gives one credential target whatever its letter case.
 */
#include "library/nas/NetworkPaths.h"

#include <gtest/gtest.h>

using namespace lumentide::ui;

TEST(NetworkPaths, NormalisedPathsAndShareRoots)
{
    const struct
    {
        const char* typed;
        const char* normalised;
        // Without both a server and a share, this equals the normalised path.
        const char* shareRoot;
    } cases[] = {
        {"smb://Server/Share/Music/", "\\\\Server\\Share\\Music", "\\\\Server\\Share"},
        {"SMB://server/share", "\\\\server\\share", "\\\\server\\share"},
        {"smb:\\\\server\\share", "\\\\server\\share", "\\\\server\\share"},
        {"  \"\\\\server\\share\\music\"  ", "\\\\server\\share\\music", "\\\\server\\share"},
        {"'//server/share/'", "\\\\server\\share", "\\\\server\\share"},
        {"\\\\server\\share\\music\"", "\\\\server\\share\\music\"", "\\\\server\\share"}, // no leading quote
        {"//server/share", "\\\\server\\share", "\\\\server\\share"},
        {"\\\\server", "\\\\server", "\\\\server"},
        {"\\\\server\\", "\\\\server", "\\\\server"},
        {"\\\\", "\\\\", "\\\\"},
        {"\\\\\\share\\x", "\\\\\\share\\x", "\\\\\\share\\x"}, // no server name
        {"C:\\", "C:", "C:"},
        {"/home/user/Music/", "\\home\\user\\Music", "\\home\\user\\Music"},
        {"", "", ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(normaliseNetworkPath(c.typed), c.normalised) << c.typed;
        EXPECT_EQ(shareRootOf(c.typed), c.shareRoot) << c.typed;
    }
}

TEST(NetworkPaths, CredentialTargetHashesTheLowerCasedShareRoot)
{
    for (const char* text : {"abc", "ABC", "aBc"})
        EXPECT_EQ(credentialTargetFor(text), "Lumentide/NAS/e16801510db89efd") << text;
    // Empty text still yields a full target, not an empty string.
    EXPECT_EQ(credentialTargetFor(""), "Lumentide/NAS/14650fb0739d0383");
    // The root keeps its capitals, \\Server\Share, so only the lower-casing inside
    // credentialTargetFor makes these equal.
    EXPECT_EQ(credentialTargetFor(shareRootOf("smb://Server/Share/Music/")), credentialTargetFor("\\\\server\\share"));
    EXPECT_NE(credentialTargetFor("\\\\server\\share"), credentialTargetFor("\\\\server\\other"));
}
