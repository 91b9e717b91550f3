#pragma once

#include "os/sources/global/os_time.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // Calendar time in whole seconds since 1970-01-01 00:00:00 UTC; compared as signed numbers. The conversions to
    // and from calendar fields come from the operating-system layer.
    struct DateTime
    {
        int64_t seconds;

        static DateTime now();
        static DateTime fromSeconds( int64_t value );
        static DateTime getEpoch();

        void setSeconds( int64_t value ) { seconds = value; }
        void assign( const DateTime& value ) { seconds = value.seconds; }
        int64_t getSeconds() const { return seconds; }

        // (hours x 60 + minutes) x 60 + seconds as an unsigned 32-bit number, added or subtracted in place.
        DateTime addTime( uint32_t hours, uint32_t minutes, uint32_t secondCount );
        DateTime subtractTime( uint32_t hours, uint32_t minutes, uint32_t secondCount );

        bool equals( const DateTime& other ) const { return seconds == other.seconds; }
        bool notEquals( const DateTime& other ) const { return seconds != other.seconds; }
        bool isLaterThan( const DateTime& other ) const { return seconds > other.seconds; }
        // Both bounds count.
        bool isBetween( const DateTime& start, const DateTime& end ) const
        {
            return start.seconds <= seconds && seconds <= end.seconds;
        }
        // other - this, or 0 when other is earlier.
        int64_t getSecondsUntil( const DateTime& other ) const
        {
            return other.seconds < seconds ? 0 : other.seconds - seconds;
        }

        bool toLocalCalendarTime( CalendarTime* pCalendarTime ) const;
        // Validates the fields (each one out of range is reported) and converts them as local time or UTC by their
        // flag; false leaves the value unchanged.
        bool fromCalendarTime( const CalendarTime& calendarTime );

        // "YYYY-MM-DDThh:mm:ssZ" in UTC, cut to the buffer and terminated; false only when the time does not convert.
        bool toIso8601String( char* pBuffer, size_t size ) const;
        // "YYYY-MM-DD", with time "YYYY-MM-DD (hh:mm:ss)" or, timeOnNewLine, "YYYY-MM-DD\nhh:mm:ss".
        bool toDateString( char* pBuffer, size_t size, bool useLocalTime, bool withTime, bool timeOnNewLine ) const;
        static void formatDate( char* pBuffer, size_t size, const char* pFormat, uint16_t year, uint8_t month,
                                uint8_t day );
        // Local minus UTC fields, each turned back by its own rule, in minutes: always 0 when both convert.
        int64_t getTimeZoneOffsetMinutes() const;
    };
    static_assert( sizeof( DateTime ) == 8 );
}  // namespace quor
