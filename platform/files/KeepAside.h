#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

// A user's file that did not read cleanly (a parse error, a refused depth, an unreadable encoding, a
// size past its bound) is never silently replaced: its reader notes it, and before the first write
// over it the original is kept beside it as "<name>.unreadable-<UTC stamp>" and the place is logged.
// Every replacement through AtomicFileWriter does this itself. The kept name is a second link to the
// original's bytes where the file system allows it (a write replaces the file by a rename, which
// leaves them to the kept name), else a copy; a file is kept once, however often it is read.
namespace lumentide::platform
{
// Records how a read of the file went. An unclean read of a missing or empty file marks nothing (there
// is nothing to lose); a clean read forgets an earlier mark.
void noteFileRead(const juce::File& file, bool readCleanly);

// The same for a file of what the user made (a list, the history, the radio state): one that did not
// read cleanly is kept aside at once where a link can keep it (else before the first write over it),
// so that the user can be told now where its original is.
void noteUsersFileRead(const juce::File& file, bool readCleanly);

// Before writing over (or deleting) the file: a marked file is first kept beside itself and the mark
// forgotten. False when that failed, and then the write must not go ahead.
bool keepAsideBeforeWrite(const juce::File& file);

// Each of the player's own files has a bound chosen from what it can hold. True when the file may be
// read: it is missing, or holds no more than maxBytes. A larger file is no file the player wrote and
// is not read, so it cannot hold the reader; it is kept aside at once (where a link can keep it, else
// before the first write over it) and logged, and stays where it is. Nothing that is neither a regular
// file nor a folder is read either: a pipe would hold the reader until something writes to it.
bool withinSizeBound(const juce::File& file, juce::int64 maxBytes);

// Why a change is refused that would take a file past its bound, which its reader would then refuse:
// "The file would grow past 16 MB, more than Lumentide reads back."
juce::String pastBoundText(juce::int64 maxBytes);

// A file kept aside in this run, or refused once more and found kept by an earlier read or run: the
// file and where its original is.
struct KeptAsideFile
{
    juce::File file;
    juce::File keptAs;
};

// Every file kept aside so far in this run, in the order it happened, each kept name once; from the
// given one on.
std::vector<KeptAsideFile> keptAsideFiles(size_t from = 0);

// Called, on whatever thread kept it, each time a file joins that list; an empty function stops the
// calls, and once it is set no call of the old one is still running.
void setKeptAsideListener(std::function<void()> listener);

// The copy's name for a time: "<name>.unreadable-YYYYMMDDTHHMMSSZ" beside the file.
juce::File keptAsideName(const juce::File& file, juce::Time time);

// Whether bytes are text the player reads without loss: UTF-8 without NUL, after an optional
// byte-order mark.
bool isCleanUtf8Text(const juce::MemoryBlock& bytes);
} // namespace lumentide::platform
