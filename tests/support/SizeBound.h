#pragma once

#include "platform/files/AtomicFileWriter.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

namespace lumentide::test
{
// One of the player's own files and its size bound: a document its reader takes, whose middle is
// filled with spaces (where the format allows them) to reach any size, and the read as the player
// does it, true when the document's content was seen.
struct SizeBoundCase
{
    std::string name;
    juce::File file;
    juce::int64 bound = 0;
    std::string head, tail;
    std::function<bool()> read;
};

inline juce::Array<juce::File> keptAsideCopies(const juce::File& file)
{
    return file.getParentDirectory().findChildFiles(juce::File::findFiles, false, file.getFileName() + ".unreadable-*");
}

// At its bound a file is read and nothing is kept aside when it is written over; one byte more and
// it is read as nothing, and before anything replaces it the original is kept aside whole (by the
// reader's own write or the next one).
inline void expectSizeBoundsHold(const std::vector<SizeBoundCase>& cases)
{
    for (const auto& c : cases)
    {
        const auto fill = static_cast<juce::int64>(c.head.size() + c.tail.size());
        ASSERT_LE(fill, c.bound) << c.name;
        for (const juce::int64 size : {c.bound, c.bound + 1})
        {
            const bool within = size == c.bound;
            const auto what = c.name + (within ? " at its bound" : " one byte past its bound");
            for (const auto& kept : keptAsideCopies(c.file))
                kept.deleteFile();
            const auto bytes = c.head + std::string(static_cast<size_t>(size - fill), ' ') + c.tail;
            c.file.getParentDirectory().createDirectory();
            ASSERT_TRUE(c.file.replaceWithData(bytes.data(), bytes.size())) << what;
            EXPECT_EQ(c.read(), within) << what;
            ASSERT_TRUE(platform::replaceFileContents(c.file, "x", 1)) << what;
            const auto kept = keptAsideCopies(c.file);
            if (within)
            {
                EXPECT_TRUE(kept.isEmpty()) << what;
                continue;
            }
            ASSERT_EQ(kept.size(), 1) << what;
            juce::MemoryBlock original;
            ASSERT_TRUE(kept[0].loadFileAsData(original)) << what;
            EXPECT_TRUE(original.matches(bytes.data(), bytes.size())) << what;
            kept[0].deleteFile();
        }
    }
}
} // namespace lumentide::test
