#pragma once

#include <cstddef>
#include <cstdint>

namespace lumentide::platform
{
// Text built in caller-owned memory with no allocation, lock or library call, for code that runs in
// a signal handler. Appends past the capacity are dropped; the text stays terminated.
class SignalSafeText
{
public:
    SignalSafeText(char* storage, std::size_t capacity);

    SignalSafeText& text(const char* s);
    SignalSafeText& bytes(const char* s, std::size_t count);
    SignalSafeText& character(char c);
    // Decimal, at least minDigits digits (zero-padded).
    SignalSafeText& decimal(uint64_t value, int minDigits = 1);
    // Upper-case hexadecimal, at least minDigits digits (zero-padded), no prefix.
    SignalSafeText& hex(uint64_t value, int minDigits = 1);
    // A wide text as UTF-8; code points that are not characters become U+FFFD.
    SignalSafeText& wide(const wchar_t* s);

    const char* data() const { return storage; }
    std::size_t size() const { return length; }
    bool truncated() const { return cut; }

private:
    SignalSafeText& number(uint64_t value, unsigned base, int minDigits);

    char* storage;
    std::size_t capacity;
    std::size_t length = 0;
    bool cut = false;
};

// A calendar moment from milliseconds since 1970 (any offset already applied).
struct CivilTime
{
    int year, month, day, hour, minute, second, millisecond;
};
CivilTime civilTimeFromMillis(int64_t millis);
} // namespace lumentide::platform
