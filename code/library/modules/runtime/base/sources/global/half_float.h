#pragma once

#include <cstdint>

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

    // A half {sign bit 15, exponent bits 10-14 with bias 15, mantissa bits 0-9} as a float. Exponent 31 is an
    // ordinary exponent (0x7C00 is 65,536, 0x7FFF the largest value, 131,008): halves have no infinities or NaNs.
    void convertHalfToFloat( float* pOut, uint16_t half );

    // The nearest half, ties to even on the 13 dropped mantissa bits. Magnitudes from 131,040 on, infinities and
    // NaNs saturate to 0x7FFF with their sign; below 2^-14 the mantissa is first shifted down to the subnormal grid
    // (bits below 2^-37 are dropped before the rounding), and below 2^-25 the result is a signed zero.
    void convertFloatToHalf( uint16_t* pOut, float value );

    // The same conversions over arrays, four values at a time; results are identical to the single conversions.
    void convertHalvesToFloats( float* pOut, const uint16_t* pHalves, uint64_t count );
    void convertFloatsToHalves( uint16_t* pOut, const float* pValues, uint64_t count );

    // True for +0.0 and -0.0 only: every exponent and mantissa bit clear.
    bool isZeroFloat( float value );
    // True when the exponent bits are all zero and the mantissa is not.
    bool isDenormalFloat( float value );
}
