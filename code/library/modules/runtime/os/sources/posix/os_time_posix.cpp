/*
 * Converts between whole seconds since the epoch and broken-down CalendarTime fields using the C
 * time functions. getCurrentTimeSeconds reads the realtime clock. Both convert functions go
 * through breakDownTime, which rejects seconds outside [0, MaxCalendarTimeSeconds] and then
 * chooses localtime_r or gmtime_r. CalendarTime::toSeconds goes the other way: it validates every
 * field, passes them to mktime for local time or to timegm for UTC, and applies the same range
 * check to the result.
 */
#include "os/sources/global/os_time.h"

#include "base/sources/global/trace.h"

#include <ctime>

namespace quor
{
    namespace
    {
        // Only moments from the epoch up to MaxCalendarTimeSeconds pass, so negative times and
        // anything past that limit fail before the C library sees them.
        bool isInCalendarRange( int64_t seconds )
        {
            return seconds >= 0 && seconds <= MaxCalendarTimeSeconds;
        }

        bool breakDownTime( CalendarTime* pCalendarTime, TimeValue time, bool localTime )
        {
            if( !isInCalendarRange( time.seconds ) )
            {
                return false;
            }
            const time_t value = time_t( time.seconds );
            struct tm fields = {};
            if( localTime )
            {
                // Picks up a changed time zone setting; localtime_r alone may keep the first one it saw.
                tzset();
                if( localtime_r( &value, &fields ) == nullptr )
                {
                    return false;
                }
            }
            else if( gmtime_r( &value, &fields ) == nullptr )
            {
                return false;
            }
            // struct tm counts months from 0 and years from 1900, so both are shifted here; tm_mon
            // 10 and tm_year 123 become month 11 and year 2023.
            pCalendarTime->seconds = uint8_t( fields.tm_sec );
            pCalendarTime->minutes = uint8_t( fields.tm_min );
            pCalendarTime->hour = uint8_t( fields.tm_hour );
            pCalendarTime->month = uint8_t( fields.tm_mon + 1 );
            pCalendarTime->year = uint16_t( fields.tm_year + 1900 );
            pCalendarTime->dayOfYear = uint16_t( fields.tm_yday );
            pCalendarTime->dayOfMonth = uint8_t( fields.tm_mday );
            pCalendarTime->dayOfWeek = uint8_t( fields.tm_wday );
            // tm_isdst is positive while daylight saving applies, zero when it does not, and
            // negative when the runtime cannot tell.
            pCalendarTime->daylightSaving = fields.tm_isdst > 0    ? DaylightSaving_DaylightSavingTime
                                            : fields.tm_isdst == 0 ? DaylightSaving_StandardTime
                                                                   : DaylightSaving_Unknown;
            pCalendarTime->isLocalTime = localTime ? 1u : 0u;
            return true;
        }
    }

    TimeValue getCurrentTimeSeconds()
    {
        struct timespec now;
        // Only whole seconds are kept; the nanosecond part is dropped.
        clock_gettime( CLOCK_REALTIME, &now );
        return TimeValue{ int64_t( now.tv_sec ) };
    }

    bool convertToLocalCalendarTime( CalendarTime* pCalendarTime, TimeValue time )
    {
        return breakDownTime( pCalendarTime, time, true );
    }

    bool convertToUtcCalendarTime( CalendarTime* pCalendarTime, TimeValue time )
    {
        return breakDownTime( pCalendarTime, time, false );
    }

    bool CalendarTime::toSeconds( TimeValue* pTime, const CalendarTime& calendarTime )
    {
        // The output starts as InvalidTimeSeconds, so every failing path below leaves that value
        // in it.
        pTime->seconds = InvalidTimeSeconds;
        // Each check runs even after an earlier one failed, so one call traces every bad field,
        // not just the first.
        bool valid = true;
        if( calendarTime.year < 1900u )
        {
            traceError( "[os] CalendarTime::year( %u ) must be at least 1900. All before is not supported by POSIX.\n",
                        calendarTime.year );
            valid = false;
        }
        if( calendarTime.month < 1u || calendarTime.month > 12u )
        {
            traceError( "[os] CalendarTime::month is out of range: %u[1,12].\n", calendarTime.month );
            valid = false;
        }
        // Only 1 to 31 is checked here; a day that does not exist in its month is left to mktime
        // or timegm, which roll it over into the next month.
        if( calendarTime.dayOfMonth < 1u || calendarTime.dayOfMonth > 31u )
        {
            traceError( "[os] CalendarTime::dayOfMonth is out of range: %u[1,31].\n", calendarTime.dayOfMonth );
            valid = false;
        }
        if( calendarTime.hour > 23u )
        {
            traceError( "[os] CalendarTime::hour is out of range: %u[0,23].\n", calendarTime.hour );
            valid = false;
        }
        if( calendarTime.minutes > 59u )
        {
            traceError( "[os] CalendarTime::minutes is out of range: %u[0,59].\n", calendarTime.minutes );
            valid = false;
        }
        // The range ends at 59, so a leap second of 60 is rejected.
        if( calendarTime.seconds > 59u )
        {
            traceError( "[os] CalendarTime::seconds is out of range: %u[0,59].\n", calendarTime.seconds );
            valid = false;
        }
        if( !valid )
        {
            return false;
        }

        struct tm fields = {};
        fields.tm_sec = calendarTime.seconds;
        fields.tm_min = calendarTime.minutes;
        fields.tm_hour = calendarTime.hour;
        fields.tm_mday = calendarTime.dayOfMonth;
        fields.tm_mon = calendarTime.month - 1;
        fields.tm_year = calendarTime.year - 1900;
        // tm_wday and tm_yday are copied, but mktime ignores them on input and so does timegm.
        fields.tm_wday = calendarTime.dayOfWeek;
        fields.tm_yday = calendarTime.dayOfYear;
        fields.tm_isdst = -1;  // the runtime decides whether daylight saving applies
        // Only an isLocalTime of exactly 1 selects mktime; any other value reads the fields as
        // UTC.
        const time_t seconds = calendarTime.isLocalTime == 1u ? mktime( &fields ) : timegm( &fields );
        // A moment the conversion cannot represent is a failure, not a time of -1 seconds.
        if( !isInCalendarRange( int64_t( seconds ) ) )
        {
            return false;
        }
        pTime->seconds = int64_t( seconds );
        return true;
    }
}
