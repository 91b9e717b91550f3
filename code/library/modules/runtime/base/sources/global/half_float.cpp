/*
 * Converts between IEEE half-precision bits and 32-bit floats, one value at a time in portable
 * code and in bulk with SSE2 and AVX2 lanes. Each bulk function takes the AVX2 loop first when the
 * processor has AVX2 (checked once), then SSE2 steps for what is left, then the single-value
 * converters for the last few values. Each stage starts at the index the previous stage reached.
 * The vector kernels repeat the portable steps, with masks and selects in place of branches. F16C
 * support is detected once at static initialisation, together with two bounds derived from it.
 */
#include "base/sources/global/half_float.h"

#include <cstring>

#if defined( __SSE2__ )
#include <emmintrin.h>
#endif
#if defined( __x86_64__ )
#include <cpuid.h>
#include <immintrin.h>
#define QUOR_HALF_FLOAT_AVX2 1
#endif

namespace quor
{
    namespace
    {
        uint32_t floatBits( float value )
        {
            uint32_t bits;
            memcpy( &bits, &value, sizeof( bits ) );
            return bits;
        }

#if defined( __SSE2__ )
        __m128i loadConstant( const HalfFloatConstants& constant )
        {
            // _mm_load_si128 needs constant.lanes on a 16-byte boundary.
            return _mm_load_si128( reinterpret_cast< const __m128i* >( constant.lanes ) );
        }

        // Four halves (in the low 16 bits of each lane) to four floats.
        __m128 convertFourHalves( __m128i halves )
        {
            // The sign moves from bit 15 of the half to bit 31 of the float.
            const __m128i sign = _mm_slli_epi32( _mm_and_si128( halves, _mm_set1_epi32( 0x8000 ) ), 16 );
            const __m128i mantissa = _mm_and_si128( halves, loadConstant( HalfFloatMantissaMask ) );
            const __m128i exponent = _mm_and_si128( _mm_srli_epi32( halves, 10 ), loadConstant( HalfFloatExponentMask ) );
            // Normal halves rebias the exponent, as the portable path does with +112, and move the
            // 10 mantissa bits to the top of the float's 23. For example, 0x3c00 has exponent 15,
            // which becomes 127, giving 0x3f800000 (1.0f).
            const __m128i normal = _mm_or_si128(
                _mm_slli_epi32( _mm_add_epi32( exponent, loadConstant( HalfFloatExponentBiasDifference ) ), 23 ),
                _mm_slli_epi32( mantissa, 13 ) );
            // A subnormal half is mantissa x 2^-24, which a float holds exactly (zero included).
            const __m128i subnormal =
                _mm_castps_si128( _mm_mul_ps( _mm_cvtepi32_ps( mantissa ), _mm_set1_ps( 1.0f / 16777216.0f ) ) );
            // Lanes with exponent 0 take the multiplied value and the others the rebiased one; the
            // and/andnot pair stands in for a blend, which SSE2 lacks.
            const __m128i isSubnormal = _mm_cmpeq_epi32( exponent, _mm_setzero_si128() );
            const __m128i magnitude =
                _mm_or_si128( _mm_and_si128( isSubnormal, subnormal ), _mm_andnot_si128( isSubnormal, normal ) );
            return _mm_castsi128_ps( _mm_or_si128( magnitude, sign ) );
        }

