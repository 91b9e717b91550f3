/*
 * Tests a 16-bit float format that has no infinities or NaNs: exponent 31 is an ordinary exponent,
 * and out-of-range or NaN floats saturate to 0x7fff with the sign kept. Half to float is checked
 * for all 65536 inputs against the defining formula. Float to half is checked against known edge
 * values and against referenceHalf, a double-precision model of the rounding. The array
 * conversions must match the single ones element by element. The single conversions must also
 * match the portable ones bit for bit.
 */
#include "base/sources/global/half_float.h"
#include "testsupport/sources/global/test_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace quor
{
    namespace
    {
        using test::floatFromBits;

        float toFloat( uint16_t half )
        {
            // The -1 prefill makes a conversion that never writes its output visible.
            float value = -1.0f;
            convertHalfToFloat( &value, half );
            return value;
        }

        uint16_t toHalf( float value )
        {
            // 0x5555 plays the same role as the -1 in toFloat.
            uint16_t half = 0x5555u;
            convertFloatToHalf( &half, value );
            return half;
        }

        // The rounding written out in double precision: magnitudes from 131,040 on (and NaNs) saturate; below 2^-14
        // the value is cut to multiples of 2^-37 and then rounded to multiples of 2^-24; otherwise it is rounded to
        // 11 significant bits. Ties go to even (the default rounding mode of nearbyint).
        uint16_t referenceHalf( float value )
        {
            const uint16_t sign = std::signbit( value ) ? 0x8000u : 0u;
            const double magnitude = std::fabs( double( value ) );
            // The largest half is 2047 x 2^6 = 131008. The next step would be 131072, and 131040
            // is the midpoint, so anything from there on, or a NaN, becomes 0x7fff with the sign
            // set apart.
            if( std::isnan( value ) || magnitude >= 131040.0 )
            {
                return uint16_t( sign | 0x7fffu );
            }
            if( magnitude < std::ldexp( 1.0, -14 ) )
            {
                // The floor drops everything below 2^-37 before rounding to steps of 2^-24, which
                // is 8192 units of 2^-37. Example: 3 x 2^-25 gives 12288 / 8192 = 1.5, a tie,
                // which rounds to even 2, so 0x0002.
                const double cut = std::floor( std::ldexp( magnitude, 37 ) );
                return uint16_t( sign | uint16_t( std::nearbyint( cut / 8192.0 ) ) );
            }
            const int exponent = std::ilogb( magnitude );
            // steps lies in [1024, 2048] after rounding. If it rounds up to 2048, the sum carries
            // into the exponent field. Example: 65520 has ilogb 15 and steps 2047.5, which goes to
            // 2048, and (30 << 10) + 1024 = 0x7c00.
            const double steps = std::nearbyint( std::ldexp( magnitude, 10 - exponent ) );
            return uint16_t( sign | ( ( uint32_t( exponent + 15 ) << 10u ) + uint32_t( steps - 1024.0 ) ) );
        }
    }

    TEST( HalfFloat, KnownValues )
    {
        struct Case
        {
            uint16_t half;
            float value;
        };
        // 0x7c00 decodes to 1024 x 2^(31 - 25) = 65536 and 0x7fff to 131008, because exponent 31
        // carries no special meaning here.
        const Case cases[] = {
            { 0x3c00u, 1.0f },
            { 0xc000u, -2.0f },
            { 0x3555u, 0.333251953125f },
            { 0x7bffu, 65504.0f },
            { 0x0400u, std::ldexp( 1.0f, -14 ) },  // smallest normal
            { 0x03ffu, std::ldexp( 1023.0f, -24 ) },  // largest subnormal
            { 0x0001u, std::ldexp( 1.0f, -24 ) },
            { 0x7c00u, 65536.0f },  // exponent 31 is an ordinary exponent
            { 0x7fffu, 131008.0f },
            { 0xfc00u, -65536.0f },
        };
        for( const Case& c : cases )
        {
            EXPECT_EQ( c.value, toFloat( c.half ) ) << std::hex << c.half;
        }
        EXPECT_EQ( 0.0f, toFloat( 0x0000u ) );
        // ASSERT_EQ treats 0.0 and -0.0 as equal, so the sign of each zero is checked separately
        // with signbit.
        EXPECT_FALSE( std::signbit( toFloat( 0x0000u ) ) );
        EXPECT_EQ( 0.0f, toFloat( 0x8000u ) );
        EXPECT_TRUE( std::signbit( toFloat( 0x8000u ) ) );
    }

    TEST( HalfFloat, EveryHalfMatchesItsDefinition )
    {
        // value = (-1)^sign x (exponent 0: mantissa x 2^-24, else (1024 + mantissa) x 2^(exponent - 25)).
        for( uint32_t half = 0u; half <= 0xffffu; ++half )
        {
            // The loop counter is uint32_t so that the bound 0xffff can be passed. A uint16_t
            // would wrap and never end.
            const uint32_t exponent = ( half >> 10u ) & 0x1fu;
            const uint32_t mantissa = half & 0x3ffu;
            const double magnitude = exponent == 0u ? std::ldexp( double( mantissa ), -24 )
                                                    : std::ldexp( double( 1024u + mantissa ), int( exponent ) - 25 );
            const double expected = ( half & 0x8000u ) != 0u ? -magnitude : magnitude;
            const float value = toFloat( uint16_t( half ) );
            // ASSERT stops at the first mismatching half instead of reporting thousands of
            // failures.
            ASSERT_EQ( expected, double( value ) ) << std::hex << half;
            ASSERT_EQ( ( half & 0x8000u ) != 0u, std::signbit( value ) ) << std::hex << half;
        }
    }
}

