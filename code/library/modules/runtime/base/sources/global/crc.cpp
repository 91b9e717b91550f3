#include "base/sources/global/crc.h"

#include "base/sources/global/stream.h"

#include <array>
#include <bit>
#include <cstring>

#if defined( __x86_64__ )
#include <immintrin.h>
#endif

namespace quor
{
    namespace
    {
        constexpr uint32_t Crc32Polynomial = 0xedb88320u;
        constexpr uint64_t Crc64Polynomial = 0xc96c5795d7870f42ull;

        // Entry i is the register after shifting the byte value i through eight steps of the polynomial. Evaluated
        // by the compiler: the tables are read-only data of the program.
        template< typename T >
        constexpr std::array< T, 256 > makeCrcTable( T polynomial )
        {
            std::array< T, 256 > table{};
            for( uint32_t i = 0u; i < 256u; ++i )
            {
                T value = T( i );
                for( int bit = 0; bit < 8; ++bit )
                {
                    value = ( value & 1u ) != 0u ? T( ( value >> 1 ) ^ polynomial ) : T( value >> 1 );
                }
                table[ i ] = value;
            }
            return table;
        }

        constexpr std::array< uint32_t, 256 > s_crc32Table = makeCrcTable< uint32_t >( Crc32Polynomial );
        constexpr std::array< uint64_t, 256 > s_crc64Table = makeCrcTable< uint64_t >( Crc64Polynomial );
        static_assert( s_crc32Table[ 128 ] == Crc32Polynomial );
        static_assert( s_crc64Table[ 128 ] == Crc64Polynomial );

        // Eight bytes per step for the inputs too short for folding: table k moves a byte through k more zero bytes
        // (table 0 is the byte table above), so the eight lookups of one step are independent of each other. The
        // result is the byte-at-a-time loop's; the tables are read-only data of the program as well.
        template< typename T >
        constexpr std::array< std::array< T, 256 >, 8 > makeSliceTables( const std::array< T, 256 >& byteTable )
        {
            std::array< std::array< T, 256 >, 8 > tables{};
            tables[ 0 ] = byteTable;
            for( uint32_t k = 1u; k < 8u; ++k )
            {
                for( uint32_t i = 0u; i < 256u; ++i )
                {
                    const T previous = tables[ k - 1u ][ i ];
                    tables[ k ][ i ] = T( previous >> 8 ) ^ byteTable[ previous & 0xffu ];
                }
            }
            return tables;
        }

        constexpr std::array< std::array< uint32_t, 256 >, 8 > s_crc32Slices = makeSliceTables( s_crc32Table );
        constexpr std::array< std::array< uint64_t, 256 >, 8 > s_crc64Slices = makeSliceTables( s_crc64Table );

        inline uint8_t foldCase( uint8_t value )
        {
            return value >= 0x41u && value <= 0x5au ? uint8_t( value + 0x20u ) : value;
        }

        // One step per byte: r = (r >> 8) ^ T[(r ^ b) & 0xff], for either register width.
        template< typename T, bool IgnoreCase >
        T updateCrc( T crc, const std::array< T, 256 >& table, const uint8_t* pBytes, uint64_t size )
        {
            for( uint64_t i = 0u; i < size; ++i )
            {
                const uint8_t value = IgnoreCase ? foldCase( pBytes[ i ] ) : pBytes[ i ];
                crc = T( crc >> 8 ) ^ table[ ( crc ^ value ) & 0xffu ];
            }
            return crc;
        }

        // The eight bytes of a little-endian word with 'A' to 'Z' folded to lower case, each byte on its own.
        inline uint64_t foldCaseOfWord( uint64_t word )
        {
            constexpr uint64_t ones = 0x0101010101010101ull;
            const uint64_t low7 = word & ( ones * 0x7fu );
            // Bit 7 of each byte: set for 'A' ('A' + 0x3f reaches 0x80) and above, up to 'Z' ('Z' + 0x25 reaches 0x7f).
            const uint64_t atLeastA = low7 + ones * ( 0x80u - 0x41u );
            const uint64_t aboveZ = low7 + ones * ( 0x80u - 0x5bu );
            const uint64_t isCapital = ( atLeastA & ~aboveZ & ~word ) & ( ones * 0x80u );
            return word | ( isCapital >> 2 );  // 0x80 >> 2 is 0x20
        }

