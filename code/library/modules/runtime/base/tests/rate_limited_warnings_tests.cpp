#include "base/sources/global/rate_limited_warnings.h"

#include "base/sources/global/format_string.h"
#include "testsupport/sources/global/test_output.h"
#include "testsupport/sources/global/trace_recorder.h"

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
                   "[test] 3 more of \"[test] Refused 1.\" from source 1 in the last 5 s.\n[test] Refused 1.\n" );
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
            "[test] 68 more lines of outside input were held back: too many senders at once.\n[test] Refused 500.\n" );
        EXPECT_EQ( warnings.crowdedOut, 0u );
        // The source that was given up is a new one again: traced at once.
        EXPECT_EQ( warnings.trace( 1001u + Interval, 0u, s_refused ), "[test] Refused 0.\n" );
    }

    namespace
    {
        using test::captureOutput;

        constexpr uint64_t Second = 1000000000u;
        const char* const LineA = "[test] Cause A from %u.\n";
        const char* const LineB = "[test] Cause B.\n";

        std::string traceA( RateLimitedWarnings* pTraces, uint64_t now, uint32_t sender )
        {
            return captureOutput( [ & ] { traceRateLimited( pTraces, now, TraceLevel_Warning, 0u, LineA, sender ); } );
        }
    }  // namespace

    TEST( RateLimitedTrace, TheFirstLineOfACauseThenACountPerInterval )
    {
        Warnings traces;
        EXPECT_EQ( traceA( &traces, 10u * Second, 1u ), "[test] Cause A from 1.\n" );
        for( uint32_t repeat = 0u; repeat < 40u; ++repeat )
        {
            EXPECT_EQ( traceA( &traces, 10u * Second + repeat * 100000000u, 2u ), "" ) << repeat;
        }
        // Just before the interval is over: still held back.
        EXPECT_EQ( traceA( &traces, 15u * Second - 1u, 3u ), "" );
        EXPECT_EQ(
            traceA( &traces, 15u * Second, 4u ),
            "[test] 41 more of \"[test] Cause A from 1.\" from source 0 in the last 5 s.\n[test] Cause A from 4.\n" );
        // A quiet interval: the next line comes alone.
        EXPECT_EQ( traceA( &traces, 30u * Second, 5u ), "[test] Cause A from 5.\n" );
    }

    TEST( RateLimitedTrace, CausesAndOwnersAreCountedApart )
    {
        Warnings first;
        Warnings second;
        EXPECT_EQ( traceA( &first, Second, 1u ), "[test] Cause A from 1.\n" );
        // Another owner's table: its own first line.
        EXPECT_EQ( traceA( &second, Second, 2u ), "[test] Cause A from 2.\n" );
        // Another cause in the same table.
        EXPECT_EQ( captureOutput( [ & ] { traceRateLimited( &first, Second, TraceLevel_Warning, 0u, LineB ); } ),
                   "[test] Cause B.\n" );
        EXPECT_EQ( traceA( &first, 2u * Second, 3u ), "" );
        // A new cause in a full table takes the entry traced longest ago (A, at 1 s) once its interval is over: A
        // starts afresh.
        for( uint64_t source = 1u; source + 2u <= RateLimitedWarningCapacity; ++source )
        {
            captureOutput( [ & ] { traceRateLimited( &first, Second, TraceLevel_Warning, source, LineB ); } );
        }
        const char* const pLineC = "[test] Cause C.\n";
        EXPECT_EQ( captureOutput( [ & ] { traceRateLimited( &first, 3u * Second, TraceLevel_Warning, 0u, pLineC ); } ),
                   "" );
        // The count of A (held back at 2 s) goes out with the first line after its interval, before the table makes
        // room for C.
        EXPECT_EQ(
            captureOutput( [ & ] { traceRateLimited( &first, 6u * Second, TraceLevel_Warning, 0u, pLineC ); } ),
            "[test] 1 more of \"[test] Cause A from 1.\" from source 0 in the last 5 s.\n"
            "[test] 1 more lines of outside input were held back: too many senders at once.\n[test] Cause C.\n" );
        EXPECT_EQ( traceA( &first, 6u * Second, 4u ), "[test] Cause A from 4.\n" );
        // A source that is forgotten (a client's slot reset) starts afresh; the others are still held back.
        EXPECT_EQ( captureOutput( [ & ] { traceRateLimited( &second, Second, TraceLevel_Warning, 1u, LineB ); } ),
                   "[test] Cause B.\n" );
        forgetRateLimitedSource( &second, 0u );
        EXPECT_EQ( traceA( &second, Second, 5u ), "[test] Cause A from 5.\n" );
        EXPECT_EQ( captureOutput( [ & ] { traceRateLimited( &second, Second, TraceLevel_Warning, 1u, LineB ); } ), "" );
    }

    namespace
    {
        void nameClient( char* pBuffer, size_t capacity, uint64_t source )
        {
            formatStringToBuffer( pBuffer, capacity, "client %u", source );
        }
    }  // namespace

    // A flood that stops is counted all the same: the owner's pass flushes the counts whose interval is over, each
    // naming its cause and its sender, at the level of its line.
    TEST( RateLimitedWarnings, TheCountsOfAFloodThatStoppedGoOutWhenTheIntervalIsOver )
    {
        Warnings warnings;
        warnings.nameSource = nameClient;
        test::TraceRecorder recorder;
        for( uint32_t line = 0u; line < 1000u; ++line )
        {
            traceRateLimited( &warnings, Second + line, TraceLevel_Error, 2u, LineA, 7u );
            traceRateLimited( &warnings, Second + line, TraceLevel_Warning, 3u, LineB );
        }
        // A quiet second source of the same cause held nothing back: no count of its own.
        traceRateLimited( &warnings, Second, TraceLevel_Error, 9u, LineA, 9u );
        ASSERT_EQ( recorder.texts.size(), 3u );
        flushRateLimitedWarnings( &warnings, Second + Interval - 1u );
        EXPECT_EQ( recorder.texts.size(), 3u ) << "not before the interval is over";
        flushRateLimitedWarnings( &warnings, Second + Interval );
        ASSERT_EQ( recorder.texts.size(), 5u );
        EXPECT_TRUE( recorder.contains(
            TraceLevel_Error, "[test] 999 more of \"[test] Cause A from 7.\" from client 2 in the last 5 s.\n" ) );
        EXPECT_TRUE( recorder.contains( TraceLevel_Warning,
                                        "[test] 999 more of \"[test] Cause B.\" from client 3 in the last 5 s.\n" ) );
        // Counted once: the next flush has nothing to say, and the next line of the cause is traced at once.
        flushRateLimitedWarnings( &warnings, Second + 3u * Interval );
        EXPECT_EQ( recorder.texts.size(), 5u );
        traceRateLimited( &warnings, Second + 3u * Interval, TraceLevel_Error, 2u, LineA, 8u );
        EXPECT_TRUE( recorder.contains( "[test] Cause A from 8.\n" ) );
    }

    // A decoder deep inside the handling of a sender's input does not know the sender: the scope the handler opens
    // does. Outside every scope the line is traced as it is; scopes nest.
    TEST( RateLimitedWarnings, LinesOfOutsideInputCountAgainstTheSenderOfTheOpenScope )
    {
        Warnings warnings;
        warnings.nameSource = nameClient;
        test::TraceRecorder recorder;
        const char* const pLine = "[test] Malformed.\n";
        traceOutsideInput( TraceLevel_Error, pLine );
        traceOutsideInput( TraceLevel_Error, pLine );
        EXPECT_EQ( recorder.count( pLine ), 2u ) << "no scope: not limited";
        {
            const OutsideInputScope sender( &warnings, Second, 1u );
            for( uint32_t line = 0u; line < 100u; ++line )
            {
                traceOutsideInput( TraceLevel_Error, pLine );
            }
            {
                const OutsideInputScope inner( &warnings, Second, 2u );
                traceOutsideInput( TraceLevel_Error, pLine );
                traceOutsideInput( TraceLevel_Error, pLine );
            }
            traceOutsideInput( TraceLevel_Error, pLine );
            // A scope without a table changes nothing.
            const OutsideInputScope none( nullptr, Second, 3u );
            EXPECT_EQ( getOutsideInputSource()->source, 1u );
        }
        EXPECT_EQ( getOutsideInputSource(), nullptr );
        EXPECT_EQ( recorder.count( pLine ), 4u );
        flushRateLimitedWarnings( &warnings, Second + Interval );
        EXPECT_TRUE( recorder.contains( "[test] 100 more of \"[test] Malformed.\" from client 1 in the last 5 s.\n" ) );
        EXPECT_TRUE( recorder.contains( "[test] 1 more of \"[test] Malformed.\" from client 2 in the last 5 s.\n" ) );
    }
}  // namespace quor
