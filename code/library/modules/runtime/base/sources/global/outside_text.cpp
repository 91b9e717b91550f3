#include "base/sources/global/outside_text.h"

namespace quor
{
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