        // The last one to seven bytes of an input as the low bytes of a word, read without a copy through the stack:
        // where a whole word came before them, as the end of the word that ends with them; else in pieces of four,
        // two and one bytes.
        [[gnu::always_inline]] inline uint64_t loadTailBytes( const uint8_t* pBytes, uint64_t size, bool hasWordBefore )
        {
            if( hasWordBefore )
            {
                uint64_t word;
                memcpy( &word, pBytes + size - 8u, sizeof( word ) );
                return word >> ( 64u - 8u * size );
            }
            uint64_t word = 0u;
            uint32_t shift = 0u;
            if( ( size & 4u ) != 0u )
            {
                uint32_t four;
                memcpy( &four, pBytes, sizeof( four ) );
                word = four;
                shift = 32u;
                pBytes += 4;
            }
            if( ( size & 2u ) != 0u )
            {
                uint16_t two;
                memcpy( &two, pBytes, sizeof( two ) );
                word |= uint64_t( two ) << shift;
                shift += 16u;
                pBytes += 2;
            }
            if( ( size & 1u ) != 0u )
            {
                word |= uint64_t( pBytes[ 0 ] ) << shift;
            }
            return word;
        }

        // Eight bytes per step, then the byte loop for the rest. Inlined into each form: for the shortest inputs a
        // call more is a good part of the time.
        template< typename T, bool IgnoreCase >
        [[gnu::always_inline]] inline T updateSlicedCrc( T crc, const std::array< std::array< T, 256 >, 8 >& tables, const uint8_t* pBytes,
                           uint64_t size )
        {
            if constexpr( std::endian::native == std::endian::little )
            {
                const bool hasWholeWord = size >= 8u;
                while( size >= 8u )
                {
                    uint64_t word;
                    memcpy( &word, pBytes, sizeof( word ) );
                    if constexpr( IgnoreCase )
                    {
                        word = foldCaseOfWord( word );
                    }
                    const uint64_t x = word ^ uint64_t( crc );
                    crc = T( tables[ 7 ][ x & 0xffu ] ^ tables[ 6 ][ ( x >> 8 ) & 0xffu ] ^
                             tables[ 5 ][ ( x >> 16 ) & 0xffu ] ^ tables[ 4 ][ ( x >> 24 ) & 0xffu ] ^
                             tables[ 3 ][ ( x >> 32 ) & 0xffu ] ^ tables[ 2 ][ ( x >> 40 ) & 0xffu ] ^
                             tables[ 1 ][ ( x >> 48 ) & 0xffu ] ^ tables[ 0 ][ x >> 56 ] );
                    pBytes += 8;
                    size -= 8u;
                }
                if( size != 0u )
                {
                    // The last one to seven bytes in one step of as many independent lookups: byte i goes through
                    // size - 1 - i more zero bytes, and what the register holds beyond them moves down.
                    uint64_t word = loadTailBytes( pBytes, size, hasWholeWord );
                    if constexpr( IgnoreCase )
                    {
                        word = foldCaseOfWord( word );
                    }
                    const uint64_t x = word ^ uint64_t( crc );
                    const uint32_t shift = uint32_t( 8u * size );
                    T result = shift < 8u * sizeof( T ) ? T( crc >> shift ) : T( 0u );
                    for( uint64_t index = 0u; index < size; ++index )
                    {
                        result ^= tables[ size - 1u - index ][ ( x >> ( 8u * index ) ) & 0xffu ];
                    }
                    return result;
                }
                return crc;
            }
            return updateCrc< T, IgnoreCase >( crc, tables[ 0 ], pBytes, size );
        }

