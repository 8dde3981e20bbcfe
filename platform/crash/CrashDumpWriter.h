#pragma once

#include <string>

namespace lumentide::platform
{
// When the player dies of a fault on any thread (segmentation fault, bus error, floating-point
// error, illegal instruction, abort, which an uncaught exception ends in), it leaves two files in
// the crash folder: "LumentideCrash_YYYYMMDD_HHMMSS_mmm.txt", a UTF-8 text report with a
// byte-order mark and CR LF line ends, and ".dmp" with the same stamp, in this format
// (little-endian):
//
//   "LTDUMP01" (8 bytes), then records of: u32 type, u32 zero, u64 payload size, payload.
//   type 1 crash:     u32 signal, i32 signal code, u32 exception code, u32 thread id, u32 process id,
//                     u32 zero, u64 fault address, u64 instruction address, u64 stack pointer,
//                     i64 milliseconds since 1970 (UTC), i32 UTC offset in minutes, u32 zero
//   type 2 registers: the machine's general registers from the signal context as u64 values
//                     (x86-64: the 23 of <sys/ucontext.h> in REG_R8 .. REG_CR2 order)
//   type 3 returns:   return addresses of the crashing thread, innermost first, u64 each
//   type 4 map:       the bytes of /proc/self/maps at the crash (at most 256 KiB)
//   type 5 stack:     u64 address of the first byte, then up to 64 KiB of the crashing thread's
//                     stack from its stack pointer upwards
//   type 0 end:       no payload
//
// The handler then restores the signal's default action and raises it again, so the process ends
// by its signal. It uses only async-signal-safe calls and static memory; the folder and the zone
// offset are fixed when the writer is installed.

// LOCALAPPDATA when it names an absolute folder, else XDG_STATE_HOME, else ~/.local/state; then
// "Lumentide/CrashDumps". Creates both folders; failures are ignored.
std::string crashDumpFolder();

// Installs the handler for the whole process (an alternate signal stack for the calling thread, the
// five signals on every thread). Call once at start, before other threads exist; a later call takes
// the folder and zone offset again.
void installCrashDumpWriter();
} // namespace lumentide::platform
