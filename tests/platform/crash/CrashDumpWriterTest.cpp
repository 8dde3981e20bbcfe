/*
 * Crashes forked child processes on purpose and checks what the crash writer leaves behind: a text
 * report and a binary dump with the same name stem. runCrashingChild sets the environment,
 * installs the writer and crashes inside the child; the parent then judges the wait status and
 * reads the files back through crlfLines and dumpRecords. Each run writes below a fresh temporary
 * folder, so file counts are exact. The text, calendar and folder helpers are also called directly
 * in the test process, and the folder test puts back the environment and umask it changed.
 */
#include "platform/crash/CrashDumpWriter.h"
#include "platform/crash/SignalSafeText.h"
#include "platform/system/RadioCrashContext.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace lumentide;
using namespace lumentide::platform;

namespace
{
enum class Crash
{
    nullWrite,
    abort,
    divideByZero,
    illegalInstruction,
    nullWriteOnWorker,
    uncaughtExceptionOnWorker
};

void crashNow(Crash kind)
{
    // Volatile on both the pointer and its target keeps the compiler from seeing the null or
    // dropping the write.
    volatile int* volatile nowhere = nullptr;
    volatile int zero = 0;
    volatile int numerator = 7; // not 1: the compiler turns 1 / x into a comparison
    switch (kind)
    {
    case Crash::nullWrite:
        *nowhere = 1;
        break;
    case Crash::abort:
        std::abort();
    case Crash::divideByZero:
        zero = numerator / zero;
        break;
    case Crash::illegalInstruction:
        __builtin_trap();
    case Crash::nullWriteOnWorker:
        std::thread([&] { *nowhere = 2; }).join();
        break;
    case Crash::uncaughtExceptionOnWorker:
        // The exception leaves the thread function, so std::terminate calls abort and the process
        // ends by SIGABRT, as for Crash::abort.
        std::thread([] { throw std::runtime_error("lost"); }).join();
        break;
    }
}

struct Child
{
    juce::String localAppData; // empty: unset
    juce::String stateHome;
    const char* zone = "UTC0";
    // Passed on only when setContext is true; otherwise the report shows its placeholder for all
    // three.
    std::wstring url, phase, decoder;
    bool setContext = false;
};

// Runs a child that installs the writer and crashes; returns its wait status.
int runCrashingChild(const Child& c, Crash kind)
{
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // The crashes are deliberate, so they should not leave core files behind.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // These changes stay in the child. They come before the installation because that is when
        // the zone offset is taken.
        if (c.localAppData.isEmpty())
            ::unsetenv("LOCALAPPDATA");
        else
            ::setenv("LOCALAPPDATA", c.localAppData.toRawUTF8(), 1);
        ::setenv("XDG_STATE_HOME", c.stateHome.toRawUTF8(), 1);
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        installCrashDumpWriter();
        if (c.setContext)
            setRadioCrashContext(c.url, c.phase, c.decoder);
        // If the crash does not happen, _exit(0) ends the child normally and the WIFSIGNALED
        // checks fail. It also keeps the child from going on with the parent's remaining tests.
        crashNow(kind);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // This is the raw wait status, to be read with WIFSIGNALED and WTERMSIG, not an exit code.
    return status;
}

juce::String programPath()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
}

// Splits only at CR LF, so "a\r\nb\r\n" gives "a", "b" and an empty last line. A lone line feed
// stays inside its line, where the caller can find it.
std::vector<std::string> crlfLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    lines.push_back(text.substr(start)); // after the last line end: empty
    return lines;
}

