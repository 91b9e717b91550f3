#pragma once

#include "base/sources/global/error.h"

#include <cstdint>

namespace quor
{
    // Text of length bytes at pData in capacity bytes. The appends keep no terminator.
    struct StringBuffer
    {
        char* pData;
        uint64_t length;
        uint64_t capacity;

        // length = the bytes of the UTF-8 conversion (terminated when capacity allows); always 0.
        ErrorId assignUtf16( const char16_t* pText );
        // 36 when a unit does not fit; the units before it stay appended.
        ErrorId appendUcs2( const char16_t* pText );
        // 41 above 0x1FFFFF (after a trace), 36 when the bytes do not fit.
        ErrorId appendCodePoint( uint32_t codePoint );
        // 41 above 255, 36 when full.
        ErrorId appendLatin1( uint32_t codePoint );
        // Cuts the text behind the first c (which becomes a NUL): head = the text up to and including it, tail =
        // the rest. False when c is not in the text. Either output may be null.
        bool split( StringBuffer* pHead, StringBuffer* pTail, char c );
    };

    struct GrowableStringBuffer;
    // Asked before an append that would pass the capacity, with minus the length the buffer must reach; true when
    // the capacity now suffices.
    using StringBufferGrowFunction = bool ( * )( GrowableStringBuffer* pBuffer, int64_t negatedRequiredLength );

    // A StringBuffer that asks its grow function (if any) for room.
    struct GrowableStringBuffer : StringBuffer
    {
        StringBufferGrowFunction growFunction;

        ErrorId appendCodePoint( uint32_t codePoint );
        ErrorId appendLatin1( uint32_t codePoint );
        // Makes room for requiredLength bytes in all; false when that is impossible.
        bool reserve( uint64_t requiredLength );
    };
}
