/*
 * Checks the packed 32-bit color helpers against exact hand-worked values, and the float RGB and
 * HSV conversions within small tolerances. In packed colors red is the lowest byte and alpha the
 * highest; for example, 0x800000ff is red at half alpha. Hue is in radians, in the range [0, 2π).
 * The tests also cover interpolation along the shorter hue arc, computeLinearMapping and
 * integerSquareRoot.
 */
#include "base/sources/global/color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace quor
{
    TEST( Color, PackedChannelArithmetic )
    {
        struct Case
        {
            const char* pWhat;
            Color result;
            Color expected;
        };
        // Worked values: half of 0xff is 127.5 and becomes 0x7f; a quarter of the way from 0x40 to
        // 0xc0 adds 0x20 to give 0x60; 0x80 + 0x90 saturates at 0xff; 3 × 0x55 = 255, so the
        // expected 1 requires division by 255; premultiplying with alpha 0x80 turns 0x80 into 0x40
        // (16384 / 255 ≈ 64.25); scaling by 1.5 turns 0x10 into 0x18, and the alpha channel is
        // scaled as well.
        const Case cases[] = {
            { "lerp half way", lerpColor( 0x000000ffu, 0x0000ff00u, 0.5f ), 0x00007f7fu },
            { "lerp t 0 exact", lerpColor( 0x12345678u, 0x9abcdef0u, 0.0f ), 0x12345678u },
            { "lerp t 1 exact", lerpColor( 0x12345678u, 0x9abcdef0u, 1.0f ), 0x9abcdef0u },
            { "lerp beyond 1 clamps", lerpColor( 0x00000080u, 0x000000ffu, 3.0f ), 0x000000ffu },
            { "lerp below 0 clamps", lerpColor( 0x00000080u, 0x000000ffu, -3.0f ), 0x00000000u },
            { "lerp quarter", lerpColor( 0x40404040u, 0xc0c0c0c0u, 0.25f ), 0x60606060u },
            { "add saturates", addColorsSaturated( 0x80f01001u, 0x90202002u ), 0xffff3003u },
            { "multiply", multiplyColors( 0xff80ff10u, 0x80ff00ffu ), 0x80800010u },
            { "multiply rounds down", multiplyColors( 0x00000003u, 0x00000055u ), 0x00000001u },
            { "premultiply", premultiplyAlpha( 0x80ff8040u ), 0x80804020u },
            { "premultiply opaque", premultiplyAlpha( 0xff123456u ), 0xff123456u },
            { "premultiply transparent", premultiplyAlpha( 0x00123456u ), 0x00000000u },
            { "scale", scaleColor( 0x80402010u, 1.5f ), 0xc0603018u },
            { "scale saturates", scaleColor( 0x80402010u, 4.0f ), 0xffff8040u },
            { "scale negative", scaleColor( 0x80402010u, -1.0f ), 0x00000000u },
        };
        for( const Case& c : cases )
        {
            EXPECT_EQ( c.expected, c.result ) << c.pWhat;
        }
    }

    TEST( Color, RgbToHsvMatchesPythonsColorsys )
    {
        // python3: colorsys.rgb_to_hsv, hue times 2 pi.
        struct Case
        {
            ColorRgb rgb;
            ColorHsv hsv;
        };
        const Case cases[] = {
            { { 1.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 1.0f } },
            { { 0.0f, 1.0f, 0.0f }, { 2.0943951f, 1.0f, 1.0f } },
            { { 0.0f, 0.0f, 1.0f }, { 4.1887902f, 1.0f, 1.0f } },
            { { 1.0f, 1.0f, 0.0f }, { 1.0471976f, 1.0f, 1.0f } },
            { { 0.2f, 0.4f, 0.6f }, { 3.6651914f, 0.6666667f, 0.6f } },
            { { 0.9f, 0.1f, 0.5f }, { 5.7595865f, 0.8888889f, 0.9f } },
            { { 0.5f, 0.5f, 0.5f }, { 0.0f, 0.0f, 0.5f } },
            { { 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f } },
            { { 0.3f, 0.7f, 0.2f }, { 1.8849556f, 0.7142857f, 0.7f } },
        };
        for( const Case& c : cases )
        {
            ColorHsv hsv;
            convertColorRgbToHsv( &hsv, c.rgb );
            // Expected hues are colorsys hues times 2π; for example, pure green is 2π / 3 ≈
            // 2.0943951. Gray and black have saturation 0, and their hue is 0.
            EXPECT_NEAR( c.hsv.hue, hsv.hue, 2e-6f ) << c.rgb.red << " " << c.rgb.green << " " << c.rgb.blue;
            EXPECT_NEAR( c.hsv.saturation, hsv.saturation, 1e-6f );
            EXPECT_NEAR( c.hsv.value, hsv.value, 1e-6f );

            // And back again.
            ColorRgb rgb;
            // Converting back must reproduce the input within 2e-6 per channel.
            convertHsvToColorRgb( &rgb, hsv );
            EXPECT_NEAR( c.rgb.red, rgb.red, 2e-6f );
            EXPECT_NEAR( c.rgb.green, rgb.green, 2e-6f );
            EXPECT_NEAR( c.rgb.blue, rgb.blue, 2e-6f );
        }
    }

    TEST( Color, HsvToPackedAndBack )
    {
        EXPECT_EQ( 0x800000ffu, convertHsvToRgba8( ColorHsv{ 0.0f, 1.0f, 1.0f }, 0.5f ) );
        EXPECT_EQ( 0xff00ff00u, convertHsvToRgba8( ColorHsv{ 2.0943951f, 1.0f, 1.0f }, 1.0f ) );
        // Saturation 0 gives gray whatever the hue, and value 0.5 gives 0x80 in each color
        // channel.
        EXPECT_EQ( 0x00808080u, convertHsvToRgba8( ColorHsv{ 1.0f, 0.0f, 0.5f }, 0.0f ) );

        ColorHsv hsv;
        float alpha = -1.0f;
        // 0x33ff0000 is pure blue with alpha byte 0x33 = 51, and 51 / 255 = 0.2; blue's hue is 4π
        // / 3.
        convertRgba8ToHsv( &hsv, &alpha, 0x33ff0000u );
        EXPECT_NEAR( 4.1887902f, hsv.hue, 1e-6f );
        EXPECT_FLOAT_EQ( 1.0f, hsv.saturation );
        EXPECT_FLOAT_EQ( 1.0f, hsv.value );
        EXPECT_FLOAT_EQ( 0.2f, alpha );
    }

    TEST( Color, HsvInterpolationTakesTheShorterWay )
    {
        struct Case
        {
            float fromHue;
            float toHue;
            float t;
            float expected;
        };
        // From 6 to 0.5 the short way crosses 2π: the distance is 0.5 + 2π − 6 ≈ 0.7832, half of
        // it is ≈ 0.3916, and 6 + 0.3916 − 2π ≈ 0.1084 after wrapping.
        const Case cases[] = {
            { 6.0f, 0.5f, 0.5f, 0.10840774f },  // through 2 pi
            { 0.5f, 6.0f, 0.5f, 0.10840774f },
            { 1.0f, 2.0f, 0.25f, 1.25f },
            { 2.0f, 1.0f, 0.25f, 1.75f },
            { 0.5f, 6.0f, 1.0f, 6.0f },
            { 6.0f, 0.5f, 1.0f, 0.5f },
        };
        for( const Case& c : cases )
        {
            ColorHsv out;
            lerpHsv( &out, ColorHsv{ c.fromHue, 0.2f, 1.0f }, ColorHsv{ c.toHue, 0.6f, 0.0f }, c.t );
            EXPECT_NEAR( c.expected, out.hue, 2e-6f ) << c.fromHue << " to " << c.toHue;
            EXPECT_GE( out.hue, 0.0f );
            EXPECT_LT( out.hue, 6.2831855f );
            // Saturation and value interpolate straight, with no wrapping.
            EXPECT_FLOAT_EQ( 0.2f + 0.4f * c.t, out.saturation );
            EXPECT_FLOAT_EQ( 1.0f - c.t, out.value );
        }

        // Red to blue goes through magenta (hue 5 pi / 3), not through green.
        EXPECT_EQ( 0x80ff00ffu, lerpColorHsv( 0x000000ffu, 0xffff0000u, 0.5f ) );
        // At t = 0 the start color comes back exactly.
        EXPECT_EQ( 0x000000ffu, lerpColorHsv( 0x000000ffu, 0xffff0000u, 0.0f ) );

        ColorRgb rgb;
        // Red at hue 0 and green at 2π / 3 meet half way at π / 3, which is yellow (1, 1, 0).
        lerpColorRgbHsv( &rgb, ColorRgb{ 1.0f, 0.0f, 0.0f }, ColorRgb{ 0.0f, 1.0f, 0.0f }, 0.5f );
        EXPECT_NEAR( 1.0f, rgb.red, 1e-6f );
        EXPECT_NEAR( 1.0f, rgb.green, 1e-6f );
        EXPECT_NEAR( 0.0f, rgb.blue, 1e-6f );

        ColorRgba rgba;
        // Blue at 4π / 3 and green at 2π / 3 meet at π, which is cyan; alpha interpolates straight
        // to 0.5.
        lerpColorRgbaHsv( &rgba, ColorRgba{ 0.0f, 0.0f, 1.0f, 0.0f }, ColorRgba{ 0.0f, 1.0f, 0.0f, 1.0f }, 0.5f );
        EXPECT_NEAR( 0.0f, rgba.red, 1e-6f );
        EXPECT_NEAR( 1.0f, rgba.green, 1e-6f );
        EXPECT_NEAR( 1.0f, rgba.blue, 1e-6f );
        EXPECT_FLOAT_EQ( 0.5f, rgba.alpha );
    }

    TEST( Color, LinearMappingAndIntegerSquareRoot )
    {
        float slope = 0.0f;
        float offset = 0.0f;
        // Maps 2 to 10 and 6 to 2: the slope is (2 − 10) / (6 − 2) = −2, and the offset is 10 + 2
        // × 2 = 14.
        computeLinearMapping( &slope, &offset, 2.0f, 6.0f, 10.0f, 2.0f );
        EXPECT_FLOAT_EQ( -2.0f, slope );
        EXPECT_FLOAT_EQ( 14.0f, offset );

        // The values bracket perfect squares and the 32-bit limits; 4294836225 is 65535², and
        // 65536² no longer fits in 32 bits.
        const uint32_t values[] = { 0u, 1u, 2u, 3u, 4u, 15u, 16u, 17u, 99u, 100u, 65535u, 65536u,
                                    16777215u, 16777217u, 4294836224u, 4294836225u, 4294967295u };
        for( uint32_t value : values )
        {
            // root is held in 64 bits so that (root + 1)² for root 65535, which is 2³², does not
            // overflow.
            const uint64_t root = integerSquareRoot( value );
            EXPECT_LE( root * root, value ) << value;
            EXPECT_GT( ( root + 1u ) * ( root + 1u ), value ) << value;
        }
        EXPECT_EQ( 65535u, integerSquareRoot( 4294967295u ) );
    }
}
