/*
 * Calendar arithmetic and formatting: a difference of two calendar times through their seconds,
 * Gregorian leap-year and month-length rules, and formatters that write a TimeValue through its
 * local calendar time or else as raw seconds.
 */
#include "os/sources/global/os_time.h"

namespace quor
{
    bool getCalendarTimeDifferenceSeconds( int64_t* pSeconds, const CalendarTime& a, const CalendarTime& b )
    {
        TimeValue first;
        TimeValue second;
        // Both are converted, so every field out of range in either is reported.
        const bool firstValid = CalendarTime::toSeconds( &first, a );
        const bool secondValid = CalendarTime::toSeconds( &second, b );
        // *pSeconds stays untouched when either conversion fails; otherwise it gets b minus a,
        // e.g. a at 10:00:00 and b at 10:01:30 on one day give 90.
        if( !firstValid || !secondValid )
        {
            return false;
        }
        *pSeconds = subtractTimes( first, second );
        return true;
    }

    bool isLeapYear( uint16_t year )
    {
        // Every fourth year except centuries not divisible by 400: 2024 and 2000 are leap years,
        // 1900 is not.
        return ( year % 4u == 0u && year % 100u != 0u ) || year % 400u == 0u;
    }

    uint32_t daysInYear( uint16_t year )
    {
        return isLeapYear( year ) ? 366u : 365u;
    }

    uint32_t daysInMonth( uint16_t year, uint32_t month )
    {
        static const uint8_t s_days[ 12 ] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
        if( month < 1u || month > 12u )
        {
            return 0u;
        }
        // March reads s_days[ 2 ], 31; February gives 29 only in a leap year such as 2024.
        return ( month == 2u && isLeapYear( year ) ) ? 29u : s_days[ month - 1u ];
    }

    void formatCalendarTime( WriteStream* pStream, const FormatSpecification* /*pSpec*/, const void* pValue )
    {
        const CalendarTime* pTime = static_cast< const CalendarTime* >( pValue );
        // pSpec is not used; 5 March 2024 14:07:09 is written as "05.03.2024 14:07:09".
        formatString( pStream, "%02u.%02u.%04u %02u:%02u:%02u", pTime->dayOfMonth, pTime->month, pTime->year,
                      pTime->hour, pTime->minutes, pTime->seconds );
    }

    void formatTimeValue( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue )
    {
        const TimeValue time = *static_cast< const TimeValue* >( pValue );
        CalendarTime calendarTime;
        if( convertToLocalCalendarTime( &calendarTime, time ) )
        {
            formatCalendarTime( pStream, pSpec, &calendarTime );
            return;
        }
        // A time the local conversion refuses, e.g. -5 before 1970, is written as "-5".
        formatString( pStream, "%lld", time.seconds );
    }
}
