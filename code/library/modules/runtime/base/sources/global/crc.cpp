#include "base/sources/global/crc.h"

#include "base/sources/global/stream.h"

#include <array>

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

        template< typename T, bool IgnoreCase >
        T updateStringCrc( T crc, const std::array< T, 256 >& table, const char* pText )
        {
            if( pText == nullptr )
            {
                return crc;
            }
            for( const uint8_t* p = reinterpret_cast< const uint8_t* >( pText ); *p != 0u; ++p )
            {
                const uint8_t value = IgnoreCase ? foldCase( *p ) : *p;
                crc = T( crc >> 8 ) ^ table[ ( crc ^ value ) & 0xffu ];
            }
            return crc;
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
        return ~updateCrc< uint32_t, false >( ~previous, s_crc32Table, static_cast< const uint8_t* >( pData ), size );
    }

    uint32_t continueStringCrc32( uint32_t previous, const char* pText )
    {
        return ~updateStringCrc< uint32_t, false >( ~previous, s_crc32Table, pText );
    }

    uint32_t continueCrc32IgnoreCase( uint32_t previous, const void* pData, uint64_t size )
    {
        return ~updateCrc< uint32_t, true >( ~previous, s_crc32Table, static_cast< const uint8_t* >( pData ), size );
    }

    uint32_t continueStringCrc32IgnoreCase( uint32_t previous, const char* pText )
    {
        return ~updateStringCrc< uint32_t, true >( ~previous, s_crc32Table, pText );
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
        return continueCrc64( 0u, pData, size );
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
        return ~updateCrc< uint64_t, false >( ~previous, s_crc64Table, static_cast< const uint8_t* >( pData ), size );
    }

    uint64_t continueStringCrc64( uint64_t previous, const char* pText )
    {
        return ~updateStringCrc< uint64_t, false >( ~previous, s_crc64Table, pText );
    }

    uint64_t continueStringCrc64IgnoreCase( uint64_t previous, const char* pText )
    {
        return ~updateStringCrc< uint64_t, true >( ~previous, s_crc64Table, pText );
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
