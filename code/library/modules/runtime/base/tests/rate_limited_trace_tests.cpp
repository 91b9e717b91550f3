#include "base/sources/global/rate_limited_trace.h"

#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <string>

namespace quor
{
    namespace
    {
        using test::captureOutput;

        constexpr uint64_t Second = 1000000000u;
        constexpr uint64_t Interval = 5u * Second;
        const char* const LineA = "[test] Cause A from %u.\n";
        const char* const LineB = "[test] Cause B.\n";

        std::string traceA( RateLimitedTraces< 2 >* pTraces, uint64_t now, uint32_t sender )
        {
            return captureOutput( [ & ]
                                  { traceRateLimited( pTraces, now, Interval, "[test]", TraceLevel_Warning, LineA, sender ); } );
        }
    }  // namespace

    TEST( RateLimitedTrace, TheFirstLineOfACauseThenACountPerInterval )
    {
        RateLimitedTraces< 2 > traces{};
        EXPECT_EQ( traceA( &traces, 10u * Second, 1u ), "[test] Cause A from 1.\n" );
        for( uint32_t repeat = 0u; repeat < 40u; ++repeat )
        {
            EXPECT_EQ( traceA( &traces, 10u * Second + repeat * 100000000u, 2u ), "" ) << repeat;
        }
        // Just before the interval is over: still held back.
        EXPECT_EQ( traceA( &traces, 15u * Second - 1u, 3u ), "" );
        EXPECT_EQ( traceA( &traces, 15u * Second, 4u ),
                   "[test] Cause A from 4.\n[test] The line above came 41 more times in the last 5 s.\n" );
        // A quiet interval: the next line comes alone.
        EXPECT_EQ( traceA( &traces, 30u * Second, 5u ), "[test] Cause A from 5.\n" );
    }

    TEST( RateLimitedTrace, CausesAndOwnersAreCountedApart )
    {
        RateLimitedTraces< 2 > first{};
        RateLimitedTraces< 2 > second{};
        EXPECT_EQ( traceA( &first, Second, 1u ), "[test] Cause A from 1.\n" );
        // Another owner's table: its own first line.
        EXPECT_EQ( traceA( &second, Second, 2u ), "[test] Cause A from 2.\n" );
        // Another cause in the same table.
        EXPECT_EQ( captureOutput( [ & ] { traceRateLimited( &first, Second, Interval, "[test]", TraceLevel_Warning, LineB ); } ),
                   "[test] Cause B.\n" );
        EXPECT_EQ( traceA( &first, 2u * Second, 3u ), "" );
        // A third cause in a full table takes the entry traced longest ago (A, at 1 s): A starts afresh.
        const char* const pLineC = "[test] Cause C.\n";
        EXPECT_EQ( captureOutput( [ & ] { traceRateLimited( &first, 3u * Second, Interval, "[test]", TraceLevel_Warning, pLineC ); } ),
                   "[test] Cause C.\n" );
        EXPECT_EQ( traceA( &first, 3u * Second, 4u ), "[test] Cause A from 4.\n" );
        // A table that is reset forgets its causes.
        second.reset();
        EXPECT_EQ( traceA( &second, Second, 5u ), "[test] Cause A from 5.\n" );
    }
}  // namespace quor
