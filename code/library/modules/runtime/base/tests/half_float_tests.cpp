#include "base/sources/global/half_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace quor
{
    namespace
    {
        float toFloat( uint16_t half )
        {
            float value = -1.0f;
            convertHalfToFloat( &value, half );
            return value;
        }
    }

    TEST( HalfFloat, KnownValues )
    {
        struct Case
        {
            uint16_t half;
            float value;
        };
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
        EXPECT_FALSE( std::signbit( toFloat( 0x0000u ) ) );
        EXPECT_EQ( 0.0f, toFloat( 0x8000u ) );
        EXPECT_TRUE( std::signbit( toFloat( 0x8000u ) ) );
    }

    TEST( HalfFloat, EveryHalfMatchesItsDefinition )
    {
        // value = (-1)^sign x (exponent 0: mantissa x 2^-24, else (1024 + mantissa) x 2^(exponent - 25)).
        for( uint32_t half = 0u; half <= 0xffffu; ++half )
        {
            const uint32_t exponent = ( half >> 10u ) & 0x1fu;
            const uint32_t mantissa = half & 0x3ffu;
            const double magnitude = exponent == 0u ? std::ldexp( double( mantissa ), -24 )
                                                    : std::ldexp( double( 1024u + mantissa ), int( exponent ) - 25 );
            const double expected = ( half & 0x8000u ) != 0u ? -magnitude : magnitude;
            const float value = toFloat( uint16_t( half ) );
            ASSERT_EQ( expected, double( value ) ) << std::hex << half;
            ASSERT_EQ( ( half & 0x8000u ) != 0u, std::signbit( value ) ) << std::hex << half;
        }
    }
}