        template< typename T, bool IgnoreCase >
        T updateStringCrc( T crc, const std::array< std::array< T, 256 >, 8 >& tables, const char* pText )
        {
            if( pText == nullptr )
            {
                return crc;
            }
            return updateSlicedCrc< T, IgnoreCase >( crc, tables, reinterpret_cast< const uint8_t* >( pText ),
                                                     strlen( pText ) );
        }

        // The plain forms of long blocks fold 64 bytes per step with carry-less multiplication where the processor
        // has it; shorter ones take eight bytes per step through the sliced tables. Folding already wins at its
        // least size of 64 bytes (measured in bench/crc_bench.cpp), so that is where it takes over. Folding keeps a
        // 128-bit block congruent, modulo the polynomial, to everything read so far: a block X followed by D more bits
        // is X * x^D, and each 64-bit half of X is moved by multiplying it with x^n mod P. The last block and the bytes
        // after it go through the table loop, so the result is the table loop's.
        constexpr uint64_t FoldMinimumSize = 64u;

        constexpr uint64_t reverseBits64( uint64_t value )
        {
            uint64_t result = 0u;
            for( uint32_t bit = 0u; bit < 64u; ++bit )
            {
                result = ( result << 1 ) | ( ( value >> bit ) & 1u );
            }
            return result;
        }

        // x^power mod P for the polynomial of the given width in its normal (not reflected) form.
        constexpr uint64_t powerOfXModP( uint32_t power, uint64_t normalPolynomial, uint32_t width )
        {
            const uint64_t mask = width == 64u ? ~uint64_t( 0u ) : ( uint64_t( 1u ) << width ) - 1u;
            uint64_t remainder = 1u;
            for( uint32_t step = 0u; step < power; ++step )
            {
                const bool carry = ( ( remainder >> ( width - 1u ) ) & 1u ) != 0u;
                remainder = ( remainder << 1 ) & mask;
                if( carry )
                {
                    remainder ^= normalPolynomial;
                }
            }
            return remainder;
        }

        struct FoldConstants
        {
            // A 64-bit lane holds coefficient x^(63 - k) in bit k, as the halves of a loaded block do. The product
            // of two such lanes comes out multiplied by x once more, which the powers take into account.
            uint64_t fold512[ 2 ];  // the first and the second half of a block moved by 512 bits
            uint64_t fold128[ 2 ];  // the same for 128 bits
        };

        constexpr FoldConstants makeFoldConstants( uint64_t normalPolynomial, uint32_t width )
        {
            return FoldConstants{
                { reverseBits64( powerOfXModP( 512u + 63u, normalPolynomial, width ) ),
                  reverseBits64( powerOfXModP( 512u - 1u, normalPolynomial, width ) ) },
                { reverseBits64( powerOfXModP( 128u + 63u, normalPolynomial, width ) ),
                  reverseBits64( powerOfXModP( 128u - 1u, normalPolynomial, width ) ) } };
        }

        constexpr uint32_t reverseBits32( uint32_t value )
        {
            return uint32_t( reverseBits64( value ) >> 32 );
        }

        constexpr FoldConstants s_crc32Fold = makeFoldConstants( reverseBits32( Crc32Polynomial ), 32u );
        constexpr FoldConstants s_crc64Fold = makeFoldConstants( reverseBits64( Crc64Polynomial ), 64u );
        static_assert( reverseBits32( Crc32Polynomial ) == 0x04c11db7u );

#if defined( __x86_64__ )
        __attribute__( ( target( "pclmul,sse2" ) ) ) inline __m128i foldBlock( __m128i block, __m128i constants )
        {
            return _mm_xor_si128( _mm_clmulepi64_si128( block, constants, 0x00 ),
                                  _mm_clmulepi64_si128( block, constants, 0x11 ) );
        }

