#include "base/sources/global/rate_limited_warnings.h"

#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <string>

namespace quor
{
    namespace
    {
        constexpr uint64_t Interval = RateLimitedWarningIntervalNs;
        const char* const s_refused = "[test] Refused %u.\n";
        const char* const s_dropped = "[test] Dropped.\n";

        struct Warnings : RateLimitedWarnings
        {
            Warnings() : RateLimitedWarnings{} { pTag = "[test]"; }

            std::string trace( uint64_t now, uint64_t source, const char* pFormat )
            {
                return test::captureOutput(
                    [ & ] { traceRateLimited( this, now, TraceLevel_Error, source, pFormat, uint32_t( source ) ); } );
            }
        };
    }  // namespace

    TEST( RateLimitedWarnings, OneLinePerCauseSourceAndIntervalThenTheCount )
    {
        Warnings warnings;
        EXPECT_EQ( warnings.trace( 100u, 1u, s_refused ), "[test] Refused 1.\n" );
        EXPECT_EQ( warnings.trace( 101u, 1u, s_refused ), "" );
        EXPECT_EQ( warnings.trace( 102u, 1u, s_refused ), "" );
        // Another source and another cause are lines of their own.
        EXPECT_EQ( warnings.trace( 103u, 2u, s_refused ), "[test] Refused 2.\n" );
        EXPECT_EQ( warnings.trace( 104u, 1u, s_dropped ), "[test] Dropped.\n" );
        // Within the interval nothing; at its end the next line and the count of those held back.
        EXPECT_EQ( warnings.trace( 100u + Interval - 1u, 1u, s_refused ), "" );
        EXPECT_EQ( warnings.trace( 100u + Interval, 1u, s_refused ),
                   "[test] Refused 1.\n[test] The line above came 3 more times in the last 5 s.\n" );
        EXPECT_EQ( warnings.trace( 100u + 3u * Interval, 1u, s_refused ), "[test] Refused 1.\n" );
        // A clock that went back starts a new interval: lines are never silenced for longer than one.
        EXPECT_EQ( warnings.trace( 50u, 1u, s_refused ), "[test] Refused 1.\n" );
        EXPECT_EQ( warnings.trace( 51u, 1u, s_refused ), "" );
    }

    TEST( RateLimitedWarnings, ManySourcesAtOnceCostNoMoreLinesThanTheTableHolds )
    {
        Warnings warnings;
        std::string output;
        for( uint64_t source = 0u; source < 100u; ++source )
        {
            output += warnings.trace( 1000u + source, source, s_refused );
        }
        size_t lines = 0u;
        for( const char character : output )
        {
            lines += character == '\n' ? 1u : 0u;
        }
        EXPECT_EQ( lines, RateLimitedWarningCapacity );
        EXPECT_EQ( warnings.crowdedOut, 100u - RateLimitedWarningCapacity );
        // Once the interval is over the oldest entry makes room, and the next line reports what was crowded out.
        EXPECT_EQ(
            warnings.trace( 1000u + Interval, 500u, s_refused ),
            "[test] Refused 500.\n[test] 68 more lines of outside input were held back: too many senders at once.\n" );
        EXPECT_EQ( warnings.crowdedOut, 0u );
        // The source that was given up is a new one again: traced at once.
        EXPECT_EQ( warnings.trace( 1001u + Interval, 0u, s_refused ), "[test] Refused 0.\n" );
    }
}  // namespace quor