namespace quor
{
    TEST( HalfFloat, FloatEdgeValues )
    {
        struct Case
        {
            float value;
            uint16_t half;
        };
        const float infinity = std::numeric_limits< float >::infinity();
        // 0.1f traced through the model: ilogb is -4, so the exponent field is 11 (0x2c00). 0.1 x
        // 2^14 = 1638.4 rounds to 1638, and 1638 - 1024 = 0x266, giving 0x2e66. A NaN's sign
        // survives, so -NaN gives 0xffff.
        const Case cases[] = {
            { 1.0f, 0x3c00u },
            { -2.0f, 0xc000u },
            { 65504.0f, 0x7bffu },
            { 65520.0f, 0x7c00u },  // rounds up into exponent 31, an ordinary exponent
            { 131008.0f, 0x7fffu },
            { 131039.99f, 0x7fffu },
            { 131040.0f, 0x7fffu },
            { -131040.0f, 0xffffu },
            { 1e30f, 0x7fffu },
            { infinity, 0x7fffu },
            { -infinity, 0xffffu },
            { std::numeric_limits< float >::quiet_NaN(), 0x7fffu },
            { -std::numeric_limits< float >::quiet_NaN(), 0xffffu },
            { std::ldexp( 1.0f, -14 ), 0x0400u },
            { std::ldexp( 1.0f, -24 ), 0x0001u },
            { std::ldexp( 1.0f, -25 ), 0x0000u },  // a tie between 0 and the smallest subnormal: to even
            { std::ldexp( 3.0f, -25 ), 0x0002u },  // a tie between 1 and 2: to even
            { std::ldexp( 1.0f, -26 ), 0x0000u },
            { 0.0f, 0x0000u },
            { -0.0f, 0x8000u },
            { std::numeric_limits< float >::denorm_min(), 0x0000u },
            { -std::numeric_limits< float >::denorm_min(), 0x8000u },
            { 1.0f + std::ldexp( 1.0f, -11 ), 0x3c00u },  // tie, to even
            { 1.0f + std::ldexp( 3.0f, -11 ), 0x3c02u },  // tie, to even
            { 1.0f + std::ldexp( 1.0f, -11 ) + std::ldexp( 1.0f, -23 ), 0x3c01u },
            { 0.1f, 0x2e66u },
        };
        for( const Case& c : cases )
        {
            EXPECT_EQ( c.half, toHalf( c.value ) ) << c.value;
        }
    }

    TEST( HalfFloat, EveryHalfComesBackFromItsFloat )
    {
        for( uint32_t half = 0u; half <= 0xffffu; ++half )
        {
            // Every half is exact as a float, so converting back must return the same 16 bits,
            // including 0x8000 for -0.
            ASSERT_EQ( half, toHalf( toFloat( uint16_t( half ) ) ) ) << std::hex << half;
        }
    }

    TEST( HalfFloat, FloatsAcrossTheWholeRangeRoundAsWrittenOut )
    {
        // A prime stride visits every exponent with varied mantissas, both signs, infinities and NaNs included.
        for( uint64_t bits = 0u; bits <= 0xffffffffu; bits += 4099u )
        {
            const float value = floatFromBits( uint32_t( bits ) );
            ASSERT_EQ( referenceHalf( value ), toHalf( value ) ) << std::hex << bits;
        }
        // Every mantissa of the exponents around the subnormal edge, where the cut before the rounding matters.
        for( uint32_t bits = 0x37000000u; bits < 0x38900000u; bits += 7u )
        {
            const float value = floatFromBits( bits );
            ASSERT_EQ( referenceHalf( value ), toHalf( value ) ) << std::hex << bits;
        }
    }

