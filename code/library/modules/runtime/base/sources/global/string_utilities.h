#pragma once

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/string_range.h"

#include <cstdint>

namespace quor
{
    // Text is 8-bit and zero-terminated. A size is the whole size of the destination, terminator included (at
    // least 1); bounded functions never write past it and always terminate, and answer the source length or the
    // bytes written so that the caller can detect a cut. Characters compare as signed 8-bit values (0x80-0xFF sort
    // before 0x00-0x7F); case folding touches 'A'-'Z' / 'a'-'z' only. A null text has length 0.

    inline char toLowerCase( char c ) { return c >= 'A' && c <= 'Z' ? char( c + ( 'a' - 'A' ) ) : c; }
    inline char toUpperCase( char c ) { return c >= 'a' && c <= 'z' ? char( c - ( 'a' - 'A' ) ) : c; }
    // White space of the text parsers: 9-13 and ' '.
    inline bool isBlankCharacter( char c ) { return c == ' ' || ( c >= 9 && c <= 13 ); }
    // 0-15 for '0'-'9', 'a'-'f' and 'A'-'F'; -1 for any other character.
    inline int32_t getHexDigitValue( char c )
    {
        if( c >= '0' && c <= '9' )
        {
            return c - '0';
        }
        if( c >= 'a' && c <= 'f' )
        {
            return c - 'a' + 10;
        }
        if( c >= 'A' && c <= 'F' )
        {
            return c - 'A' + 10;
        }
        return -1;
    }

    // Bounded copies and appends.
    uint64_t copyString( char* pDestination, uint64_t size, const char* pText );
    uint64_t copyCharacterRange( char* pDestination, uint64_t size, const char* pBegin, const char* pEnd );
    // The range the copy occupies, terminator included.
    StringRange copyStringRange( char* pDestination, uint64_t size, StringRange range );
    // sizeInBytes / 2 units, terminator included; answers the source length in units.
    uint64_t copyWideString( char16_t* pDestination, uint64_t sizeInBytes, const char16_t* pText );
    void copyLowerCase( char* pDestination, uint64_t size, const char* pText );
    void copyLowerCaseRange( char* pDestination, uint64_t size, StringRange range );
    void copyUpperCase( char* pDestination, uint64_t size, const char* pText );
    // Characters appended; nothing when the buffer is already full.
    uint64_t appendString( char* pBuffer, uint64_t size, const char* pText );
    uint64_t appendStringRange( char* pBuffer, uint64_t size, const char* pBegin, const char* pEnd );

    // Lengths, ranges and case.
    uint64_t getStringLength( const char* pText );
    uint64_t getWideStringLength( const char16_t* pText );
    StringRange makeStringRange( const char* pText );
    StringRange makeStringRange( const char* pText, uint64_t size );
    // Negative indices count from the end; both are clamped to the length. from >= to gives an empty range.
    StringRange getSubRange( StringRange range, int32_t from, int32_t to );

    struct TextExtent
    {
        uint32_t columns;  // the longest line
        uint32_t rows;     // the number of the last line that holds something other than '\n'
    };
    TextExtent getTextExtent( const char* pBegin, const char* pEnd );
    TextExtent getStringExtent( const char* pText );
    char* toLowerCaseInPlace( char* pText );
    char* toUpperCaseInPlace( char* pText );
    bool isUpperCase( const char* pText );
    bool isLowerCase( const char* pText );
    uint64_t countCharacter( const char* pText, char character );
    // Terminates buffer[ count ] and fills from the first NUL before it up to count.
    void padString( char* pBuffer, uint64_t count, char fill );

    // Comparisons: -1, 0 or 1. They stop at the first terminator on either side; ranges also at their end.
    int32_t compareStrings( const char* pLeft, const char* pRight );
    int32_t compareStringsIgnoreCase( const char* pLeft, const char* pRight );
    int32_t compareStringsIgnoreCaseN( const char* pLeft, const char* pRight, uint64_t count );
    // When the range ends first: 0 if the text ends there too, else -1.
    int32_t compareRangeWithString( const char* pBegin, const char* pEnd, const char* pText );
    // When one range ends first: 0 if both end, else the shorter one is less.
    int32_t compareBoundedRanges( const char* pLeftBegin, const char* pLeftEnd, const char* pRightBegin,
                                  const char* pRightEnd );
    int32_t compareRangesIgnoreCase( const char* pLeftBegin, const char* pLeftEnd, const char* pRightBegin,
                                     const char* pRightEnd );

