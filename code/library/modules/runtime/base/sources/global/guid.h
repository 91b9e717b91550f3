#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/format_string.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct WriteStream;

    // A 16-byte unique id with the field layout of the Windows GUID (data1 to data3 little-endian in memory).
    struct Guid
    {
        uint32_t data1;
        uint16_t data2;
        uint16_t data3;
        uint8_t data4[ 8 ];
    };
    static_assert( sizeof( Guid ) == 16 );
    static_assert( offsetof( Guid, data1 ) == 0 && offsetof( Guid, data2 ) == 4 && offsetof( Guid, data3 ) == 6 &&
                   offsetof( Guid, data4 ) == 8 );

    // The 32-bit id of a GUID's text: its CRC-32 with A-Z folded to lower case.
    using GuidCrc = uint32_t;

    // 36 characters and the terminator.
    constexpr uint64_t GuidTextSize = 37u;

    // A new random GUID (version 4, variant 1) from the operating system's random source. ErrorId_Internal, with out
    // unchanged, when the source fails.
    ErrorId createGuid( Guid* pOut );

    // The text form "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x" and a terminator; answers buffer. A buffer
    // below GuidTextSize bytes receives the cut text, still terminated.
    char* formatGuid( char* pBuffer, uint64_t capacity, const Guid* pGuid );
    // The text form without terminator.
    void writeGuid( WriteStream* pStream, const Guid* pGuid );
    // The custom argument formatter ("%k"): the text form with the caller's spec.
    void formatGuidArgument( WriteStream* pStream, const FormatSpecification* pSpec, const void* pGuid );
    QUOR_DECLARE_CUSTOM_FORMATTER( Guid, formatGuidArgument );

    // Reads the text form at the start of text (see readGuid); on failure out becomes the empty GUID.
    bool parseGuid( Guid* pOut, const char* pText, bool report );
    // Reads the text form, optionally in double quotes, and moves the cursor behind it; nothing after it is looked
    // at. Groups may be shorter than written (at most 8, 4, 4, 2+2 and 6 x 2 digits). On failure the cursor goes
    // back to where the GUID text began (after an opening quote), the groups read so far stay in out, and with
    // report set the failure is traced.
    bool readGuid( Guid* pOut, const char** ppCursor, bool report );
    // One group of at most maxDigits hex digits, then a '-' when separator is set.
    bool readGuidPart16( uint16_t* pOut, const char** ppCursor, uint32_t maxDigits, bool separator, bool report );
    bool readGuidPart8( uint8_t* pOut, const char** ppCursor, uint32_t maxDigits, bool separator, bool report );

    // The all-zero GUID, which stands for none.
    const Guid& getEmptyGuid();
    bool isGuidEqual( const Guid& left, const Guid& right );
    bool isGuidEmpty( const Guid& guid );

    GuidCrc computeGuidCrc( const char* pGuidText );
    GuidCrc computeGuidCrc( const Guid& guid );
}