std::string readAll(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    // The explicit size keeps zero bytes, which a binary dump can contain.
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

struct Record
{
    uint32_t type;
    std::string payload;
};

// The dump's records; fails the test when the framing is broken.
std::vector<Record> dumpRecords(const std::string& dump)
{
    std::vector<Record> records;
    EXPECT_EQ(dump.substr(0, 8), "LTDUMP01");
    // After the 8-byte tag, each record has a 16-byte header with the type in its bytes 0 to 3 and
    // the payload size in 8 to 15. A first record with 64 payload bytes thus fills bytes 24 to 87,
    // and the next header starts at 88.
    std::size_t at = 8;
    while (at + 16 <= dump.size())
    {
        uint32_t type;
        uint64_t size;
        std::memcpy(&type, dump.data() + at, 4);
        std::memcpy(&size, dump.data() + at + 8, 8);
        at += 16;
        // Compares with what is left instead of adding to at, so a huge size cannot wrap round.
        // The loop condition keeps at within the dump, so the subtraction cannot wrap either.
        if (size > dump.size() - at)
        {
            ADD_FAILURE() << "record " << type << " runs past the end";
            break;
        }
        records.push_back({type, dump.substr(at, size)});
        at += size;
        // Type 0 ends the dump; the size check after the loop then fails if more bytes follow.
        if (type == 0)
            break;
    }
    EXPECT_EQ(at, dump.size());
    EXPECT_FALSE(records.empty());
    // EXPECT does not leave the function, and back() needs at least one record.
    if (!records.empty())
    {
        EXPECT_EQ(records.back().type, 0u);
    }
    return records;
}

// Gives the first match, or null if there is none. The pointer leads into records, so it is valid
// only while that vector lives unchanged.
const Record* findRecord(const std::vector<Record>& records, uint32_t type)
{
    for (const auto& r : records)
        if (r.type == type)
            return &r;
    return nullptr;
}
} // namespace