        // Four floats to four halves in the low 16 bits of each lane, by the rules of convertFloatToHalf.
        __m128i convertFourFloats( __m128 values )
        {
            const __m128i bits = _mm_castps_si128( values );
            const __m128i sign = _mm_srli_epi32( _mm_and_si128( bits, loadConstant( HalfFloatSignBit ) ), 16 );
            const __m128i magnitude = _mm_and_si128( bits, loadConstant( HalfFloatFloatMagnitudeMask ) );
            const __m128i saturates = _mm_cmpgt_epi32( magnitude, _mm_set1_epi32( 0x47ffefff ) );
            // Magnitudes below 2^-14 become half subnormals or zero through shifted; all other
            // magnitudes go through rebiased.
            const __m128i isSmall = _mm_cmplt_epi32( magnitude, loadConstant( HalfFloatSmallestNormal ) );
            const __m128i rebiased = _mm_add_epi32( magnitude, loadConstant( HalfFloatRebiasExponent ) );
            // The shift of the full mantissa by 113 - exponent is floor( |x| x 2^37 ): exact in a float, and the
            // truncating conversion drops the same bits as the shift (0 once the shift reaches 24).
            const __m128i shifted =
                _mm_cvttps_epi32( _mm_mul_ps( _mm_castsi128_ps( magnitude ), _mm_set1_ps( 137438953472.0f ) ) );
            // Lanes that are not small may overflow the float-to-int conversion, but this select
            // drops them.
            const __m128i a =
                _mm_or_si128( _mm_and_si128( isSmall, shifted ), _mm_andnot_si128( isSmall, rebiased ) );
            const __m128i odd = _mm_and_si128( _mm_srli_epi32( a, 13 ), _mm_set1_epi32( 1 ) );
            const __m128i rounded = _mm_and_si128(
                _mm_srli_epi32( _mm_add_epi32( _mm_add_epi32( a, loadConstant( HalfFloatRoundingIncrement ) ), odd ),
                                13 ),
                loadConstant( HalfFloatHalfMagnitudeMask ) );
            // Saturated lanes take the full magnitude mask, as in the portable path's 0x7fff,
            // whatever the rounding gave.
            const __m128i half = _mm_or_si128( _mm_and_si128( saturates, loadConstant( HalfFloatHalfMagnitudeMask ) ),
                                               _mm_andnot_si128( saturates, rounded ) );
            return _mm_or_si128( half, sign );
        }
#endif

#if defined( QUOR_HALF_FLOAT_AVX2 )
        // The same steps eight lanes wide, for processors that have them (chosen once at run time).
        __attribute__( ( target( "avx2" ) ) ) __m256i broadcast( const HalfFloatConstants& constant )
        {
            // The 128-bit constant is copied into both halves, so the same constants serve both
            // widths.
            return _mm256_broadcastsi128_si256( loadConstant( constant ) );
        }

        __attribute__( ( target( "avx2" ) ) ) __m256 convertEightHalves( __m256i halves )
        {
            const __m256i sign = _mm256_slli_epi32( _mm256_and_si256( halves, _mm256_set1_epi32( 0x8000 ) ), 16 );
            const __m256i mantissa = _mm256_and_si256( halves, broadcast( HalfFloatMantissaMask ) );
            const __m256i exponent =
                _mm256_and_si256( _mm256_srli_epi32( halves, 10 ), broadcast( HalfFloatExponentMask ) );
            const __m256i normal = _mm256_or_si256(
                _mm256_slli_epi32( _mm256_add_epi32( exponent, broadcast( HalfFloatExponentBiasDifference ) ), 23 ),
                _mm256_slli_epi32( mantissa, 13 ) );
            const __m256i subnormal = _mm256_castps_si256(
                _mm256_mul_ps( _mm256_cvtepi32_ps( mantissa ), _mm256_set1_ps( 1.0f / 16777216.0f ) ) );
            const __m256i isSubnormal = _mm256_cmpeq_epi32( exponent, _mm256_setzero_si256() );
            // The masks are all-ones or all-zero per lane, so the byte-wise blend picks whole
            // lanes.
            return _mm256_castsi256_ps( _mm256_or_si256( _mm256_blendv_epi8( normal, subnormal, isSubnormal ), sign ) );
        }

        __attribute__( ( target( "avx2" ) ) ) __m256i convertEightFloats( __m256 values )
        {
            const __m256i bits = _mm256_castps_si256( values );
            const __m256i sign = _mm256_srli_epi32( _mm256_and_si256( bits, broadcast( HalfFloatSignBit ) ), 16 );
            const __m256i magnitude = _mm256_and_si256( bits, broadcast( HalfFloatFloatMagnitudeMask ) );
            const __m256i saturates = _mm256_cmpgt_epi32( magnitude, _mm256_set1_epi32( 0x47ffefff ) );
            // The operands are swapped because AVX2 has a greater-than compare but no less-than.
            const __m256i isSmall = _mm256_cmpgt_epi32( broadcast( HalfFloatSmallestNormal ), magnitude );
            const __m256i rebiased = _mm256_add_epi32( magnitude, broadcast( HalfFloatRebiasExponent ) );
            const __m256i shifted = _mm256_cvttps_epi32(
                _mm256_mul_ps( _mm256_castsi256_ps( magnitude ), _mm256_set1_ps( 137438953472.0f ) ) );
            const __m256i a = _mm256_blendv_epi8( rebiased, shifted, isSmall );
            const __m256i odd = _mm256_and_si256( _mm256_srli_epi32( a, 13 ), _mm256_set1_epi32( 1 ) );
            const __m256i rounded = _mm256_and_si256(
                _mm256_srli_epi32( _mm256_add_epi32( _mm256_add_epi32( a, broadcast( HalfFloatRoundingIncrement ) ), odd ),
                                   13 ),
                broadcast( HalfFloatHalfMagnitudeMask ) );
            const __m256i half = _mm256_blendv_epi8( rounded, broadcast( HalfFloatHalfMagnitudeMask ), saturates );
            return _mm256_or_si256( half, sign );
        }

