/*
 * Checks the calendar conversions against a table of precomputed cases, an external date command
 * and the C runtime's clock. Seconds are broken down into UTC or local fields, and
 * CalendarTime::toSeconds turns fields back into seconds; fields or moments outside the supported
 * range must fail. Local-time tests set the zone through ScopedTimeZone to a fixed rule, so
 * results do not depend on the machine. Smaller tests cover differences between calendar times,
 * month and year lengths, and the %k text form of calendar times and time values.
 */
#include "os/sources/global/os_time.h"

#include "testsupport/sources/global/os_test_support.h"

#include "testsupport/sources/global/test_environment.h"
#include "testsupport/sources/global/test_streams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace quor
{
    using test::ScopedTimeZone;

    namespace
    {
        // One expected break-down: the seconds since 1970 in UTC and the fields they must produce
        // and be produced from.
        struct CalendarCase
        {
            int64_t seconds;
            uint32_t year;
            uint32_t month;
            uint32_t dayOfMonth;
            uint32_t hour;
            uint32_t minutes;
            uint32_t secondOfMinute;
            uint32_t dayOfYear;
            uint32_t dayOfWeek;
        };

        const CalendarCase s_calendarCases[] = {
#include "data/calendar_cases.inc"
        };

        // Fills only the given fields; dayOfYear, dayOfWeek and daylightSaving stay zero.
        // isLocalTime 0 makes toSeconds read the fields as UTC, while 1 reads them as local time
        // in the current zone.
        CalendarTime makeCalendarTime( uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minutes,
                                       uint32_t seconds, uint8_t isLocalTime )
        {
            CalendarTime time = {};
            time.year = uint16_t( year );
            time.month = uint8_t( month );
            time.dayOfMonth = uint8_t( day );
            time.hour = uint8_t( hour );
            time.minutes = uint8_t( minutes );
            time.seconds = uint8_t( seconds );
            time.isLocalTime = isLocalTime;
            return time;
        }

        // Central European time as a rule, so no zone database is needed.
        const char* const s_centralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
    }

    TEST( OsTime, UtcBreakDownMatchesPython )
    {
        for( const CalendarCase& c : s_calendarCases )
        {
            CalendarTime time;
            ASSERT_TRUE( convertToUtcCalendarTime( &time, createTimeFromSeconds( c.seconds ) ) ) << c.seconds;
            EXPECT_EQ( c.year, time.year ) << c.seconds;
            EXPECT_EQ( c.month, time.month ) << c.seconds;
            EXPECT_EQ( c.dayOfMonth, time.dayOfMonth ) << c.seconds;
            EXPECT_EQ( c.hour, time.hour ) << c.seconds;
            EXPECT_EQ( c.minutes, time.minutes ) << c.seconds;
            EXPECT_EQ( c.secondOfMinute, time.seconds ) << c.seconds;
            EXPECT_EQ( c.dayOfYear, time.dayOfYear ) << c.seconds;
            EXPECT_EQ( c.dayOfWeek, time.dayOfWeek ) << c.seconds;
            // Every UTC break-down is marked as not local and as standard time.
            EXPECT_EQ( 0u, time.isLocalTime );
            EXPECT_EQ( DaylightSaving_StandardTime, time.daylightSaving );
        }
    }

    TEST( OsTime, UtcFieldsConvertBackToTheSameSeconds )
    {
        for( const CalendarCase& c : s_calendarCases )
        {
            // Only the input fields are set, so toSeconds must not depend on dayOfYear or
            // dayOfWeek.
            const CalendarTime time =
                makeCalendarTime( c.year, c.month, c.dayOfMonth, c.hour, c.minutes, c.secondOfMinute, 0u );
            TimeValue value;
            ASSERT_TRUE( CalendarTime::toSeconds( &value, time ) ) << c.seconds;
            EXPECT_EQ( c.seconds, getTimeSeconds( value ) );
        }
    }

    TEST( OsTime, LeapDayAgreesWithDate )
    {
        // Asks the system's date tool, using its -d option; if its answer differs, the test stops
        // here rather than compare against a wrong reference.
        const std::string dateOutput = test::runCommand( "date -u -d '2000-02-29 12:00:00' +%s" );
        ASSERT_EQ( "951825600\n", dateOutput );
        TimeValue value;
        ASSERT_TRUE( CalendarTime::toSeconds( &value, makeCalendarTime( 2000, 2, 29, 12, 0, 0, 0u ) ) );
        EXPECT_EQ( 951825600, value.seconds );
    }

    TEST( OsTime, DayBeyondTheMonthRollsOver )
    {
        TimeValue april31;
        TimeValue may1;
        ASSERT_TRUE( CalendarTime::toSeconds( &april31, makeCalendarTime( 2023, 4, 31, 0, 0, 0, 0u ) ) );
        ASSERT_TRUE( CalendarTime::toSeconds( &may1, makeCalendarTime( 2023, 5, 1, 0, 0, 0, 0u ) ) );
        // The range check allows day 31 in every month, so 31 April is accepted and lands on 1
        // May.
        EXPECT_EQ( may1.seconds, april31.seconds );
    }

    TEST( OsTime, OutOfRangeFieldsAreEachReported )
    {
        struct Case
        {
            CalendarTime time;
            const char* pLines;
        };
        // Each out-of-range field gets its own line, in field order; seconds 60 is refused, so no
        // leap second is accepted.
        const Case cases[] = {
            { makeCalendarTime( 1899, 12, 31, 0, 0, 0, 0u ),
              "[os] CalendarTime::year( 1899 ) must be at least 1900. All before is not supported by POSIX.\n" },
            { makeCalendarTime( 2020, 13, 1, 24, 0, 0, 0u ), "[os] CalendarTime::month is out of range: 13[1,12].\n"
                                                             "[os] CalendarTime::hour is out of range: 24[0,23].\n" },
            { makeCalendarTime( 2020, 0, 0, 0, 60, 60, 1u ),
              "[os] CalendarTime::month is out of range: 0[1,12].\n"
              "[os] CalendarTime::dayOfMonth is out of range: 0[1,31].\n"
              "[os] CalendarTime::minutes is out of range: 60[0,59].\n"
              "[os] CalendarTime::seconds is out of range: 60[0,59].\n" },
            { makeCalendarTime( 2020, 1, 32, 0, 0, 0, 0u ),
              "[os] CalendarTime::dayOfMonth is out of range: 32[1,31].\n" },
        };
        for( const Case& c : cases )
        {
            // Starts at 7 so the check below shows that the failure overwrote it with
            // InvalidTimeSeconds.
            TimeValue value = { 7 };
            testing::internal::CaptureStdout();
            EXPECT_FALSE( CalendarTime::toSeconds( &value, c.time ) );
            EXPECT_EQ( c.pLines, test::takeCapturedOutput() );
            EXPECT_EQ( InvalidTimeSeconds, value.seconds );
        }
    }

    TEST( OsTime, MomentsOutsideTheCalendarRangeFail )
    {
        // Before 1970 and after 3000 the conversion cannot represent the moment: false, never a time of -1.
        TimeValue value = { 7 };
        // 1969-12-31 23:59:59 UTC would be second -1.
        EXPECT_FALSE( CalendarTime::toSeconds( &value, makeCalendarTime( 1969, 12, 31, 23, 59, 59, 0u ) ) );
        EXPECT_EQ( InvalidTimeSeconds, value.seconds );
        EXPECT_FALSE( CalendarTime::toSeconds( &value, makeCalendarTime( 1900, 1, 1, 0, 0, 0, 0u ) ) );
        EXPECT_FALSE( CalendarTime::toSeconds( &value, makeCalendarTime( 3001, 1, 1, 0, 0, 0, 0u ) ) );
        EXPECT_EQ( InvalidTimeSeconds, value.seconds );

        CalendarTime untouched = makeCalendarTime( 2001, 2, 3, 4, 5, 6, 0u );
        const CalendarTime copy = untouched;
        // Three values just outside the convertible range; each conversion fails and leaves the
        // target byte for byte as it was.
        for( int64_t seconds : { int64_t( -1 ), MaxCalendarTimeSeconds + 1, InvalidTimeSeconds } )
        {
            EXPECT_FALSE( convertToUtcCalendarTime( &untouched, createTimeFromSeconds( seconds ) ) ) << seconds;
            EXPECT_FALSE( convertToLocalCalendarTime( &untouched, createTimeFromSeconds( seconds ) ) ) << seconds;
            EXPECT_EQ( 0, memcmp( &copy, &untouched, sizeof( copy ) ) );
        }
    }

    TEST( OsTime, LocalTimeFollowsTheZoneAndItsDaylightSaving )
    {
        ScopedTimeZone zone( s_centralEurope );
        struct Case
        {
            int64_t seconds;
            uint32_t hour;
            uint8_t daylightSaving;
        };
        // The zone is one hour ahead of UTC in winter and two in summer, and the daylight-saving
        // field tells the two apart.
        const Case cases[] = {
            { 951825600, 13u, DaylightSaving_StandardTime },        // 2000-02-29 12:00 UTC, winter
            { 962366400, 14u, DaylightSaving_DaylightSavingTime },  // 2000-06-30 12:00 UTC, summer
        };
        for( const Case& c : cases )
        {
            CalendarTime local;
            ASSERT_TRUE( convertToLocalCalendarTime( &local, createTimeFromSeconds( c.seconds ) ) );
            EXPECT_EQ( c.hour, local.hour );
            EXPECT_EQ( c.daylightSaving, local.daylightSaving );
            EXPECT_EQ( 1u, local.isLocalTime );
            TimeValue back;
            // The local fields convert back to the same second.
            ASSERT_TRUE( CalendarTime::toSeconds( &back, local ) );
            EXPECT_EQ( c.seconds, back.seconds );
        }
        // Local midnight of 1 January 1970 lies before the first second the conversions cover.
        TimeValue value;
        // Under this zone, local midnight of 1 January 1970 is 23:00 UTC the day before, second
        // -3600.
        EXPECT_FALSE( CalendarTime::toSeconds( &value, makeCalendarTime( 1970, 1, 1, 0, 0, 0, 1u ) ) );
    }

    TEST( OsTime, DifferenceOfCalendarTimes )
    {
        int64_t seconds = 5;
        const CalendarTime a = makeCalendarTime( 2000, 2, 28, 12, 0, 0, 0u );
        const CalendarTime b = makeCalendarTime( 2000, 3, 1, 12, 0, 1, 0u );
        // The difference is the second time minus the first: 28 February to 1 March 2000 crosses
        // the leap day, so two days of 86400 seconds plus 1 gives 172801.
        ASSERT_TRUE( getCalendarTimeDifferenceSeconds( &seconds, a, b ) );
        EXPECT_EQ( 2 * 86400 + 1, seconds );
        ASSERT_TRUE( getCalendarTimeDifferenceSeconds( &seconds, b, a ) );
        EXPECT_EQ( -( 2 * 86400 + 1 ), seconds );

        testing::internal::CaptureStdout();
        seconds = 5;
        // An invalid month fails the call and leaves the result at 5; the captured message is
        // discarded.
        EXPECT_FALSE( getCalendarTimeDifferenceSeconds( &seconds, a, makeCalendarTime( 2000, 13, 1, 0, 0, 0, 0u ) ) );
        test::takeCapturedOutput();
        EXPECT_EQ( 5, seconds );
    }

    TEST( OsTime, CurrentTimeAgreesWithTheRuntime )
    {
        const int64_t before = int64_t( time( nullptr ) );
        const int64_t now = getTimeSeconds( getCurrentTimeSeconds() );
        const int64_t after = int64_t( time( nullptr ) );
        // time() reads the coarse clock, which can still show the previous second for a few milliseconds after
        // the precise clock has turned over: one second of slack on each side.
        EXPECT_LE( before - 1, now );
        EXPECT_LE( now, after + 1 );
    }

    TEST( OsTime, SecondsAndSpans )
    {
        EXPECT_EQ( 42, getTimeSeconds( createTimeFromSeconds( 42 ) ) );
        EXPECT_EQ( -3, createTimeSpanFromSeconds( -3 ).seconds );
        // subtractTimes answers its second argument minus its first: 10 - 3 = 7.
        EXPECT_EQ( 7, subtractTimes( createTimeFromSeconds( 3 ), createTimeFromSeconds( 10 ) ) );
        EXPECT_EQ( INT64_MIN + 1, InvalidTimeSeconds );
    }

    TEST( OsTime, MonthAndYearLengths )
    {
        struct Case
        {
            uint16_t year;
            uint32_t month;
            uint32_t days;
        };
        // Months 0 and 13 have 0 days rather than failing.
        const Case cases[] = {
            { 1900, 2, 28 }, { 2000, 2, 29 }, { 2023, 2, 28 },  { 2024, 2, 29 }, { 2023, 4, 30 },
            { 2023, 8, 31 }, { 2023, 1, 31 }, { 2023, 12, 31 }, { 2023, 0, 0 },  { 2023, 13, 0 },
        };
        for( const Case& c : cases )
        {
            EXPECT_EQ( c.days, daysInMonth( c.year, c.month ) ) << c.year << "-" << c.month;
        }
        // Century years are leap years only when divisible by 400: 1900 and 2100 are not, 2000 and
        // 2400 are.
        EXPECT_FALSE( isLeapYear( 1900 ) );
        EXPECT_TRUE( isLeapYear( 2000 ) );
        EXPECT_TRUE( isLeapYear( 2024 ) );
        EXPECT_FALSE( isLeapYear( 2023 ) );
        EXPECT_EQ( 365u, daysInYear( 2100 ) );
        EXPECT_EQ( 366u, daysInYear( 2400 ) );
    }

    TEST( OsTime, CalendarTimeText )
    {
        test::StringWriteStream stream;
        // %k writes a calendar time as day.month.year hours:minutes:seconds, with two-digit fields
        // padded by zeros.
        formatString( &stream, "[%k]", makeCalendarTime( 2021, 3, 5, 7, 8, 9, 0u ) );
        EXPECT_EQ( "[05.03.2021 07:08:09]", stream.all() );
    }

    TEST( OsTime, TimeValueText )
    {
        ScopedTimeZone zone( s_centralEurope );
        test::StringWriteStream stream;
        // On a time value, %k writes local time in the current zone, 13:00 for noon UTC in winter
        // here, while a negative second count is written as a plain number.
        formatString( &stream, "%k|%k", createTimeFromSeconds( 951825600 ), createTimeFromSeconds( -5 ) );
        EXPECT_EQ( "29.02.2000 13:00:00|-5", stream.all() );
    }
}