    // Equality: two nulls are equal, one null is not.
    bool isStringEqual( const char* pLeft, const char* pRight );
    bool compareStringRange( StringRange range, const char* pText );
    bool isRangeEqualToString( const char* pBegin, const char* pEnd, const char* pText );
    bool isRangeEqual( const char* pLeftBegin, const char* pLeftEnd, const char* pRightBegin, const char* pRightEnd );
    bool isStringEqualIgnoreCase( const char* pLeft, const char* pRight );
    bool isStringEqualIgnoreCaseN( const char* pLeft, const char* pRight, uint64_t count );
    bool isRangeEqualIgnoreCase( const char* pLeftBegin, const char* pLeftEnd, const char* pRightBegin,
                                 const char* pRightEnd );
    bool isRangeEqualToStringIgnoreCase( StringRange range, const char* pText );

    // Search. Results point into the searched text; null when nothing is found.
    bool hasPrefix( const char* pText, const char* pPrefix );
    bool rangeHasPrefix( const char* pBegin, const char* pEnd, const char* pPrefix );
    bool hasSuffix( const char* pText, const char* pSuffix );
    bool rangeHasSuffix( const char* pBegin, const char* pEnd, const char* pSuffix );
    const char* findCharacter( const char* pText, char character );
    const char* searchCharacter( const char* pText, char character );
    const char* findLastCharacter( const char* pText, char character );
    const char* findLastDot( const char* pText );
    // The first close character not matched by an earlier open one; the terminator when there is none.
    const char* findMatchingClose( const char* pText, char close, char open );
    const char* findFirstOf( const char* pText, const char* pSet );
    const char* findLastOf( const char* pText, const char* pSet );
    // Null for a null or empty text; an empty pattern matches at the start.
    const char* findSubstring( const char* pText, const char* pPattern );
    const char* findSubstringIgnoreCase( const char* pText, const char* pPattern );

    // Cuts the token at *ppCursor at its first delimiter (which becomes a terminator) and moves the cursor behind
    // it, or to null when there is none. Leading delimiters give empty tokens.
    char* tokenizeString( char** ppCursor, const char* pDelimiters );
    void replaceCharacter( char* pText, char from, char to );
    void replaceCharacters( char* pText, const char* pSet, char to );
    // dest = text with search replaced by replacement (at most maxCount times, 0 = no limit); answers the
    // replacements.
    uint64_t replaceString( char* pDestination, uint64_t size, const char* pText, const char* pSearch,
                            const char* pReplacement, uint64_t maxCount );

    StringRange trimCharacter( StringRange range, char character );
    StringRange trimStart( StringRange range, char character );
    StringRange trimEnd( StringRange range, char character );
    // Spaces and tabs.
    StringRange trimSpaces( StringRange range );
    int32_t trimCharacterInPlace( char* pText, char character );
    int32_t trimStartInPlace( char* pText, char character );
    void trimEndInPlace( char* pText, char character );
    void trimSpacesInPlace( char* pText );

    // False (nothing written) when character is absent; else the ranges before and after its first occurrence.
    bool splitString( const char* pText, char character, StringRange* pHead, StringRange* pTail );
    bool splitRange( StringRange range, char character, StringRange* pHead, StringRange* pTail );

    // A list of ranges that asks its grow function (if any) for room when it is full; the function answers whether
    // the capacity grew.
    struct StringRangeArray
    {
        StringRange* pData;
        uint64_t count;
        uint64_t capacity;
        bool ( *growFunction )( StringRangeArray* pArray );
    };
    // False when the array is full and cannot grow.
    bool appendToStringRangeArray( StringRangeArray* pArray, StringRange range );
    // Appends the parts between separators (a final empty part is not one); a part that finds no room is dropped.
    // Answers the number of parts found.
    uint64_t splitRangeToArray( StringRangeArray* pArray, StringRange range, char separator, bool trim );
    // Skips white space (9-13 and ' '); true and the cursor past character when that comes next.
    bool skipSpacesAndExpect( const char** ppCursor, char character );

    // Copies through the allocator ("DupString", alignment 1); null for a null text or a failed allocation.
    char* duplicateString( MemoryAllocator* pAllocator, const char* pText );
    // An empty range comes back as it is; a failed allocation gives a null range.
    StringRange duplicateRange( MemoryAllocator* pAllocator, StringRange range );
}
