#pragma once

#include <juce_core/juce_core.h>

namespace lumentide::platform
{
// The folders the library's two drive views open here in place of a system drive and a data drive
// (the file-system root is never offered: a walk of it would enter every mount).
// The first: the user's home folder.
juce::File primaryDriveFolder();
// The second: the first volume mounted under /media/<user>, /run/media/<user> or /mnt, in that
// order of places and then in mount order; a non-existent File when there is none.
juce::File secondaryDriveFolder();

// The same choice over the text of /proc/self/mountinfo, for a given user name.
juce::String secondaryDriveFromMountInfo(const juce::String& mountInfo, const juce::String& userName);
} // namespace lumentide::platform
