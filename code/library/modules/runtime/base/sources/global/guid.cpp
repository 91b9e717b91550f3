/*
 * Turns a Guid into its 36-character hex text and reads that text back, and adds equality,
 * emptiness and CRC helpers. Every text output goes through formatGuidText, so formatGuid,
 * writeGuid and the custom formatter print the same lower-case digits. Every read goes through
 * readHexGroup. readGuid chains it over the eleven groups, and readGuidPart16/8 wrap it with fixed
 * types. A group writes its value and moves the cursor only when it succeeds, so readGuid's cursor
 * never stops inside a group.
 */
#include "base/sources/global/guid.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/memory_stream.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        constexpr const char* GuidFormat = "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";
        // Value-initialised, so every field is zero; static storage keeps the reference from
        // getEmptyGuid valid for the whole run.
        constexpr Guid s_emptyGuid = {};

        void formatGuidText( WriteStream* pStream, const FormatSpecification* pSpec, const Guid* pGuid )
        {
            formatString( pStream, pSpec, GuidFormat, pGuid->data1, pGuid->data2, pGuid->data3,
                          pGuid->data4[ 0 ], pGuid->data4[ 1 ], pGuid->data4[ 2 ], pGuid->data4[ 3 ], pGuid->data4[ 4 ],
                          pGuid->data4[ 5 ], pGuid->data4[ 6 ], pGuid->data4[ 7 ] );
        }

        template< typename T >
        bool readHexGroup( T* pOut, const char** ppCursor, uint32_t maxDigits, bool separator, bool report )
        {
            const char* pText = *ppCursor;
            // A group needs at least one digit; without this check an empty group would read as 0
            // and succeed.
            if( getHexDigitValue( *pText ) < 0 )
            {
                if( report )
                {
                    traceError( "invalid hex digit in guid part in '%s'!\n", pText );
                }
                return false;
            }
            // The largest value that can take one more digit without losing bits: 0x0f for
            // uint8_t, 0x0fff for uint16_t, 0x0fffffff for uint32_t.
            constexpr T LargestShiftable = T( T( ~T( 0 ) ) >> 4 );
            T value = 0;
            // Reading stops at maxDigits even when more hex digits follow, and the separator check
            // or the next group then sees them. For example, "abc-" read as two digits with a
            // separator fails on 'c'.
            for( uint32_t digits = 0u; digits < maxDigits; ++digits )
            {
                const int32_t digit = getHexDigitValue( *pText );
                if( digit < 0 )
                {
                    break;
                }
                // Only a caller asking for more digits than the group's width can get here.
                if( value > LargestShiftable )
                {
                    if( report )
                    {
                        traceError( "overflow in guid part!\n" );
                    }
                    return false;
                }
                // The cast brings the promoted sum back to T; the check above keeps it from
                // wrapping.
                value = T( value * 16u + uint32_t( digit ) );
                ++pText;
            }
            if( separator )
            {
                if( *pText != '-' )
                {
                    if( report )
                    {
                        traceError( "missing guid part separator!\n" );
                    }
                    return false;
                }
                ++pText;
            }
            *pOut = value;
            *ppCursor = pText;
            return true;
        }
    }

    char* formatGuid( char* pBuffer, uint64_t capacity, const Guid* pGuid )
    {
        MemoryWriteStream stream( pBuffer, capacity, nullptr, "<memory>" );
        formatGuidText( &stream, &DefaultFormatSpecification, pGuid );
        // The terminator goes through the stream, so it counts against capacity: 36 characters
        // plus the terminator make GuidTextSize.
        stream.writeByte( 0u );
        // A cut text still ends in a terminator, so that nobody reads past the buffer.
        if( stream.hasError() && capacity != 0u )
        {
            pBuffer[ capacity - 1u ] = '\0';
        }
        return pBuffer;
    }

    void writeGuid( WriteStream* pStream, const Guid* pGuid )
    {
        formatGuidText( pStream, &DefaultFormatSpecification, pGuid );
    }

    void formatGuidArgument( WriteStream* pStream, const FormatSpecification* pSpec, const void* pGuid )
    {
        formatGuidText( pStream, pSpec, static_cast< const Guid* >( pGuid ) );
    }

    bool readGuidPart16( uint16_t* pOut, const char** ppCursor, uint32_t maxDigits, bool separator, bool report )
    {
        return readHexGroup( pOut, ppCursor, maxDigits, separator, report );
    }

    bool readGuidPart8( uint8_t* pOut, const char** ppCursor, uint32_t maxDigits, bool separator, bool report )
    {
        return readHexGroup( pOut, ppCursor, maxDigits, separator, report );
    }

    bool readGuid( Guid* pOut, const char** ppCursor, bool report )
    {
        const char* pStart = *ppCursor;
        // The opening quote is skipped before pStart is taken, so a failure returns the cursor to
        // just behind the quote, not to the quote itself.
        const bool quoted = *pStart == '"';
        if( quoted )
        {
            ++pStart;
        }
        const char* pText = pStart;
        // The fourth group is two bytes, with a '-' after the second; the fifth group is six bytes
        // with no separators, read by the loop below.
        bool success = readHexGroup( &pOut->data1, &pText, 8u, true, report ) &&
                       readGuidPart16( &pOut->data2, &pText, 4u, true, report ) &&
                       readGuidPart16( &pOut->data3, &pText, 4u, true, report ) &&
                       readGuidPart8( &pOut->data4[ 0 ], &pText, 2u, false, report ) &&
                       readGuidPart8( &pOut->data4[ 1 ], &pText, 2u, true, report );
        for( uint32_t i = 2u; success && i < 8u; ++i )
        {
            success = readGuidPart8( &pOut->data4[ i ], &pText, 2u, false, report );
        }
        if( success && quoted )
        {
            success = *pText == '"';
            // The cursor steps past the closing quote even on a mismatch, but then the failure
            // path below resets it.
            ++pText;
        }
        if( !success )
        {
            if( report )
            {
                traceError( "Could not read guid from string '%s'!\n", pStart );
            }
            *ppCursor = pStart;
            return false;
        }
        *ppCursor = pText;
        return true;
    }

    bool parseGuid( Guid* pOut, const char* pText, bool report )
    {
        const char* pCursor = pText;
        // readGuid may leave the groups read before a failure in out, so out is overwritten to
        // leave no partial value.
        if( !readGuid( pOut, &pCursor, report ) )
        {
            *pOut = getEmptyGuid();
            return false;
        }
        return true;
    }

    const Guid& getEmptyGuid()
    {
        return s_emptyGuid;
    }

    bool isGuidEqual( const Guid& left, const Guid& right )
    {
        // Copying into two 64-bit words compares all 16 bytes in two comparisons, without assuming
        // Guid's alignment or aliasing. The offset asserts in guid.h rule out padding, so equal
        // bytes mean equal fields.
        uint64_t leftWords[ 2 ];
        uint64_t rightWords[ 2 ];
        memcpy( leftWords, &left, sizeof( Guid ) );
        memcpy( rightWords, &right, sizeof( Guid ) );
        return leftWords[ 0 ] == rightWords[ 0 ] && leftWords[ 1 ] == rightWords[ 1 ];
    }

    bool isGuidEmpty( const Guid& guid )
    {
        return isGuidEqual( guid, s_emptyGuid );
    }

    GuidCrc computeGuidCrc( const char* pGuidText )
    {
        return computeStringCrc32IgnoreCase( pGuidText );
    }

    GuidCrc computeGuidCrc( const Guid& guid )
    {
        // The text is lower-case and the CRC folds case, so the result matches computeGuidCrc on
        // this GUID's text in either case; GuidTextSize holds the whole text, so it is never cut.
        char text[ GuidTextSize ];
        return computeGuidCrc( formatGuid( text, sizeof( text ), &guid ) );
    }
}
