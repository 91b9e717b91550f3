#pragma once

#include "base/sources/global/error.h"

#include <cstdint>

namespace quor
{
    // Parsers of one number at a cursor in a NUL-terminated text, without allocation. Success moves the cursor past
    // what was read and stores the value; a failure stores nothing and leaves the cursor where it was unless said
    // otherwise. Results: 0, 31 (no digit where one is required), 32 (overflow), 33 (underflow). Blanks are 9-13 and
    // ' '. The forms that take the text itself instead of a cursor move nothing.

    void skipBlanks( const char** ppCursor );

    // Decimal digits with an optional point, summed in single precision (no exponent: "1e3" reads 1). A blank may
    // stand between the integer part and the point. A lone sign or point reads 0.
    ErrorId parseFloat( float* pValue, const char** ppCursor );
    ErrorId parseFloat( float* pValue, const char* pText );

    // An optional sign; blanks may follow it. parseInt64 also steps over one 'u' right after the digits.
    ErrorId parseInt32( int32_t* pValue, const char** ppCursor );
    ErrorId parseInt64( int64_t* pValue, const char** ppCursor );
    // parseInt32, then 32 above 32,767 and 33 below -32,768 with the cursor already moved.
    ErrorId parseInt16( int16_t* pValue, const char** ppCursor );

    // An optional '+'; blanks may follow it.
    ErrorId parseUint32( uint32_t* pValue, const char** ppCursor );
    ErrorId parseUint32( uint32_t* pValue, const char* pText );
    // parseUint32, then 32 above 65,535 with the cursor already moved.
    ErrorId parseUint16( uint16_t* pValue, const char** ppCursor );
    ErrorId parseUint16( uint16_t* pValue, const char* pText );
    // No sign; steps over one 'u' right after the digits.
    ErrorId parseUint64( uint64_t* pValue, const char** ppCursor );
    ErrorId parseUint64( uint64_t* pValue, const char* pText );

    // One '+' or 'x', then an optional "0x" prefix; at most 8 (16) hexadecimal digits, leading zeros included.
    ErrorId parseHex32( uint32_t* pValue, const char** ppCursor );
    ErrorId parseHex32( uint32_t* pValue, const char* pText );
    ErrorId parseHex64( uint64_t* pValue, const char** ppCursor );
    ErrorId parseHex64( uint64_t* pValue, const char* pText );

    // "true" or "false" in any case at the cursor (what follows the word is not looked at). Blanks before it are
    // skipped even when it fails; a failure traces the rest of the text.
    bool parseBool( bool* pValue, const char** ppCursor );

    float powFloat( float base, float exponent );
}
