#include "platform/files/DiscFolderName.h"

#include <gtest/gtest.h>

using namespace lumentide;

// A folder is a disc only when it is named as one; any other name, however it begins, is an album.
TEST(DiscFolderName, NamesOfDiscsAndOfAlbums)
{
    const struct
    {
        const char* name;
        bool disc;
    } cases[] = {
        // Discs: the word and a number in digits, anything after it.
        {"CD1", true},
        {"CD 2", true},
        {"disc_03", true},
        {"Disk-1", true},
        {"Disc 1 - Live", true},
        {"cd01 (bonus)", true},
        {"DISC10", true},
        {"C D 3", true},
        {" CD 4", true},
        // A number word or roman numeral standing as a word of its own.
        {"Disc One", true},
        {"CD II (Bonus)", true},
        {"Disk IV - Live", true},
        {"disc_twelve", true},
        {"CD XX", true},
        // Albums.
        {"Discovery", false},
        {"Discipline", false},
        {"Disco Nights", false},
        {"Discography", false},
        {"Diskonnected", false},
        {"CDQ", false},
        {"CD", false},
        {"Disc", false},
        {"cdx", false},
        {"The CD 1", false},
        {"Discone", false},
        {"Disc Onerous", false},
        {"Disc I Love", false},
        {"CD Mix", false},
        {"Disc Vinyl", false},
        {"Disc XXI", false},
        {"Vol 1", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::isDiscFolderName(juce::String::fromUTF8(c.name)), c.disc) << c.name;
}

TEST(DiscFolderName, ADiscFolderStandsForItsParent)
{
    EXPECT_EQ(platform::albumFolderOf("/music/Opera/CD1"), "/music/Opera");
    EXPECT_EQ(platform::albumFolderOf("/music/Nova/Discovery"), "/music/Nova/Discovery");
    EXPECT_EQ(platform::albumFolderOf("\\\\nas\\music\\Box\\Disc 2"), "\\\\nas\\music\\Box");
    EXPECT_EQ(platform::albumFolderOf("/music/Box/Disc 1/Bonus"), "/music/Box/Disc 1/Bonus");
    EXPECT_EQ(platform::albumFolderOf("CD1"), "CD1") << "nothing above it";
}
