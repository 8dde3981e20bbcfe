#pragma once

#include "tests/support/Spawn.h"
#include "tests/support/TempFolder.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// What the library benchmarks share: a home whose library has one source, and `find` listing the same
// tree, the reference a scan is measured against.
namespace lumentide::bench
{
// "LibraryIndex" in the home's data folder, made, with the root as the library's one source.
inline juce::File libraryWithSource(const test::ScopedTestHome& home, const juce::File& root)
{
    const auto index = home.dataFolder().getChildFile("LibraryIndex");
    index.createDirectory();
    index.getChildFile("sources.txt").replaceWithText(root.getFullPathName());
    return index;
}

// Seconds `find` takes to list the tree (the options follow the root), its output discarded; -1 when
// it fails.
inline double secondsOfFind(const juce::File& root, const std::vector<std::string>& options = {})
{
    std::vector<std::string> argv{"find", root.getFullPathName().toStdString()};
    argv.insert(argv.end(), options.begin(), options.end());
    const auto start = juce::Time::getMillisecondCounterHiRes();
    int status = -1;
    const auto pid = test::spawn(argv, {});
    if (pid < 0 || !test::waitForExit(pid, 600000, &status) || status != 0)
        return -1.0;
    return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
}
} // namespace lumentide::bench
