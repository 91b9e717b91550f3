/*
 * Implements the text helpers declared in string_utilities.h for terminated strings and
 * StringRange pieces: bounded copy and append, case conversion, comparison, search, trimming,
 * splitting, tokenizing and duplication. Every comparison runs through one of three private cores
 * (string with string, range with string, range with range), each taking an ignoreCase flag that
 * folds characters through toLowerCase. The first differing character decides by its signed value,
 * and a NUL matched on both sides ends the comparison as equal. The copy functions take a
 * destination size that counts the terminator, cut the text to fit and terminate the result
 * whenever that size is not 0. Most functions treat a null pointer as empty text; the only shared
 * state is the static empty string that getSubRange returns, and only the duplicate functions
 * allocate, through the caller's allocator.
 */
#include "base/sources/global/string_utilities.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // A static terminated empty text, so getSubRange can return an empty range whose begin is
        // not null and stays valid after the call; a null begin would test as a null range
        // instead.
        const char s_emptyString[ 1 ] = { '\0' };

        bool isSpaceOrTab( char c )
        {
            return c == ' ' || c == '\t';
        }

        // Folding applies only when ignoreCase is set; the comparison cores and matchesAt compare
        // folded characters, so case-insensitive results rest on what toLowerCase maps.
        char fold( char c, bool ignoreCase )
        {
            return ignoreCase ? toLowerCase( c ) : c;
        }

        // Called only after the two characters were found unequal, so it never returns 0;
        // characters are ordered as signed, so a byte of 0x80 or more sorts before ASCII, e.g. 'a'
        // against 0xE9 gives 1.
        int32_t compareCharacters( char left, char right )
        {
            return static_cast< signed char >( left ) < static_cast< signed char >( right ) ? -1 : 1;
        }

        // Compares at most count characters of two terminated texts; a terminator reached by both
        // at once ends the comparison as equal, and a shorter text loses at its terminator, e.g.
        // "ab" against "abc" meets '\0' against 'c' and returns -1. Two nulls are equal and a
        // single null sorts first.
        int32_t compareStringsImpl( const char* pLeft, const char* pRight, uint64_t count, bool ignoreCase )
        {
            if( pLeft == nullptr || pRight == nullptr )
            {
                return pLeft == pRight ? 0 : pLeft == nullptr ? -1 : 1;
            }
            for( uint64_t index = 0u; index < count; ++index )
            {
                const char left = fold( pLeft[ index ], ignoreCase );
                const char right = fold( pRight[ index ], ignoreCase );
                if( left != right )
                {
                    return compareCharacters( left, right );
                }
                if( left == '\0' )
                {
                    break;
                }
            }
            return 0;
        }

        // Walks the range and the terminated text together; a null begin equals a null text and
        // sorts before any other. If the text ends inside the range its terminator differs from
        // the range character, so range "abc" against "ab" gives 1; if the range ends first, any
        // text left makes it smaller, so range "ab" against "abc" gives -1.
        int32_t compareRangeWithStringImpl( const char* pBegin, const char* pEnd, const char* pText, bool ignoreCase )
        {
            if( pBegin == nullptr )
            {
                return pText == nullptr ? 0 : -1;
            }
            if( pText == nullptr )
            {
                return 1;
            }
            for( ; pBegin < pEnd; ++pBegin, ++pText )
            {
                const char left = fold( *pBegin, ignoreCase );
                const char right = fold( *pText, ignoreCase );
                if( left != right )
                {
                    return compareCharacters( left, right );
                }
                // A NUL inside the range matched by the text's terminator ends the comparison, so
                // the rest of the range is ignored.
                if( left == '\0' )
                {
                    return 0;
                }
            }
            return *pText == '\0' ? 0 : -1;
        }

        // Has no null check: a null begin with a null end acts as an empty range, so it equals any
        // empty range and sorts before a non-empty one. The loop stops as soon as either side runs
        // out.
        int32_t compareRangesImpl( const char* pLeft, const char* pLeftEnd, const char* pRight, const char* pRightEnd,
                                   bool ignoreCase )
        {
            for( ; pLeft < pLeftEnd && pRight < pRightEnd; ++pLeft, ++pRight )
            {
                const char left = fold( *pLeft, ignoreCase );
                const char right = fold( *pRight, ignoreCase );
                if( left != right )
                {
                    return compareCharacters( left, right );
                }
                if( left == '\0' )
                {
                    return 0;
                }
            }
            // Both ended means equal lengths with all characters equal; otherwise the side that
            // ran out is a prefix of the other and sorts first.
            const bool leftEnded = !( pLeft < pLeftEnd );
            const bool rightEnded = !( pRight < pRightEnd );
            if( leftEnded && rightEnded )
            {
                return 0;
            }
            return leftEnded ? -1 : 1;
        }

        bool isNullRange( const char* pBegin )
        {
            return pBegin == nullptr;
        }

        // Null or reversed pointers count as length 0, which lets the copy, append and split
        // functions take such ranges without a separate check.
        uint64_t getRangeLength( const char* pBegin, const char* pEnd )
        {
            return pBegin != nullptr && pBegin < pEnd ? uint64_t( pEnd - pBegin ) : 0u;
        }

        // The set is a terminated list, so a NUL character is never found in it; each caller
        // checks pSet for null before calling.
        bool isInSet( char c, const char* pSet )
        {
            for( const char* p = pSet; *p != '\0'; ++p )
            {
                if( *p == c )
                {
                    return true;
                }
            }
            return false;
        }

        bool matchesAt( const char* pText, const char* pPattern, bool ignoreCase )
        {
            for( ; *pPattern != '\0'; ++pText, ++pPattern )
            {
                // A shorter text fails at its terminator, which no pattern character equals.
                if( fold( *pText, ignoreCase ) != fold( *pPattern, ignoreCase ) )
                {
                    return false;
                }
            }
            return true;
        }

        // Tries each start position in turn, so the cost is up to the text length times the
        // pattern length. An empty or null text gives null even for an empty pattern; an empty or
        // null pattern in a non-empty text matches at its first character.
        const char* findSubstringImpl( const char* pText, const char* pPattern, bool ignoreCase )
        {
            if( pText == nullptr || *pText == '\0' )
            {
                return nullptr;
            }
            if( pPattern == nullptr || *pPattern == '\0' )
            {
                return pText;
            }
            for( ; *pText != '\0'; ++pText )
            {
                if( matchesAt( pText, pPattern, ignoreCase ) )
                {
                    return pText;
                }
            }
            return nullptr;
        }

        // Size counts the terminator, so at most size - 1 characters are converted; size 4 with
        // "Hello" writes three converted characters and a terminator. A null text writes an empty
        // string; size 0 writes nothing.
        void copyConverted( char* pDestination, uint64_t size, const char* pText, char ( *convert )( char ) )
        {
            if( size == 0u )
            {
                return;
            }
            uint64_t index = 0u;
            for( ; pText != nullptr && pText[ index ] != '\0' && index < size - 1u; ++index )
            {
                pDestination[ index ] = convert( pText[ index ] );
            }
            pDestination[ index ] = '\0';
        }

        // Moves the text over the first skip characters, terminator included.
        void removeLeading( char* pText, uint64_t skip )
        {
            if( skip != 0u )
            {
                // memmove because source and destination overlap; the + 1 carries the terminator
                // along.
                memmove( pText, pText + skip, strlen( pText + skip ) + 1u );
            }
        }
    }

    // Returns the full source length, not the count copied, so a result of size or more tells the
    // caller the copy was cut: size 4 with "hello" writes "hel" and returns 5. A null text copies
    // as empty; with size 0 nothing is written, not even a terminator.
    uint64_t copyString( char* pDestination, uint64_t size, const char* pText )
    {
        const uint64_t length = getStringLength( pText );
        if( size == 0u )
        {
            return length;
        }
        const uint64_t count = length < size - 1u ? length : size - 1u;
        if( count != 0u )
        {
            memcpy( pDestination, pText, count );
        }
        pDestination[ count ] = '\0';
        return length;
    }

    // Same contract as copyString for a range; a null or reversed range copies as empty and
    // returns 0.
    uint64_t copyCharacterRange( char* pDestination, uint64_t size, const char* pBegin, const char* pEnd )
    {
        const uint64_t length = getRangeLength( pBegin, pEnd );
        if( size == 0u )
        {
            return length;
        }
        const uint64_t count = length < size - 1u ? length : size - 1u;
        if( count != 0u )
        {
            memcpy( pDestination, pBegin, count );
        }
        pDestination[ count ] = '\0';
        return length;
    }

    // With size 0 nothing is written and the result is an empty range at the destination;
    // otherwise the copy is cut to size - 1 characters and terminated.
    StringRange copyStringRange( char* pDestination, uint64_t size, StringRange range )
    {
        if( size == 0u )
        {
            return StringRange{ pDestination, pDestination };
        }
        const uint64_t length = getRangeLength( range.pBegin, range.pEnd );
        const uint64_t count = length < size - 1u ? length : size - 1u;
        if( count != 0u )
        {
            memcpy( pDestination, range.pBegin, count );
        }
        pDestination[ count ] = '\0';
        return StringRange{ pDestination, pDestination + count + 1u };
    }

    // The capacity is in bytes and only whole char16_t slots count, so 7 bytes give 3 slots: room
    // for 2 characters and the terminator. Returns the source length in char16_t units, whatever
    // was copied.
    uint64_t copyWideString( char16_t* pDestination, uint64_t sizeInBytes, const char16_t* pText )
    {
        const uint64_t length = getWideStringLength( pText );
        const uint64_t slots = sizeInBytes / 2u;
        if( slots == 0u )
        {
            return length;
        }
        const uint64_t count = length < slots - 1u ? length : slots - 1u;
        if( count != 0u )
        {
            memcpy( pDestination, pText, count * sizeof( char16_t ) );
        }
        pDestination[ count ] = 0u;
        return length;
    }

    void copyLowerCase( char* pDestination, uint64_t size, const char* pText )
    {
        copyConverted( pDestination, size, pText, &toLowerCase );
    }

    // Like copyLowerCase but bounded by the range end rather than a terminator, so it does not
    // stop at a NUL inside the range.
    void copyLowerCaseRange( char* pDestination, uint64_t size, StringRange range )
    {
        if( size == 0u )
        {
            return;
        }
        const uint64_t length = getRangeLength( range.pBegin, range.pEnd );
        const uint64_t count = length < size - 1u ? length : size - 1u;
        for( uint64_t index = 0u; index < count; ++index )
        {
            pDestination[ index ] = toLowerCase( range.pBegin[ index ] );
        }
        pDestination[ count ] = '\0';
    }

    void copyUpperCase( char* pDestination, uint64_t size, const char* pText )
    {
        copyConverted( pDestination, size, pText, &toUpperCase );
    }

    // A null text gives a range of length 0, so nothing is appended.
    uint64_t appendString( char* pBuffer, uint64_t size, const char* pText )
    {
        return appendStringRange( pBuffer, size, pText, pText + getStringLength( pText ) );
    }

    // Returns the number of characters actually appended, unlike copyString which returns the full
    // length. Size 8 holding "abc" leaves room for 4, so appending "defgh" adds "defg" and returns
    // 4.
    uint64_t appendStringRange( char* pBuffer, uint64_t size, const char* pBegin, const char* pEnd )
    {
        // An unterminated buffer counts as full.
        const uint64_t used = strnlen( pBuffer, size );
        // used + 1 >= size means not even one character fits before the terminator; the buffer is
        // then left untouched.
        if( used + 1u >= size )
        {
            return 0u;
        }
        const uint64_t length = getRangeLength( pBegin, pEnd );
        const uint64_t room = size - 1u - used;
        const uint64_t count = length < room ? length : room;
        if( count != 0u )
        {
            memcpy( pBuffer + used, pBegin, count );
        }
        pBuffer[ used + count ] = '\0';
        return count;
    }

    uint64_t getStringLength( const char* pText )
    {
        return pText != nullptr ? strlen( pText ) : 0u;
    }

    // Counts char16_t units up to the first zero; null gives 0.
    uint64_t getWideStringLength( const char16_t* pText )
    {
        uint64_t length = 0u;
        while( pText != nullptr && pText[ length ] != 0u )
        {
            ++length;
        }
        return length;
    }

    StringRange makeStringRange( const char* pText )
    {
        return StringRange{ pText, pText + getStringLength( pText ) };
    }

    StringRange makeStringRange( const char* pText, uint64_t size )
    {
        return StringRange{ pText, pText + size };
    }

    // Indexes are offsets from the start, or from the end when negative, clamped to [0, length].
    // For a 10-character range, from -3 and to 10 give offsets 7 and 10, the last three
    // characters. When the clamped begin is not before the end, the result is the static empty
    // range, never a null range.
    StringRange getSubRange( StringRange range, int32_t from, int32_t to )
    {
        const int64_t length = int64_t( getRangeLength( range.pBegin, range.pEnd ) );
        auto resolve = [ length ]( int32_t index ) -> int64_t {
            int64_t value = index < 0 ? length + int64_t( index ) : int64_t( index );
            return value < 0 ? 0 : value > length ? length : value;
        };
        const int64_t begin = resolve( from );
        const int64_t end = resolve( to );
        if( begin < end )
        {
            return StringRange{ range.pBegin + begin, range.pBegin + end };
        }
        return StringRange{ s_emptyString, s_emptyString };
    }

    // Rows is the number of the last line holding a character and columns the longest line in
    // bytes. "ab\ncde\n" gives 2 rows and 3 columns, "\n\nx" gives 3 rows and 1 column, and empty
    // or null text gives {0, 0}.
    TextExtent getTextExtent( const char* pBegin, const char* pEnd )
    {
        TextExtent extent = { 0u, 0u };
        if( pBegin == nullptr )
        {
            return extent;
        }
        uint32_t line = 1u;
        uint32_t column = 0u;
        for( const char* p = pBegin; p < pEnd; ++p )
        {
            if( *p == '\n' )
            {
                ++line;
                column = 0u;
                continue;
            }
            ++column;
            // Set only when a line has a character, so a trailing newline or blank lines at the
            // end add no row.
            extent.rows = line;
            if( column > extent.columns )
            {
                extent.columns = column;
            }
        }
        return extent;
    }

    TextExtent getStringExtent( const char* pText )
    {
        return getTextExtent( pText, pText + getStringLength( pText ) );
    }

    char* toLowerCaseInPlace( char* pText )
    {
        for( char* p = pText; p != nullptr && *p != '\0'; ++p )
        {
            *p = toLowerCase( *p );
        }
        return pText;
    }

    char* toUpperCaseInPlace( char* pText )
    {
        for( char* p = pText; p != nullptr && *p != '\0'; ++p )
        {
            *p = toUpperCase( *p );
        }
        return pText;
    }

    // True when no a-z appears, so empty, null or digit-only text counts as upper case;
    // isLowerCase below mirrors this for A-Z.
    bool isUpperCase( const char* pText )
    {
        for( const char* p = pText; p != nullptr && *p != '\0'; ++p )
        {
            if( *p >= 'a' && *p <= 'z' )
            {
                return false;
            }
        }
        return true;
    }

    bool isLowerCase( const char* pText )
    {
        for( const char* p = pText; p != nullptr && *p != '\0'; ++p )
        {
            if( *p >= 'A' && *p <= 'Z' )
            {
                return false;
            }
        }
        return true;
    }

    // The terminator ends the scan, so counting '\0' always gives 0.
    uint64_t countCharacter( const char* pText, char character )
    {
        uint64_t count = 0u;
        for( const char* p = pText; p != nullptr && *p != '\0'; ++p )
        {
            count += *p == character ? 1u : 0u;
        }
        return count;
    }

    // The buffer must hold count + 1 bytes. Writing the terminator at count first bounds the scan
    // for the existing end and cuts a longer text to count characters; the rest up to count is
    // then filled, so "ab" padded to 5 with ' ' gains three spaces.
    void padString( char* pBuffer, uint64_t count, char fill )
    {
        pBuffer[ count ] = '\0';
        uint64_t index = 0u;
        while( index < count && pBuffer[ index ] != '\0' )
        {
            ++index;
        }
        for( ; index < count; ++index )
        {
            pBuffer[ index ] = fill;
        }
    }

    // UINT64_MAX acts as no limit; the comparison ends at the terminators.
    int32_t compareStrings( const char* pLeft, const char* pRight )
    {
        return compareStringsImpl( pLeft, pRight, UINT64_MAX, false );
    }

    int32_t compareStringsIgnoreCase( const char* pLeft, const char* pRight )
    {
        return compareStringsImpl( pLeft, pRight, UINT64_MAX, true );
    }

    // Only the first count characters take part, so "ABCx" and "abcy" are equal for count 3.
    int32_t compareStringsIgnoreCaseN( const char* pLeft, const char* pRight, uint64_t count )
    {
        return compareStringsImpl( pLeft, pRight, count, true );
    }

    int32_t compareRangeWithString( const char* pBegin, const char* pEnd, const char* pText )
    {
        return compareRangeWithStringImpl( pBegin, pEnd, pText, false );
    }

    int32_t StringRange::compare( const char* pText ) const
    {
        return compareRangeWithStringImpl( pBegin, pEnd, pText, false );
    }

    int32_t compareBoundedRanges( const char* pLeftBegin, const char* pLeftEnd, const char* pRightBegin,
                                  const char* pRightEnd )
    {
        return compareRangesImpl( pLeftBegin, pLeftEnd, pRightBegin, pRightEnd, false );
    }

    // A null range equals an empty one here, while compareRangesIgnoreCase below orders a null
    // range before any non-null one.
    int32_t StringRange::compare( const StringRange& other ) const
    {
        return compareRangesImpl( pBegin, pEnd, other.pBegin, other.pEnd, false );
    }

    // Unlike the case-sensitive range compare, a null begin sorts before any non-null range, even
    // an empty one, and two null ranges are equal.
    int32_t compareRangesIgnoreCase( const char* pLeftBegin, const char* pLeftEnd, const char* pRightBegin,
                                     const char* pRightEnd )
    {
        if( isNullRange( pLeftBegin ) )
        {
            return isNullRange( pRightBegin ) ? 0 : -1;
        }
        if( isNullRange( pRightBegin ) )
        {
            return 1;
        }
        return compareRangesImpl( pLeftBegin, pLeftEnd, pRightBegin, pRightEnd, true );
    }

    bool isStringEqual( const char* pLeft, const char* pRight )
    {
        return compareStringsImpl( pLeft, pRight, UINT64_MAX, false ) == 0;
    }

    // Answers equality: true when the comparison gives 0.
    bool compareStringRange( StringRange range, const char* pText )
    {
        return compareRangeWithStringImpl( range.pBegin, range.pEnd, pText, false ) == 0;
    }

    bool isRangeEqualToString( const char* pBegin, const char* pEnd, const char* pText )
    {
        return compareRangeWithStringImpl( pBegin, pEnd, pText, false ) == 0;
    }

    // A null range equals only another null range, so a null range and an empty non-null range
    // differ here although compare returns 0 for them.
    bool StringRange::isEqual( const StringRange& other ) const
    {
        if( isNullRange( pBegin ) || isNullRange( other.pBegin ) )
        {
            return pBegin == other.pBegin;
        }
        return compareRangesImpl( pBegin, pEnd, other.pBegin, other.pEnd, false ) == 0;
    }

    bool isRangeEqual( const char* pLeftBegin, const char* pLeftEnd, const char* pRightBegin, const char* pRightEnd )
    {
        return compareRangesImpl( pLeftBegin, pLeftEnd, pRightBegin, pRightEnd, false ) == 0;
    }

    bool isStringEqualIgnoreCase( const char* pLeft, const char* pRight )
    {
        return compareStringsImpl( pLeft, pRight, UINT64_MAX, true ) == 0;
    }

    bool isStringEqualIgnoreCaseN( const char* pLeft, const char* pRight, uint64_t count )
    {
        return compareStringsImpl( pLeft, pRight, count, true ) == 0;
    }

    bool isRangeEqualIgnoreCase( const char* pLeftBegin, const char* pLeftEnd, const char* pRightBegin,
                                 const char* pRightEnd )
    {
        return compareRangesIgnoreCase( pLeftBegin, pLeftEnd, pRightBegin, pRightEnd ) == 0;
    }

    bool StringRange::isEqualIgnoreCase( const StringRange& other ) const
    {
        return compareRangesIgnoreCase( pBegin, pEnd, other.pBegin, other.pEnd ) == 0;
    }

    bool isRangeEqualToStringIgnoreCase( StringRange range, const char* pText )
    {
        return compareRangeWithStringImpl( range.pBegin, range.pEnd, pText, true ) == 0;
    }

    // An empty or null prefix matches every text, even null; otherwise the text must hold the
    // whole prefix from its first character.
    bool hasPrefix( const char* pText, const char* pPrefix )
    {
        if( pPrefix == nullptr || *pPrefix == '\0' )
        {
            return true;
        }
        if( pText == nullptr || *pText == '\0' )
        {
            return false;
        }
        return matchesAt( pText, pPrefix, false );
    }

    // Byte-exact; running out of the range before the prefix ends fails, so range "ab" has no
    // prefix "abc".
    bool rangeHasPrefix( const char* pBegin, const char* pEnd, const char* pPrefix )
    {
        if( pPrefix == nullptr || *pPrefix == '\0' )
        {
            return true;
        }
        for( ; *pPrefix != '\0'; ++pBegin, ++pPrefix )
        {
            if( pBegin == nullptr || pBegin >= pEnd || *pBegin != *pPrefix )
            {
                return false;
            }
        }
        return true;
    }

    bool StringRange::hasPrefix( const char* pPrefix ) const
    {
        return rangeHasPrefix( pBegin, pEnd, pPrefix );
    }

    bool hasSuffix( const char* pText, const char* pSuffix )
    {
        return rangeHasSuffix( pText, pText + getStringLength( pText ), pSuffix );
    }

    // Compares the last suffixLength bytes with memcmp; an empty suffix always matches and a range
    // shorter than the suffix never does.
    bool rangeHasSuffix( const char* pBegin, const char* pEnd, const char* pSuffix )
    {
        const uint64_t suffixLength = getStringLength( pSuffix );
        if( suffixLength == 0u )
        {
            return true;
        }
        const uint64_t length = getRangeLength( pBegin, pEnd );
        if( length < suffixLength )
        {
            return false;
        }
        return memcmp( pEnd - suffixLength, pSuffix, suffixLength ) == 0;
    }

    // The terminator ends the search, so '\0' is never found; the StringRange version below can
    // find a NUL inside its bounds.
    const char* findCharacter( const char* pText, char character )
    {
        for( const char* p = pText; p != nullptr && *p != '\0'; ++p )
        {
            if( *p == character )
            {
                return p;
            }
        }
        return nullptr;
    }

    const char* searchCharacter( const char* pText, char character )
    {
        return findCharacter( pText, character );
    }

    const char* StringRange::findCharacter( char character ) const
    {
        for( const char* p = pBegin; p != nullptr && p < pEnd; ++p )
        {
            if( *p == character )
            {
                return p;
            }
        }
        return nullptr;
    }

    // The character itself is left out of the result; when it is absent, even for a null range,
    // the whole range comes back.
    StringRange StringRange::findCharacterRange( char character ) const
    {
        const char* pFound = findCharacter( character );
        return StringRange{ pBegin, pFound != nullptr ? pFound : pEnd };
    }

    // Scans the whole text and keeps the latest hit; null when the character is absent.
    const char* findLastCharacter( const char* pText, char character )
    {
        const char* pFound = nullptr;
        for( const char* p = pText; p != nullptr && *p != '\0'; ++p )
        {
            if( *p == character )
            {
                pFound = p;
            }
        }
        return pFound;
    }

    const char* findLastDot( const char* pText )
    {
        return findLastCharacter( pText, '.' );
    }

    // Starts at depth 0, so pText is expected to point after the opening character: each open
    // raises the depth and each close above depth 0 lowers it. In "a(b)c)d" with ')' and '(' the
    // result points at the second ')'. Without a match the result is the terminator, not null.
    const char* findMatchingClose( const char* pText, char close, char open )
    {
        if( pText == nullptr )
        {
            return nullptr;
        }
        uint64_t depth = 0u;
        const char* p = pText;
        for( ; *p != '\0'; ++p )
        {
            if( *p == close )
            {
                if( depth == 0u )
                {
                    return p;
                }
                --depth;
            }
            else if( *p == open )
            {
                ++depth;
            }
        }
        return p;
    }

    // A null set or null text gives null; findLastOf below scans to the end and keeps the last hit
    // instead.
    const char* findFirstOf( const char* pText, const char* pSet )
    {
        if( pSet == nullptr )
        {
            return nullptr;
        }
        for( const char* p = pText; p != nullptr && *p != '\0'; ++p )
        {
            if( isInSet( *p, pSet ) )
            {
                return p;
            }
        }
        return nullptr;
    }

    const char* findLastOf( const char* pText, const char* pSet )
    {
        if( pSet == nullptr )
        {
            return nullptr;
        }
        const char* pFound = nullptr;
        for( const char* p = pText; p != nullptr && *p != '\0'; ++p )
        {
            if( isInSet( *p, pSet ) )
            {
                pFound = p;
            }
        }
        return pFound;
    }

    const char* findSubstring( const char* pText, const char* pPattern )
    {
        return findSubstringImpl( pText, pPattern, false );
    }

    const char* findSubstringIgnoreCase( const char* pText, const char* pPattern )
    {
        return findSubstringImpl( pText, pPattern, true );
    }

    // Moves pBegin itself, so the range changes even when nothing matches, and compares bytes with
    // memcmp over the pattern length. Searching "xyz" in "abcde" stops with the begin at offset 3,
    // where only 2 bytes remain, and returns null. An empty pattern returns the begin without
    // moving it.
    const char* StringRange::findSubstring( const char* pText )
    {
        const uint64_t length = getStringLength( pText );
        if( length == 0u )
        {
            return pBegin;
        }
        for( ; getRangeLength( pBegin, pEnd ) >= length; ++pBegin )
        {
            if( memcmp( pBegin, pText, length ) == 0 )
            {
                return pBegin;
            }
        }
        return nullptr;
    }

    // Splits in place without merging delimiters: the first delimiter becomes a terminator and the
    // cursor moves past it, so "a,,b" with "," gives "a", "", "b" and then null. After the last
    // token the cursor becomes null, which the next call returns. A null delimiter set returns the
    // rest as one token.
    char* tokenizeString( char** ppCursor, const char* pDelimiters )
    {
        char* pToken = *ppCursor;
        if( pToken == nullptr )
        {
            return nullptr;
        }
        for( char* p = pToken; *p != '\0'; ++p )
        {
            if( pDelimiters != nullptr && isInSet( *p, pDelimiters ) )
            {
                *p = '\0';
                *ppCursor = p + 1;
                return pToken;
            }
        }
        *ppCursor = nullptr;
        return pToken;
    }

    void replaceCharacter( char* pText, char from, char to )
    {
        for( char* p = pText; p != nullptr && *p != '\0'; ++p )
        {
            if( *p == from )
            {
                *p = to;
            }
        }
    }

    // Each character found in the set becomes to; a null set changes nothing.
    void replaceCharacters( char* pText, const char* pSet, char to )
    {
        if( pSet == nullptr )
        {
            return;
        }
        for( char* p = pText; p != nullptr && *p != '\0'; ++p )
        {
            if( isInSet( *p, pSet ) )
            {
                *p = to;
            }
        }
    }

    // Builds the result by appending the text between matches and the replacement. Matches do not
    // overlap: the search goes on after each one, so "aaa" with "aa" and "b" gives "ba" and count
    // 1. maxCount 0 means no limit. The count is of replacements made, even when appending cut the
    // output at size - 1 characters.
    uint64_t replaceString( char* pDestination, uint64_t size, const char* pText, const char* pSearch,
                            const char* pReplacement, uint64_t maxCount )
    {
        if( size == 0u )
        {
            return 0u;
        }
        // Cleared first because every later step appends to it.
        pDestination[ 0 ] = '\0';
        const uint64_t searchLength = getStringLength( pSearch );
        // An empty search or a null text copies the text unchanged and reports no replacements.
        if( searchLength == 0u || pText == nullptr )
        {
            copyString( pDestination, size, pText );
            return 0u;
        }
        uint64_t count = 0u;
        const char* pRest = pText;
        while( maxCount == 0u || count < maxCount )
        {
            const char* pFound = findSubstring( pRest, pSearch );
            if( pFound == nullptr )
            {
                break;
            }
            appendStringRange( pDestination, size, pRest, pFound );
            // A null replacement appends nothing, which removes each match.
            appendString( pDestination, size, pReplacement );
            pRest = pFound + searchLength;
            ++count;
        }
        appendString( pDestination, size, pRest );
        return count;
    }

    // A null range comes back unchanged; trimEnd below does the same.
    StringRange trimStart( StringRange range, char character )
    {
        while( range.pBegin != nullptr && range.pBegin < range.pEnd && *range.pBegin == character )
        {
            ++range.pBegin;
        }
        return range;
    }

    StringRange trimEnd( StringRange range, char character )
    {
        while( range.pBegin != nullptr && range.pBegin < range.pEnd && range.pEnd[ -1 ] == character )
        {
            --range.pEnd;
        }
        return range;
    }

    StringRange trimCharacter( StringRange range, char character )
    {
        return trimEnd( trimStart( range, character ), character );
    }

    StringRange trimSpaces( StringRange range )
    {
        while( range.pBegin != nullptr && range.pBegin < range.pEnd && isSpaceOrTab( *range.pBegin ) )
        {
            ++range.pBegin;
        }
        while( range.pBegin != nullptr && range.pBegin < range.pEnd && isSpaceOrTab( range.pEnd[ -1 ] ) )
        {
            --range.pEnd;
        }
        return range;
    }

    StringRange StringRange::trim( char character ) const
    {
        return trimCharacter( *this, character );
    }

    StringRange StringRange::trimStart( char character ) const
    {
        return quor::trimStart( *this, character );
    }

    StringRange StringRange::trimEnd( char character ) const
    {
        return quor::trimEnd( *this, character );
    }

    StringRange StringRange::trimSpaces() const
    {
        return quor::trimSpaces( *this );
    }

    // Trims the end first so the move in trimStartInPlace shifts fewer characters. Returns 0, the
    // value trimStartInPlace gives.
    int32_t trimCharacterInPlace( char* pText, char character )
    {
        trimEndInPlace( pText, character );
        return trimStartInPlace( pText, character );
    }

    // A character of '\0' skips nothing; null text is left alone.
    int32_t trimStartInPlace( char* pText, char character )
    {
        if( pText != nullptr )
        {
            uint64_t skip = 0u;
            while( pText[ skip ] != '\0' && pText[ skip ] == character )
            {
                ++skip;
            }
            removeLeading( pText, skip );
        }
        return 0;
    }

    // Writes a terminator over each trailing match, so the text shrinks in place; null text has
    // length 0 and is untouched.
    void trimEndInPlace( char* pText, char character )
    {
        uint64_t length = getStringLength( pText );
        while( length != 0u && pText[ length - 1u ] == character )
        {
            pText[ --length ] = '\0';
        }
    }

    // The end goes first, so the leading count is bounded by the new length and text of spaces
    // only ends empty with nothing moved.
    void trimSpacesInPlace( char* pText )
    {
        uint64_t length = getStringLength( pText );
        while( length != 0u && isSpaceOrTab( pText[ length - 1u ] ) )
        {
            pText[ --length ] = '\0';
        }
        uint64_t skip = 0u;
        while( skip < length && isSpaceOrTab( pText[ skip ] ) )
        {
            ++skip;
        }
        if( pText != nullptr )
        {
            removeLeading( pText, skip );
        }
    }

    bool splitString( const char* pText, char character, StringRange* pHead, StringRange* pTail )
    {
        return splitRange( makeStringRange( pText ), character, pHead, pTail );
    }

    // Splits at the first occurrence, leaving the character out of both parts: "key=value" at '='
    // gives "key" and "value". Either output may be null, and on false neither is written.
    bool splitRange( StringRange range, char character, StringRange* pHead, StringRange* pTail )
    {
        const char* pFound = range.findCharacter( character );
        if( pFound == nullptr )
        {
            return false;
        }
        if( pHead != nullptr )
        {
            *pHead = StringRange{ range.pBegin, pFound };
        }
        if( pTail != nullptr )
        {
            *pTail = StringRange{ pFound + 1, range.pEnd };
        }
        return true;
    }

    // Asks growFunction for room once when the array is full; false when there is no grow
    // function, it fails, or it leaves the array full.
    bool appendToStringRangeArray( StringRangeArray* pArray, StringRange range )
    {
        if( pArray->count >= pArray->capacity )
        {
            // A grow function that answers true without adding room still leaves the array full.
            if( pArray->growFunction == nullptr || !pArray->growFunction( pArray ) ||
                pArray->count >= pArray->capacity )
            {
                return false;
            }
        }
        pArray->pData[ pArray->count++ ] = range;
        return true;
    }

    // Parts between separators are appended in order, empty ones included, so ",a,,b" gives "",
    // "a", "", "b". A separator at the very end adds no empty part, and an empty range gives none.
    // With trim each part loses spaces and tabs at both ends. The return is the number of parts
    // found.
    uint64_t splitRangeToArray( StringRangeArray* pArray, StringRange range, char separator, bool trim )
    {
        if( getRangeLength( range.pBegin, range.pEnd ) == 0u )
        {
            return 0u;
        }
        uint64_t found = 0u;
        const char* pPart = range.pBegin;
        while( true )
        {
            const StringRange rest = { pPart, range.pEnd };
            const char* pSeparator = rest.findCharacter( separator );
            if( pSeparator == nullptr && pPart == range.pEnd )
            {
                break;  // nothing after the last separator
            }
            StringRange part = { pPart, pSeparator != nullptr ? pSeparator : range.pEnd };
            if( trim )
            {
                part = trimSpaces( part );
            }
            ++found;
            appendToStringRangeArray( pArray, part );
            if( pSeparator == nullptr )
            {
                break;
            }
            pPart = pSeparator + 1;
        }
        return found;
    }

    // Skips spaces and the control characters 9 to 13 and leaves the cursor on the first other
    // character even when it fails; only a match consumes the character. Asking for '\0' always
    // fails, so it can skip spaces alone. The text must be terminated, since the terminator is
    // what stops the skip.
    bool skipSpacesAndExpect( const char** ppCursor, char character )
    {
        const char* p = *ppCursor;
        while( *p == ' ' || ( *p >= 9 && *p <= 13 ) )
        {
            ++p;
        }
        *ppCursor = p;
        if( character != '\0' && *p == character )
        {
            *ppCursor = p + 1;
            return true;
        }
        return false;
    }

    // Copies the terminator too. Null text gives null without allocating, and a failed allocation
    // gives null; the copy comes from pAllocator and belongs to the caller.
    char* duplicateString( MemoryAllocator* pAllocator, const char* pText )
    {
        if( pText == nullptr )
        {
            return nullptr;
        }
        const uint64_t length = strlen( pText );
        char* pCopy = static_cast< char* >( pAllocator->allocate( length + 1u, 1u, 0u, "DupString" ) );
        if( pCopy != nullptr )
        {
            memcpy( pCopy, pText, length + 1u );
        }
        return pCopy;
    }

    // An empty or null range is returned as it is, so the result then points into the input, not
    // new memory. Otherwise the copy is terminated, the range ends at that terminator, and a
    // failed allocation gives a null range.
    StringRange duplicateRange( MemoryAllocator* pAllocator, StringRange range )
    {
        const uint64_t length = getRangeLength( range.pBegin, range.pEnd );
        if( length == 0u )
        {
            return range;
        }
        char* pCopy = static_cast< char* >( pAllocator->allocate( length + 1u, 1u, 0u, nullptr ) );
        if( pCopy == nullptr )
        {
            return StringRange{ nullptr, nullptr };
        }
        memcpy( pCopy, range.pBegin, length );
        pCopy[ length ] = '\0';
        return StringRange{ pCopy, pCopy + length };
    }
}