        __attribute__( ( target( "avx2" ) ) ) uint64_t convertHalvesToFloatsAvx2( float* pOut, const uint16_t* pHalves,
                                                                                uint64_t count )
        {
            uint64_t index = 0u;
            for( ; index + 8u <= count; index += 8u )
            {
                const __m128i packed = _mm_loadu_si128( reinterpret_cast< const __m128i* >( pHalves + index ) );
                // _mm256_cvtepu16_epi32 zero-extends the eight halves (16 bytes) into eight 32-bit
                // lanes.
                _mm256_storeu_ps( pOut + index, convertEightHalves( _mm256_cvtepu16_epi32( packed ) ) );
            }
            // The count converted is a multiple of 8; the caller continues from there.
            return index;
        }

        __attribute__( ( target( "avx2" ) ) ) uint64_t convertFloatsToHalvesAvx2( uint16_t* pOut, const float* pValues,
                                                                                uint64_t count )
        {
            uint64_t index = 0u;
            for( ; index + 16u <= count; index += 16u )
            {
                const __m256i low = convertEightFloats( _mm256_loadu_ps( pValues + index ) );
                const __m256i high = convertEightFloats( _mm256_loadu_ps( pValues + index + 8u ) );
                // The signed pack works within 128-bit halves; the permute puts the four quarters in order.
                const __m256i packed = _mm256_packs_epi32( _mm256_srai_epi32( _mm256_slli_epi32( low, 16 ), 16 ),
                                                           _mm256_srai_epi32( _mm256_slli_epi32( high, 16 ), 16 ) );
                // After the pack, the quadwords are low 0-3, high 0-3, low 4-7, high 4-7. Selector
                // 0xd8 takes quadwords 0, 2, 1, 3, giving low 0-7 and then high 0-7.
                _mm256_storeu_si256( reinterpret_cast< __m256i* >( pOut + index ),
                                     _mm256_permute4x64_epi64( packed, 0xd8 ) );
            }
            return index;
        }

        bool hasAvx2()
        {
            // A function-local static, so the check runs once, on the first call, and its
            // initialisation is thread-safe.
            static const bool s_hasAvx2 = __builtin_cpu_supports( "avx2" );
            return s_hasAvx2;
        }
#endif
    }

    namespace halffloat
    {
        static bool detectF16c()
        {
#if defined( __x86_64__ )
            // The F16C bit is read from CPUID leaf 1 directly: not every compiler knows the feature's name.
            __builtin_cpu_init();
            unsigned int eax = 0u, ebx = 0u, ecx = 0u, edx = 0u;
            if( __get_cpuid( 1u, &eax, &ebx, &ecx, &edx ) == 0 )
            {
                return false;
            }
            // F16C instructions are VEX-encoded, so AVX is required as well.
            return ( ecx & bit_F16C ) != 0u && __builtin_cpu_supports( "avx" );
#else
            return false;
#endif
        }

        // Defined before the two bounds so that, by in-file initialisation order, they read its
        // final value; without F16C both bounds are 0.
        const bool g_hasF16c = detectF16c();
        // Magnitudes from 2^-14 (0x38800000) up to 65,520 (0x477ff000) exclusive, as doubled bits; half exponents
        // below 31.
        const uint32_t g_f16cFloatSpan = g_hasF16c ? ( 0x477ff000u - 0x38800000u ) * 2u : 0u;
        const uint32_t g_f16cHalfExponentBound = g_hasF16c ? 0x7c00u : 0u;
    }

    void halffloat::convertHalfToFloatPortable( float* pOut, uint16_t half )
    {
        const uint32_t sign = uint32_t( half & 0x8000u ) << 16u;
        uint32_t mantissa = half & 0x3ffu;
        const uint32_t exponent = ( half >> 10u ) & 0x1fu;
        uint32_t bits = sign;
        if( exponent != 0u )
        {
            // 112 is the bias difference, 127 - 15. For example, 0x3c00 has exponent 15, giving
            // 127 << 23 = 0x3f800000, which is 1.0f.
            bits |= ( ( exponent + 112u ) << 23u ) | ( mantissa << 13u );
        }
        else if( mantissa != 0u )
        {
            // A subnormal half is a normal float: shift the leading one up to the implicit bit.
            uint32_t shifts = 0u;
            // The loop ends because mantissa is nonzero; it takes at most 10 shifts.
            while( ( mantissa & 0x400u ) == 0u )
            {
                mantissa <<= 1u;
                ++shifts;
            }
            // For example, half 0x0001 takes 10 shifts, so the exponent field is 113 - 10 = 103,
            // which is 2^(103-127) = 2^-24; the masked fraction is then empty.
            bits |= ( ( 113u - shifts ) << 23u ) | ( ( mantissa & 0x3ffu ) << 13u );
        }
        memcpy( pOut, &bits, sizeof( *pOut ) );
    }

