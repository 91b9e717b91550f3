/*
 * Turns engine values into text on a WriteStream, either as custom formatters that receive a
 * type-erased pointer to a wrapper record, or as value writers called with the value itself. Each
 * function ends in a format_string.h routine (formatString, formatTextRange,
 * formatUnsignedInt32/64, formatSignedInt32, formatArgument or formatErrorArgument), mostly
 * passing the caller's FormatSpecification along. The vector writers share one anonymous template
 * that packs the components into format arguments and picks its text by component count.
 * formatElapsedSince reads the clock and hands the difference to formatDuration, so both print the
 * same units.
 */
#include "base/sources/global/custom_formatters.h"

#include "base/sources/global/file_path.h"
#include "base/sources/global/pixel_format.h"
#include "base/sources/global/timer.h"

namespace quor
{
    namespace
    {
        // The components as the engine's numbers of their type, in the text of the built-in vector tags.
        template< typename T >
        void formatVector( WriteStream* pStream, const FormatSpecification* pSpec, const T* pComponents,
                           size_t count )
        {
            // Indexed by count minus two: count 2 picks the two-item text and count 4 the
            // four-item one. Every caller in this file passes 2, 3 or 4, which keeps the index
            // inside the table.
            static const char* const s_formats[ 3 ] = { "(%d, %d)", "(%d, %d, %d)", "(%d, %d, %d, %d)" };
            // Five slots, more than the largest count of four; only the first count slots are
            // filled and passed to formatString.
            FormatArgument arguments[ 5 ] = {};
            for( size_t index = 0u; index < count; ++index )
            {
                // Built per component from T, and the caller's spec then applies to every
                // component alike.
                arguments[ index ] = makeFormatArgument( pComponents[ index ] );
            }
            formatString( pStream, pSpec, s_formats[ count - 2u ], arguments, count );
        }
    }

    void formatConstMemoryBlock( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue )
    {
        const ConstMemoryRange* pBlock = static_cast< const ConstMemoryRange* >( pValue );
        // The ',' flag applies to the size's digits; the address is printed through %p.
        formatString( pStream, pSpec, "MB(%p:%,zu)", pBlock->pData, pBlock->size );
    }

    void formatDuration( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue )
    {
        const uint64_t nanoseconds = *static_cast< const uint64_t* >( pValue );
        // The alternate flag writes a whole-microsecond prefix and does not return, so the
        // ordinary unit text still follows: 2,350,000 ns with '#' prints ",2350" with the
        // microsecond unit, then "2.35ms".
        if( pSpec->alternate )
        {
            formatString( pStream, pSpec, ",%llu\xC2\xB5s", nanoseconds / 1000u );
        }
        const double seconds = double( nanoseconds ) / 1e9;
        // Units are tried from largest down: 1,500,000,000 ns gives seconds 1.5 and "1.50s";
        // anything under a second falls to the integer thresholds below.
        if( seconds >= 1.0 )
        {
            formatString( pStream, pSpec, "%.2fs", seconds );
        }
        else if( nanoseconds >= NanosecondsPerMillisecond )
        {
            // Divides by 1000 in integers first, so sub-microsecond nanoseconds are dropped:
            // 2,350,999 ns becomes 2350, then 2.35 after the second division.
            formatString( pStream, pSpec, "%.2fms", float( double( nanoseconds / 1000u ) / 1000.0 ) );
        }
        else if( nanoseconds >= NanosecondsPerMicrosecond )
        {
            // Here the value lies under a millisecond, so 1,500 ns prints "1.50us"; values under a
            // microsecond print the raw count, such as "999ns".
            formatString( pStream, pSpec, "%.2fus", float( double( nanoseconds ) / 1000.0 ) );
        }
        else
        {
            formatString( pStream, pSpec, "%lluns", nanoseconds );
        }
    }

    void formatElapsedSince( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue )
    {
        const uint64_t start = *static_cast< const uint64_t* >( pValue );
        const uint64_t now = getTimeNs();
        // A start ahead of the clock would wrap the unsigned subtraction to a huge value, so it is
        // clamped to 0 nanoseconds.
        const uint64_t elapsed = now >= start ? now - start : 0u;
        formatDuration( pStream, pSpec, &elapsed );
    }

    void formatDurationMilliseconds( WriteStream* pStream, const FormatSpecification* pSpec,
                                     const void* pValue )
    {
        const uint64_t nanoseconds = *static_cast< const uint64_t* >( pValue );
        // Integer division truncates: 2,999,999 ns prints "2 ms".
        formatString( pStream, pSpec, "%,llu ms", nanoseconds / NanosecondsPerMillisecond );
    }

    void formatStringArgument( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue )
    {
        // The record's address is read as the address of its first char* field, which holds only
        // for records laid out with that pointer first.
        formatZeroTerminatedString( pStream, pSpec, static_cast< const char* const* >( pValue ) );
    }

    void formatTextWithLength( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue )
    {
        const TextWithLength* pText = static_cast< const TextWithLength* >( pValue );
        // A null pData gives the range {nullptr, nullptr}, the same one formatNullText passes, so
        // such a record prints like NullTextArgument; otherwise the end lies length bytes past
        // pData.
        const char* pEnd = pText->pData != nullptr ? pText->pData + pText->length : nullptr;
        formatTextRange( pStream, pSpec, StringRange{ pText->pData, pEnd } );
    }

    void formatNullText( WriteStream* pStream, const FormatSpecification* pSpec, const void* /*pValue*/ )
    {
        formatTextRange( pStream, pSpec, StringRange{ nullptr, nullptr } );
    }

