#pragma once

#include <cstdint>
#include <cstring>

#if defined( __x86_64__ )
#include <emmintrin.h>
#endif

namespace quor
{
    // Four equal 32-bit lanes, loaded as one aligned 16-byte value by the four-at-a-time half-float conversions.
    struct alignas( 16 ) HalfFloatConstants
    {
        uint32_t lanes[ 4 ];
    };
    static_assert( sizeof( HalfFloatConstants ) == 16u && alignof( HalfFloatConstants ) == 16u );

    // Compile-time constants (internal linkage: every source file that includes this holds its own copy), complete
    // before main without set-up code. The scalar conversions carry the same numbers as immediates.
    constexpr HalfFloatConstants HalfFloatSignBit = { { 0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u } };
    constexpr HalfFloatConstants HalfFloatFloatMagnitudeMask = {
        { 0x7fffffffu, 0x7fffffffu, 0x7fffffffu, 0x7fffffffu } };
    // 2^-14 as a float, the smallest normal half: smaller magnitudes become half subnormals.
    constexpr HalfFloatConstants HalfFloatSmallestNormal = { { 0x38800000u, 0x38800000u, 0x38800000u, 0x38800000u } };
    // -(112 << 23): added to a float's bits it moves the exponent from bias 127 to bias 15.
    constexpr HalfFloatConstants HalfFloatRebiasExponent = { { 0xC8000000u, 0xC8000000u, 0xC8000000u, 0xC8000000u } };
    // Added before the 13 low mantissa bits are dropped.
    constexpr HalfFloatConstants HalfFloatRoundingIncrement = { { 0xfffu, 0xfffu, 0xfffu, 0xfffu } };
    // Half magnitude mask, and the saturated half magnitude.
    constexpr HalfFloatConstants HalfFloatHalfMagnitudeMask = { { 0x7fffu, 0x7fffu, 0x7fffu, 0x7fffu } };
    constexpr HalfFloatConstants HalfFloatMantissaMask = { { 0x3ffu, 0x3ffu, 0x3ffu, 0x3ffu } };
    constexpr HalfFloatConstants HalfFloatExponentMask = { { 0x1fu, 0x1fu, 0x1fu, 0x1fu } };
    // The difference of the two exponent biases (127 - 15).
    constexpr HalfFloatConstants HalfFloatExponentBiasDifference = { { 112u, 112u, 112u, 112u } };

    namespace halffloat
    {
        // Set before main where the processor converts halves itself (F16C); until then, and without it, the
        // portable conversions below serve alone.
        extern const bool g_hasF16c;
        // The processor's conversions folded into the range checks of the inline conversions, so that one compare
        // decides both: the span of float magnitude bits from 2^-14 on that it converts like we do (doubled: the
        // check shifts the sign out instead of masking it), and the bound of the half exponent bits below which it
        // does; both 0 without F16C (and before main).
        extern const uint32_t g_f16cFloatSpan;
        extern const uint32_t g_f16cHalfExponentBound;

        void convertHalfToFloatPortable( float* pOut, uint16_t half );
        void convertFloatToHalfPortable( uint16_t* pOut, float value );
    }

    // A half {sign bit 15, exponent bits 10-14 with bias 15, mantissa bits 0-9} as a float. Exponent 31 is an
    // ordinary exponent (0x7C00 is 65,536, 0x7FFF the largest value, 131,008): halves have no infinities or NaNs.
    // Inline: where the processor's conversion gives the same float (every half but those of exponent 31, which
    // it takes for infinities and NaNs) it is one instruction, written out so that no caller needs F16C enabled.
    inline void convertHalfToFloat( float* pOut, uint16_t half )
    {
#if defined( __x86_64__ )
        if( uint32_t( half & 0x7c00u ) < halffloat::g_f16cHalfExponentBound )
        {
            __m128 converted;
            __asm__( "vcvtph2ps %1, %0" : "=x"( converted ) : "x"( _mm_cvtsi32_si128( half ) ) );
            *pOut = _mm_cvtss_f32( converted );
            return;
        }
#endif
        halffloat::convertHalfToFloatPortable( pOut, half );
    }

    // The nearest half, ties to even on the 13 dropped mantissa bits. Magnitudes from 131,040 on, infinities and
    // NaNs saturate to 0x7FFF with their sign; below 2^-14 the mantissa is first shifted down to the subnormal grid
    // (bits below 2^-37 are dropped before the rounding), and below 2^-25 the result is a signed zero.
    // Inline like the other direction: for magnitudes from 2^-14 up to (not including) 65,520 the processor's
    // round-to-nearest-even conversion gives the same half; above, its halves would be infinities, below it
    // rounds subnormals from every bit, so those take the portable path.
    inline void convertFloatToHalf( uint16_t* pOut, float value )
    {
#if defined( __x86_64__ )
        uint32_t bits;
        memcpy( &bits, &value, sizeof( bits ) );
        // Doubling drops the sign, so the range check is one address computation and one compare.
        if( bits * 2u - 0x71000000u < halffloat::g_f16cFloatSpan )
        {
            // Converted and stored straight from the vector register: no trip through a general register.
            __m128i converted;
            __asm__( "vcvtps2ph $0, %2, %1\n\tvpextrw $0, %1, %0"
                     : "=m"( *pOut ), "=&x"( converted )
                     : "x"( value ) );
            return;
        }
#endif
        halffloat::convertFloatToHalfPortable( pOut, value );
    }

    // The same conversions over arrays, four values at a time; results are identical to the single conversions.
    void convertHalvesToFloats( float* pOut, const uint16_t* pHalves, uint64_t count );
    void convertFloatsToHalves( uint16_t* pOut, const float* pValues, uint64_t count );

    // True for +0.0 and -0.0 only: every exponent and mantissa bit clear.
    bool isZeroFloat( float value );
    // True when the exponent bits are all zero and the mantissa is not.
    bool isDenormalFloat( float value );
}