    TEST( HalfFloat, ArrayConversionsMatchTheSingleOnes )
    {
        // 1,003 values: the sixteen-wide loop, then the eight-wide one, then the tail one by one.
        std::vector< float > values;
        for( uint64_t bits = 0u; bits <= 0xffffffffu; bits += 4282133u )
        {
            values.push_back( floatFromBits( uint32_t( bits ) ) );
        }
        // Pads with 0.5 or trims to exactly 1003. That is 62 sixteen-wide groups (992), one
        // eight-wide group and 3 single values.
        values.resize( 1003u, 0.5f );
        std::vector< uint16_t > halves( values.size() );
        convertFloatsToHalves( halves.data(), values.data(), values.size() );
        for( size_t i = 0u; i < values.size(); ++i )
        {
            ASSERT_EQ( toHalf( values[ i ] ), halves[ i ] ) << values[ i ];
        }

        // 0x10007 is 65543 entries, not a multiple of 8. The uint16_t cast wraps, so the last 7
        // entries repeat halves 0 to 6 and also pass through the tail.
        std::vector< uint16_t > allHalves( 0x10007u );
        for( size_t i = 0u; i < allHalves.size(); ++i )
        {
            allHalves[ i ] = uint16_t( i );
        }
        std::vector< float > floats( allHalves.size() );
        convertHalvesToFloats( floats.data(), allHalves.data(), allHalves.size() );
        for( size_t i = 0u; i < allHalves.size(); ++i )
        {
            const float expected = toFloat( allHalves[ i ] );
            // memcmp compares bits, so a wrong sign on a zero would not pass as equal.
            ASSERT_EQ( 0, memcmp( &expected, &floats[ i ], sizeof( float ) ) ) << std::hex << i;
        }
    }

    TEST( HalfFloat, ZeroAndDenormalTests )
    {
        struct Case
        {
            float value;
            bool zero;
            bool denormal;
        };
        // Denormal here means a nonzero float with a zero exponent field, up to 0x007fffff.
        // FLT_MIN is the smallest normal float. Infinity and NaN count as neither zero nor
        // denormal.
        const Case cases[] = {
            { 0.0f, true, false },
            { -0.0f, true, false },
            { std::numeric_limits< float >::denorm_min(), false, true },
            { -std::numeric_limits< float >::denorm_min(), false, true },
            { floatFromBits( 0x007fffffu ), false, true },
            { std::numeric_limits< float >::min(), false, false },
            { 1.0f, false, false },
            { std::numeric_limits< float >::infinity(), false, false },
            { std::numeric_limits< float >::quiet_NaN(), false, false },
        };
        for( const Case& c : cases )
        {
            EXPECT_EQ( c.zero, isZeroFloat( c.value ) ) << c.value;
            EXPECT_EQ( c.denormal, isDenormalFloat( c.value ) ) << c.value;
        }
    }
}

namespace quor
{
    // The single conversions take the processor's instructions where it has them; they must answer what the
    // portable conversions answer for every half and across the float range (the edges of the processor's range,
    // subnormals, saturation, infinities and NaNs included).
    TEST( HalfFloat, SingleConversionsMatchThePortableOnes )
    {
        for( uint32_t half = 0u; half <= 0xffffu; ++half )
        {
            float inline_ = 0.0f;
            float portable = 0.0f;
            convertHalfToFloat( &inline_, uint16_t( half ) );
            halffloat::convertHalfToFloatPortable( &portable, uint16_t( half ) );
            // Compared by bits, so signed zeros must agree exactly.
            ASSERT_EQ( 0, memcmp( &inline_, &portable, sizeof( float ) ) ) << half;
        }
        for( uint64_t bits = 0u; bits <= 0xffffffffu; bits += 2039u )
        {
            // Alongside each strided pattern, four fixed patterns are rechecked: 0x477ff000 is
            // 65520 (rounds into exponent 31) with 0x477fefff just below it, and 0x38800000 is
            // 2^-14 (the smallest normal half) with 0x387fffff just below it.
            for( const uint32_t nearby : { uint32_t( bits ), 0x477fefffu, 0x477ff000u, 0x38800000u, 0x387fffffu } )
            {
                float value;
                memcpy( &value, &nearby, sizeof( value ) );
                uint16_t inline_ = 0u;
                uint16_t portable = 0u;
                convertFloatToHalf( &inline_, value );
                halffloat::convertFloatToHalfPortable( &portable, value );
                ASSERT_EQ( portable, inline_ ) << nearby;
            }
        }
    }
}
