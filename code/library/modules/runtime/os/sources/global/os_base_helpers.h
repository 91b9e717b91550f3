#pragma once

// Private stand-ins for a few engine-base text, time and formatter functions that this module needs. Each one
// behaves like the base function of the same name; when base offers it, callers switch and the stand-in goes.

#include "base/sources/global/error.h"
#include "base/sources/global/format_string.h"

#include <cstddef>
#include <cstdint>

namespace quor::osdetail
{
    // Bounded copy: at most capacity - 1 bytes, always terminated (capacity >= 1). Answers the source's full length.
    size_t copyString( char* pBuffer, size_t capacity, const char* pText );

    // Copies the longest prefix of whole UTF-8 sequences that fits capacity - 1 bytes; answers the bytes copied.
    size_t copyUtf8String( char* pBuffer, size_t capacity, const char* pText );

    // Number of UTF-16 units the text converts to (terminator excluded), with the decoding rules of the UTF-8 to
    // UTF-16 conversion: an invalid lead byte or a broken sequence counts as one unit, values from 0x10000 as two.
    uint64_t countUtf16Units( const char* pText );

    // UTF-8 to UTF-16 into capacityBytes bytes; always terminated. Answers the bytes written without the terminator.
    size_t convertUtf8ToUtf16( uint16_t* pBuffer, size_t capacityBytes, const char* pText );

    struct FindResult
    {
        ErrorId error;    // 15 no text, 28 not found, 41 invalid UTF-8 before the character
        size_t position;  // byte offset of the character
    };
    // First occurrence of an ASCII character in UTF-8 text, validating the sequences it passes.
    FindResult findUtf8CodePoint( const char* pText, uint32_t codePoint );

    // Monotonic nanoseconds, never 0.
    uint64_t getTimeNs();

    // Format arguments: an error as "text(number)", a nanosecond duration, and an argument that prints nothing.
    struct ErrorArgument
    {
        ErrorId error;
    };
    struct DurationArgument
    {
        uint64_t nanoseconds;
    };
    struct EmptyTextArgument
    {
        uint8_t unused;
    };
    void formatErrorArgument( WriteStream* pStream, const FormatSpecification* pSpecification, const void* pValue );
    void formatDuration( WriteStream* pStream, const FormatSpecification* pSpecification, const void* pValue );
    void formatEmptyText( WriteStream* pStream, const FormatSpecification* pSpecification, const void* pValue );

    // A caller's growable byte array {data, size, capacity, grow function}. The grow function answers true when
    // the capacity now holds at least requiredCapacity bytes.
    struct GrowableByteArray
    {
        uint8_t* pData;
        uint64_t size;
        uint64_t capacity;
        bool ( *pGrowFunction )( GrowableByteArray* pArray, uint64_t requiredCapacity );
        void* pUserData;
    };
}

namespace quor
{
    QUOR_DECLARE_CUSTOM_FORMATTER( osdetail::ErrorArgument, osdetail::formatErrorArgument );
    QUOR_DECLARE_CUSTOM_FORMATTER( osdetail::DurationArgument, osdetail::formatDuration );
    QUOR_DECLARE_CUSTOM_FORMATTER( osdetail::EmptyTextArgument, osdetail::formatEmptyText );
}
