#pragma once

#include "base/sources/global/format_string.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // Appends into a caller's fixed buffer and never allocates. While the overflow flag is clear,
    // pCursor + remaining == pBuffer + capacity and the cursor points at the text's terminator. Once set, the
    // overflow flag stays set (only attaching again clears it), so a caller can build a whole text and check once.
    struct StringBuilder
    {
        char* pBuffer;
        uint64_t capacity;
        char* pCursor;
        uint64_t remaining;  // bytes from the cursor to the end of the buffer, terminator slot included
        uint8_t overflow;

        StringBuilder();
        // Continues the text already in the buffer: the cursor goes to its first NUL (the end when there is none).
        StringBuilder( char* pTargetBuffer, uint64_t targetCapacity );
        void attach( char* pTargetBuffer, uint64_t targetCapacity );

        bool appendCharacter( char c );
        bool appendRepeatedCharacter( char c, uint64_t count );
        // NULs inside the range are skipped.
        bool appendRange( const char* pBegin, const char* pEnd );
        // A string that does not fit leaves its cut copy behind the cursor, sets the overflow flag and empties
        // remaining.
        bool appendString( const char* pText );
        bool appendFormat( const char* pFormat, const FormatArgument* pArguments, size_t count );
        bool assignRange( const char* pBegin, const char* pEnd );
        bool assign( const char* pText );

        void removeLastCharacter();
        uint8_t getLastCharacter() const;
        void trimBackTo( char c );
        void removeLastPathComponent();

        const char* getText() const { return pBuffer; }
        uint64_t getLength() const { return pBuffer == nullptr ? 0u : uint64_t( pCursor - pBuffer ); }
        bool hasOverflow() const { return overflow != 0u; }

        template< typename... Args >
            requires( !isFormatArgumentList< Args... >() )
        bool appendFormat( const char* pFormat, const Args&... args )
        {
            const FormatArgument arguments[ sizeof...( Args ) + 1u ] = { makeFormatArgument( args )...,
                                                                         FormatArgument{} };
            return appendFormat( pFormat, arguments, sizeof...( Args ) );
        }
    };
}
