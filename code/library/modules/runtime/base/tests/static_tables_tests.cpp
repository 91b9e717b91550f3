/*
 * Checks two pieces of global runtime state: the half-float conversion constant tables and the
 * exit-function registry. The first test walks every constant table and requires 16-byte alignment
 * and four identical lanes. It then relates the lane values to each other through float and bit
 * arithmetic instead of fixed numbers. The second test runs in a death-test child process,
 * registers two callbacks that write to stderr, exits, and expects them to run last-registered
 * first.
 */
#include "base/sources/global/exit_functions.h"
#include "base/sources/global/half_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace quor
{
    namespace
    {
        // Reinterprets a 32-bit pattern as a float through memcpy, which avoids the aliasing
        // problems a pointer cast would have; the sign and smallest-normal checks compare against
        // this value.
        float floatOf( uint32_t bits )
        {
            float value;
            std::memcpy( &value, &bits, sizeof( value ) );
            return value;
        }

        void writeFirst()
        {
            // Writes straight to descriptor 2 with the raw system call, so no stdio buffering sits
            // between the callback and the exit; a short write aborts, which shows up as an exit
            // mismatch instead of quietly missing text.
            if( ::write( 2, "first\n", 6u ) != 6 )
            {
                std::abort();
            }
        }

        void writeSecond()
        {
            if( ::write( 2, "second\n", 7u ) != 7 )
            {
                std::abort();
            }
        }
    }

    TEST( HalfFloatConstants, LanesAreEqualAndMeanWhatTheConversionsNeed )
    {
        // The tables used by the conversions; a new table must be added here to get the alignment
        // and lane checks.
        const HalfFloatConstants* const pAll[] = {
            &HalfFloatSignBit,          &HalfFloatFloatMagnitudeMask, &HalfFloatSmallestNormal,
            &HalfFloatRebiasExponent,   &HalfFloatRoundingIncrement,  &HalfFloatHalfMagnitudeMask,
            &HalfFloatMantissaMask,     &HalfFloatExponentMask,       &HalfFloatExponentBiasDifference,
        };
        for( const HalfFloatConstants* pConstant : pAll )
        {
            // Four 32-bit lanes make 16 bytes, and each table must start on a 16-byte boundary.
            EXPECT_EQ( 0u, reinterpret_cast< uintptr_t >( pConstant ) % 16u );
            for( uint32_t lane = 1u; lane < 4u; ++lane )
            {
                EXPECT_EQ( pConstant->lanes[ 0 ], pConstant->lanes[ lane ] );
            }
        }
        EXPECT_EQ( -0.0f, floatOf( HalfFloatSignBit.lanes[ 0 ] ) );
        EXPECT_TRUE( std::signbit( floatOf( HalfFloatSignBit.lanes[ 0 ] ) ) );
        // Together the sign bit and the float magnitude mask must cover all 32 bits.
        EXPECT_EQ( 0xffffffffu, HalfFloatSignBit.lanes[ 0 ] | HalfFloatFloatMagnitudeMask.lanes[ 0 ] );
        // 2^-14 is the smallest normal half-precision value.
        EXPECT_EQ( std::ldexp( 1.0f, -14 ), floatOf( HalfFloatSmallestNormal.lanes[ 0 ] ) );
        EXPECT_EQ( uint32_t( 127 - 15 ), HalfFloatExponentBiasDifference.lanes[ 0 ] );
        // The bias difference, 127 - 15 = 112, is shifted into the float exponent field at bit 23
        // and negated in 64 bits before wrapping to 32, so adding the rebias constant lowers a
        // float exponent by 112.
        EXPECT_EQ( uint32_t( -int64_t( HalfFloatExponentBiasDifference.lanes[ 0 ] << 23 ) ), HalfFloatRebiasExponent.lanes[ 0 ] );
        // 4095 is one less than half the range of the 13 mantissa bits (23 - 10) that a float
        // loses when narrowed to a half.
        EXPECT_EQ( ( 1u << 12 ) - 1u, HalfFloatRoundingIncrement.lanes[ 0 ] );
        // The half magnitude mask is the exponent mask shifted up by the 10 mantissa bits, merged
        // with the mantissa mask.
        EXPECT_EQ( HalfFloatHalfMagnitudeMask.lanes[ 0 ], ( HalfFloatExponentMask.lanes[ 0 ] << 10 ) | HalfFloatMantissaMask.lanes[ 0 ] );
        EXPECT_EQ( 10, std::popcount( HalfFloatMantissaMask.lanes[ 0 ] ) );
        EXPECT_EQ( 5, std::popcount( HalfFloatExponentMask.lanes[ 0 ] ) );
    }

    TEST( ExitFunctionsDeathTest, RunAfterExitInReverseOrderOfRegistration )
    {
        // The threadsafe style re-runs the test binary for the child, so the registrations happen
        // only in the child and never run at the parent's exit.
        GTEST_FLAG_SET( death_test_style, "threadsafe" );
        // The pattern is anchored at both ends, so extra stderr output or the wrong order fails
        // the test.
        EXPECT_EXIT(
            {
                registerExitFunction( &writeFirst );
                registerExitFunction( &writeSecond );
                std::exit( 0 );
            },
            testing::ExitedWithCode( 0 ), "^second\nfirst\n$" );
    }
}
