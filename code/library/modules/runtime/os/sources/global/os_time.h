#pragma once

#include "base/sources/global/format_string.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // Wall-clock time: seconds since 1970-01-01 00:00:00 UTC (not the monotonic nanosecond clock).
    struct TimeValue
    {
        int64_t seconds;
    };

    struct TimeSpan
    {
        int64_t seconds;
    };

    // The time value that names no time: the smallest signed 64-bit value plus one.
    constexpr int64_t InvalidTimeSeconds = int64_t( 0x8000000000000001ull );

    // The calendar conversions cover the years 1970 to 3000 (UTC): 0 up to this many seconds.
    constexpr int64_t MaxCalendarTimeSeconds = 32535215999;  // 3000-12-31 23:59:59 UTC

    inline TimeValue createTimeFromSeconds( int64_t seconds )
    {
        return TimeValue{ seconds };
    }
    inline TimeSpan createTimeSpanFromSeconds( int64_t seconds )
    {
        return TimeSpan{ seconds };
    }
    inline int64_t getTimeSeconds( TimeValue time )
    {
        return time.seconds;
    }
    // b - a
    inline int64_t subtractTimes( TimeValue a, TimeValue b )
    {
        return b.seconds - a.seconds;
    }

    enum DaylightSaving : uint8_t
    {
        DaylightSaving_Unknown = 0,
        DaylightSaving_StandardTime = 1,
        DaylightSaving_DaylightSavingTime = 2,
    };

    // A time broken down into calendar fields, local time or UTC.
    struct CalendarTime
    {
        uint8_t seconds;         // 0-59
        uint8_t minutes;         // 0-59
        uint8_t hour;            // 0-23
        uint8_t month;           // 1-12
        uint16_t year;           // full year, 1900 or later
        uint16_t dayOfYear;      // 0-365, 0 is 1 January
        uint8_t dayOfMonth;      // 1-31
        uint8_t dayOfWeek;       // 0-6, 0 is Sunday
        uint8_t daylightSaving;  // DaylightSaving
        uint8_t isLocalTime;     // 1 local time, 0 UTC

        // Validates the fields (one error line per field out of range) and converts them back, local time or UTC
        // by isLocalTime. False, with the output InvalidTimeSeconds, when a field is out of range or the
        // moment lies outside the years the calendar conversions cover. A day beyond the month's length rolls
        // over into the next month.
        static bool toSeconds( TimeValue* pTime, const CalendarTime& calendarTime );
    };
    static_assert( offsetof( CalendarTime, seconds ) == 0 );
    static_assert( offsetof( CalendarTime, minutes ) == 1 );
    static_assert( offsetof( CalendarTime, hour ) == 2 );
    static_assert( offsetof( CalendarTime, month ) == 3 );
    static_assert( offsetof( CalendarTime, year ) == 4 );
    static_assert( offsetof( CalendarTime, dayOfYear ) == 6 );
    static_assert( offsetof( CalendarTime, dayOfMonth ) == 8 );
    static_assert( offsetof( CalendarTime, dayOfWeek ) == 9 );
    static_assert( offsetof( CalendarTime, daylightSaving ) == 10 );
    static_assert( offsetof( CalendarTime, isLocalTime ) == 11 );
    static_assert( sizeof( CalendarTime ) == 12 );

    TimeValue getCurrentTimeSeconds();
    // False, with the output untouched, for a time outside the years 1970 to 3000.
    bool convertToLocalCalendarTime( CalendarTime* pCalendarTime, TimeValue time );
    bool convertToUtcCalendarTime( CalendarTime* pCalendarTime, TimeValue time );
    // Seconds of b minus seconds of a; false when either does not convert.
    bool getCalendarTimeDifferenceSeconds( int64_t* pSeconds, const CalendarTime& a, const CalendarTime& b );

    bool isLeapYear( uint16_t year );
    uint32_t daysInYear( uint16_t year );
    // 28 to 31; 0 for a month outside 1-12.
    uint32_t daysInMonth( uint16_t year, uint32_t month );

    // "%02u.%02u.%04u %02u:%02u:%02u": day.month.year hours:minutes:seconds.
    void formatCalendarTime( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    // The local calendar time as above; a time that does not convert is written as its signed number.
    void formatTimeValue( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );

    QUOR_DECLARE_CUSTOM_FORMATTER( CalendarTime, formatCalendarTime );
    QUOR_DECLARE_CUSTOM_FORMATTER( TimeValue, formatTimeValue );
}