// Besides checking each output by itself, this compares them: the signal must agree between wait
// status and dump, and the code, thread and address between report and dump.
TEST(CrashDumpWriter, EachCrashLeavesTheReportAndTheDumpAndEndsBySignal)
{
    struct Case
    {
        Crash kind;
        int signal;
        const char* code;
        bool moduleIsProgram; // else any mapped file
        bool worker;
        bool localAppDataSet;
    };
    // The rows alternate LOCALAPPDATA so that both folder choices are used: below it when set,
    // below XDG_STATE_HOME when not. The codes are Windows status values reported for POSIX
    // signals, so both SIGABRT rows share one.
    const Case cases[] = {
        {Crash::nullWrite, SIGSEGV, "0xC0000005", true, false, true},
        {Crash::abort, SIGABRT, "0xC0000409", false, false, false},
        {Crash::divideByZero, SIGFPE, "0xC0000094", true, false, true},
        {Crash::illegalInstruction, SIGILL, "0xC000001D", true, false, false},
        {Crash::nullWriteOnWorker, SIGSEGV, "0xC0000005", true, true, true},
        {Crash::uncaughtExceptionOnWorker, SIGABRT, "0xC0000409", false, true, false},
    };
    const std::regex name("LumentideCrash_(\\d{8}_\\d{6}_\\d{3})\\.(txt|dmp)");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.kind));
        test::TempFolder temp;
        Child child;
        child.stateHome = temp.file("state").getFullPathName();
        if (c.localAppDataSet)
            child.localAppData = temp.file("Local").getFullPathName();
        const auto folder = temp.file(c.localAppDataSet ? "Local/Lumentide/CrashDumps" : "state/Lumentide/CrashDumps");

        // Taken before the fork; the 5 seconds allowed below cover a slow run.
        const auto before = std::time(nullptr);
        const int status = runCrashingChild(child, c.kind);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.signal);

        const auto files = folder.findChildFiles(juce::File::findFiles, false, "*");
        ASSERT_EQ(files.size(), 2);
        std::smatch m0, m1;
        // The match results point into these strings, so the names must be variables that live as
        // long as m0 and m1.
        const auto n0 = files[0].getFileName().toStdString(), n1 = files[1].getFileName().toStdString();
        ASSERT_TRUE(std::regex_match(n0, m0, name)) << n0;
        ASSERT_TRUE(std::regex_match(n1, m1, name)) << n1;
        EXPECT_EQ(m0[1], m1[1]);
        const auto stem = folder.getChildFile("LumentideCrash_" + juce::String(m0[1].str()));

        const auto report = readAll(stem.withFileExtension("txt"));
        // The report opens with the three-byte UTF-8 byte order mark, which is skipped before
        // splitting.
        ASSERT_EQ(report.substr(0, 3), "\xEF\xBB\xBF");
        const auto lines = crlfLines(report.substr(3));
        // Thirteen lines, each ended by CR LF, plus the empty text after the last one.
        ASSERT_EQ(lines.size(), 14u) << report;
        EXPECT_EQ(lines[13], "");
        for (const auto& line : lines)
            EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(lines[0], "Lumentide crash forensics");
        EXPECT_TRUE(
            std::regex_match(lines[1], std::regex("Timestamp: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}")));
        // The stamp and the timestamp are the same moment (UTC here), taken just now.
        const auto& s = m0[1].str();
        // A stamp of 20240314_213007_042 must read 2024-03-14 21:30:07.042; positions 8 and 15
        // hold the underscores.
        EXPECT_EQ(lines[1], "Timestamp: " + s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + " "
                                + s.substr(9, 2) + ":" + s.substr(11, 2) + ":" + s.substr(13, 2) + "."
                                + s.substr(16, 3));
        // Offset 11 skips the label. The parse stops before the milliseconds, and timegm takes the
        // fields as UTC, which fits the child's UTC0 zone.
        std::tm parsed{};
        ::strptime(lines[1].c_str() + 11, "%Y-%m-%d %H:%M:%S", &parsed);
        EXPECT_NEAR(static_cast<double>(::timegm(&parsed)), static_cast<double>(before), 5.0);
        EXPECT_EQ(lines[2], std::string("ExceptionCode: ") + c.code);
        EXPECT_TRUE(std::regex_match(lines[3], std::regex("ExceptionAddress: [0-9A-F]{16}"))) << lines[3];
        EXPECT_NE(lines[3], "ExceptionAddress: 0000000000000000");
        if (c.moduleIsProgram)
            EXPECT_EQ(lines[4], "Module: " + programPath().toStdString());
        else
            EXPECT_TRUE(std::regex_match(lines[4], std::regex("Module: /.+"))) << lines[4];
        ASSERT_TRUE(std::regex_match(lines[5], std::regex("ThreadId: \\d+")));
        const long thread = std::stol(lines[5].substr(10));
        EXPECT_EQ(thread > 0, true);
        EXPECT_EQ(lines[6], "");
        EXPECT_EQ(lines[7], "RADIO CONTEXT");
        EXPECT_EQ(lines[8], "Phase: <none>");
        EXPECT_EQ(lines[9], "Decoder: <none>");
        EXPECT_EQ(lines[10], "URL: <none>");
        EXPECT_EQ(lines[11], "");
        EXPECT_EQ(lines[12], "Dump: " + stem.withFileExtension("dmp").getFullPathName().toStdString());

        const auto records = dumpRecords(readAll(stem.withFileExtension("dmp")));
        const auto* crash = findRecord(records, 1);
        ASSERT_NE(crash, nullptr);
        ASSERT_EQ(crash->payload.size(), 64u);
        // Of these five fields, 0 is the signal, 2 the code, 3 the thread and 4 the process. The
        // instruction address is read separately from offset 32.
        uint32_t fields[5];
        std::memcpy(fields, crash->payload.data(), sizeof fields);
        EXPECT_EQ(static_cast<int>(fields[0]), c.signal);
        EXPECT_EQ(fields[2], std::stoul(c.code, nullptr, 16));
        EXPECT_EQ(static_cast<long>(fields[3]), thread);
        // The main thread's id is the process id; a worker's is not.
        EXPECT_EQ(fields[3] != fields[4], c.worker);
        uint64_t instruction;
        std::memcpy(&instruction, crash->payload.data() + 32, 8);
        // toHexString gives lowercase digits without leading zeros, so 55d0c0de1234 has to become
        // 000055D0C0DE1234 to match the report.
        EXPECT_EQ(lines[3], "ExceptionAddress: "
                                + juce::String::toHexString(static_cast<juce::int64>(instruction))
                                      .toUpperCase()
                                      .paddedLeft('0', 16)
                                      .toStdString());
        const auto* registers = findRecord(records, 2);
        ASSERT_NE(registers, nullptr);
        EXPECT_EQ(registers->payload.size(), 23u * 8);
        const auto* returns = findRecord(records, 3);
        ASSERT_NE(returns, nullptr);
        EXPECT_GE(returns->payload.size(), 3u * 8);
        const auto* map = findRecord(records, 4);
        ASSERT_NE(map, nullptr);
        EXPECT_NE(map->payload.find(programPath().toStdString()), std::string::npos);
        const auto* stack = findRecord(records, 5);
        ASSERT_NE(stack, nullptr);
        // There must be content beyond the first 8 bytes, but no more than 64 KiB of it, which
        // keeps the dump bounded.
        EXPECT_GT(stack->payload.size(), 8u);
        EXPECT_LE(stack->payload.size(), 8u + 64 * 1024);
    }
}

