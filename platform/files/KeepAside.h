#pragma once

#include "platform/files/FileStatus.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

// A user's file that did not read cleanly (a parse error, a refused depth, an unreadable encoding, a
// size past its bound) is never silently replaced: its reader notes it, and before the first write
// over it the original is kept beside it as "<name>.unreadable-<UTC stamp>" and the place is logged.
// Every replacement through AtomicFileWriter does this itself. The kept name is a second link to the
// original's bytes where the file system allows it (a write replaces the file by a rename, which
// leaves them to the kept name), else a copy; a file is kept once, however often it is read. A mark
// belongs to the file read (FileIdentity), not to its path: a file that took the path since is never
// kept aside for it.
namespace lumentide::platform
{
// Records how a read of the file its path names now went. An unclean read of a missing or empty file
// marks nothing (there is nothing to lose); a clean read forgets an earlier mark. For readers that
// nothing else writes over while they read (else HeldFile).
void noteFileRead(const juce::File& file, bool readCleanly);

// A file read through one descriptor, held open until its read is noted, so that the note concerns
// that very file whichever file the path names by then.
class HeldFile
{
public:
    HeldFile() = default;
    ~HeldFile();
    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&& other) noexcept;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool isOpen() const { return descriptor >= 0; }
    const FileIdentity& identity() const { return id; }
    int fd() const { return descriptor; }

private:
    friend bool readHeldFile(const juce::File& file, juce::int64 maxBytes, std::string& bytes, HeldFile& held);
    int descriptor = -1;
    FileIdentity id;
};

// A regular file of the player's own, read whole through one descriptor that `held` keeps. False, and
// no bytes, when it is missing, no regular file, past maxBytes (see withinSizeBound) or unreadable.
bool readHeldFile(const juce::File& file, juce::int64 maxBytes, std::string& bytes, HeldFile& held);

// Records how the read of the held file went. A file that did not read cleanly and still holds its
// path is marked as above; one that no longer does (a writer renamed another into place after the
// read), or that a write is replacing right now, is kept aside at once, from its own bytes.
void noteFileRead(const juce::File& file, const HeldFile& read, bool readCleanly);

// The same for a file of what the user made (a list, the history, the radio state): one that did not
// read cleanly is kept aside at once where a link can keep it (else before the first write over it),
// so that the user can be told now where its original is.
void noteUsersFileRead(const juce::File& file, bool readCleanly);

// Before writing over (or deleting) the file: a marked file is first kept beside itself and the mark
// forgotten. False when that failed, and then the write must not go ahead.
bool keepAsideBeforeWrite(const juce::File& file);

// keepAsideBeforeWrite, held by a writer until it has replaced or removed the file: a read of the file
// noted meanwhile keeps what it read aside itself, as the write may take its place at any moment.
class ReplacingFile
{
public:
    explicit ReplacingFile(const juce::File& target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // False when the file did not read cleanly and could not be kept aside: no write then.
    bool ready() const { return mayWrite; }

private:
    const std::string path;
    const bool mayWrite;
};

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