        __attribute__( ( target( "pclmul,sse2" ) ) ) inline __m128i loadBlock( const uint8_t* pBytes )
        {
            return _mm_loadu_si128( reinterpret_cast< const __m128i* >( pBytes ) );
        }

        // The register over at least FoldMinimumSize bytes, for a register that enters the first bytes as the
        // reflected forms do.
        template< typename T >
        __attribute__( ( target( "pclmul,sse2" ) ) ) T foldCrc( T crc, const std::array< T, 256 >& table,
                                                             const FoldConstants& constants, const uint8_t* pBytes,
                                                             uint64_t size )
        {
            __m128i x1 = _mm_xor_si128( loadBlock( pBytes ), _mm_cvtsi64_si128( int64_t( uint64_t( crc ) ) ) );
            __m128i x2 = loadBlock( pBytes + 16 );
            __m128i x3 = loadBlock( pBytes + 32 );
            __m128i x4 = loadBlock( pBytes + 48 );
            pBytes += 64;
            size -= 64u;
            const __m128i fold512 = _mm_loadu_si128( reinterpret_cast< const __m128i* >( constants.fold512 ) );
            while( size >= 64u )
            {
                x1 = _mm_xor_si128( foldBlock( x1, fold512 ), loadBlock( pBytes ) );
                x2 = _mm_xor_si128( foldBlock( x2, fold512 ), loadBlock( pBytes + 16 ) );
                x3 = _mm_xor_si128( foldBlock( x3, fold512 ), loadBlock( pBytes + 32 ) );
                x4 = _mm_xor_si128( foldBlock( x4, fold512 ), loadBlock( pBytes + 48 ) );
                pBytes += 64;
                size -= 64u;
            }
            const __m128i fold128 = _mm_loadu_si128( reinterpret_cast< const __m128i* >( constants.fold128 ) );
            x1 = _mm_xor_si128( foldBlock( x1, fold128 ), x2 );
            x1 = _mm_xor_si128( foldBlock( x1, fold128 ), x3 );
            x1 = _mm_xor_si128( foldBlock( x1, fold128 ), x4 );
            while( size >= 16u )
            {
                x1 = _mm_xor_si128( foldBlock( x1, fold128 ), loadBlock( pBytes ) );
                pBytes += 16;
                size -= 16u;
            }
            uint8_t last[ 16 ];
            _mm_storeu_si128( reinterpret_cast< __m128i* >( last ), x1 );
            const T folded = updateCrc< T, false >( T( 0u ), table, last, sizeof( last ) );
            return updateCrc< T, false >( folded, table, pBytes, size );
        }

        bool detectCarryLessMultiply()
        {
            __builtin_cpu_init();
            return __builtin_cpu_supports( "pclmul" ) && __builtin_cpu_supports( "sse2" );
        }

        // Until it is set (calls made while statics are set up) the table loop serves.
        const bool s_hasCarryLessMultiply = detectCarryLessMultiply();
#endif

        template< typename T >
        [[gnu::always_inline]] inline T updatePlainCrc( T crc, const std::array< std::array< T, 256 >, 8 >& tables, const FoldConstants& constants,
                          const uint8_t* pBytes, uint64_t size )
        {
            // Short inputs (keys, paths, packet headers) are the common case: their table loop comes first, with no
            // jump before their first byte, and with its bound known it is laid out step by step.
            if( size < FoldMinimumSize ) [[likely]]
            {
                return updateSlicedCrc< T, false >( crc, tables, pBytes, size );
            }
#if defined( __x86_64__ )
            if( s_hasCarryLessMultiply )
            {
                return foldCrc< T >( crc, tables[ 0 ], constants, pBytes, size );
            }
#else
            static_cast< void >( constants );
#endif
            return updateSlicedCrc< T, false >( crc, tables, pBytes, size );
        }

        inline uint64_t getRangeSize( StringRange range )
        {
            return range.pEnd > range.pBegin ? uint64_t( range.pEnd - range.pBegin ) : 0u;
        }

