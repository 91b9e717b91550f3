#include "base/sources/global/outside_text.h"

#include "base/sources/global/unicode.h"

namespace quor
{
    namespace
    {
        // The length of the well-formed UTF-8 sequence at p (the shortest form of a value up to 0x10FFFF that is
        // no surrogate), else 0: a stray or cut byte would reach the trace raw, and a terminal or a reader of the
        // file would take it, and what follows, as it pleases. The text ends with a NUL, which is no continuation
        // byte, so a sequence cut short stops at it and is never read past.
        uint32_t getWellFormedLength( const uint8_t* p )
        {
            const uint32_t length = getUtf8SequenceLength( p[ 0 ] );
            if( length < 2u || p[ 0 ] < 0xc2u || p[ 0 ] > 0xf4u )
            {
                return length == 1u ? 1u : 0u;
            }
            // The second byte's range rules out over-long forms, surrogates and values above 0x10FFFF.
            const uint8_t low = p[ 0 ] == 0xe0u ? 0xa0u : p[ 0 ] == 0xf0u ? 0x90u : 0x80u;
            const uint8_t high = p[ 0 ] == 0xedu ? 0x9fu : p[ 0 ] == 0xf4u ? 0x8fu : 0xbfu;
            if( p[ 1 ] < low || p[ 1 ] > high )
            {
                return 0u;
            }
            for( uint32_t index = 2u; index < length; ++index )
            {
                if( !isUtf8ContinuationByte( p[ index ] ) )
                {
                    return 0u;
                }
            }
            return length;
        }

        // Whether the well-formed sequence at p encodes a C1 control or a character that reorders the text on the
        // operator's terminal (the marks and embeddings, overrides and isolates of bidirectional text).
        bool isInvisibleControl( const uint8_t* p, uint32_t length, uint32_t* pCodePoint )
        {
            if( length == 2u && p[ 0 ] == 0xc2u && p[ 1 ] <= 0x9fu )
            {
                *pCodePoint = p[ 1 ];
                return true;
            }
            if( length != 3u || p[ 0 ] != 0xe2u || ( p[ 1 ] != 0x80u && p[ 1 ] != 0x81u ) )
            {
                return false;
            }
            const uint32_t codePoint = 0x2000u | ( uint32_t( p[ 1 ] & 0x3fu ) << 6u ) | uint32_t( p[ 2 ] & 0x3fu );
            *pCodePoint = codePoint;
            return codePoint == 0x200eu || codePoint == 0x200fu || ( codePoint >= 0x202au && codePoint <= 0x202eu ) ||
                   ( codePoint >= 0x2066u && codePoint <= 0x2069u );
        }
    }  // namespace

    void formatOutsideTextArgument( WriteStream* pStream, const FormatSpecification* /*pSpec*/, const void* pText )
    {
        const char* p = static_cast< const OutsideText* >( pText )->pText;
        if( p == nullptr )
        {
            return;
        }
        static const char s_digits[] = "0123456789abcdef";
        for( ; *p != '\0'; ++p )
        {
            const uint8_t* pBytes = reinterpret_cast< const uint8_t* >( p );
            const uint8_t value = pBytes[ 0 ];
            const uint32_t length = getWellFormedLength( pBytes );
            uint32_t codePoint = 0u;
            if( length > 1u && isInvisibleControl( pBytes, length, &codePoint ) )
            {
                pStream->writeByte( '\\' );
                pStream->writeByte( 'u' );
                for( int32_t shift = 12; shift >= 0; shift -= 4 )
                {
                    pStream->writeByte( uint8_t( s_digits[ ( codePoint >> uint32_t( shift ) ) & 15u ] ) );
                }
                p += length - 1u;
                continue;
            }
            if( length > 1u )
            {
                pStream->writeBytes( pBytes, length );
                p += length - 1u;
                continue;
            }
            if( length == 1u && value >= 0x20u && value != 0x7fu && value != '\\' )
            {
                pStream->writeByte( value );
                continue;
            }
            pStream->writeByte( '\\' );
            switch( value )
            {
            case '\\':
                pStream->writeByte( '\\' );
                break;
            case '\n':
                pStream->writeByte( 'n' );
                break;
            case '\r':
                pStream->writeByte( 'r' );
                break;
            case '\t':
                pStream->writeByte( 't' );
                break;
            default:
                pStream->writeByte( 'x' );
                pStream->writeByte( uint8_t( s_digits[ value >> 4u ] ) );
                pStream->writeByte( uint8_t( s_digits[ value & 15u ] ) );
                break;
            }
        }
    }
}
