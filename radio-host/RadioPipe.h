#pragma once
// The host's end of the player's pipe: a Unix domain stream socket in the user's private runtime
// folder, named like the pipe without its "\\.\pipe\" prefix. The player listens; the host
// connects and only writes.
#include <cstddef>
#include <string>

namespace lumentide::radiohost
{

class RadioPipe
{
public:
    RadioPipe() = default;
    ~RadioPipe();
    RadioPipe(const RadioPipe&) = delete;
    RadioPipe& operator=(const RadioPipe&) = delete;

    // Tries 50 times, 20 ms apart; false when the pipe never answered.
    bool connect(const std::string& pipeName);
    bool write(const void* bytes, std::size_t length);
    // Lets the reader see everything written, then the end of the pipe.
    void flushAndClose();
    void close();

    bool isOpen() const { return fd >= 0; }
    // Sticky: any record write that failed during the run.
    bool writeFailed() const { return failed; }

    // "\\.\pipe\Name" or "Name" -> the socket path; empty for names that would leave the folder.
    static std::string socketPathFor(const std::string& pipeName);
    static std::string runtimeFolder();

private:
    int fd = -1;
    bool failed = false;
};

} // namespace lumentide::radiohost