        // Applies a 32 x 32 bit matrix over GF(2) (word i is the image of bit i) to a vector.
        uint32_t multiplyGf2Matrix( const uint32_t* pMatrix, uint32_t vector )
        {
            uint32_t sum = 0u;
            for( uint32_t i = 0u; vector != 0u; ++i, vector >>= 1 )
            {
                if( ( vector & 1u ) != 0u )
                {
                    sum ^= pMatrix[ i ];
                }
            }
            return sum;
        }

        void squareGf2Matrix( uint32_t* pSquare, const uint32_t* pMatrix )
        {
            for( uint32_t n = 0u; n < 32u; ++n )
            {
                pSquare[ n ] = multiplyGf2Matrix( pMatrix, pMatrix[ n ] );
            }
        }
    }

    uint32_t computeCrc32( const void* pData, uint64_t size )
    {
        return continueCrc32( 0u, pData, size );
    }

    uint32_t computeStringCrc32( const char* pText )
    {
        return continueStringCrc32( 0u, pText );
    }

    uint32_t computeStringCrc32IgnoreCase( const char* pText )
    {
        return continueStringCrc32IgnoreCase( 0u, pText );
    }

    uint32_t computeDataCrc32( const void* pData, uint64_t size )
    {
        return continueCrc32IgnoreCase( 0u, pData, size );
    }

    uint32_t continueCrc32( uint32_t previous, const void* pData, uint64_t size )
    {
        return ~updatePlainCrc< uint32_t >( ~previous, s_crc32Slices, s_crc32Fold,
                                            static_cast< const uint8_t* >( pData ), size );
    }

    uint32_t continueStringCrc32( uint32_t previous, const char* pText )
    {
        return ~updateStringCrc< uint32_t, false >( ~previous, s_crc32Slices, pText );
    }

    uint32_t continueCrc32IgnoreCase( uint32_t previous, const void* pData, uint64_t size )
    {
        return ~updateSlicedCrc< uint32_t, true >( ~previous, s_crc32Slices, static_cast< const uint8_t* >( pData ),
                                                   size );
    }

    uint32_t continueStringCrc32IgnoreCase( uint32_t previous, const char* pText )
    {
        return ~updateStringCrc< uint32_t, true >( ~previous, s_crc32Slices, pText );
    }

    uint32_t computeRangeCrc32( StringRange range )
    {
        return continueCrc32( 0u, range.pBegin, getRangeSize( range ) );
    }

    uint32_t computeRangeCrc32IgnoreCase( StringRange range )
    {
        return continueCrc32IgnoreCase( 0u, range.pBegin, getRangeSize( range ) );
    }

    uint32_t computeStringCrc32AndLength( const char* pText, uint64_t* pLength )
    {
        const uint64_t length = pText != nullptr ? strlen( pText ) : 0u;
        *pLength = length;
        return computeCrc32( pText, length );
    }

    uint32_t computeStreamCrc32( ReadStream* pStream )
    {
        uint32_t crc = 0u;
        while( !pStream->hasError() )
        {
            // The whole window counts, wherever the stream's position stands in it.
            crc = continueCrc32( crc, pStream->pBuffer, pStream->size );
            pStream->refill();
        }
        return crc;
    }

    uint32_t combineCrc32( uint32_t crcA, uint32_t crcB, uint64_t lengthB )
    {
        if( lengthB == 0u )
        {
            return crcA;
        }

        uint32_t even[ 32 ];
        uint32_t odd[ 32 ];

        // The operator for one zero bit.
        odd[ 0 ] = Crc32Polynomial;
        for( uint32_t n = 1u; n < 32u; ++n )
        {
            odd[ n ] = 1u << ( n - 1u );
        }
        squareGf2Matrix( even, odd );  // two zero bits
        squareGf2Matrix( odd, even );  // four zero bits

        // Each further squaring doubles the run of zeros, starting at one zero byte; the bits of lengthB select
        // which of the powers are applied.
        for( ;; )
        {
            squareGf2Matrix( even, odd );
            if( ( lengthB & 1u ) != 0u )
            {
                crcA = multiplyGf2Matrix( even, crcA );
            }
            lengthB >>= 1;
            if( lengthB == 0u )
            {
                break;
            }
            squareGf2Matrix( odd, even );
            if( ( lengthB & 1u ) != 0u )
            {
                crcA = multiplyGf2Matrix( odd, crcA );
            }
            lengthB >>= 1;
            if( lengthB == 0u )
            {
                break;
            }
        }
        return crcA ^ crcB;
    }

