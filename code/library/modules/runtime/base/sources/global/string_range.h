#pragma once

#include <cstdint>

namespace quor
{
    // A piece of 8-bit text {begin, end}, end exclusive. It needs no terminator, but a NUL inside it ends every
    // comparison. The functions behind these members live with the other string functions (string_utilities.h).
    struct StringRange
    {
        const char* pBegin;
        const char* pEnd;

        uint64_t getLength() const { return pBegin == nullptr ? 0u : uint64_t( pEnd - pBegin ); }
        bool isEmpty() const { return pBegin == pEnd; }

        // -1, 0 or 1 with signed characters; see compareRangeWithString and compareBoundedRanges.
        int32_t compare( const char* pText ) const;
        int32_t compare( const StringRange& other ) const;
        bool isEqual( const StringRange& other ) const;
        bool isEqualIgnoreCase( const StringRange& other ) const;
        bool hasPrefix( const char* pPrefix ) const;

        // First occurrence inside the range, or null.
        const char* findCharacter( char character ) const;
        // {begin, first occurrence of character}; the whole range when it is absent.
        StringRange findCharacterRange( char character ) const;
        // Moves the begin forward until pText matches there and returns it; null (with the range advanced) when
        // fewer characters than pText has are left.
        const char* findSubstring( const char* pText );

        StringRange trim( char character ) const;
        StringRange trimStart( char character ) const;
        StringRange trimEnd( char character ) const;
        // Spaces and tabs at both ends.
        StringRange trimSpaces() const;
    };
}