TEST(CrashDumpWriter, LongRadioContextIsCutAndTheReportStaysWhole)
{
    test::TempFolder temp;
    Child child;
    child.localAppData = temp.folder().getFullPathName();
    child.setContext = true;
    // A non-ASCII character before the cut checks the UTF-8 conversion as well.
    child.url = L"http://radio.example/\U0001F3B5/" + std::wstring(3000, L'u');
    // These are 255 wide characters but 256 bytes of UTF-8, since the last one takes two; all of
    // them must come through.
    child.phase = std::wstring(254, L'p') + L"\u00e9";
    child.decoder = L"Sandboxed Media Foundation";
    const int status = runCrashingChild(child, Crash::nullWrite);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    const auto reports = temp.file("Lumentide/CrashDumps").findChildFiles(juce::File::findFiles, false, "*.txt");
    ASSERT_EQ(reports.size(), 1);
    const auto lines = crlfLines(readAll(reports[0]).substr(3));
    ASSERT_EQ(lines.size(), 14u);
    // The cut counts wide characters, not bytes. The 21 before the symbol, the symbol and a slash
    // make 23, which leaves room for 2024 of the 3000 letters. In UTF-8 that is 2050 bytes, as the
    // symbol takes four.
    const std::string urlText = "http://radio.example/\xF0\x9F\x8E\xB5/" + std::string(2047 - 23, 'u');
    EXPECT_EQ(lines[10], "URL: " + urlText);
    EXPECT_EQ(lines[8], "Phase: " + std::string(254, 'p') + "\xC3\xA9");
    EXPECT_EQ(lines[9], "Decoder: Sandboxed Media Foundation");
    EXPECT_EQ(lines[12].substr(0, 6), "Dump: ");
}

TEST(CrashDumpWriter, TheZoneOffsetTakenAtInstallationDatesTheFiles)
{
    test::TempFolder temp;
    Child child;
    child.localAppData = temp.folder().getFullPathName();
    // POSIX zone strings count westward, so the minus sign means east.
    child.zone = "XYZ-05:30"; // 5 h 30 min east of UTC
    const auto before = std::time(nullptr);
    runCrashingChild(child, Crash::abort);
    const auto reports = temp.file("Lumentide/CrashDumps").findChildFiles(juce::File::findFiles, false, "*.txt");
    ASSERT_EQ(reports.size(), 1);
    const auto lines = crlfLines(readAll(reports[0]).substr(3));
    std::tm parsed{};
    ASSERT_NE(::strptime(lines[1].c_str() + 11, "%Y-%m-%d %H:%M:%S", &parsed), nullptr);
    // The report holds local time but timegm reads it as UTC, so the result lies 19800 seconds
    // ahead of the real time.
    EXPECT_NEAR(static_cast<double>(::timegm(&parsed)), static_cast<double>(before + 5 * 3600 + 30 * 60), 5.0);
}

TEST(CrashDumpWriter, AnUnwritableFolderWritesNothingAndTheProcessStillEndsBySignal)
{
    test::TempFolder temp;
    // A file where the folder should be stops every folder and file below it, even for root.
    temp.file("blocked").replaceWithText("not a folder");
    Child child;
    child.localAppData = temp.file("blocked").getFullPathName();
    const int status = runCrashingChild(child, Crash::divideByZero);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGFPE);
    // The recursive search finds just the blocking file, so nothing was written beside it either.
    EXPECT_EQ(temp.folder().findChildFiles(juce::File::findFilesAndDirectories, true, "*").size(), 1);
}