    // Writes nothing and ignores the spec, so no width padding is applied either.
    void formatEmptyText( WriteStream* /*pStream*/, const FormatSpecification* /*pSpec*/,
                          const void* /*pValue*/ )
    {
    }

    void formatFilePath( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue )
    {
        // Composing writes into the path: formatting a path needs it to itself (see FilePath).
        FilePath* pPath = const_cast< FilePath* >( static_cast< const FilePath* >( pValue ) );
        const char* pText = pPath->getFullPath();
        formatTextRange( pStream, pSpec, makeStringRange( pText ) );
    }

    void formatIdWithIndex( WriteStream* pStream, uint32_t id, uint32_t index )
    {
        // Takes no spec, so a caller's width and flags never reach these two numbers.
        formatString( pStream, "%i(%i)", id, index );
    }

    void formatIdWithIndex( WriteStream* pStream, uint64_t id, uint64_t index )
    {
        formatString( pStream, "%i(%i)", id, index );
    }

    void writeUnsignedDecimal( WriteStream* pStream, const FormatSpecification* pSpec, uint64_t value )
    {
        formatString( pStream, pSpec, "%u", value );
    }

    void writeUnsignedDecimal( WriteStream* pStream, const FormatSpecification* pSpec, uint32_t value )
    {
        formatString( pStream, pSpec, "%u", value );
    }

    void formatUint8( WriteStream* pStream, const FormatSpecification* pSpec, uint8_t value )
    {
        // The narrow unsigned types widen to uint32_t; only formatUint64 needs the 64-bit routine.
        formatUnsignedInt32( pStream, pSpec, '\0', value, "" );
    }

    void formatUint16( WriteStream* pStream, const FormatSpecification* pSpec, uint16_t value )
    {
        formatUnsignedInt32( pStream, pSpec, '\0', value, "" );
    }

    void formatUint32( WriteStream* pStream, const FormatSpecification* pSpec, uint32_t value )
    {
        formatUnsignedInt32( pStream, pSpec, '\0', value, "" );
    }

    void formatUint64( WriteStream* pStream, const FormatSpecification* pSpec, uint64_t value )
    {
        formatUnsignedInt64( pStream, pSpec, '\0', value, "" );
    }

    void formatSint8( WriteStream* pStream, const FormatSpecification* pSpec, int8_t value )
    {
        // Signed bytes and shorts widen to int32_t with their sign, so -5 prints as -5 rather than
        // 251 or 65531.
        formatSignedInt32( pStream, pSpec, value );
    }

    void formatSint16( WriteStream* pStream, const FormatSpecification* pSpec, int16_t value )
    {
        formatSignedInt32( pStream, pSpec, value );
    }

    void formatText( WriteStream* pStream, const FormatSpecification* pSpec, const char* pText )
    {
        formatTextRange( pStream, pSpec, makeStringRange( pText ) );
    }

    void formatFloatVector2( WriteStream* pStream, const FormatSpecification* pSpec, float x, float y )
    {
        const float components[ 2 ] = { x, y };
        // The two-component forms copy their arguments into a local array so that every size
        // shares formatVector.
        formatVector( pStream, pSpec, components, 2u );
    }

    void formatFloatVector3( WriteStream* pStream, const FormatSpecification* pSpec, const float* pXyz )
    {
        formatVector( pStream, pSpec, pXyz, 3u );
    }

    void formatFloatVector4( WriteStream* pStream, const FormatSpecification* pSpec, const float* pXyzw )
    {
        formatVector( pStream, pSpec, pXyzw, 4u );
    }

    void formatSint32Vector2( WriteStream* pStream, const FormatSpecification* pSpec, int32_t x, int32_t y )
    {
        const int32_t components[ 2 ] = { x, y };
        formatVector( pStream, pSpec, components, 2u );
    }

    void formatSint32Vector3( WriteStream* pStream, const FormatSpecification* pSpec, const int32_t* pXyz )
    {
        formatVector( pStream, pSpec, pXyz, 3u );
    }

    void formatSint32Vector4( WriteStream* pStream, const FormatSpecification* pSpec, const int32_t* pXyzw )
    {
        formatVector( pStream, pSpec, pXyzw, 4u );
    }

    void formatUint32Vector2( WriteStream* pStream, const FormatSpecification* pSpec, uint32_t x, uint32_t y )
    {
        const uint32_t components[ 2 ] = { x, y };
        formatVector( pStream, pSpec, components, 2u );
    }

    void formatUint32Vector3( WriteStream* pStream, const FormatSpecification* pSpec, const uint32_t* pXyz )
    {
        formatVector( pStream, pSpec, pXyz, 3u );
    }

    void formatUint32Vector4( WriteStream* pStream, const FormatSpecification* pSpec, const uint32_t* pXyzw )
    {
        formatVector( pStream, pSpec, pXyzw, 4u );
    }

    void formatDoubleValue( WriteStream* pStream, const FormatSpecification* pSpec, double value )
    {
        // Through the engine's own double tag: one way of writing doubles.
        const FormatArgument argument = makeFormatArgument( value );
        formatArgument( pStream, pSpec, &argument );
    }

    void formatEnumValueWithName( WriteStream* pStream, const FormatSpecification* pSpec, int32_t value )
    {
        // The number is printed beside the name, so an out-of-range value is still identifiable.
        formatString( pStream, pSpec, "%s (%d)", getPixelFormatName( value ), value );
    }

    void formatErrorCode( WriteStream* pStream, const FormatSpecification* pSpec, ErrorId error )
    {
        // Passes the address of the by-value copy, since formatErrorArgument takes the value by
        // pointer like the custom formatters.
        formatErrorArgument( pStream, pSpec, &error );
    }
}