    void halffloat::convertFloatToHalfPortable( uint16_t* pOut, float value )
    {
        const uint32_t bits = floatBits( value );
        const uint32_t sign = ( bits >> 16u ) & 0x8000u;
        uint32_t a = bits & 0x7fffffffu;
        // Magnitudes above 0x47ffefff, NaN and infinity included, become magnitude 0x7fff, and the
        // sign is kept.
        if( a > 0x47ffefffu )
        {
            *pOut = uint16_t( sign | 0x7fffu );
            return;
        }
        if( a < 0x38800000u )
        {
            const uint32_t shift = 113u - ( a >> 23u );
            // For example, 2^-15 (exponent 112) shifts by 1 to 0x400000, which the final >> 13
            // turns into 0x200, or 512 x 2^-24. A shift of 24 or more leaves no bits and also
            // avoids shifting by 32 or more.
            a = shift >= 24u ? 0u : ( ( a & 0x7fffffu ) | 0x800000u ) >> shift;
        }
        else
        {
            // Lowers the exponent field by 112. Both branches then round the same way: adding
            // 0xfff plus bit 13 carries into bit 13 only past halfway, or exactly at halfway when
            // bit 13 is set, which rounds ties to even. A carry out of the mantissa raises the
            // exponent.
            a -= 0x38000000u;
        }
        *pOut = uint16_t( sign | ( ( ( a + 0xfffu + ( ( a >> 13u ) & 1u ) ) >> 13u ) & 0x7fffu ) );
    }

    void convertHalvesToFloats( float* pOut, const uint16_t* pHalves, uint64_t count )
    {
        uint64_t index = 0u;
#if defined( QUOR_HALF_FLOAT_AVX2 )
        // index stays 0 without AVX2.
        if( hasAvx2() )
        {
            index = convertHalvesToFloatsAvx2( pOut, pHalves, count );
        }
#endif
#if defined( __SSE2__ )
        for( ; index + 4u <= count; index += 4u )
        {
            const __m128i packed = _mm_loadl_epi64( reinterpret_cast< const __m128i* >( pHalves + index ) );
            // The eight bytes loaded hold four halves; unpacking with zero widens each half into a
            // 32-bit lane.
            _mm_storeu_ps( pOut + index, convertFourHalves( _mm_unpacklo_epi16( packed, _mm_setzero_si128() ) ) );
        }
#endif
        for( ; index < count; ++index )
        {
            // This handles the last 0 to 3 values, or all of them without SSE2.
            convertHalfToFloat( pOut + index, pHalves[ index ] );
        }
    }

    void convertFloatsToHalves( uint16_t* pOut, const float* pValues, uint64_t count )
    {
        uint64_t index = 0u;
#if defined( QUOR_HALF_FLOAT_AVX2 )
        if( hasAvx2() )
        {
            index = convertFloatsToHalvesAvx2( pOut, pValues, count );
        }
#endif
#if defined( __SSE2__ )
        for( ; index + 8u <= count; index += 8u )
        {
            // Sign-extending each lane's low 16 bits lets the signed pack keep them unchanged.
            const __m128i low = convertFourFloats( _mm_loadu_ps( pValues + index ) );
            const __m128i high = convertFourFloats( _mm_loadu_ps( pValues + index + 4u ) );
            // For example, -1.0 gives lane 0x0000bc00, which would saturate to 0x7fff.
            // Sign-extended it is 0xffffbc00 (-17408), which packs to 0xbc00.
            const __m128i packed = _mm_packs_epi32( _mm_srai_epi32( _mm_slli_epi32( low, 16 ), 16 ),
                                                    _mm_srai_epi32( _mm_slli_epi32( high, 16 ), 16 ) );
            _mm_storeu_si128( reinterpret_cast< __m128i* >( pOut + index ), packed );
        }
#endif
        for( ; index < count; ++index )
        {
            convertFloatToHalf( pOut + index, pValues[ index ] );
        }
    }

    bool isZeroFloat( float value )
    {
        // Masking off the sign makes -0.0f count as zero too.
        return ( floatBits( value ) & 0x7fffffffu ) == 0u;
    }

    bool isDenormalFloat( float value )
    {
        const uint32_t bits = floatBits( value );
        // The exponent field is zero and the fraction nonzero, so zero itself is not denormal.
        return ( bits & 0x7f800000u ) == 0u && ( bits & 0x7fffffu ) != 0u;
    }
}
