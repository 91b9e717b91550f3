#pragma once

#include <cstdint>

namespace quor
{
    // Packed 8-bit channels: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
    using Color = uint32_t;

    // Channels in [0, 1].
    struct ColorRgb
    {
        float red;
        float green;
        float blue;
    };

    struct ColorRgba
    {
        float red;
        float green;
        float blue;
        float alpha;
    };

    // Hue in radians in [0, 2 pi).
    struct ColorHsv
    {
        float hue;
        float saturation;
        float value;
    };

    static_assert( sizeof( Color ) == 4u );
    static_assert( sizeof( ColorRgb ) == 12u && alignof( ColorRgb ) == 4u );
    static_assert( sizeof( ColorRgba ) == 16u && sizeof( ColorHsv ) == 12u );

    // t == 0 gives a and t == 1 gives b exactly; otherwise per channel trunc( ( cb - ca ) x t + ca ) in [0, 255].
    Color lerpColor( Color a, Color b, float t );
    Color addColorsSaturated( Color a, Color b );
    // Per channel ca x cb / 255, rounded down.
    Color multiplyColors( Color a, Color b );
    // Red, green and blue become c x alpha / 255 (rounded down); alpha is kept.
    Color premultiplyAlpha( Color color );
    // Each of the four channels becomes trunc( c x factor ) in [0, 255].
    Color scaleColor( Color color, float factor );

    // Channels and alpha as trunc( x x 255 + 0.5 ), not clamped.
    Color convertHsvToRgba8( const ColorHsv& hsv, float alpha );
    void convertHsvToRgb( float* pRed, float* pGreen, float* pBlue, const ColorHsv& hsv );
    void convertHsvToColorRgb( ColorRgb* pOut, const ColorHsv& hsv );
    void convertRgbToHsv( ColorHsv* pOut, float red, float green, float blue );
    void convertColorRgbToHsv( ColorHsv* pOut, const ColorRgb& color );
    void convertRgba8ToHsv( ColorHsv* pOut, float* pAlpha, Color color );

    // Hue the shorter way round the circle, saturation and value linearly.
    void lerpHsv( ColorHsv* pOut, const ColorHsv& from, const ColorHsv& to, float t );
    Color lerpColorHsv( Color a, Color b, float t );
    void lerpColorRgbHsv( ColorRgb* pOut, const ColorRgb& from, const ColorRgb& to, float t );
    void lerpColorRgbaHsv( ColorRgba* pOut, const ColorRgba& from, const ColorRgba& to, float t );

    // The line through ( x0, y0 ) and ( x1, y1 ): y = slope x + offset.
    void computeLinearMapping( float* pSlope, float* pOffset, float x0, float x1, float y0, float y1 );
    // floor( sqrt( value ) ), taken in single precision.
    uint32_t integerSquareRoot( uint32_t value );
}