    uint64_t computeCrc64( const void* pData, uint64_t size )
    {
        // Not forwarded to continueCrc64: for the shortest inputs the extra jump is a measurable part of the time.
        return ~updatePlainCrc< uint64_t >( ~uint64_t( 0u ), s_crc64Slices, s_crc64Fold,
                                            static_cast< const uint8_t* >( pData ), size );
    }

    uint64_t computeStringCrc64( const char* pText )
    {
        return continueStringCrc64( 0u, pText );
    }

    uint64_t computeStringCrc64IgnoreCase( const char* pText )
    {
        return continueStringCrc64IgnoreCase( 0u, pText );
    }

    uint64_t continueCrc64( uint64_t previous, const void* pData, uint64_t size )
    {
        return ~updatePlainCrc< uint64_t >( ~previous, s_crc64Slices, s_crc64Fold,
                                            static_cast< const uint8_t* >( pData ), size );
    }

    uint64_t continueStringCrc64( uint64_t previous, const char* pText )
    {
        return ~updateStringCrc< uint64_t, false >( ~previous, s_crc64Slices, pText );
    }

    uint64_t continueStringCrc64IgnoreCase( uint64_t previous, const char* pText )
    {
        return ~updateStringCrc< uint64_t, true >( ~previous, s_crc64Slices, pText );
    }

    uint64_t continueRangeCrc64( uint64_t previous, StringRange range )
    {
        return continueCrc64( previous, range.pBegin, getRangeSize( range ) );
    }

    uint64_t continueWideRangeCrc64IgnoreCase( uint64_t previous, const uint16_t* pBegin, const uint16_t* pEnd )
    {
        uint64_t crc = ~previous;
        for( const uint16_t* p = pBegin; p < pEnd; ++p )
        {
            const uint8_t value = foldCase( *reinterpret_cast< const uint8_t* >( p ) );
            crc = ( crc >> 8 ) ^ s_crc64Table[ ( crc ^ value ) & 0xffu ];
        }
        return ~crc;
    }

    uint64_t continueUint64Crc64( uint64_t previous, uint64_t value )
    {
        uint64_t crc = ~previous;
        crc = ( crc >> 8 ) ^ s_crc64Table[ ( crc ^ value ) & 0xffu ];
        crc = ( crc >> 8 ) ^ s_crc64Table[ ( crc ^ ( value >> 8 ) ) & 0xffu ];
        crc = ( crc >> 8 ) ^ s_crc64Table[ ( crc ^ ( value >> 16 ) ) & 0xffu ];
        crc = ( crc >> 8 ) ^ s_crc64Table[ ( crc ^ ( value >> 24 ) ) & 0xffu ];
        crc = ( crc >> 8 ) ^ s_crc64Table[ ( crc ^ ( value >> 32 ) ) & 0xffu ];
        crc = ( crc >> 8 ) ^ s_crc64Table[ ( crc ^ ( value >> 40 ) ) & 0xffu ];
        crc = ( crc >> 8 ) ^ s_crc64Table[ ( crc ^ ( value >> 48 ) ) & 0xffu ];
        crc = ( crc >> 8 ) ^ s_crc64Table[ ( crc ^ ( value >> 56 ) ) & 0xffu ];
        return ~crc;
    }

    uint64_t computeUint64Crc64( uint64_t value )
    {
        return continueUint64Crc64( 0u, value );
    }
}
