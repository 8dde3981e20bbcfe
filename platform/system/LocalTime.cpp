/*
 * Splits a millisecond count into whole seconds for the C library and a remainder it carries over
 * itself. The output is written only after the conversion succeeded.
 */
#include "platform/system/LocalTime.h"

#include <ctime>

namespace lumentide::platform
{
bool localTimeAt(int64_t millisSince1970, LocalTime& local)
{
    int64_t seconds = millisSince1970 / 1000;
    int64_t millis = millisSince1970 % 1000;
    // Division truncates toward zero, so moments before 1970 need a borrow: -1 gives 0 s and -1
    // ms, which becomes -1 s and 999 ms.
    if (millis < 0)
    {
        millis += 1000;
        seconds -= 1;
    }
    // localtime_r alone keeps the zone it first read; tzset picks up a changed TZ.
    ::tzset();
    const auto moment = static_cast<time_t>(seconds);
    std::tm parts{};
    if (::localtime_r(&moment, &parts) == nullptr)
        return false;
    local.year = parts.tm_year + 1900;
    local.month = parts.tm_mon + 1;
    local.day = parts.tm_mday;
    local.hour = parts.tm_hour;
    local.minute = parts.tm_min;
    local.second = parts.tm_sec;
    local.millisecond = static_cast<int>(millis);
    local.utcOffsetMinutes = static_cast<int>(parts.tm_gmtoff / 60);
    return true;
}
} // namespace lumentide::platform
