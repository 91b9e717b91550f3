/*
 * Implements colour arithmetic on packed 32-bit colours and conversions between RGB and HSV. A
 * packed Color keeps red in the lowest byte, then green, blue and alpha, which getChannel reads
 * and packChannels builds. Byte results pass through truncateToByte, which holds them to [0, 255]
 * so that no value spills into the next channel. Hue is in radians. The HSV blends convert both
 * ends to HSV, mix them with lerpHsv along the shorter way round the hue circle, and convert the
 * result back.
 */
#include "base/sources/global/color.h"

#include <cmath>

namespace quor
{
    namespace
    {
        constexpr float Pi = 3.1415927f;
        constexpr float TwoPi = 6.2831855f;

        uint32_t getChannel( Color color, uint32_t index )
        {
            return ( color >> ( 8u * index ) ) & 0xffu;
        }

        // trunc( x ) in [0, 255]; NaN gives 0.
        uint32_t truncateToByte( float x )
        {
            // Written as !( x > 0 ) so that NaN, zero and negatives all give 0; 254.9 gives 254.
            if( !( x > 0.0f ) )
            {
                return 0u;
            }
            return x >= 255.0f ? 255u : uint32_t( x );
        }

        // trunc( x x 255 + 0.5 ) of a channel in [0, 1].
        uint32_t roundChannelToByte( float x )
        {
            // Adding 0.5 rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128.
            return truncateToByte( x * 255.0f + 0.5f );
        }

        Color packChannels( uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha )
        {
            return red | ( green << 8u ) | ( blue << 16u ) | ( alpha << 24u );
        }

        float clampUnit( float x )
        {
            return x < 0.0f ? 0.0f : ( x > 1.0f ? 1.0f : x );
        }
    }

    Color lerpColor( Color a, Color b, float t )
    {
        // The endpoints are answered exactly. Between them each channel truncates, so blending 0
        // and 255 at t = 0.5 gives 127.
        if( t == 0.0f )
        {
            return a;
        }
        if( t == 1.0f )
        {
            return b;
        }
        Color result = 0u;
        for( uint32_t channel = 0u; channel < 4u; ++channel )
        {
            const float ca = float( getChannel( a, channel ) );
            const float cb = float( getChannel( b, channel ) );
            result |= truncateToByte( ( cb - ca ) * t + ca ) << ( 8u * channel );
        }
        return result;
    }

    Color addColorsSaturated( Color a, Color b )
    {
        Color result = 0u;
        for( uint32_t channel = 0u; channel < 4u; ++channel )
        {
            // 200 + 100 saturates to 255 in that channel alone.
            const uint32_t sum = getChannel( a, channel ) + getChannel( b, channel );
            result |= ( sum > 255u ? 255u : sum ) << ( 8u * channel );
        }
        return result;
    }

    Color multiplyColors( Color a, Color b )
    {
        Color result = 0u;
        for( uint32_t channel = 0u; channel < 4u; ++channel )
        {
            // Channels act as fractions of 255 and the product truncates: 128 × 128 / 255 gives
            // 64.
            result |= ( getChannel( a, channel ) * getChannel( b, channel ) / 255u ) << ( 8u * channel );
        }
        return result;
    }

    Color premultiplyAlpha( Color color )
    {
        // Alpha is kept as it is, and the colour channels are scaled by alpha / 255, so red 255 at
        // alpha 128 becomes 128.
        const uint32_t alpha = getChannel( color, 3u );
        return packChannels( getChannel( color, 0u ) * alpha / 255u, getChannel( color, 1u ) * alpha / 255u,
                             getChannel( color, 2u ) * alpha / 255u, alpha );
    }

    Color scaleColor( Color color, float factor )
    {
        Color result = 0u;
        for( uint32_t channel = 0u; channel < 4u; ++channel )
        {
            // Alpha is scaled along with the colour channels; a channel of 200 with factor 2 is
            // held to 255.
            result |= truncateToByte( float( getChannel( color, channel ) ) * factor ) << ( 8u * channel );
        }
        return result;
    }

