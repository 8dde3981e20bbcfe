/*
 * Turns a fatal signal into two files, a binary dump and a text report, then lets the process end
 * by that same signal. Installation does the work that may allocate: it fixes the folder paths and
 * the zone offset, loads the unwinder, and registers onCrashSignal last. The handler lets one
 * thread through, names both files from a single clock reading, reads the memory map once and
 * hands its length to writeDump and writeReport. These functions share static buffers without a
 * lock, which works because only the thread recorded in crashingThread gets past the check.
 */
#include "platform/crash/CrashDumpWriter.h"

#include "platform/crash/SignalSafeText.h"
#include "platform/files/AppDataFolders.h"
#include "platform/system/LocalTime.h"
#include "platform/system/RadioCrashContext.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <unistd.h>

namespace lumentide::platform
{
namespace
{
// Builds both the blocked-signal mask and the registrations, so a signal added here gets both; it
// also needs a case in exceptionCodeFor, or its code is 0.
constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Everything the handler touches is static: it may run on a broken heap, on any thread.
constexpr std::size_t folderCapacity = 4096;
char parentFolder[folderCapacity]; // ".../Lumentide"
char dumpFolder[folderCapacity];   // ".../Lumentide/CrashDumps"; empty when unusable
std::atomic<int64_t> utcOffsetMillis{0};
// Zero until the first crash, then the kernel id of the thread that writes the files. It is never
// cleared, so a process writes at most one pair.
std::atomic<long> crashingThread{0};

constexpr std::size_t mapsCapacity = 256 * 1024;
constexpr std::size_t stackSliceBytes = 64 * 1024;
// Filled by readMemoryMap and not terminated: its readers go by the returned length, and
// Mapping::path points into it.
char mapsBuffer[mapsCapacity];
// Sized for every field at its longest: a 2047-character URL and two 255-character radio texts at
// four UTF-8 bytes each, the module and dump paths, and the fixed lines.
char reportBuffer[2047 * 4 + 2 * 255 * 4 + 2 * folderCapacity + 1024];
// The 64 spare bytes hold the file name: 16 characters of "/LumentideCrash_", 19 of stamp, 4 of
// extension and the terminator make 40.
char dumpPath[folderCapacity + 64];
char reportPath[folderCapacity + 64];
void* returnAddresses[128];
alignas(16) char alternateStack[64 * 1024];

// A short write continues with the bytes that remain. An error other than EINTR, or a write of
// nothing, drops the rest without telling the caller.
void writeAll(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Writes 16 bytes in the machine's byte order. The caller must then write exactly payloadSize
// bytes, since a reader finds the next record by that count: five return addresses are announced
// as type 3, size 40.
void writeRecordHeader(int fd, uint32_t type, uint64_t payloadSize)
{
    const uint32_t head[2] = {type, 0};
    writeAll(fd, head, sizeof head);
    writeAll(fd, &payloadSize, sizeof payloadSize);
}

// The nearest Windows exception code for the signal.
uint32_t exceptionCodeFor(int signal, int code)
{
    switch (signal)
    {
    case SIGSEGV:
        return 0xC0000005; // access violation
    case SIGBUS:
        return code == BUS_ADRALN ? 0x80000002 : 0xC0000006; // misalignment, in-page error
    case SIGFPE:
        // The signal code tells the arithmetic faults apart; one with no case of its own, such as
        // FPE_FLTINV, takes the default.
        switch (code)
        {
        case FPE_INTDIV:
            return 0xC0000094;
        case FPE_INTOVF:
            return 0xC0000095;
        case FPE_FLTDIV:
            return 0xC000008E;
        case FPE_FLTOVF:
            return 0xC0000091;
        case FPE_FLTUND:
            return 0xC0000093;
        case FPE_FLTRES:
            return 0xC000008F;
        case FPE_FLTSUB:
            return 0xC000008C;
        default:
            return 0xC0000090; // invalid operation
        }
    case SIGILL:
        return code == ILL_PRVOPC ? 0xC0000096 : 0xC000001D;
    case SIGABRT:
        return 0xC0000409; // fail-fast, which the runtime's abort raises there
    default:
        return 0;
    }
}

// Where the interrupted code stood. Zero means unknown, and the callers test for it before they
// look an address up in the map.
struct MachineState
{
    uint64_t instruction = 0;
    uint64_t stack = 0;
};

MachineState machineStateOf(const void* context)
{
    MachineState state;
    if (context == nullptr)
        return state;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    state.instruction = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    state.stack = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    state.instruction = uc->uc_mcontext.pc;
    state.stack = uc->uc_mcontext.sp;
#else
    (void)uc;
#endif
    return state;
}

// Loops because the kernel hands the map out in pieces. Returns the bytes held, 0 when the map
// cannot be opened; past the buffer's capacity the remaining mappings are cut, and addresses in
// them are then not found.
std::size_t readMemoryMap()
{
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::size_t length = 0;
    while (length < mapsCapacity)
    {
        const ssize_t n = ::read(fd, mapsBuffer + length, mapsCapacity - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        length += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return length;
}

// Leaves p on the first character that is not a lower-case hexadecimal digit, so the caller can go
// on from there: "1f-" gives 1 * 16 + 15 = 31 with p at the dash. No digits give 0.
uint64_t parseHex(const char*& p, const char* end)
{
    uint64_t value = 0;
    for (; p < end; ++p)
    {
        const char c = *p;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            break;
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    return value;
}

struct Mapping
{
    uint64_t start = 0, end = 0;
    // Points into mapsBuffer with no terminator, so it is usable only together with pathLength and
    // until the map is read again.
    const char* path = nullptr; // the mapped file, or null
    std::size_t pathLength = 0;
};

// The line of the map that holds the address.
bool findMapping(std::size_t mapsLength, uint64_t address, Mapping& found)
{
    const char* p = mapsBuffer;
    const char* const end = mapsBuffer + mapsLength;
    while (p < end)
    {
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\n')
            ++lineEnd;
        const char* q = p;
        const uint64_t start = parseHex(q, lineEnd);
        if (q < lineEnd && *q == '-')
            ++q;
        const uint64_t stop = parseHex(q, lineEnd);
        // The end is exclusive: for the range 1000-2000, address 0x1fff matches and 0x2000 does
        // not.
        if (address >= start && address < stop)
        {
            found.start = start;
            found.end = stop;
            // Fields: range, permissions, offset, device, inode, then the name.
            int field = 1;
            // q stands just after the range, with field 1 done. Four rounds skip permissions,
            // offset, device and inode; the fifth skips only the blanks before the name, raises
            // field to 6 and stops there.
            while (q < lineEnd && field < 6)
            {
                while (q < lineEnd && *q == ' ')
                    ++q;
                if (++field < 6)
                    while (q < lineEnd && *q != ' ')
                        ++q;
            }
            // Names such as "[stack]" and anonymous mappings do not start with a slash and leave
            // path null, though the mapping still counts as found.
            if (q < lineEnd && *q == '/')
            {
                found.path = q;
                found.pathLength = static_cast<std::size_t>(lineEnd - q);
            }
            return true;
        }
        p = lineEnd + 1;
    }
    return false;
}

// Writes the records in the order crash, registers, returns, map, stack, end. The caller must have
// set dumpPath and filled mapsBuffer first. A file that cannot be opened skips the dump only; the
// report is still attempted.
void writeDump(int signal, const siginfo_t* info, const void* context, uint32_t code, long thread, int64_t utcMillis,
               int64_t offsetMillis, std::size_t mapsLength)
{
    const int fd = ::open(dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    writeAll(fd, "LTDUMP01", 8);

    const auto machine = machineStateOf(context);
    // Written as raw memory, so field order and widths are the file format. Six 4-byte fields put
    // the first 8-byte one at offset 24, and the total is 64 bytes with no padding; a new field
    // must keep that alignment.
    struct
    {
        uint32_t signal, signalCode, exceptionCode, threadId, processId, zero1;
        uint64_t faultAddress, instruction, stack;
        int64_t utcMillis;
        int32_t utcOffsetMinutes;
        uint32_t zero2;
    } crash{};
    crash.signal = static_cast<uint32_t>(signal);
    crash.signalCode = static_cast<uint32_t>(info != nullptr ? info->si_code : 0);
    crash.exceptionCode = code;
    crash.threadId = static_cast<uint32_t>(thread);
    crash.processId = static_cast<uint32_t>(::getpid());
    crash.faultAddress = info != nullptr ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
    crash.instruction = machine.instruction;
    crash.stack = machine.stack;
    crash.utcMillis = utcMillis;
    // Whole minutes: an offset of 19800000 ms is stored as 330.
    crash.utcOffsetMinutes = static_cast<int32_t>(offsetMillis / 60000);
    writeRecordHeader(fd, 1, sizeof crash);
    writeAll(fd, &crash, sizeof crash);

#if defined(__x86_64__)
    if (context != nullptr)
    {
        const auto* uc = static_cast<const ucontext_t*>(context);
        uint64_t registers[NGREG];
        for (int i = 0; i < NGREG; ++i)
            registers[i] = static_cast<uint64_t>(uc->uc_mcontext.gregs[i]);
        writeRecordHeader(fd, 2, sizeof registers);
        writeAll(fd, registers, sizeof registers);
    }
#elif defined(__aarch64__)
    if (context != nullptr)
    {
        const auto* uc = static_cast<const ucontext_t*>(context);
        // General registers 0 to 30 come first, then stack pointer, program counter and processor
        // state: 34 values, 272 bytes.
        uint64_t registers[34];
        for (int i = 0; i < 31; ++i)
            registers[i] = uc->uc_mcontext.regs[i];
        registers[31] = uc->uc_mcontext.sp;
        registers[32] = uc->uc_mcontext.pc;
        registers[33] = uc->uc_mcontext.pstate;
        writeRecordHeader(fd, 2, sizeof registers);
        writeAll(fd, registers, sizeof registers);
    }
#endif

    // The unwinder was loaded at installation, so this walk allocates nothing.
    const int frames = ::backtrace(returnAddresses, static_cast<int>(sizeof returnAddresses / sizeof(void*)));
    // The walk starts in this function, so the handler's own frames come ahead of those of the
    // crashed code. Twelve frames announce 96 bytes.
    writeRecordHeader(fd, 3, static_cast<uint64_t>(frames > 0 ? frames : 0) * 8);
    for (int i = 0; i < frames; ++i)
    {
        const auto address = reinterpret_cast<uint64_t>(returnAddresses[i]);
        writeAll(fd, &address, 8);
    }

    writeRecordHeader(fd, 4, mapsLength);
    writeAll(fd, mapsBuffer, mapsLength);

    // Only the mapped part of the stack: the kernel copies it, so nothing here can fault.
    Mapping stack;
    // With an unknown stack pointer, an empty map or a pointer outside the mappings read, the
    // stack record is left out altogether.
    if (machine.stack != 0 && findMapping(mapsLength, machine.stack, stack))
    {
        // The stack grows downwards, so the live frames lie from the pointer up to the end of its
        // mapping. A pointer of 0x7000 in a mapping that ends at 0x9000 gives 8192 bytes, and a
        // payload of 8200 with the leading address.
        uint64_t bytes = stack.end - machine.stack;
        if (bytes > stackSliceBytes)
            bytes = stackSliceBytes;
        writeRecordHeader(fd, 5, 8 + bytes);
        writeAll(fd, &machine.stack, 8);
        writeAll(fd, reinterpret_cast<const void*>(machine.stack), bytes);
    }

    // Marks the point up to which the writer got; a dump that lacks this record was cut short.
    writeRecordHeader(fd, 0, 0);
    ::close(fd);
}

// Builds the whole text in reportBuffer before it opens the file. The address is that of the
// interrupted instruction, not the memory address the fault touched, so the module named is the
// one whose code was running.
void writeReport(const CivilTime& t, uint32_t code, uint64_t address, long thread, std::size_t mapsLength)
{
    SignalSafeText r(reportBuffer, sizeof reportBuffer);
    r.text("Lumentide crash forensics\r\n");
    r.text("Timestamp: ").decimal(static_cast<uint64_t>(t.year), 4).character('-');
    r.decimal(static_cast<uint64_t>(t.month), 2).character('-').decimal(static_cast<uint64_t>(t.day), 2);
    r.character(' ').decimal(static_cast<uint64_t>(t.hour), 2).character(':');
    r.decimal(static_cast<uint64_t>(t.minute), 2).character(':').decimal(static_cast<uint64_t>(t.second), 2);
    r.character('.').decimal(static_cast<uint64_t>(t.millisecond), 3).text("\r\n");
    r.text("ExceptionCode: 0x").hex(code, 8).text("\r\n");
    r.text("ExceptionAddress: ").hex(address, 16).text("\r\n");
    r.text("Module: ");
    Mapping module;
    // An address that falls in a mapping without a file, such as generated code, also prints as
    // unknown.
    if (address != 0 && findMapping(mapsLength, address, module) && module.path != nullptr)
        r.bytes(module.path, module.pathLength);
    else
        r.text("<unknown>");
    r.text("\r\n");
    r.text("ThreadId: ").decimal(static_cast<uint64_t>(thread)).text("\r\n");
    r.text("\r\n");
    r.text("RADIO CONTEXT\r\n");
    // Reads value[0] at once, so the value must not be null; an empty text is what stands for
    // nothing set.
    const auto context = [&r](const char* label, const wchar_t* value)
    {
        r.text(label);
        if (value[0] == 0)
            r.text("<none>");
        else
            r.wide(value);
        r.text("\r\n");
    };
    context("Phase: ", radioCrashContextPhase());
    context("Decoder: ", radioCrashContextDecoder());
    context("URL: ", radioCrashContextUrl());
    r.text("\r\n");
    r.text("Dump: ").text(dumpPath).text("\r\n");

    const int fd = ::open(reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    writeAll(fd, "\xEF\xBB\xBF", 3);
    writeAll(fd, r.data(), r.size());
    ::close(fd);
}

// The default action goes in before the signal is sent; otherwise the delivery would enter
// onCrashSignal again. Sending it to this very thread has it delivered here as soon as the handler
// returns.
void endBySignal(int signal)
{
    struct sigaction action
    {
    };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // Pending until the handler returns (the signal is blocked in it); a fault would also recur.
    ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), signal);
}

void onCrashSignal(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    const long thread = ::syscall(SYS_gettid);
    // No thread has id 0, so 0 can stand for no crash yet. When the exchange fails, it puts the
    // recorded id into expected, which the test below compares with this thread.
    long expected = 0;
    if (!crashingThread.compare_exchange_strong(expected, thread))
    {
        if (expected == thread)
        {
            endBySignal(signal); // a fault while writing: end without a report
            return;
        }
        // Another thread writes the report and then ends the process.
        for (;;)
            ::pause();
    }

    // Without a usable folder the handler still ends the process by its signal.
    if (dumpFolder[0] != '\0')
    {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // One clock reading serves the file names, the report and the dump: 1700000000 s and
        // 45678901 ns give 1700000000045 ms. The dump keeps UTC, while names and report use the
        // shifted local time.
        const int64_t utcMillis = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
        const int64_t offset = utcOffsetMillis.load();
        const auto t = civilTimeFromMillis(utcMillis + offset);

        char stampStorage[64];
        SignalSafeText stamp(stampStorage, sizeof stampStorage);
        // Fixed widths keep the names sorting by time: 5 March 2024, 07:08:09.045 gives
        // 20240305_070809_045.
        stamp.decimal(static_cast<uint64_t>(t.year), 4).decimal(static_cast<uint64_t>(t.month), 2);
        stamp.decimal(static_cast<uint64_t>(t.day), 2).character('_');
        stamp.decimal(static_cast<uint64_t>(t.hour), 2).decimal(static_cast<uint64_t>(t.minute), 2);
        stamp.decimal(static_cast<uint64_t>(t.second), 2).character('_');
        stamp.decimal(static_cast<uint64_t>(t.millisecond), 3);
        SignalSafeText dump(dumpPath, sizeof dumpPath);
        dump.text(dumpFolder).text("/LumentideCrash_").text(stamp.data()).text(".dmp");
        SignalSafeText report(reportPath, sizeof reportPath);
        report.text(dumpFolder).text("/LumentideCrash_").text(stamp.data()).text(".txt");

        ::mkdir(parentFolder, 0700);
        ::mkdir(dumpFolder, 0700);

        const int code = info != nullptr ? info->si_code : 0;
        const uint32_t exceptionCode = exceptionCodeFor(signal, code);
        // Must come before both writers, which search mapsBuffer by this length.
        const std::size_t mapsLength = readMemoryMap();
        // The dump is complete and closed before the report begins, so trouble in the report does
        // not cost the dump.
        writeDump(signal, info, context, exceptionCode, thread, utcMillis, offset, mapsLength);
        writeReport(t, exceptionCode, machineStateOf(context).instruction, thread, mapsLength);
    }

    errno = savedErrno;
    endBySignal(signal);
}
} // namespace

// Returns the path even when a folder could not be made; the handler tries again, and the files
// then simply fail to open.
std::string crashDumpFolder()
{
    auto parent = localAppDataRoot().getChildFile("Lumentide");
    parent.createDirectory();
    auto folder = parent.getChildFile("CrashDumps").getFullPathName().toStdString();
    // Dumps hold memory of the process: the folder is private from its creation, and one an earlier
    // version left open is closed.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno == EEXIST)
        ::chmod(folder.c_str(), 0700);
    return folder;
}

void installCrashDumpWriter()
{
    const auto folder = crashDumpFolder();
    const auto parent = folder.substr(0, folder.rfind('/'));
    // A folder too long for the handler's buffers leaves it writing nothing.
    dumpFolder[0] = '\0';
    // The margin covers the file name that the handler appends. dumpFolder is filled only together
    // with parentFolder, so the handler's test of dumpFolder covers both.
    if (folder.size() + 64 < folderCapacity)
    {
        std::memcpy(parentFolder, parent.c_str(), parent.size() + 1);
        std::memcpy(dumpFolder, folder.c_str(), folder.size() + 1);
    }

    // The handler cannot ask for the zone (that reads files and allocates): it keeps today's offset.
    LocalTime local;
    const auto nowMillis = static_cast<int64_t>(std::time(nullptr)) * 1000;
    // An offset of 120 minutes becomes 7200000 ms; when the zone cannot be told, local times are
    // written as UTC.
    utcOffsetMillis = localTimeAt(nowMillis, local) ? static_cast<int64_t>(local.utcOffsetMinutes) * 60000 : 0;

    // The first walk loads the unwinder, which allocates; later walks do not.
    void* warmUp[4];
    ::backtrace(warmUp, 4);

    // A thread that has overflowed its stack has no room there for the handler's frame. SA_ONSTACK
    // below moves the handler to this static block, which stays in use after this function
    // returns.
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action
    {
    };
    action.sa_sigaction = onCrashSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // Blocking all five during the handler holds back the signal that endBySignal sends until the
    // handler has returned.
    for (const int signal : crashSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : crashSignals)
        ::sigaction(signal, &action, nullptr);
}
} // namespace lumentide::platform
