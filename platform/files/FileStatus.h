#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>

namespace lumentide::platform
{
// The size in bytes of an open regular file; false for anything else (a pipe, a device) or when the
// system cannot tell.
bool regularFileSize(std::FILE* file, uint64_t& bytes);

// What the file system says of a path (links followed).
struct PathStatus
{
    bool isDirectory = false;
    bool isRegularFile = false; // neither a folder nor a pipe, socket or device
    uint64_t size = 0;
    // Last write in milliseconds since 1970, counted as the file times of the Windows build are:
    // whole 100 ns ticks, then divided by 10000 with truncation toward zero.
    int64_t lastWriteMillis = 0;
};

// False (status untouched) when the path does not exist or cannot be examined.
bool pathStatus(const juce::String& path, PathStatus& status);

// Which file a path names: a write that renames a new file into place makes another one, whatever
// its bytes, and so does a change of its bytes in place (its size or its last write).
struct FileIdentity
{
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNanos = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file a path names now (links followed), or of an open descriptor;
// false for anything else.
bool fileIdentity(const juce::String& path, FileIdentity& identity);
bool descriptorIdentity(int descriptor, FileIdentity& identity);

// True only for a regular file (links followed). Readers of files from outside ask first: opening
// a named pipe for reading waits for a writer, for ever.
bool isRegularFile(const juce::String& path);

// fopen(path, "rb") for regular files only, without the wait on a pipe: the file is opened without
// blocking, checked through its descriptor (no race with a rename), then read as usual. Null for
// anything else.
std::FILE* openRegularFileForReading(const char* path);

// True when a path the framework made of a name whose bytes are not UTF-8 (a chooser's result, a
// drop, the command line) stands for that name: the framework reads each malformed sequence as
// U+FFFD, so the folder holding the name exists while the name as read does not. A name that really
// holds U+FFFD is found as it is, and is one only where its folder also holds an entry that is not
// UTF-8 and reads the same: which of the two was chosen, nothing can tell. Lists the folders of such
// names, so it may wait on a share.
bool holdsNameNotUtf8(const juce::String& path);

// Sets the last-write time to the millisecond; false when the system refuses.
bool setLastWriteMillis(const juce::String& path, int64_t millisSince1970);
} // namespace lumentide::platform