    Color convertHsvToRgba8( const ColorHsv& hsv, float alpha )
    {
        float red;
        float green;
        float blue;
        convertHsvToRgb( &red, &green, &blue, hsv );
        // Values outside [0, 1] are held to their byte rather than spilling into the neighbouring channel.
        return packChannels( roundChannelToByte( red ), roundChannelToByte( green ), roundChannelToByte( blue ),
                             roundChannelToByte( alpha ) );
    }

    void convertHsvToRgb( float* pRed, float* pGreen, float* pBlue, const ColorHsv& hsv )
    {
        // Each sector spans pi / 3 of hue, and f is the position within it. With hue pi / 2,
        // saturation 1 and value 1: h = 1.5, sector 1, f = 0.5, q = 0.5, giving red 0.5, green 1,
        // blue 0.
        const float h = hsv.hue * 0.95492965f;  // 3 / pi: sixths of the circle
        const int32_t sector = int32_t( h );
        const float f = h - float( sector );
        const float s = hsv.saturation;
        const float v = hsv.value;
        const float p = ( 1.0f - s ) * v;
        const float q = ( 1.0f - f * s ) * v;
        const float t = ( 1.0f - ( 1.0f - f ) * s ) * v;
        switch( sector )
        {
            case 0: *pRed = v; *pGreen = t; *pBlue = p; break;
            case 1: *pRed = q; *pGreen = v; *pBlue = p; break;
            case 2: *pRed = p; *pGreen = v; *pBlue = t; break;
            case 3: *pRed = p; *pGreen = q; *pBlue = v; break;
            case 4: *pRed = t; *pGreen = p; *pBlue = v; break;
            // The default branch serves sector 5 and any sector outside 0 to 5.
            default: *pRed = v; *pGreen = p; *pBlue = q; break;
        }
    }

    void convertHsvToColorRgb( ColorRgb* pOut, const ColorHsv& hsv )
    {
        convertHsvToRgb( &pOut->red, &pOut->green, &pOut->blue, hsv );
    }

    void convertRgbToHsv( ColorHsv* pOut, float red, float green, float blue )
    {
        const float maximum = std::fmax( red, std::fmax( green, blue ) );
        const float minimum = std::fmin( red, std::fmin( green, blue ) );
        const float delta = maximum - minimum;
        float hue = 0.0f;
        // Greys get hue 0. Otherwise the hue is found in sixths from the largest channel and
        // turned into radians. For red 1, green 0, blue 0.5: (0 − 0.5) / 1 = −0.5 sixths, times pi
        // / 3 gives −0.52, plus 2 pi gives 5.76.
        if( maximum != minimum )
        {
            if( maximum == red )
            {
                hue = ( green - blue ) / delta;
            }
            else if( maximum == green )
            {
                hue = ( blue - red ) / delta + 2.0f;
            }
            else
            {
                hue = ( red - green ) / delta + 4.0f;
            }
            hue *= 1.0471976f;  // pi / 3
            if( hue < 0.0f )
            {
                hue += TwoPi;
            }
        }
        pOut->hue = hue;
        // Black gets saturation 0 instead of a division by zero.
        pOut->saturation = maximum != 0.0f ? delta / maximum : 0.0f;
        pOut->value = maximum;
    }

    void convertColorRgbToHsv( ColorHsv* pOut, const ColorRgb& color )
    {
        convertRgbToHsv( pOut, color.red, color.green, color.blue );
    }

    void convertRgba8ToHsv( ColorHsv* pOut, float* pAlpha, Color color )
    {
        const float scale = 0.003921569f;  // 1 / 255
        convertRgbToHsv( pOut, float( getChannel( color, 0u ) ) * scale, float( getChannel( color, 1u ) ) * scale,
                         float( getChannel( color, 2u ) ) * scale );
        *pAlpha = float( getChannel( color, 3u ) ) / 255.0f;
    }

