#pragma once

#include <juce_core/juce_core.h>

// Whether a folder is one disc of an album rather than an album of its own, told by its name alone:
// the album scan, the cover search and the listening history all ask here, so that a folder is the
// same album everywhere.
namespace lumentide::platform
{
// True for a folder named as a disc: its name, lower-cased without spaces, '_' and '-', is "disc",
// "disk" or "cd" followed by a disc number in digits, whatever comes after it ("CD1", "CD 2",
// "disc_03", "Disk-1", "Disc 1 - Live", "cd01 (bonus)"). A number word ("one" to "twenty") or a
// roman numeral (I to XX) counts too where it stands as a word of its own after a separator, and
// only a separator or anything but a letter follows it ("Disc Two", "CD II (Bonus)", "Disk IV - Live").
// Every other name is an album's: "Discovery", "Discipline", "Disco Nights", "Discography",
// "Diskonnected", "CDQ", "CD", "Disc I Love".
bool isDiscFolderName(const juce::String& folderName);

// The album folder a folder holding tracks belongs to: its parent when it is a disc folder (and has
// one), else the folder itself. Either separator; nothing is looked up.
juce::String albumFolderOf(const juce::String& folderPath);
} // namespace lumentide::platform
