#pragma once

#include "base/sources/global/format_string.h"

#include <cstdint>

namespace quor
{
    // Formatters for values that travel as a format argument of their own type ("%k" or any conversion: the
    // formatter decides), and value writers that print one value without an argument array. Unless said otherwise
    // the caller's FormatSpecification is passed on, so the outer width, precision and flags reach the nested numbers.
    // formatErrorArgument, formatMemoryBlock and formatStringRangeArgument live in format_string.h.

    // Wrapper types that pick a formatter for plain numbers and pointers.
    struct ConstMemoryRange
    {
        const void* pData;
        uint64_t size;
    };
    // Nanoseconds: "999ns", "1.50us", "2.35ms", "3.00s"; the alternate flag ('#') puts ",<n>µs" in front.
    struct DurationArgument
    {
        uint64_t nanoseconds;
    };
    // The duration from a monotonic start time until now; 0 when the start lies ahead.
    struct ElapsedSinceArgument
    {
        uint64_t startTime;
    };
    // "%,llu ms" of whole milliseconds.
    struct DurationMillisecondsArgument
    {
        uint64_t nanoseconds;
    };
    struct TextWithLength
    {
        const char* pData;
        uint32_t length;
    };
    // Prints "[nullptr]".
    struct NullTextArgument
    {
        uint8_t unused;
    };
    // Prints nothing at all.
    struct EmptyTextArgument
    {
        uint8_t unused;
    };

    void formatConstMemoryBlock( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    void formatDuration( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    void formatElapsedSince( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    void formatDurationMilliseconds( WriteStream* pStream, const FormatSpecification* pSpec,
                                     const void* pValue );
    // Any record whose first field is a char* (the string objects): its zero-terminated text.
    void formatStringArgument( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    void formatTextWithLength( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    void formatNullText( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    void formatEmptyText( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );

    QUOR_DECLARE_CUSTOM_FORMATTER( ConstMemoryRange, formatConstMemoryBlock );
    QUOR_DECLARE_CUSTOM_FORMATTER( DurationArgument, formatDuration );
    QUOR_DECLARE_CUSTOM_FORMATTER( ElapsedSinceArgument, formatElapsedSince );
    QUOR_DECLARE_CUSTOM_FORMATTER( DurationMillisecondsArgument, formatDurationMilliseconds );
    QUOR_DECLARE_CUSTOM_FORMATTER( TextWithLength, formatTextWithLength );
    QUOR_DECLARE_CUSTOM_FORMATTER( NullTextArgument, formatNullText );
    QUOR_DECLARE_CUSTOM_FORMATTER( EmptyTextArgument, formatEmptyText );

    // Value writers.

    // "%i(%i)" of two unsigned numbers, always from DefaultFormatSpecification.
    void formatIdWithIndex( WriteStream* pStream, uint32_t id, uint32_t index );
    void formatIdWithIndex( WriteStream* pStream, uint64_t id, uint64_t index );
    // "%u".
    void writeUnsignedDecimal( WriteStream* pStream, const FormatSpecification* pSpec, uint64_t value );
    void writeUnsignedDecimal( WriteStream* pStream, const FormatSpecification* pSpec, uint32_t value );
    // Unsigned digits without sign or prefix, under the FormatSpecification's base, width and flags.
    void formatUint8( WriteStream* pStream, const FormatSpecification* pSpec, uint8_t value );
    void formatUint16( WriteStream* pStream, const FormatSpecification* pSpec, uint16_t value );
    void formatUint32( WriteStream* pStream, const FormatSpecification* pSpec, uint32_t value );
    void formatUint64( WriteStream* pStream, const FormatSpecification* pSpec, uint64_t value );
    void formatSint8( WriteStream* pStream, const FormatSpecification* pSpec, int8_t value );
    void formatSint16( WriteStream* pStream, const FormatSpecification* pSpec, int16_t value );
    // The zero-terminated text; null writes "[nullptr]".
    void formatText( WriteStream* pStream, const FormatSpecification* pSpec, const char* pText );
    // "(%d, %d)" and the longer forms; the two-component forms take the components by value.
    void formatFloatVector2( WriteStream* pStream, const FormatSpecification* pSpec, float x, float y );
    void formatFloatVector3( WriteStream* pStream, const FormatSpecification* pSpec, const float* pXyz );
    void formatFloatVector4( WriteStream* pStream, const FormatSpecification* pSpec, const float* pXyzw );
    void formatSint32Vector2( WriteStream* pStream, const FormatSpecification* pSpec, int32_t x, int32_t y );
    void formatSint32Vector3( WriteStream* pStream, const FormatSpecification* pSpec, const int32_t* pXyz );
    void formatSint32Vector4( WriteStream* pStream, const FormatSpecification* pSpec, const int32_t* pXyzw );
    void formatUint32Vector2( WriteStream* pStream, const FormatSpecification* pSpec, uint32_t x, uint32_t y );
    void formatUint32Vector3( WriteStream* pStream, const FormatSpecification* pSpec, const uint32_t* pXyz );
    void formatUint32Vector4( WriteStream* pStream, const FormatSpecification* pSpec, const uint32_t* pXyzw );
    // Printed as the engine's double tag prints it.
    void formatDoubleValue( WriteStream* pStream, const FormatSpecification* pSpec, double value );
    // "%s (%d)": the pixel format's name and its number ("Invalid" outside 0-116).
    void formatEnumValueWithName( WriteStream* pStream, const FormatSpecification* pSpec, int32_t value );
    // As formatErrorArgument, with the code passed directly.
    void formatErrorCode( WriteStream* pStream, const FormatSpecification* pSpec, ErrorId error );
}
