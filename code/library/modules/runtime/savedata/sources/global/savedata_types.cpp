/*
 * Turns container keys and blob tags into lower-case hexadecimal text, used both for container
 * file names and for the "%k" formatters.
 */
#include "savedata/sources/global/savedata_types.h"

#include "base/sources/global/stream.h"

namespace quor
{
    namespace
    {
        constexpr char s_hexDigits[] = "0123456789abcdef";

        // Decides how many key bytes to print: 8 (16 digits) when bytes 8-15 are all zero,
        // otherwise all 16.
        uint32_t getKeyTextByteCount( const SaveContainerKey& key )
        {
            for( uint32_t i = 8u; i < 16u; ++i )
            {
                if( key.bytes[ i ] != 0u )
                {
                    return 16u;
                }
            }
            return 8u;
        }
    }

    void writeSaveContainerFileName( char ( &name )[ SaveContainerFileNameCapacity ], const SaveContainerKey& key )
    {
        const uint32_t count = getKeyTextByteCount( key );
        for( uint32_t i = 0u; i < count; ++i )
        {
            // High nibble first, so byte 0xa7 becomes "a7".
            name[ 2u * i ] = s_hexDigits[ key.bytes[ i ] >> 4u ];
            name[ 2u * i + 1u ] = s_hexDigits[ key.bytes[ i ] & 15u ];
        }
        // With 16 bytes printed, the terminator lands at index 32, the last slot of the
        // 33-character buffer.
        name[ 2u * count ] = '\0';
    }

    void formatSaveContainerKey( WriteStream* pStream, const FormatSpecification* /*pFormat*/, const void* pValue )
    {
        char name[ SaveContainerFileNameCapacity ];
        writeSaveContainerFileName( name, *static_cast< const SaveContainerKey* >( pValue ) );
        pStream->writeString( name );
    }

    void formatSaveBlobTag( WriteStream* pStream, const FormatSpecification* /*pFormat*/, const void* pValue )
    {
        const uint32_t tag = static_cast< const FormattedSaveBlobTag* >( pValue )->tag;
        char text[ 9 ];
        for( uint32_t i = 0u; i < 8u; ++i )
        {
            // Most significant nibble first, so tag 0x12ab34cd prints "12ab34cd"; the tag's first
            // character, held in the lowest byte, therefore prints last.
            text[ i ] = s_hexDigits[ ( tag >> ( 28u - 4u * i ) ) & 15u ];
        }
        text[ 8 ] = '\0';
        pStream->writeString( text );
    }
}
