/*
 * Tests DateTime, a signed count of seconds since the epoch. The tests cover construction and
 * comparison, adding and subtracting hours, minutes and seconds, ISO 8601 and date text in buffers
 * of any size, and round trips through CalendarTime. Cases that depend on the time zone run inside
 * ScopedTimeZone with the POSIX zone string XYZ-2, which puts local time two hours ahead of UTC.
 * SampleSeconds then shows a date change: 22:13:20 UTC on the 14th is 00:13:20 local on the 15th.
 */
#include "os/sources/global/date_time.h"

#include "testsupport/sources/global/test_environment.h"
#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace quor
{
    namespace
    {
        using test::ScopedTimeZone;

        // 2023-11-14 22:13:20 UTC (python3: datetime.fromtimestamp(1700000000, timezone.utc)).
        constexpr int64_t SampleSeconds = 1700000000;
    }  // namespace

    TEST( DateTime, ConstructionAndComparison )
    {
        const DateTime epoch = DateTime::getEpoch();
        EXPECT_EQ( 0, epoch.getSeconds() );
        DateTime value = DateTime::fromSeconds( 100 );
        EXPECT_EQ( 100, value.seconds );
        value.setSeconds( 200 );
        EXPECT_EQ( 200, value.getSeconds() );
        DateTime other = {};
        other.assign( value );
        EXPECT_TRUE( other.equals( value ) );
        EXPECT_FALSE( other.notEquals( value ) );
        EXPECT_TRUE( value.isLaterThan( epoch ) );
        EXPECT_FALSE( epoch.isLaterThan( value ) );
        EXPECT_FALSE( value.isLaterThan( other ) );
        // isBetween includes both bounds: -5 and 0 each count as lying between -5 and the epoch.
        EXPECT_TRUE( DateTime::fromSeconds( -5 ).isBetween( DateTime::fromSeconds( -5 ), epoch ) );  // signed
        EXPECT_TRUE( epoch.isBetween( DateTime::fromSeconds( -5 ), epoch ) );
        EXPECT_FALSE( DateTime::fromSeconds( 1 ).isBetween( DateTime::fromSeconds( -5 ), epoch ) );
        // getSecondsUntil gives the distance to a later moment, and for an earlier one it gives 0,
        // not a negative number.
        EXPECT_EQ( 200, epoch.getSecondsUntil( value ) );
        EXPECT_EQ( 0, value.getSecondsUntil( epoch ) );  // already past

        // time() reads the coarse clock, which can still show the last second while the precise clock behind
        // DateTime::now() has already moved on; bracket it with the same clock it reads.
        const auto readSeconds = []()
        {
            struct timespec value = {};
            clock_gettime( CLOCK_REALTIME, &value );
            return int64_t( value.tv_sec );
        };
        const int64_t before = readSeconds();
        const DateTime now = DateTime::now();
        const int64_t after = readSeconds();
        EXPECT_GE( now.seconds, before );
        EXPECT_LE( now.seconds, after );
    }

    TEST( DateTime, AddingAndSubtractingTime )
    {
        DateTime value = DateTime::fromSeconds( 1000 );
        // 1 h 30 min 15 s is 3600 + 1800 + 15 = 5415 seconds, so 1000 becomes 6415; addTime
        // changes the value itself as well as returning the result.
        EXPECT_EQ( 6415, value.addTime( 1u, 30u, 15u ).seconds );
        EXPECT_EQ( 6415, value.seconds );
        EXPECT_EQ( 1000, value.subtractTime( 1u, 30u, 15u ).seconds );
        // 1000 minus 60 minutes is 1000 - 3600 = -2600, so the result may go below the epoch.
        EXPECT_EQ( -2600, value.subtractTime( 0u, 60u, 0u ).seconds );

        // The amount is an unsigned 32-bit number: 2,000,000 hours wrap.
        DateTime wrapped = DateTime::fromSeconds( 0 );
        wrapped.addTime( 2000000u, 0u, 0u );
        // 2,000,000 × 3600 = 7,200,000,000 seconds, which cut to 32 bits is 7,200,000,000 -
        // 4,294,967,296 = 2,905,032,704.
        EXPECT_EQ( int64_t( uint32_t( 7200000000ull ) ), wrapped.seconds );
    }

    TEST( DateTime, Texts )
    {
        char buffer[ 32 ];
        EXPECT_TRUE( DateTime::fromSeconds( 0 ).toIso8601String( buffer, sizeof( buffer ) ) );
        EXPECT_STREQ( "1970-01-01T00:00:00Z", buffer );
        // The text is 20 characters long, so a full copy needs a buffer of 21 bytes for the
        // terminator.
        EXPECT_EQ( 20u, std::string( buffer ).size() );
        // A short buffer still reports success: with capacity 10 the text is cut to 9 characters
        // plus the terminator.
        EXPECT_TRUE( DateTime::fromSeconds( 0 ).toIso8601String( buffer, 10u ) );
        EXPECT_STREQ( "1970-01-0", buffer );
        EXPECT_TRUE( DateTime::fromSeconds( SampleSeconds ).toIso8601String( buffer, sizeof( buffer ) ) );
        EXPECT_STREQ( "2023-11-14T22:13:20Z", buffer );
        // A time before the epoch cannot be formatted and reports failure.
        EXPECT_FALSE( DateTime::fromSeconds( -1 ).toIso8601String( buffer, sizeof( buffer ) ) );

        const DateTime sample = DateTime::fromSeconds( SampleSeconds );
        // The cases show what the three flags do: the first selects local time, the second adds
        // the time of day, and the third puts the time on a new line instead of in parentheses.
        EXPECT_TRUE( sample.toDateString( buffer, sizeof( buffer ), false, false, false ) );
        EXPECT_STREQ( "2023-11-14", buffer );
        EXPECT_TRUE( sample.toDateString( buffer, sizeof( buffer ), false, true, true ) );
        EXPECT_STREQ( "2023-11-14\n22:13:20", buffer );
        EXPECT_TRUE( sample.toDateString( buffer, sizeof( buffer ), false, true, false ) );
        EXPECT_STREQ( "2023-11-14 (22:13:20)", buffer );
        // Capacity 5 keeps the four characters 2023 and still returns true.
        EXPECT_TRUE( sample.toDateString( buffer, 5u, false, true, false ) );
        EXPECT_STREQ( "2023", buffer );
        {
            // With the zone two hours ahead, 22:13:20 on the 14th becomes 00:13:20 on the 15th.
            ScopedTimeZone zone( "XYZ-2" );
            EXPECT_TRUE( sample.toDateString( buffer, sizeof( buffer ), true, true, false ) );
            EXPECT_STREQ( "2023-11-15 (00:13:20)", buffer );
        }
        EXPECT_FALSE( DateTime::fromSeconds( -1 ).toDateString( buffer, sizeof( buffer ), false, false, false ) );

        // formatDate takes a printf-like format and three numbers; the second call shows that an
        // int year and uint8_t month and day give the same digits.
        DateTime::formatDate( buffer, sizeof( buffer ), "%04u-%02u-%02u", 2024u, 2u, 29u );
        EXPECT_STREQ( "2024-02-29", buffer );
        DateTime::formatDate( buffer, sizeof( buffer ), "%u/%u/%u", 2024, uint8_t( 2u ), uint8_t( 29u ) );
        EXPECT_STREQ( "2024/2/29", buffer );
    }

    TEST( DateTime, CalendarConversions )
    {
        // Every local conversion in this test sees UTC+2.
        ScopedTimeZone zone( "XYZ-2" );
        const DateTime sample = DateTime::fromSeconds( SampleSeconds );
        CalendarTime local = {};
        ASSERT_TRUE( sample.toLocalCalendarTime( &local ) );
        EXPECT_EQ( 1u, local.isLocalTime );
        EXPECT_EQ( 2023u, local.year );
        EXPECT_EQ( 11u, local.month );
        EXPECT_EQ( 15u, local.dayOfMonth );
        EXPECT_EQ( 0u, local.hour );
        EXPECT_EQ( 13u, local.minutes );
        EXPECT_EQ( 20u, local.seconds );

        DateTime back = DateTime::getEpoch();
        // Converting the local fields back through mktime returns exactly the starting seconds.
        EXPECT_TRUE( back.fromCalendarTime( local ) );
        EXPECT_EQ( SampleSeconds, back.seconds );

        // Clearing isLocalTime makes the conversion use timegm, so 00:13:20 on the 15th is read as
        // UTC, two hours after the sample.
        CalendarTime utc = local;
        utc.isLocalTime = 0u;
        EXPECT_TRUE( back.fromCalendarTime( utc ) );
        EXPECT_EQ( SampleSeconds + 2 * 3600, back.seconds );  // the same fields read as UTC

        CalendarTime wrong = utc;
        wrong.month = 13u;
        wrong.hour = 24u;
        // Both bad fields are traced, in the order the checks run, before the call fails.
        const std::string output = test::captureOutput( [ & ] { EXPECT_FALSE( back.fromCalendarTime( wrong ) ); } );
        EXPECT_EQ( "[os] CalendarTime::month is out of range: 13[1,12].\n"
                   "[os] CalendarTime::hour is out of range: 24[0,23].\n",
                   output );
        EXPECT_EQ( SampleSeconds + 2 * 3600, back.seconds );  // unchanged

        // The expected offset is 0 both for the sample and for the time -1, which is out of range.
        EXPECT_EQ( 0, sample.getTimeZoneOffsetMinutes() );
        EXPECT_EQ( 0, DateTime::fromSeconds( -1 ).getTimeZoneOffsetMinutes() );
    }
}  // namespace quor
