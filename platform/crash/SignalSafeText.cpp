/*
 * Builds terminated text in a caller's buffer and turns milliseconds into calendar fields, both by
 * plain arithmetic that a signal handler can run. The appending methods end in bytes, which alone
 * stores characters, enforces the capacity and keeps the terminator; they return the object so
 * that calls can be chained. Once something has been cut, later appends are still tried, so a
 * shorter piece may yet fit after a wide character that did not.
 */
#include "platform/crash/SignalSafeText.h"

namespace lumentide::platform
{
SignalSafeText::SignalSafeText(char* storage_, std::size_t capacity_) : storage(storage_), capacity(capacity_)
{
    if (capacity > 0)
        storage[0] = '\0';
}

SignalSafeText& SignalSafeText::bytes(const char* s, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        // One byte stays reserved for the terminator: a capacity of 4 keeps "abc" of "abcd" and
        // sets cut.
        if (length + 1 >= capacity)
        {
            cut = true;
            break;
        }
        storage[length++] = s[i];
    }
    if (capacity > 0)
        storage[length] = '\0';
    return *this;
}

SignalSafeText& SignalSafeText::text(const char* s)
{
    std::size_t count = 0;
    while (s[count] != '\0')
        ++count;
    return bytes(s, count);
}

SignalSafeText& SignalSafeText::character(char c) { return bytes(&c, 1); }

SignalSafeText& SignalSafeText::number(uint64_t value, unsigned base, int minDigits)
{
    char digits[24];
    int n = 0;
    // Digits come out lowest first and are stored backwards: 45 with three digits gives '5', '4',
    // then the padding '0', and is appended as "045". Running the body once first makes zero print
    // as "0". The longest 64-bit decimal has 20 digits, so 24 places suffice.
    do
    {
        digits[n++] = "0123456789ABCDEF"[value % base];
        value /= base;
    } while (value != 0 && n < 24);
    while (n < minDigits && n < 24)
        digits[n++] = '0';
    while (n > 0)
        character(digits[--n]);
    return *this;
}

SignalSafeText& SignalSafeText::decimal(uint64_t value, int minDigits) { return number(value, 10, minDigits); }

SignalSafeText& SignalSafeText::hex(uint64_t value, int minDigits) { return number(value, 16, minDigits); }

SignalSafeText& SignalSafeText::wide(const wchar_t* s)
{
    for (; *s != 0; ++s)
    {
        auto c = static_cast<uint32_t>(*s);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        char encoded[4];
        std::size_t n;
        // The size of the code point picks one to four bytes: 0xE9 is below 0x800 and becomes C3
        // A9.
        if (c < 0x80)
        {
            encoded[0] = static_cast<char>(c);
            n = 1;
        }
        else if (c < 0x800)
        {
            encoded[0] = static_cast<char>(0xC0 | (c >> 6));
            encoded[1] = static_cast<char>(0x80 | (c & 0x3F));
            n = 2;
        }
        else if (c < 0x10000)
        {
            encoded[0] = static_cast<char>(0xE0 | (c >> 12));
            encoded[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            encoded[2] = static_cast<char>(0x80 | (c & 0x3F));
            n = 3;
        }
        else
        {
            encoded[0] = static_cast<char>(0xF0 | (c >> 18));
            encoded[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            encoded[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            encoded[3] = static_cast<char>(0x80 | (c & 0x3F));
            n = 4;
        }
        // A character that does not fit whole is left out whole.
        if (length + n >= capacity)
        {
            cut = true;
            break;
        }
        bytes(encoded, n);
    }
    return *this;
}

CivilTime civilTimeFromMillis(int64_t millis)
{
    // Days and time of day with floor division, so moments before 1970 work too.
    int64_t days = millis / 86400000;
    int64_t ofDay = millis % 86400000;
    // Division truncates towards zero, so -1 ms first gives day 0 and -1; the correction makes it
    // day -1 and 86399999, the last millisecond of 1969.
    if (ofDay < 0)
    {
        ofDay += 86400000;
        --days;
    }
    // Civil date from a day count (proleptic Gregorian, eras of 400 years).
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March here, which puts the leap day at the end of the year; January and
    // February therefore belong to the next calendar year. Day 0 gives dayOfYear 306, mp 10, day
    // 1, month 1 and year 1970.
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    CivilTime t;
    t.year = static_cast<int>(year);
    t.month = static_cast<int>(month);
    t.day = static_cast<int>(day);
    t.hour = static_cast<int>(ofDay / 3600000);
    t.minute = static_cast<int>(ofDay / 60000 % 60);
    t.second = static_cast<int>(ofDay / 1000 % 60);
    t.millisecond = static_cast<int>(ofDay % 1000);
    return t;
}
} // namespace lumentide::platform
