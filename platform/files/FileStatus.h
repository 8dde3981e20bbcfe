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

// True only for a regular file (links followed). Readers of files from outside ask first: opening
// a named pipe for reading waits for a writer, for ever.
bool isRegularFile(const juce::String& path);

// fopen(path, "rb") for regular files only, without the wait on a pipe: the file is opened without
// blocking, checked through its descriptor (no race with a rename), then read as usual. Null for
// anything else.
std::FILE* openRegularFileForReading(const char* path);

// Sets the last-write time to the millisecond; false when the system refuses.
bool setLastWriteMillis(const juce::String& path, int64_t millisSince1970);
} // namespace lumentide::platform
