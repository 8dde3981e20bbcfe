/*
 * Cuts a name to the kernel's limit and gives it to the calling thread.
 */
#include "platform/system/ThreadName.h"

#include <pthread.h>

namespace lumentide::platform
{
namespace
{
constexpr size_t kernelNameBytes = 15;

bool continuesCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xc0) == 0x80; }
} // namespace

std::string systemThreadName(const std::string& name)
{
    if (name.size() <= kernelNameBytes)
        return name;
    size_t end = kernelNameBytes;
    // name[end] is the first byte dropped: a two-byte letter at indexes 14 and 15 moves the cut
    // back to 14.
    while (end > 0 && continuesCharacter(name[end]))
        --end;
    return name.substr(0, end);
}

void showCurrentThreadName(const std::string& name)
{
    ::pthread_setname_np(::pthread_self(), systemThreadName(name).c_str());
}
} // namespace lumentide::platform
