#include "base/sources/global/outside_text.h"

namespace quor
{
    namespace
    {
        // The length of a UTF-8 sequence at p that encodes a C1 control or a character that reorders the text on
        // the operator's terminal (the marks and embeddings, overrides and isolates of bidirectional text), else 0.
        uint32_t getInvisibleControlLength( const uint8_t* p, uint32_t* pCodePoint )
        {
            if( p[ 0 ] == 0xc2u && p[ 1 ] >= 0x80u && p[ 1 ] <= 0x9fu )
            {
                *pCodePoint = p[ 1 ];
                return 2u;
            }
            if( p[ 0 ] != 0xe2u || ( p[ 1 ] != 0x80u && p[ 1 ] != 0x81u ) || p[ 2 ] < 0x80u || p[ 2 ] > 0xbfu )
            {
                return 0u;
            }
            const uint32_t codePoint = 0x2000u | ( uint32_t( p[ 1 ] & 0x3fu ) << 6u ) | uint32_t( p[ 2 ] & 0x3fu );
            const bool reorders = codePoint == 0x200eu || codePoint == 0x200fu ||
                                  ( codePoint >= 0x202au && codePoint <= 0x202eu ) ||
                                  ( codePoint >= 0x2066u && codePoint <= 0x2069u );
            *pCodePoint = codePoint;
            return reorders ? 3u : 0u;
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
            const uint8_t value = uint8_t( *p );
            uint32_t codePoint = 0u;
            // The text ends with a NUL, so a sequence cut short stops at it and is never read past.
            const uint32_t invisible =
                value >= 0xc2u ? getInvisibleControlLength( reinterpret_cast< const uint8_t* >( p ), &codePoint ) : 0u;
            if( invisible != 0u )
            {
                pStream->writeByte( '\\' );
                pStream->writeByte( 'u' );
                for( int32_t shift = 12; shift >= 0; shift -= 4 )
                {
                    pStream->writeByte( uint8_t( s_digits[ ( codePoint >> uint32_t( shift ) ) & 15u ] ) );
                }
                p += invisible - 1u;
                continue;
            }
            if( value >= 0x20u && value != 0x7fu && value != '\\' )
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
