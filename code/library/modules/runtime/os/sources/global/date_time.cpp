/*
 * Implements DateTime, a signed count of seconds, on top of the operating-system time layer.
 * Before each calendar conversion, createTimeFromSeconds turns the seconds value into a TimeValue,
 * and getTimeSeconds turns a TimeValue back into seconds. Local and UTC field conversions share
 * that path. The string methods format the resulting CalendarTime fields with
 * formatStringToBuffer.
 */
#include "os/sources/global/date_time.h"

#include "base/sources/global/format_string.h"

namespace quor
{
    DateTime DateTime::now()
    {
        // The system time value is reduced to whole seconds by getTimeSeconds, the same step
        // fromCalendarTime uses after its conversion.
        return DateTime{ getTimeSeconds( getCurrentTimeSeconds() ) };
    }

    DateTime DateTime::fromSeconds( int64_t value )
    {
        return DateTime{ value };
    }

    DateTime DateTime::getEpoch()
    {
        return DateTime{ 0 };
    }

    DateTime DateTime::addTime( uint32_t hours, uint32_t minutes, uint32_t secondCount )
    {
        // Example: 1 hour, 30 minutes and 15 seconds give (1 x 60 + 30) x 60 + 15 = 5415 seconds.
        // The member is changed in place and a copy of the updated value is returned.
        const uint32_t delta = ( hours * 60u + minutes ) * 60u + secondCount;
        seconds += int64_t( delta );
        return *this;
    }

    DateTime DateTime::subtractTime( uint32_t hours, uint32_t minutes, uint32_t secondCount )
    {
        const uint32_t delta = ( hours * 60u + minutes ) * 60u + secondCount;
        seconds -= int64_t( delta );
        return *this;
    }

    bool DateTime::toLocalCalendarTime( CalendarTime* pCalendarTime ) const
    {
        return convertToLocalCalendarTime( pCalendarTime, createTimeFromSeconds( seconds ) );
    }

    bool DateTime::fromCalendarTime( const CalendarTime& calendarTime )
    {
        TimeValue time;
        // CalendarTime::toSeconds does the field checks, so the member is written only after it
        // succeeds.
        if( !CalendarTime::toSeconds( &time, calendarTime ) )
        {
            return false;
        }
        seconds = getTimeSeconds( time );
        return true;
    }

    bool DateTime::toIso8601String( char* pBuffer, size_t size ) const
    {
        CalendarTime calendarTime;
        if( !convertToUtcCalendarTime( &calendarTime, createTimeFromSeconds( seconds ) ) )
        {
            return false;
        }
        // The year is printed signed with %04i; the other fields are printed unsigned with at
        // least two digits, zero-padded.
        formatStringToBuffer( pBuffer, size, "%04i-%02u-%02uT%02u:%02u:%02uZ", calendarTime.year, calendarTime.month,
                              calendarTime.dayOfMonth, calendarTime.hour, calendarTime.minutes, calendarTime.seconds );
        return true;
    }

    bool DateTime::toDateString( char* pBuffer, size_t size, bool useLocalTime, bool withTime,
                                 bool timeOnNewLine ) const
    {
        CalendarTime calendarTime;
        const TimeValue time = createTimeFromSeconds( seconds );
        const bool converted = useLocalTime ? convertToLocalCalendarTime( &calendarTime, time )
                                            : convertToUtcCalendarTime( &calendarTime, time );
        if( !converted )
        {
            return false;
        }
        if( !withTime )
        {
            formatStringToBuffer( pBuffer, size, "%04i-%02u-%02u", calendarTime.year, calendarTime.month,
                                  calendarTime.dayOfMonth );
            return true;
        }
        // Both variants pass the same six fields in the same order; only the separator between the
        // date and the time differs.
        const char* pFormat = timeOnNewLine ? "%04i-%02u-%02u\n%02u:%02u:%02u" : "%04i-%02u-%02u (%02u:%02u:%02u)";
        formatStringToBuffer( pBuffer, size, pFormat, calendarTime.year, calendarTime.month, calendarTime.dayOfMonth,
                              calendarTime.hour, calendarTime.minutes, calendarTime.seconds );
        return true;
    }

    void DateTime::formatDate( char* pBuffer, size_t size, const char* pFormat, uint16_t year, uint8_t month,
                               uint8_t day )
    {
        // The format must consume three integers; the small argument types are promoted to int
        // when they pass through the variable arguments.
        formatStringToBuffer( pBuffer, size, pFormat, year, month, day );
    }

    int64_t DateTime::getTimeZoneOffsetMinutes() const
    {
        const TimeValue time = createTimeFromSeconds( seconds );
        CalendarTime local;
        CalendarTime utc;
        TimeValue localSeconds;
        TimeValue utcSeconds;
        // Any failed conversion or turn back to seconds gives 0, the same value as no offset.
        if( !convertToLocalCalendarTime( &local, time ) || !convertToUtcCalendarTime( &utc, time ) ||
            !CalendarTime::toSeconds( &localSeconds, local ) || !CalendarTime::toSeconds( &utcSeconds, utc ) )
        {
            return 0;
        }
        return subtractTimes( utcSeconds, localSeconds ) / 60;
    }
}  // namespace quor
