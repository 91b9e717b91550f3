/*
 * Checks the scalar helpers: float classification by bit pattern, making a signalling NaN,
 * clamping a 2D vector to unit length, the reciprocal and reciprocal-square-root estimates,
 * compile-time constants, the `%k` vector format, and the fatal-error path. Estimates are checked
 * against double references with a relative tolerance of 1/2048. The fatal test checks the traced
 * message on standard error and an exit code of 1.
 */
#include "math/sources/global/scalar.h"

#include "math/sources/global/math_constants.h"
#include "math/sources/global/math_fatal.h"
#include "math/sources/global/vector_format.h"
#include "testsupport/sources/global/test_streams.h"
#include "math_test_helpers.h"

#include <cfloat>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace quor
{
    namespace
    {
        // Reinterprets a bit pattern as a float through `memcpy`, which avoids type-punning
        // through pointers.
        float fromBits( uint32_t bits )
        {
            float value;
            std::memcpy( &value, &bits, sizeof( value ) );
            return value;
        }
    }

    TEST( FloatClassification, ByBitPattern )
    {
        struct Case
        {
            float value;
            bool nan;
            bool positiveInfinity;
            bool negativeInfinity;
            bool positiveZero;
            bool negativeZero;
            bool normal;
        };
        const float infinity = std::numeric_limits< float >::infinity();
        // Expects zero and denormals not to count as normal. FLT_MIN and -FLT_MAX are normal, and
        // only the two NaN patterns count as NaN.
        const Case cases[] = {
            { 0.0f, false, false, false, true, false, false },
            { -0.0f, false, false, false, false, true, false },
            { fromBits( 1u ), false, false, false, false, false, false },  // smallest denormal
            { FLT_MIN, false, false, false, false, false, true },
            { -FLT_MAX, false, false, false, false, false, true },
            { infinity, false, true, false, false, false, false },
            { -infinity, false, false, true, false, false, false },
            { std::numeric_limits< float >::quiet_NaN(), true, false, false, false, false, false },
            { fromBits( 0xffc00001u ), true, false, false, false, false, false },
            { 1.5f, false, false, false, false, false, true },
        };
        for( const Case& c : cases )
        {
            EXPECT_EQ( c.nan, isNan( c.value ) ) << c.value;
            EXPECT_EQ( c.positiveInfinity, isPositiveInfinity( c.value ) ) << c.value;
            EXPECT_EQ( c.negativeInfinity, isNegativeInfinity( c.value ) ) << c.value;
            EXPECT_EQ( c.positiveZero, isPositiveZero( c.value ) ) << c.value;
            EXPECT_EQ( c.negativeZero, isNegativeZero( c.value ) ) << c.value;
            EXPECT_EQ( c.normal, isNormal( c.value ) ) << c.value;
        }

        const float signaling = makeSignalingNan();
        uint32_t bits;
        std::memcpy( &bits, &signaling, sizeof( bits ) );
        // The exact bits are compared, and a signalling NaN must also pass `isNan`.
        EXPECT_EQ( 0x7f800001u, bits );
        EXPECT_TRUE( isNan( signaling ) );
    }

    TEST( ClampVector2, LongVectorsScaledToAboutUnitLength )
    {
        float x = 0.6f;
        float y = 0.8f;
        // A vector of length 1 comes back bit for bit.
        clampVector2ToUnitLength( x, y );
        EXPECT_EQ( 0.6f, x );
        EXPECT_EQ( 0.8f, y );

        // The reciprocal square-root estimate has about 12 bits and differs between processors.
        x = 3.0f;
        y = 4.0f;
        clampVector2ToUnitLength( x, y );
        // Length 5 is scaled to about (0.6, 0.8). The tolerance is relative, at 1/2048 of the
        // expected value.
        EXPECT_NEAR( 0.6, x, 0.6 * 1.0 / 2048.0 );
        EXPECT_NEAR( 0.8, y, 0.8 * 1.0 / 2048.0 );

        test::Random random( 71u );
        for( int i = 0; i < 1000; ++i )
        {
            const float value = random.uniform( 1e-3f, 1e6f );
            EXPECT_NEAR( 1.0 / std::sqrt( double( value ) ), estimateReciprocalSquareRoot( value ),
                         1.0 / std::sqrt( double( value ) ) / 2048.0 );
            EXPECT_NEAR( 1.0 / double( value ), estimateReciprocal( value ), 1.0 / double( value ) / 2048.0 );
        }
    }

    TEST( MathConstants, CompleteAtCompileTime )
    {
        // `static_assert` forces these constants to be usable at compile time.
        static_assert( Vector3UnitY.y == 1.0f && Vector3UnitY.x == 0.0f );
        static_assert( Matrix44Identity.rows[ 3 ].w == 1.0f && Matrix44Identity.rows[ 0 ].w == 0.0f );
        static_assert( MinusOneLanes.x == -1.0f && MinusOneLanes.w == -1.0f );
        // The lane constant must sit on a 16-byte boundary, checked through its address.
        EXPECT_EQ( 0u, reinterpret_cast< uintptr_t >( &MinusOneLanes ) % 16u );
    }

    TEST( VectorFormat, PrintsThreeComponents )
    {
        test::StringWriteStream stream;
        formatString( &stream, "v=%k.", test::vec( 1, 2, 3 ) );
        // `%k` prints the three components in parentheses with six decimals each.
        EXPECT_EQ( "v=(1.000000, 2.000000, 3.000000).", stream.all() );
    }

    TEST( MathFatalDeathTest, TracesTheOperationAndValueThenExitsWith1 )
    {
        GTEST_FLAG_SET( death_test_style, "threadsafe" );
        // The fatal path traces to standard output, which the child redirects to standard error.
        // The message has the form "[math] <operation>: cannot work with <what> <value>, ending
        // the process" and the exit code is 1.
        EXPECT_EXIT(
            {
                dup2( 2, 1 );
                mathFatalError( "makeProjectionMatrix", "projection kind", int32_t( 7 ) );
            },
            testing::ExitedWithCode( 1 ),
            "\\[math\\] makeProjectionMatrix: cannot work with projection kind 7, ending the process\n" );
    }
}