    void lerpHsv( ColorHsv* pOut, const ColorHsv& from, const ColorHsv& to, float t )
    {
        float a = to.hue;
        const float b = from.hue;
        float hue;
        // Hue moves the shorter way round the circle. It goes forward when the target is ahead by
        // at most pi, goes through 0 when the target is behind by more than pi (by adding 2 pi to
        // the target), and otherwise runs backward from the start plus 2 pi. From 0.2 to 6.0 at t
        // = 0.5: 6.483 + (6.0 − 6.483) × 0.5 = 6.24.
        if( a > b && a - b <= Pi )
        {
            hue = ( a - b ) * t + b;
        }
        else if( a <= b )
        {
            if( b - a > Pi )
            {
                a += TwoPi;
            }
            hue = ( a - b ) * t + b;
        }
        else
        {
            hue = b + TwoPi + ( a - ( b + TwoPi ) ) * t;
        }
        // One step of 2 pi handles ordinary overshoot; fmod then covers a t far outside [0, 1] or
        // input hues outside [0, 2 pi).
        if( hue < 0.0f )
        {
            hue += TwoPi;
        }
        else if( hue >= TwoPi )
        {
            hue -= TwoPi;
        }
        if( hue < 0.0f || hue >= TwoPi )
        {
            hue = std::fmod( hue, TwoPi );
            if( hue < 0.0f )
            {
                hue += TwoPi;
            }
        }
        pOut->hue = hue;
        // Saturation and value are blended linearly and are not clamped.
        pOut->saturation = ( to.saturation - from.saturation ) * t + from.saturation;
        pOut->value = ( to.value - from.value ) * t + from.value;
    }

    Color lerpColorHsv( Color a, Color b, float t )
    {
        ColorHsv from;
        ColorHsv to;
        float alphaFrom;
        float alphaTo;
        convertRgba8ToHsv( &from, &alphaFrom, a );
        convertRgba8ToHsv( &to, &alphaTo, b );
        ColorHsv mixed;
        lerpHsv( &mixed, from, to, t );
        float red;
        float green;
        float blue;
        convertHsvToRgb( &red, &green, &blue, mixed );
        // Alpha is blended linearly, and every channel is clamped to [0, 1] before rounding.
        const float alpha = ( alphaTo - alphaFrom ) * t + alphaFrom;
        return packChannels( roundChannelToByte( clampUnit( red ) ), roundChannelToByte( clampUnit( green ) ),
                             roundChannelToByte( clampUnit( blue ) ), roundChannelToByte( clampUnit( alpha ) ) );
    }

    void lerpColorRgbHsv( ColorRgb* pOut, const ColorRgb& from, const ColorRgb& to, float t )
    {
        ColorHsv fromHsv;
        ColorHsv toHsv;
        convertColorRgbToHsv( &fromHsv, from );
        convertColorRgbToHsv( &toHsv, to );
        ColorHsv mixed;
        lerpHsv( &mixed, fromHsv, toHsv, t );
        convertHsvToColorRgb( pOut, mixed );
    }

    void lerpColorRgbaHsv( ColorRgba* pOut, const ColorRgba& from, const ColorRgba& to, float t )
    {
        ColorHsv fromHsv;
        ColorHsv toHsv;
        convertRgbToHsv( &fromHsv, from.red, from.green, from.blue );
        convertRgbToHsv( &toHsv, to.red, to.green, to.blue );
        ColorHsv mixed;
        lerpHsv( &mixed, fromHsv, toHsv, t );
        convertHsvToRgb( &pOut->red, &pOut->green, &pOut->blue, mixed );
        // Unlike lerpColorHsv, nothing here is clamped.
        pOut->alpha = from.alpha + ( to.alpha - from.alpha ) * t;
    }

    void computeLinearMapping( float* pSlope, float* pOffset, float x0, float x1, float y0, float y1 )
    {
        // Gives the line through (x0, y0) and (x1, y1): from (0, 2) to (10, 4), the slope is 0.2
        // and the offset 2.
        const float slope = ( y1 - y0 ) / ( x1 - x0 );
        *pSlope = slope;
        *pOffset = y0 - slope * x0;
    }

    uint32_t integerSquareRoot( uint32_t value )
    {
        // The single-precision root is off by one near large squares (value 2^32 - 1 gives 65,536): correct it.
        uint64_t root = uint64_t( std::floor( std::sqrt( float( value ) ) ) );
        // root is 64-bit so that (root + 1) squared can reach 65,536 squared, which is 2^32,
        // without wrapping. For 24 the float root is 4.899, floored to 4, and since 16 ≤ 24 < 25
        // the answer stays 4.
        while( root * root > value )
        {
            --root;
        }
        while( ( root + 1u ) * ( root + 1u ) <= value )
        {
            ++root;
        }
        return uint32_t( root );
    }
}