TEST(SignalSafeText, NumbersWideTextAndCalendarDates)
{
    char storage[64];
    SignalSafeText t(storage, sizeof storage);
    // A width pads with zeros: 7 at width 3 gives 007. Without a width, zero still prints one
    // digit.
    t.decimal(7, 3).character('|').hex(0xC0000005, 8).character('|').hex(0, 16).character('|').decimal(0);
    EXPECT_STREQ(t.data(), "007|C0000005|0000000000000000|0");

    SignalSafeText w(storage, sizeof storage);
    // One character for each UTF-8 length from one to four bytes, then a lone surrogate and a
    // value above 0x10FFFF, which both turn into the replacement character EF BF BD.
    const wchar_t text[] = {L'a', 0x00e9, 0x20ac, 0x1F3B5, 0xD800, 0x110000, 0};
    w.wide(text);
    EXPECT_STREQ(w.data(), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\xEF\xBF\xBD\xEF\xBF\xBD");

    // A character that does not fit is dropped whole and the text stays terminated.
    char small[4];
    SignalSafeText cut(small, sizeof small);
    // The two letters and the terminator take three of the four bytes, and the next character
    // needs two.
    cut.text("ab").wide(L"\u00e9\u00e9");
    EXPECT_STREQ(cut.data(), "ab");
    EXPECT_TRUE(cut.truncated());

    struct Case
    {
        int64_t millis;
        CivilTime expected;
    };
    // The rows include the leap day of 2000, a century year that is a leap year because 400
    // divides it, and a time before 1970. For -1 the division must round down: rounding toward
    // zero would land on 1 January 1970.
    const Case cases[] = {
        {0, {1970, 1, 1, 0, 0, 0, 0}},
        {951782400000 + 42, {2000, 2, 29, 0, 0, 0, 42}},
        {1710451807042, {2024, 3, 14, 21, 30, 7, 42}},
        {-1, {1969, 12, 31, 23, 59, 59, 999}},
        {4102444799999, {2099, 12, 31, 23, 59, 59, 999}},
    };
    for (const auto& c : cases)
    {
        const auto civil = civilTimeFromMillis(c.millis);
        // Compared as lists, so a failure prints all seven fields at once.
        EXPECT_EQ(std::vector<int>(
                      {civil.year, civil.month, civil.day, civil.hour, civil.minute, civil.second, civil.millisecond}),
                  std::vector<int>({c.expected.year, c.expected.month, c.expected.day, c.expected.hour,
                                    c.expected.minute, c.expected.second, c.expected.millisecond}))
            << c.millis;
    }
}

TEST(CrashDumpWriter, TheFolderIsPrivateFromItsCreation)
{
    test::TempFolder temp;
    const char* saved = std::getenv("LOCALAPPDATA");
    // Copied because setenv can invalidate the text that getenv points to.
    const std::string previous = saved != nullptr ? saved : "";
    ::setenv("LOCALAPPDATA", temp.folder().getFullPathName().toRawUTF8(), 1);
    // Keeps the permission bits and drops the file type; the -1 for a failed stat equals no mode.
    const auto modeOf = [](const std::string& path)
    {
        struct stat info
        {
        };
        return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
    };
    // Under this mask a folder made with 0777 would end up as 0755, so 0700 has to come from the
    // function itself.
    const mode_t savedMask = ::umask(022);
    const auto folder = crashDumpFolder();
    EXPECT_EQ(folder, temp.file("Lumentide/CrashDumps").getFullPathName().toStdString());
    EXPECT_EQ(modeOf(folder), 0700);
    // One an earlier version created open to everyone is closed.
    ::chmod(folder.c_str(), 0755);
    // The folder exists by now, so this call must tighten the mode and not rely on creation.
    crashDumpFolder();
    EXPECT_EQ(modeOf(folder), 0700);
    ::umask(savedMask);
    // Unset and empty are different states, so the pointer decides here, not whether previous is
    // empty.
    if (saved != nullptr)
        ::setenv("LOCALAPPDATA", previous.c_str(), 1);
    else
        ::unsetenv("LOCALAPPDATA");
}
