#pragma once

#include <cstdint>

namespace lumentide::platform
{
// A moment as the local calendar shows it, with the zone's offset from UTC at that moment.
struct LocalTime
{
    int year = 1970;
    int month = 1; // 1..12
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int utcOffsetMinutes = 0; // east of Greenwich is positive
};

// The local time of a moment given in milliseconds since 1970 under the zone rules in force (TZ is
// read again on every call). False when the system cannot convert it.
bool localTimeAt(int64_t millisSince1970, LocalTime& local);
} // namespace lumentide::platform
